#pragma once
// The sandbox's TLS certificate: a self-signed one made on first start for the
// loopback names, or the operator's own.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

class ESandboxCertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTlsFiles {
    std::string cert; // PEM certificate (chain)
    std::string key;  // PEM private key
};

// Writes a self-signed ECDSA P-256 certificate valid for `days` days for the
// given names (DNS names, or IPv4/IPv6 addresses), and its key readable by
// the owner only. Names the certificate's subject after the first name.
void MakeSelfSignedCertificate(const TTlsFiles& files, const std::vector<std::string>& names,
                               int days);

// The certificate in `folder` (made there on first use: localhost, 127.0.0.1
// and ::1, 825 days), and whether it was made now. The folder is made, or set,
// private (0700) whatever the umask; it is refused when it is a link or another
// user's, and a pair found in it when either file is a link, not a regular file
// or another user's, when others may write either or read the key, when the
// folder was writable by others, or when the key is not the certificate's.
// Throws ESandboxCertificateError saying which.
TTlsFiles EnsureSandboxCertificate(const std::filesystem::path& folder, bool* made = nullptr);

// Certificate and key files are no larger than this.
inline constexpr std::uint64_t kMaxTlsFileBytes = 1024 * 1024;

// The content of a certificate or key file: a regular file (neither a pipe nor
// a device, whatever a link points to) of at most kMaxTlsFileBytes. Throws
// ESandboxCertificateError naming the file and saying why otherwise.
std::string ReadTlsFile(const std::string& path);

// "AB:CD:..." SHA-256 of the first certificate in the PEM file.
std::string CertificateFingerprint(const std::string& certFile);
