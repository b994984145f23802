#include "api/uUtf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed;
// in that case `bad` receives the length of the maximal subpart to replace.
std::size_t SequenceLength(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Ill-formed UTF-8 with each maximal ill-formed subsequence replaced.
std::string WithReplacements(std::string_view in) {
    std::size_t i = 0;
    std::size_t bad = 0;
    while (i < in.size()) {
        const std::size_t n = SequenceLength(in, i, bad);
        if (n == 0)
            break;
        i += n;
    }

    std::string out;
    out.reserve(in.size() + 16);
    out.append(in.substr(0, i));
    while (i < in.size()) {
        const std::size_t n = SequenceLength(in, i, bad);
        if (n == 0) {
            out.append(kReplacement);
            i += bad;
        } else {
            out.append(in.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace

namespace {

// Length of the well-formed sequence whose first byte, at `p`, is past ASCII;
// 0 when it is ill-formed or cut short by `end`.
inline int MultiByteLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

// Skips ASCII sixteen bytes at a time, and within a block goes from one byte
// past ASCII straight to the next by the block's mask: the records check every
// JSON string with it, and text with an accented letter every few words would
// otherwise go byte by byte.
bool IsValidUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
#ifdef __SSE2__
    while (end - p >= 16) {
        const auto* block = p;
        const auto nonAscii = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block))));
        p = block + 16;
        for (unsigned rest = nonAscii; rest != 0;) {
            const int length = MultiByteLength(block + __builtin_ctz(rest), end);
            if (length == 0)
                return false;
            const auto next = static_cast<unsigned>(__builtin_ctz(rest)) + static_cast<unsigned>(length);
            if (next >= 16) {
                p = block + next;
                break;
            }
            rest = nonAscii >> next << next;
        }
    }
#endif
    while (p < end) {
#ifndef __SSE2__
        if (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, 8);
            if ((block & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
#endif
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = MultiByteLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

std::string DecodeUtf8Lossy(std::string bytes) {
    if (IsValidUtf8(bytes))
        return bytes;
    return WithReplacements(bytes);
}

std::string EscapeControls(std::string_view text, bool KeepLineBreaks) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            if (KeepLineBreaks)
                out.push_back(static_cast<char>(c));
            else
                out.append(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else if (c < 0x20 || c == 0x7F) {
            out.append("\\x").push_back(Hex[c >> 4]);
            out.push_back(Hex[c & 15]);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto next = static_cast<unsigned char>(text[++i]);
            out.append("\\u00").push_back(Hex[next >> 4]);
            out.push_back(Hex[next & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}
