#pragma once
// HTTPS for the calls: the scheme, libcurl's verification options and what a
// failed verification means. The request inside the connection is the same
// whichever the scheme.
#include <curl/curl.h>

#include <string>

struct TConnectionSettings;

// The port an address without one goes to.
unsigned DefaultPort(bool tls);

// Allows only the settings' scheme on the handle and, with TLS, verifies the
// server's certificate chain and name against the system's store plus the
// certificates in TORVANE_CA_FILE. There is no way to turn verification off.
// The CA file is read here, whole, into `caCertificates`, which must outlive
// the transfer: only a regular file of at most 16 MiB (a link to one is
// fine). Throws ETorvaneConnectError at once, before anything is sent, when
// it cannot be read or is a folder, a pipe, a device or larger.
void ConfigureTls(CURL* handle, const TConnectionSettings& settings, std::string& caCertificates);

// Throws ETorvaneConnectError with a Portuguese text when `rc` is a failure of
// the TLS layer (an untrusted certificate, a name that does not match, a
// handshake that failed); returns otherwise. `where` names the server and port.
void ThrowIfTlsFailure(CURLcode rc, const char* errorBuffer, const TConnectionSettings& settings,
                       const std::string& where);
