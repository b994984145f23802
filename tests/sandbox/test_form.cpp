/*
 * Tests the form helpers the sandbox reads requests with. They cover percent-decoding with '+' as
 * a space, splitting a body into fields where listed keys keep their raw bytes, and reporting the
 * first problem with its key. They also cover strict UTF-8 validation, matching file content
 * against type names, and parsing and matching question options. Each test walks a table of inputs
 * and expected results, streaming the input on a mismatch.
 */
#include "uSandboxForm.h"

#include <gtest/gtest.h>

namespace {

struct DecodeCase {
    std::string input;
    // Empty when decoding must fail.
    std::optional<std::string> expected;
};

TEST(SandboxForm, DecodesFormValues) {
    // '+' decodes to a space, but an escaped plus stays a plus, and hex digits may be in either
    // case. A '%' without two hex digits after it fails wherever it stands, and "%%41" fails
    // rather than decoding the later escape.
    const DecodeCase cases[] = {
        {"Brisanto+1.0", "Brisanto 1.0"},
        {"%5B1%3B2%5D", "[1;2]"},
        {"%0D%0A", "\r\n"},
        {"Ol%C3%A1!", "Olá!"},
        {"%5Cn", "\\n"},
        {"%f0%9f%98%80", "\xF0\x9F\x98\x80"},
        {"a%2Bb", "a+b"},
        {"", ""},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%G1", std::nullopt},
        {"abc%", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeFormValue(c.input), c.expected) << c.input;
}

// stream is listed as a raw key, so its '+' is kept and its CR LF dropped, while other values
// decode '+' to a space. A pair with an empty value or no '=' gives an empty value. Lookup is
// case-sensitive, so "App" is not found.
TEST(SandboxForm, ParsesPairsAndKeepsTheRawKeysRaw) {
    const auto form = ParseForm(
        "app=Brisanto+1.0&key=K%3Dy&stream=QU+/\r\nQg==&filename=a+b.pdf&empty=&bare", {"stream"});
    ASSERT_EQ(form.problem, EFormProblem::None);
    ASSERT_EQ(form.fields.size(), 6u);
    EXPECT_EQ(*FindField(form, "app"), "Brisanto 1.0");
    EXPECT_EQ(*FindField(form, "key"), "K=y");
    EXPECT_EQ(*FindField(form, "stream"), "QU+/Qg==");
    EXPECT_EQ(*FindField(form, "filename"), "a b.pdf");
    EXPECT_EQ(*FindField(form, "empty"), "");
    EXPECT_EQ(*FindField(form, "bare"), "");
    EXPECT_EQ(FindField(form, "App"), nullptr);
}

struct ProblemCase {
    std::string input;
    EFormProblem problem;
    std::string key;
};

// problem_key is the key as written, escape included. "&&" makes an empty pair, which is skipped
// without a problem. "%C3%28" decodes but its bytes are not UTF-8, so that check runs after
// decoding.
TEST(SandboxForm, ReportsTheFirstProblem) {
    const ProblemCase cases[] = {
        {"line=1&text=%ZZ", EFormProblem::BadEscape, "text"},
        {"li%ne=1", EFormProblem::BadEscape, "li%ne"},
        {"line=1&text=%C3%28", EFormProblem::InvalidUtf8, "text"},
        {"line=1&text=%FF", EFormProblem::InvalidUtf8, "text"},
        {"line=1&line=2", EFormProblem::Repeated, "line"},
        {"line=1&&text=ok", EFormProblem::None, ""},
    };
    for (const auto& c : cases) {
        const auto form = ParseForm(c.input);
        EXPECT_EQ(form.problem, c.problem) << c.input;
        EXPECT_EQ(form.problem_key, c.key) << c.input;
    }
}

// Sequences of the right length are still refused when overlong, a surrogate or past the Unicode
// range; U+FFFD and an embedded NUL pass. The NUL case is built with its length, 3, so the NUL
// stays in the string.
TEST(SandboxForm, ValidatesUtf8Strictly) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"Olá", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBD", true},
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xC3", false},             // cut short
        {"\x80", false},             // lone continuation
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << testing::PrintToString(text);
}

// The PNG and JPEG samples are built with their lengths, 12 and 8, so the whole literal counts.
// Type names match in either case, JPEG counts as JPG, and content shorter than the signature, or
// empty, matches nothing.
TEST(SandboxForm, MatchesContentWithItsType) {
    const std::string pdf = "%PDF-1.4 rest";
    const std::string png("\x89PNG\r\n\x1a\n....", 12);
    const std::string jpg("\xFF\xD8\xFF\xE0....", 8);
    const struct {
        std::string content;
        std::string type;
        bool matches;
    } cases[] = {
        {pdf, "PDF", true},  {pdf, "pdf", true},    {png, "PNG", true},  {jpg, "JPG", true},
        {jpg, "JPEG", true}, {jpg, "jpeg", true},   {pdf, "PNG", false}, {png, "JPG", false},
        {jpg, "PDF", false}, {"%PD", "PDF", false}, {pdf, "GIF", false}, {"", "PDF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentMatchesType(c.content, c.type), c.matches) << c.type;
    for (const char* type : {"PDF", "PNG", "JPG", "JPEG", "jpg"})
        EXPECT_TRUE(IsKnownFileType(type)) << type;
    for (const char* type : {"GIF", "", "JPGG", "PD"})
        EXPECT_FALSE(IsKnownFileType(type)) << type;
}

// Spaces around the brackets and around each option are trimmed. An empty list, an empty option, a
// missing or nested bracket, or no brackets at all fail.
TEST(SandboxForm, ParsesQuestionOptions) {
    using Options = std::vector<std::string>;
    const std::pair<std::string, std::optional<Options>> cases[] = {
        {"[1;2]", Options{"1", "2"}},
        {"[Sim; Não ;Talvez]", Options{"Sim", "Não", "Talvez"}},
        {"[único]", Options{"único"}},
        {" [a;b] ", Options{"a", "b"}},
        {"[]", std::nullopt},
        {"[a;;b]", std::nullopt},
        {"[a;b", std::nullopt},
        {"a;b]", std::nullopt},
        {"1;2", std::nullopt},
        {"[[a];b]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ParseQuestionOptions(text), expected) << text;
}

// An answer matches an option after trimming and ignoring case; a prefix such as "Si" does not.
TEST(SandboxForm, ComparesAnswersWithTheOptions) {
    const std::vector<std::string> options = {"Sim", "Não", "2"};
    const std::pair<std::string, bool> cases[] = {
        {"Sim", true}, {" sim ", true},   {"SIM", true}, {"Não", true},
        {"2", true},   {"Talvez", false}, {"", false},   {"Si", false},
    };
    for (const auto& [answer, correct] : cases)
        EXPECT_EQ(AnswerMatchesOptions(answer, options), correct) << answer;
}

} // namespace
