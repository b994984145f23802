/*
 * Parses URL-encoded form text into an ordered list of fields and checks the values services take:
 * protocol numbers, file types against their leading bytes, question options and answers.
 * ParseForm stops at the first problem and clears the fields, so a failed parse never yields part
 * of a form. Callers should read `problem` before `fields`. FindField then searches the fields in
 * their order of arrival.
 */
#include "uSandboxForm.h"

#include "tools/uAsciiCase.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <unordered_set>

namespace {

// Only space, tab, CR and LF count as blanks, the same set IsBlank uses. Vertical tab and form
// feed are kept.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Used for raw values, so Base64 text wrapped over several lines reads as one unbroken run.
std::string DropLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out.push_back(c);
    return out;
}

} // namespace

// Empty text has no non-blank character either, so it counts as blank.
bool IsBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The 18-digit limit keeps the value below 10^18, under INT64_MAX (about 9.2e18), so from_chars
// cannot overflow and its result needs no check. Signs and spaces are refused, but leading zeros
// pass: "000123" gives 123.
std::optional<std::int64_t> ParseProtocol(std::string_view protocol) {
    std::int64_t value = 0;
    if (protocol.empty() || protocol.size() > 18 ||
        !std::all_of(protocol.begin(), protocol.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::from_chars(protocol.data(), protocol.data() + protocol.size(), value);
    return value;
}

TFormParse ParseForm(std::string_view text, const std::vector<std::string_view>& raw_keys) {
    TFormParse result;
    const auto fail = [&result](EFormProblem problem, std::string key) {
        result.fields.clear();
        result.problem = problem;
        result.problem_key = std::move(key);
        return result;
    };
    // A lookup per field stays constant time, so the whole reading stays linear.
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    // Using <= lets an empty text or a trailing "&" produce one last empty pair, which is skipped.
    // For "a=1&" the pair is "a=1", then start becomes 4, giving an empty pair, then 5, which ends
    // the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        // The check comes before the push, so 256 fields pass and the 257th fails. Empty pairs
        // never count.
        if (result.fields.size() == kMaxFormFields)
            return fail(EFormProblem::TooManyFields, "");
        const std::size_t eq = pair.find('=');
        // A pair without "=" gives the whole pair as the key and an empty value: "flag" gives key
        // "flag" and value "".
        const std::string_view raw_key = pair.substr(0, eq);
        const std::string_view raw_value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto key = DecodeFormValue(raw_key);
        // Decoding failed, so the problem key is the key as written. An invalid UTF-8 key reports
        // no key at all, since it is not valid text.
        if (!key)
            return fail(EFormProblem::BadEscape, std::string(raw_key));
        if (!IsValidUtf8(*key))
            return fail(EFormProblem::InvalidUtf8, "");
        // Keys are compared after decoding, so "a=1&%61=2" is a repeat of "a".
        if (!seen.insert(*key).second)
            return fail(EFormProblem::Repeated, *key);
        // Raw keys are matched on the decoded key. Their values skip percent decoding, so "+"
        // stays data, but they are still checked as UTF-8.
        const bool raw = std::find(raw_keys.begin(), raw_keys.end(), *key) != raw_keys.end();
        std::optional<std::string> value =
            raw ? std::optional<std::string>(DropLineBreaks(raw_value))
                : DecodeFormValue(raw_value);
        if (!value)
            return fail(EFormProblem::BadEscape, *key);
        if (!IsValidUtf8(*value))
            return fail(EFormProblem::InvalidUtf8, *key);
        result.fields.push_back({std::move(*key), std::move(*value)});
    }
    return result;
}

const std::string* FindField(const TFormParse& form, std::string_view key) {
    for (const auto& field : form.fields)
        if (field.key == key)
            return &field.value;
    return nullptr;
}

bool IsKnownFileType(std::string_view type) {
    for (std::string_view known : {"PDF", "PNG", "JPG", "JPEG"})
        if (IsAsciiCaseEqual(type, known))
            return true;
    return false;
}

// An unknown type never matches. Content shorter than the signature cannot match either: "%PDF"
// against "%PDF-" is false.
bool ContentMatchesType(std::string_view content, std::string_view type) {
    using namespace std::string_view_literals;
    std::string_view magic;
    if (IsAsciiCaseEqual(type, "PDF"))
        magic = "%PDF-"sv;
    else if (IsAsciiCaseEqual(type, "PNG"))
        magic = "\x89PNG\r\n\x1a\n"sv;
    else if (IsAsciiCaseEqual(type, "JPG") || IsAsciiCaseEqual(type, "JPEG"))
        magic = "\xFF\xD8\xFF"sv;
    else
        return false;
    return content.substr(0, magic.size()) == magic;
}

// "[a; b ;c]" gives {"a","b","c"}. "[]", a trailing ";" or ";;" leaves an empty option and yields
// nothing, as does an option holding "[" or "]". Repeated options are kept.
std::optional<std::vector<std::string>> ParseQuestionOptions(std::string_view text) {
    text = Trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> options;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(';', start);
        const std::string_view option =
            Trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (option.empty() || option.find_first_of("[]") != std::string_view::npos)
            return std::nullopt;
        options.emplace_back(option);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return options;
}

// Options are trimmed again, so a list that did not come from ParseQuestionOptions compares the
// same way. An empty list matches no answer.
bool AnswerMatchesOptions(std::string_view answer, const std::vector<std::string>& options) {
    answer = Trim(answer);
    return std::any_of(options.begin(), options.end(), [answer](const std::string& option) {
        return IsAsciiCaseEqual(Trim(option), answer);
    });
}
