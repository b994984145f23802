#pragma once
// ASCII letter case, folded the one way the whole program does: keys, header
// names, schemes and file types are ASCII words, and neither the C locale
// (std::tolower) nor Unicode rules may fold any other byte.
#include <algorithm>
#include <string>
#include <string_view>

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

constexpr bool IsAsciiCaseEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Byte order of the folded texts (bytes as unsigned), for case-insensitive maps.
constexpr bool IsAsciiCaseLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(AsciiLower(x)) <
               static_cast<unsigned char>(AsciiLower(y));
    });
}

// Where `needle` first occurs in `text` from byte `from` on, ASCII letters
// matched in either case; npos when it does not.
inline std::size_t AsciiCaseFind(std::string_view text, std::string_view needle,
                                 std::size_t from = 0) {
    if (from > text.size())
        return std::string_view::npos;
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                    needle.end(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
    return found == text.end() && !needle.empty() ? std::string_view::npos
                                                  : static_cast<std::size_t>(found - text.begin());
}
