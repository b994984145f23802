/*
 * Writes and reads back the string-assignment form with the same constants. BuildStringLiteral
 * emits the opening, then for each piece of at most 80 code units a CR, a '+' and the piece in
 * apostrophes with its own apostrophes doubled, then ';'. SplitStringLiteral walks that grammar
 * with one index and throws on the first deviation, so the two stay inverse only while both keep
 * these constants and this order.
 */
#include "tools/uStringLiteral.h"

#include <stdexcept>

namespace {

constexpr std::u16string_view kOpening = u"var := ''";
constexpr std::size_t kPieceLength = 80;
constexpr char16_t kQuote = u'\'';
constexpr char16_t kCR = u'\r';

} // namespace

std::u16string BuildStringLiteral(std::u16string_view text) {
    std::u16string result(kOpening);
    // Each piece adds CR, "+", two quotes and at most twice its length.
    const std::size_t pieces = text.empty() ? 1 : (text.size() + kPieceLength - 1) / kPieceLength;
    result.reserve(kOpening.size() + pieces * 4 + text.size() + 1);
    std::size_t pos = 0;
    do {
        const std::u16string_view piece = text.substr(pos, kPieceLength);
        result += kCR;
        result += u'+';
        result += kQuote;
        for (char16_t c : piece) {
            result += c;
            if (c == kQuote)
                result += kQuote;
        }
        result += kQuote;
        pos += kPieceLength;
    } while (pos < text.size());
    result += u';';
    return result;
}

std::vector<std::u16string> SplitStringLiteral(std::u16string_view literal) {
    auto fail = [] { throw std::invalid_argument("not a string literal of the converter"); };
    if (literal.substr(0, kOpening.size()) != kOpening || literal.size() < kOpening.size() + 1 ||
        literal.back() != u';')
        fail();
    std::vector<std::u16string> pieces;
    std::size_t i = kOpening.size();
    const std::size_t end = literal.size() - 1;
    while (i < end) {
        if (end - i < 4 || literal[i] != kCR || literal[i + 1] != u'+' || literal[i + 2] != kQuote)
            fail();
        i += 3;
        std::u16string piece;
        for (;;) {
            if (i >= end)
                fail();
            if (literal[i] == kQuote) {
                // A doubled apostrophe is an escaped one and a single one closes the piece, so
                // 'a''b' yields a'b.
                if (i + 1 < end && literal[i + 1] == kQuote) {
                    piece += kQuote;
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            piece += literal[i++];
        }
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty())
        fail();
    return pieces;
}
