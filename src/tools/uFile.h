#pragma once
// File digest and file attributes: the MD5 of a file as upper-case hex text,
// and what the send-file service needs to know of a file (type, name, digest,
// optionally its content as line-broken Base64).
#include <cstdint>
#include <stdexcept>
#include <string>

// A file could not be opened or read. The message names the file and says why;
// Cause and Error say it again for callers that word it their own way.
class EFileError : public std::runtime_error {
public:
    enum class TCause {
        Open,        // the system refused to open it (Error says why)
        Read,        // a read failed (Error says why)
        NotRegular,  // a device, a pipe or a socket
        TooLarge,    // larger than the caller's limit
        OtherWriter, // another program has it open for writing
    };

    EFileError(TCause Cause, const std::string& Message, int Error = 0)
        : std::runtime_error(Message), FCause(Cause), FError(Error) {}

    TCause Cause() const { return FCause; }
    // The errno value for Open and Read, 0 otherwise.
    int Error() const { return FError; }

private:
    TCause FCause;
    int FError;
};

class TFile;

class TFileAttributes {
public:
    TFileAttributes() = default;

    const std::string& Type() const { return FType; }
    const std::string& Name() const { return FName; }
    const std::string& Base64() const { return FBase64; }
    const std::string& MD5() const { return FMD5; }

private:
    friend class TFile;

    std::string FName;
    std::string FBase64;
    bool FToBase64 = false;
    std::string FType;
    std::string FMD5;
};

class TFile {
public:
    TFile() = delete;

    // The MD5 digest of the file's whole content: 32 upper-case hex digits.
    static std::string MD5(const std::string& FileName);

    // Fills FileAttributes with the file's type, name and digest and, when
    // ToBase64 is true, its content as Base64 text (76 characters a line, each
    // full line ended by CR LF). A failure leaves the fields written before it.
    // Only a regular file is read, and for Base64 one of at most MaxSendMiB().
    static void MD5(const std::string& FileName, TFileAttributes& FileAttributes, bool ToBase64);

    // The whole content of the file, which must be a regular file of at most
    // MaxBytes bytes: a folder, a device, a pipe or a larger file is an EFileError
    // at once, before anything is read (What names the limit in the message).
    // Mode, when given, receives the file's permission bits.
    static std::string ReadRegular(const std::string& FileName, std::uint64_t MaxBytes,
                                   const std::string& What, unsigned* Mode = nullptr);

    // The largest file a send takes: TORVANE_MAX_FILE_MB mebibytes (a whole
    // number from 1 to 1048576), 64 when unset or not such a number.
    static std::uint64_t MaxSendMiB();

    // The building blocks, public so that other code and tests can use them.
    static std::string ExtractType(const std::string& FileName);
    static std::string ExtractName(const std::string& FileName);
};
