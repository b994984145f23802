#pragma once
// Building the service address from the deployment's host and the port text
// the operator typed.
#include <optional>
#include <string>
#include <string_view>

// The port written in the address: only a text of ASCII digits whose value is
// 1..65535 counts ("0080" is 80). Anything else (signs, spaces, "1@other:80",
// "80/x?", overflowing numbers) gives no port, so the address falls back to
// the scheme's default and the text can never change the host or the path.
std::optional<unsigned> ParsePortText(std::string_view text);

// True when the host is a name or an IPv4 address (letters, digits, "-", "."
// and "_"), or a well-formed IPv6 address, bare or bracketed. Nothing else can
// reach the address, so no host text can change its port, path or user part.
bool IsPlainHost(std::string_view host);

// "http://" (or "https://" when tls) host [":" port] pathAndQuery. An IPv6
// literal is bracketed.
// Throws ETorvaneError when the host is not plain (see IsPlainHost); a host
// that carries a port of its own ("127.0.0.1:24060") is told where the port
// belongs.
std::string BuildServiceAddress(std::string_view host, std::string_view portText,
                                std::string_view pathAndQuery, bool tls = false);
