#pragma once
// Reading of the form texts that the client writes in the query and the body,
// and of the file content it sends. Nothing here trusts its input.
#include "api/uUrlEncode.h" // HexDigit, DecodeFormValue
#include "api/uUtf8.h"      // IsValidUtf8: every value is checked with it
#include "tools/uBase64.h"  // DecodeBase64 for the file content, EncodeBase64

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TFormField {
    std::string key;
    std::string value;
};

enum class EFormProblem { None, BadEscape, InvalidUtf8, Repeated, TooManyFields };

// The most fields one form text may hold; no service takes more than a handful.
inline constexpr std::size_t kMaxFormFields = 256;

struct TFormParse {
    std::vector<TFormField> fields;
    EFormProblem problem = EFormProblem::None;
    std::string problem_key; // the key whose value (or the key itself) is at fault
};

// Splits "k=v&k=v" and decodes keys and values ("+" is a space, %XX a byte).
// Keys listed in `raw_keys` keep their value as written, with CR and LF dropped:
// the file's Base64 text arrives unencoded and "+" is data there. Takes time in
// proportion to the text; more than kMaxFormFields fields is a problem.
TFormParse ParseForm(std::string_view text, const std::vector<std::string_view>& raw_keys = {});

// The value of `key` in a parsed form, or nothing when the key is absent.
const std::string* FindField(const TFormParse& form, std::string_view key);

// Whether the text is empty or nothing but blanks and line breaks.
bool IsBlank(std::string_view text);

// A send's protocol as its number: up to 18 decimal digits and nothing else.
std::optional<std::int64_t> ParseProtocol(std::string_view protocol);

// Whether the first bytes of `content` are those of a file of `type`
// (PDF, PNG, JPG or JPEG, any letter case).
bool IsKnownFileType(std::string_view type);
bool ContentMatchesType(std::string_view content, std::string_view type);

// "[a;b;c]" -> {"a","b","c"}, each option trimmed of blanks; nothing when the
// text has not that form or an option is empty.
std::optional<std::vector<std::string>> ParseQuestionOptions(std::string_view text);

// Whether `answer` is one of `options`: blanks around it ignored, ASCII letters
// compared without regard to case.
bool AnswerMatchesOptions(std::string_view answer, const std::vector<std::string>& options);
