/*
 * Tests BuildStringLiteral, which turns a UTF-16 text into "var := ''" followed by one "\r+'...'"
 * piece per slice of at most 80 input units, apostrophes doubled, and a closing ";", and
 * SplitStringLiteral, which reads such a text back into its unescaped slices. The first test pins
 * the exact output, the second checks that splitting a built text gives back the input in full
 * slices, and the third checks that texts of any other shape are refused with
 * std::invalid_argument and one fixed message.
 */
#include "tools/uStringLiteral.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// X(80) is exactly one full slice, which the size cases below build on.
std::u16string X(std::size_t n, char16_t c = u'x') {
    return std::u16string(n, c);
}

// One line of the result per piece, as the builder lays it out.
std::u16string Piece(const std::u16string& quoted) {
    // Takes text already in quoted form, apostrophes doubled, and adds the CR and plus sign that
    // open each piece, so a case only states its slices.
    return u"\r+'" + quoted + u"'";
}

std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return out;
}

TEST(StringLiteralTest, BuildsTheExpectedText) {
    const std::u16string open = u"var := ''";
    struct Case {
        const char* what;
        std::u16string input;
        std::u16string expected;
    };
    // Slicing counts input units before doubling: 79 x's and two apostrophes give a first slice of
    // 79 x's and one apostrophe, and a second slice with the other. A CR LF pair or a surrogate
    // pair sitting at units 80 and 81 is cut between its halves. Empty input still gets one empty
    // piece.
    const std::vector<Case> cases = {
        {"worked example", u"It's\r\nok", open + Piece(u"It''s\r\nok") + u";"},
        {"empty input", u"", open + u"\r+'';"},
        {"lone apostrophe", u"'", open + u"\r+'''';"},
        {"three apostrophes", u"'''", open + Piece(u"''''''") + u";"},
        {"80 units", X(80), open + Piece(X(80)) + u";"},
        {"81 units", X(81), open + Piece(X(80)) + Piece(u"x") + u";"},
        {"170 units", X(170), open + Piece(X(80)) + Piece(X(80)) + Piece(X(10)) + u";"},
        {"apostrophe at the boundary", X(79) + u"''",
         open + Piece(X(79) + u"''") + Piece(u"''") + u";"},
        {"CR LF across the boundary", X(79, u'a') + u"\r\nb",
         open + Piece(X(79, u'a') + u"\r") + Piece(u"\nb") + u";"},
        {"surrogate pair across the boundary", X(79, u'a') + u"\U0001F600z",
         open + Piece(X(79, u'a') + u"\xD83D") + Piece(u"\xDE00z") + u";"},
        {"accents and tabs", u"Não\tà", open + Piece(u"Não\tà") + u";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string got = BuildStringLiteral(c.input);
        EXPECT_EQ(got, c.expected) << Show(got);
    }
}

TEST(StringLiteralTest, PiecesJoinBackToTheInput) {
    std::vector<std::u16string> inputs = {
        u"",
        u"'",
        u"''",
        u"It's\r\nok",
        X(80),
        X(81),
        X(160),
        X(161),
        X(170),
        X(79, u'a') + u"\r\n" + X(200, u'\''),
        X(79, u'a') + u"\U0001F600" + X(100, u'b'),
    };
    // A mixed text of every length up to three pieces and a bit.
    const std::u16string alphabet = u"ab'\r\nç\t\xD83D\xDE00 ''";
    std::u16string mixed;
    // The text grows by one unit per step, so every length from 0 to 249 is tried. Stepping by 7
    // through the 12-unit alphabet reaches every unit, lone surrogate halves included.
    for (std::size_t i = 0; i < 250; ++i) {
        inputs.push_back(mixed);
        mixed += alphabet[(i * 7) % alphabet.size()];
    }
    for (const std::u16string& input : inputs) {
        SCOPED_TRACE(Show(input));
        const std::vector<std::u16string> pieces = SplitStringLiteral(BuildStringLiteral(input));
        // Ceiling of size over 80, with empty input counting as one piece: 81 units give
        // (81+79)/80 = 2, 160 give 2 and 161 give 3.
        const std::size_t expectedCount = input.empty() ? 1 : (input.size() + 79) / 80;
        ASSERT_EQ(pieces.size(), expectedCount);
        std::u16string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_LE(pieces[i].size(), 80u);
            // Every slice but the last is full, so the builder fills each piece before starting
            // the next.
            if (i + 1 < pieces.size()) {
                EXPECT_EQ(pieces[i].size(), 80u);
            }
            joined += pieces[i];
        }
        EXPECT_EQ(joined, input);
    }
}

TEST(StringLiteralTest, SplitRejectsTextsTheBuilderCannotMake) {
    // Each text breaks the builder's shape in one way: nothing at all, no piece and no semicolon,
    // a semicolon with no piece, no closing semicolon, no closing apostrophe, no opening
    // apostrophe, or another variable name.
    const std::vector<std::u16string> bad = {
        u"",
        u"var := ''",
        u"var := '';",
        u"var := ''\r+'abc'",
        u"var := ''\r+'abc;",
        u"var := ''\r+abc';",
        u"x := ''\r+'abc';",
    };
    for (const std::u16string& text : bad) {
        SCOPED_TRACE(Show(text));
        try {
            SplitStringLiteral(text);
            // Reached only when the split returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "not a string literal of the converter");
        }
    }
}

} // namespace
