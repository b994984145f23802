/*
 * Checks host text before it enters a service URL and builds that URL. IsPlainHost accepts either
 * a run of name characters or an IPv6 literal verified by IsIpv6, which uses IsIpv4 for an
 * embedded tail. BuildServiceAddress refuses any other host and consults CarriesPort only to make
 * its error message more specific. ParsePortText either yields a port or nothing, so a bad port
 * simply leaves the scheme's default. A bare IPv6 host gains brackets in the URL.
 */
#include "client/uAddress.h"

#include "client/uErrors.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' ||
           c == '_';
}

bool IsIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && IsDigit(text[digits])) {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            // Stopping at a fourth digit caps value at 999, so it can never overflow.
            if (++digits > 3)
                return false;
        }
        if (digits == 0 || value > 255)
            return false;
        text.remove_prefix(digits);
        if (++parts == 4)
            return text.empty();
        if (text.empty() || text.front() != '.')
            return false;
        text.remove_prefix(1);
    }
}

// An IPv6 address in text form (RFC 4291 2.2): eight groups of one to four hex
// digits, "::" once for a run of zero groups, the last two groups possibly
// written as an IPv4 address.
bool IsIpv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    // A second "::" anywhere after the first fails, including the overlap in ":::".
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
        return false;
    // Walks colon-separated groups of one to four hex digits and counts them. A dotted final
    // group, allowed only where lastMayBeIpv4 is set, counts as two groups. An empty part next to
    // "::" contributes no groups.
    auto groups = [](std::string_view part, bool lastMayBeIpv4, int& count) {
        if (part.empty())
            return true;
        while (true) {
            const std::size_t colon = part.find(':');
            const std::string_view group = part.substr(0, colon);
            if (colon == std::string_view::npos && lastMayBeIpv4 &&
                group.find('.') != std::string_view::npos) {
                count += 2;
                return IsIpv4(group);
            }
            if (group.empty() || group.size() > 4)
                return false;
            for (char c : group)
                if (!IsHexDigit(c))
                    return false;
            ++count;
            if (colon == std::string_view::npos)
                return true;
            part.remove_prefix(colon + 1);
        }
    };
    // Without "::" exactly eight groups are needed. With it, at most seven explicit ones are
    // allowed, since "::" stands for at least one zero group. For example, "::1" counts 1 and
    // passes, while "1::2:3:4:5:6:7:8" counts 8 and fails.
    int count = 0;
    if (gap == std::string_view::npos)
        return groups(text, true, count) && count == 8;
    return groups(text.substr(0, gap), false, count) && groups(text.substr(gap + 2), true, count) &&
           count <= 7;
}

// "name:1234", "10.0.0.1:1234" or "[::1]:1234": a host followed by a port.
bool CarriesPort(std::string_view host) {
    // Splits at the last colon and needs at least one digit after it, in any number. A host
    // without brackets must have no other colon, so "fe80::1" is not read as host "fe80:" with
    // port 1.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == host.size())
        return false;
    for (char c : host.substr(colon + 1))
        if (!IsDigit(c))
            return false;
    const std::string_view before = host.substr(0, colon);
    if (before.size() >= 2 && before.front() == '[' && before.back() == ']')
        return IsIpv6(before.substr(1, before.size() - 2));
    return before.find(':') == std::string_view::npos && IsPlainHost(before);
}

} // namespace

// The range check inside the loop stops at the first digit that passes 65535, so long digit
// strings never overflow. "0" gives no port.
std::optional<unsigned> ParsePortText(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (!IsDigit(c))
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
    // "[]" leaves an empty host and fails. A colon without brackets also sends the text to the
    // IPv6 check.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return false;
    if (bracketed || host.find(':') != std::string_view::npos)
        return IsIpv6(host);
    for (char c : host)
        if (!IsNameChar(c))
            return false;
    return true;
}

std::string BuildServiceAddress(std::string_view host, std::string_view portText,
                                std::string_view pathAndQuery, bool tls) {
    if (!IsPlainHost(host)) {
        std::string message =
            "Endereço do serviço inválido em TORVANE_HOST: \"" + std::string(host) + "\"";
        // Only the message depends on CarriesPort. Every host that is not plain throws.
        if (CarriesPort(host))
            message += " (sem porta: a porta vem do campo \"Port (Porta):\" da janela)";
        throw ETorvaneError(message);
    }
    std::string url = tls ? "https://" : "http://";
    const bool bareIpv6 = host.find(':') != std::string_view::npos && host.front() != '[';
    if (bareIpv6)
        url += '[';
    url += host;
    if (bareIpv6)
        url += ']';
    // std::to_string writes the parsed value, so "0080" appears as ":80". pathAndQuery is appended
    // unchanged.
    if (auto port = ParsePortText(portText)) {
        url += ':';
        url += std::to_string(*port);
    }
    url += pathAndQuery;
    return url;
}
