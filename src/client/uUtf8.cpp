/*
 * Checks UTF-8 and replaces ill-formed parts with U+FFFD. SequenceLength tests one sequence
 * against the well-formed byte ranges. DecodeUtf8Lossy first scans up to the first bad byte and
 * returns the input untouched if there is none; otherwise it copies the valid prefix and rebuilds
 * the rest.
 */
#include "client/uUtf8.h"

#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed;
// in that case `bad` receives the length of the maximal subpart to replace.
std::size_t SequenceLength(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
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
        // A sequence cut off by the end of the input is ill-formed, and bad = k covers the lead
        // byte and the k-1 good continuations already seen.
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

} // namespace

std::string DecodeUtf8Lossy(std::string bytes) {
    const std::string_view in(bytes);
    std::size_t i = 0;
    std::size_t bad = 0;
    while (i < in.size()) {
        const std::size_t n = SequenceLength(in, i, bad);
        if (n == 0)
            break;
        i += n;
    }
    if (i == in.size())
        return bytes;

    std::string out;
    out.reserve(in.size() + 16);
    out.append(in.substr(0, i));
    while (i < in.size()) {
        const std::size_t n = SequenceLength(in, i, bad);
        if (n == 0) {
            out.append(kReplacement);
            // For example, E2 82 41 gives 0 with bad = 2, so E2 82 becomes one U+FFFD and 41 is
            // read next as "A".
            i += bad;
        } else {
            out.append(in.substr(i, n));
            i += n;
        }
    }
    return out;
}
