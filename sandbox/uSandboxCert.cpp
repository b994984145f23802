/*
 * Provides the sandbox's TLS certificate and key in a folder only the current user controls.
 * EnsureSandboxCertificate makes the folder private, refuses files that others could have written
 * or read, then either checks that an existing pair belongs together or makes a new self-signed
 * ECDSA P-256 certificate. New files are written under ".new" names with strict modes and renamed
 * into place, key first. CertificateFingerprint reports the SHA-256 digest of the certificate in
 * colon-separated hex. OpenSSL objects live in unique_ptrs whose deleter is the matching free
 * function, and failures throw ESandboxCertificateError with OpenSSL's reason.
 */
#include "uSandboxCert.h"

#include "tools/uFile.h"
#include "tools/uPrivateFiles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a free function into a deleter type, so each OpenSSL handle is released on every path,
// including throws.
template <auto Free> struct TFree {
    template <class T> void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509_free>>;
using TExt = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION_free>>;
using TBignum = std::unique_ptr<BIGNUM, TFree<BN_free>>;
using TBio = std::unique_ptr<BIO, TFree<BIO_free>>;
using TStdioFile = std::unique_ptr<FILE, TFree<std::fclose>>;

[[noreturn]] void Fail(const std::string& what) {
    // Only the earliest queued error is reported; the rest of the queue is cleared so it does not
    // leak into later messages.
    const unsigned long code = ERR_get_error();
    char reason[256] = "";
    if (code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw ESandboxCertificateError(what + (code != 0 ? std::string(": ") + reason : ""));
}

bool IsAddress(const std::string& name) {
    return name.find(':') != std::string::npos ||
           name.find_first_not_of("0123456789.") == std::string::npos;
}

void AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, which the "hash" subject key identifier
    // needs.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    TExt ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
        Fail("cannot add a certificate extension");
}

// Opens `path` for writing with `mode` from the start, so that a key is never
// readable by others even for a moment.
TStdioFile CreateFile(const std::string& path, mode_t mode) {
    ::unlink(path.c_str());
    // O_EXCL after the unlink means a path recreated in between fails here instead of being
    // followed; fchmod then sets the mode past the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw ESandboxCertificateError("cannot create " + path);
    ::fchmod(fd, mode);
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        throw ESandboxCertificateError("cannot write " + path);
    }
    return TStdioFile(file);
}

// The first certificate of a PEM text.
TCert FirstCertificate(const std::string& pem, const std::string& file) {
    TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // The memory BIO reads the PEM text in place; only the first certificate in it is taken.
    TCert cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert)
        Fail("no PEM certificate in " + file);
    return cert;
}

// A key found in the folder is used only with the certificate it belongs to.
void CheckKeyPair(const TTlsFiles& files) {
    const TCert cert = FirstCertificate(ReadTlsFile(files.cert), files.cert);
    std::string pem = ReadTlsFile(files.key);
    TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The key's PEM text is wiped as soon as it is parsed, before any failure can throw.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key)
        Fail("no PEM private key in " + files.key);
    // A mismatched pair is refused rather than served, since clients would reject it.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        Fail(files.key + " is not the key of the certificate " + files.cert);
}

bool IsThere(const std::string& path) {
    // lstat does not follow links, so a symlink at the path counts as present.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

std::string ReadTlsFile(const std::string& path) {
    try {
        return TFile::ReadRegular(path, kMaxTlsFileBytes, "a certificate or key file");
    } catch (const EFileError& e) {
        throw ESandboxCertificateError(e.what());
    }
}

void MakeSelfSignedCertificate(const TTlsFiles& files, const std::vector<std::string>& names,
                               int days) {
    TKey key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("cannot make an ECDSA P-256 key");
    TCert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        Fail("cannot make a certificate");
    TBignum serial(BN_new());
    // The serial is 127 random bits, which keeps it positive and under the 20-byte limit.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr)
        Fail("cannot make a serial number");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // Valid from now for `days` days.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * days);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const std::string cn = names.empty() ? "localhost" : names.front();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("torvane-sandbox"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    X509_set_pubkey(cert.get(), key.get());
    std::string alt;
    for (const std::string& name : names)
        alt += (alt.empty() ? "" : ",") + std::string(IsAddress(name) ? "IP:" : "DNS:") + name;
    AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), NID_subject_key_identifier, "hash");
    if (!alt.empty())
        AddExtension(cert.get(), NID_subject_alt_name, alt);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        Fail("cannot sign the certificate");

    // The key first: a certificate on disk means its key is there too.
    const std::string keyTemp = files.key + ".new";
    const std::string certTemp = files.cert + ".new";
    {
        // The key file gets mode 0600 and the certificate 0644, set at creation.
        TStdioFile out = CreateFile(keyTemp, 0600);
        if (PEM_write_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            Fail("cannot write " + keyTemp);
    }
    {
        TStdioFile out = CreateFile(certTemp, 0644);
        if (PEM_write_X509(out.get(), cert.get()) != 1)
            Fail("cannot write " + certTemp);
    }
    // Renaming the key first means a certificate in place always has its key beside it.
    if (std::rename(keyTemp.c_str(), files.key.c_str()) != 0 ||
        std::rename(certTemp.c_str(), files.cert.c_str()) != 0)
        throw ESandboxCertificateError("cannot put the certificate in place at " + files.cert);
}

TTlsFiles EnsureSandboxCertificate(const std::filesystem::path& folder, bool* made) {
    // Whoever may write into the folder or read the key could stand in for the
    // sandbox before every client that trusts its certificate: the folder is
    // this user's alone, and a pair found there is used only if nobody else
    // could have put it there or read its key.
    const auto refuse = [](const std::string& why) {
        return ESandboxCertificateError("cannot use the sandbox's TLS folder: " + why);
    };
    std::string why;
    unsigned before = 0;
    // `before` receives the folder's mode bits from before it was made private.
    if (MakePrivateFolder(folder.string(), why, &before) != EPrivate::Ready)
        throw refuse(why);
    const TTlsFiles files{(folder / "sandbox-tls.crt").string(),
                          (folder / "sandbox-tls.key").string()};
    const bool exists = IsThere(files.cert) && IsThere(files.key);
    // Group or other write bits on the folder before (022) mean existing files could have been
    // planted, so they are refused instead of trusted.
    if ((IsThere(files.cert) || IsThere(files.key)) && (before & 022) != 0)
        throw refuse(folder.string() + " could be written by other users, so the certificate "
                                       "and key in it cannot be trusted: remove them to have a "
                                       "new pair made");
    // Both files must pass the private-file checks, the key also as secret, before they are used.
    if (CheckPrivateFile(files.cert, false, why) != EPrivate::Ready ||
        CheckPrivateFile(files.key, true, why) != EPrivate::Ready)
        throw refuse(why + ": remove the certificate and key to have a new pair made");
    // Existing pairs are only checked; a new pair is made only when either file is missing.
    if (exists)
        CheckKeyPair(files);
    else
        MakeSelfSignedCertificate(files, {"localhost", "127.0.0.1", "::1"}, 825);
    if (made != nullptr)
        *made = !exists;
    return files;
}

std::string CertificateFingerprint(const std::string& certFile) {
    const TCert cert = FirstCertificate(ReadTlsFile(certFile), certFile);
    // SHA-256 gives 32 bytes, so the text is 95 characters; e.g. bytes 0xAB 0x01 give "AB:01".
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1)
        Fail("cannot hash " + certFile);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}
