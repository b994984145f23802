#include "tools/uFile.h"

#include "libraries/uCryptoApi.h"
#include "tools/uBase64.h"
#include "tools/uMemoryAdvice.h"
#include "tools/uPlatformFiles.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <sys/stat.h>
#endif

namespace {

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

struct TMdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { Crypto().EVP_MD_CTX_free(ctx); }
};

std::string Reason(int Error) {
    return std::generic_category().message(Error);
}

[[noreturn]] void FailOpen(const std::string& FileName, int Error) {
    throw EFileError(EFileError::TCause::Open,
                     "Cannot open file \"" + FileName + "\". " + Reason(Error), Error);
}

[[noreturn]] void FailRead(const std::string& FileName, int Error) {
    throw EFileError(EFileError::TCause::Read,
                     "Cannot read file \"" + FileName + "\". " + Reason(Error), Error);
}

[[noreturn]] void FailNotRegular(const std::string& FileName) {
    throw EFileError(EFileError::TCause::NotRegular,
                     "Cannot open file \"" + FileName +
                         "\". It is not a regular file (a device, a pipe or a socket)");
}

// Opens for reading only, and only a regular file: a folder is refused up
// front, since some systems let it open and only fail at the first read, and a
// pipe or a device (which may never end) before a byte is read.
TFileHandle OpenForReading(const std::string& FileName, struct stat* Status = nullptr) {
    std::error_code ec;
    if (!FileName.empty() && std::filesystem::is_directory(FileName, ec))
        FailOpen(FileName, EISDIR);
    errno = 0;
#ifndef _WIN32
    // Without O_NONBLOCK, opening a pipe nobody writes to would wait for a writer.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        FailOpen(FileName, errno != 0 ? errno : EIO);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        if (folder)
            FailOpen(FileName, EISDIR);
        FailNotRegular(FileName);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (Status)
        *Status = st;
    TFileHandle f(::fdopen(fd, "rb"));
    if (!f) {
        const int error = errno;
        ::close(fd);
        FailOpen(FileName, error != 0 ? error : EIO);
    }
#else
    TFileHandle f(std::fopen(FileName.c_str(), "rb"));
    if (!f)
        FailOpen(FileName, errno != 0 ? errno : EIO);
    if (Status) {
        Status->st_size = 0;
        Status->st_mode = 0600;
    }
#endif
    // Readers share the file, writers do not. Where the system cannot tell
    // whether somebody writes to it, the file is read as it is.
    if (OtherWriter(f.get()) == TWriterState::Present)
        throw EFileError(EFileError::TCause::OtherWriter,
                         "Cannot open file \"" + FileName +
                             "\". It is open for writing by another program");
    return f;
}

// Reads the next block; returns 0 at the end of the file and throws on an error.
std::size_t ReadBlock(std::FILE* f, unsigned char* Buffer, std::size_t Size,
                      const std::string& FileName) {
    errno = 0;
    std::size_t n = std::fread(Buffer, 1, Size, f);
    if (n < Size && std::ferror(f))
        FailRead(FileName, errno != 0 ? errno : EIO);
    return n;
}

struct TContent {
    std::unique_ptr<unsigned char[]> Data;
    std::size_t Size = 0;
};

std::string LimitText(std::uint64_t Bytes) {
    if (Bytes % (1024 * 1024) == 0)
        return std::to_string(Bytes / (1024 * 1024)) + " MiB";
    if (Bytes % 1024 == 0)
        return std::to_string(Bytes / 1024) + " KiB";
    return std::to_string(Bytes) + " bytes";
}

[[noreturn]] void FailTooLarge(const std::string& FileName, std::uint64_t MaxBytes,
                               const std::string& What) {
    throw EFileError(EFileError::TCause::TooLarge,
                     "Cannot read file \"" + FileName + "\". It is larger than the limit of " +
                         LimitText(MaxBytes) + (What.empty() ? "" : " (" + What + ")"));
}

// The whole file, refused when it is (or grows) larger than MaxBytes.
TContent ReadWholeFile(const std::string& FileName, std::uint64_t MaxBytes, const std::string& What,
                       unsigned* Mode = nullptr) {
    struct stat st {};
    TFileHandle f = OpenForReading(FileName, &st);
    if (Mode)
        *Mode = static_cast<unsigned>(st.st_mode) & 07777u;
    if (static_cast<std::uint64_t>(st.st_size) > MaxBytes)
        FailTooLarge(FileName, MaxBytes, What);
#ifndef _WIN32
    // The size of the file just opened, as fstat gave it (within MaxBytes).
    std::size_t capacity = static_cast<std::size_t>(st.st_size);
#else
    // The status above has no size here.
    std::error_code ec;
    const std::uintmax_t hint = std::filesystem::file_size(FileName, ec);
    std::size_t capacity =
        ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(hint, MaxBytes));
#endif
    TContent content;
    content.Data = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    AdviseLargeBuffer(content.Data.get(), capacity);
    // The size is only a hint: a file that grew since (or a pipe) is read to its end.
    for (;;) {
        if (content.Size < capacity) {
            const std::size_t n = ReadBlock(f.get(), content.Data.get() + content.Size,
                                            capacity - content.Size, FileName);
            if (n == 0)
                break;
            content.Size += n;
            continue;
        }
        unsigned char probe = 0;
        if (ReadBlock(f.get(), &probe, 1, FileName) == 0)
            break;
        if (content.Size >= MaxBytes)
            FailTooLarge(FileName, MaxBytes, What);
        const std::size_t grown = capacity < 8192 ? 16384 : capacity * 2;
        auto bigger = std::make_unique_for_overwrite<unsigned char[]>(grown);
        std::copy(content.Data.get(), content.Data.get() + content.Size, bigger.get());
        content.Data = std::move(bigger);
        capacity = grown;
        content.Data[content.Size++] = probe;
    }
    return content;
}

} // namespace

std::string TFile::MD5(const std::string& FileName) {
    TFileHandle f = OpenForReading(FileName);
    std::unique_ptr<EVP_MD_CTX, TMdCtxDeleter> ctx(Crypto().EVP_MD_CTX_new());
    if (!ctx || Crypto().EVP_DigestInit_ex(ctx.get(), Crypto().EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest is not available");
    constexpr std::size_t kBlock = 256 * 1024;
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBlock);
    for (;;) {
        std::size_t n = ReadBlock(f.get(), buffer.get(), kBlock, FileName);
        if (n == 0)
            break;
        if (Crypto().EVP_DigestUpdate(ctx.get(), buffer.get(), n) != 1)
            throw std::runtime_error("MD5 digest failed");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (Crypto().EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        throw std::runtime_error("MD5 digest failed");
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return text;
}

std::uint64_t TFile::MaxSendMiB() {
    const char* Text = std::getenv("TORVANE_MAX_FILE_MB");
    constexpr std::uint64_t Default = 64;
    if (Text == nullptr || *Text == '\0')
        return Default;
    std::uint64_t Value = 0;
    const char* End = Text + std::strlen(Text);
    const auto [Stop, Error] = std::from_chars(Text, End, Value);
    if (Error != std::errc() || Stop != End || Value < 1 || Value > 1048576)
        return Default;
    return Value;
}

std::string TFile::ReadRegular(const std::string& FileName, std::uint64_t MaxBytes,
                               const std::string& What, unsigned* Mode) {
    TContent content = ReadWholeFile(FileName, MaxBytes, What, Mode);
    return std::string(reinterpret_cast<const char*>(content.Data.get()), content.Size);
}

void TFile::MD5(const std::string& FileName, TFileAttributes& FileAttributes, bool ToBase64) {
    const std::uint64_t Limit =
        ToBase64 ? MaxSendMiB() * 1024 * 1024 : std::numeric_limits<std::uint64_t>::max();
    TContent content = ReadWholeFile(FileName, Limit, ToBase64 ? "TORVANE_MAX_FILE_MB" : "");
    FileAttributes.FType = ExtractType(FileName);
    FileAttributes.FName = ExtractName(FileName);
    // The digest comes from a second, streamed read of the file, not from the
    // content already in memory.
    FileAttributes.FMD5 = MD5(FileName);
    FileAttributes.FToBase64 = ToBase64;
    if (ToBase64)
        FileAttributes.FBase64 = EncodeBase64Lines(content.Data.get(), content.Size);
}

namespace {

// Index just past the last path separator. On Windows that is "/", "\\" or a
// drive colon ("C:"); elsewhere only "/" is one, and a backslash or a leading
// "X:" are ordinary characters of a file name.
std::size_t NameStart(const std::string& FileName) {
#ifdef _WIN32
    std::size_t pos = FileName.find_last_of("/\\");
    std::size_t start = pos == std::string::npos ? 0 : pos + 1;
    if (start == 0 && FileName.size() >= 2 && FileName[1] == ':' &&
        ((FileName[0] >= 'A' && FileName[0] <= 'Z') || (FileName[0] >= 'a' && FileName[0] <= 'z')))
        start = 2;
    return start;
#else
    const std::size_t pos = FileName.rfind('/');
    return pos == std::string::npos ? 0 : pos + 1;
#endif
}

} // namespace

std::string TFile::ExtractName(const std::string& FileName) {
    return FileName.substr(NameStart(FileName));
}

std::string TFile::ExtractType(const std::string& FileName) {
    const std::size_t start = NameStart(FileName);
    const std::size_t dot = FileName.rfind('.');
    if (dot == std::string::npos || dot < start)
        return {};
    // At most five characters; a UTF-8 sequence is never cut in two.
    std::size_t end = dot + 1;
    for (int count = 0; end < FileName.size(); ++end) {
        const bool lead = (static_cast<unsigned char>(FileName[end]) & 0xC0) != 0x80;
        if (lead && count++ == 5)
            break;
    }
    return FileName.substr(dot + 1, end - dot - 1);
}
