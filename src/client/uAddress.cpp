#include "client/uAddress.h"

#include "client/uErrors.h"

namespace {

bool IsHostChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':';
}

} // namespace

std::optional<unsigned> ParsePortText(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

bool IsPlainHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return false;
    for (char c : host)
        if (!IsHostChar(c))
            return false;
    return true;
}

std::string BuildServiceAddress(std::string_view host, std::string_view portText,
                                std::string_view pathAndQuery) {
    if (!IsPlainHost(host))
        throw ETorvaneError("Endereço do serviço inválido em TORVANE_HOST: \"" + std::string(host) +
                            "\"");
    std::string url = "http://";
    const bool bareIpv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    if (bareIpv6)
        url += '[';
    url += host;
    if (bareIpv6)
        url += ']';
    if (auto port = ParsePortText(portText)) {
        url += ':';
        url += std::to_string(*port);
    }
    url += pathAndQuery;
    return url;
}
