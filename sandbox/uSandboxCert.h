#pragma once
// The sandbox's TLS certificate: a self-signed one made on first start for the
// loopback names, or the operator's own.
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
// and ::1, 825 days), and whether it was made now.
TTlsFiles EnsureSandboxCertificate(const std::filesystem::path& folder, bool* made = nullptr);

// "AB:CD:..." SHA-256 of the first certificate in the PEM file.
std::string CertificateFingerprint(const std::string& certFile);
