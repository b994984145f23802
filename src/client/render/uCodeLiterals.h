#pragma once
// The pieces every language's program shares, spelled per language by a small
// table: string literals, the query and form pair lists and the opening
// comment.
#include "client/render/uCodeRequest.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace code_render {

// How one language writes a double-quoted string literal. Backslash, the
// quote, LF, CR and tab always take their short escapes.
struct TLiteralStyle {
    // Besides those, characters escaped as a backslash before them.
    std::string_view alsoEscaped = {};
    // Printable characters past ASCII written as their UTF-8 rather than escaped.
    bool nonAsciiAsIs = true;
    // Code points below this are written by `small` when not written as they are.
    std::uint32_t smallBelow = 0;
    std::string (*small)(std::uint32_t) = nullptr;
    std::string (*bmp)(std::uint32_t) = nullptr;    // up to U+FFFF
    std::string (*astral)(std::uint32_t) = nullptr; // past U+FFFF
};

std::string EscapeX2(std::uint32_t c);         // \xHH
std::string EscapeOctal(std::uint32_t c);      // \ooo
std::string EscapeU4(std::uint32_t c);         // \uHHHH
std::string EscapeU8(std::uint32_t c);         // \UHHHHHHHH
std::string EscapeBraced4(std::uint32_t c);    // \u{HHHH}
std::string EscapeBraced6(std::uint32_t c);    // \u{HHHHHH}
std::string EscapeSurrogates(std::uint32_t c); // \uHHHH\uHHHH, the UTF-16 pair

// UTF-8 text (ill-formed bytes read as U+FFFD) as a literal in that style.
std::string WriteLiteral(std::string_view text, const TLiteralStyle& style);

// How one language writes a list of key and value pairs, one pair a line:
// the key as a literal, the value encoded by the program's own function.
struct TPairListStyle {
    const TLiteralStyle* literal = nullptr;
    // How a value's literal is written when not as one `literal` (Java splits long ones).
    std::string (*valueLiteral)(std::string_view) = nullptr;
    std::string_view encode = "encode";               // the program's encoding function
    std::string_view accessKey = "accessKey";         // the variable holding the access key
    std::string_view stream = "stream";               // the variable holding the file's Base64
    std::string_view openBefore = {}, openAfter = {}; // around the list's name
    std::string_view itemBefore = {}, itemAfter = {}; // around "KEY, VALUE"
    std::string_view comment = " // ";                // before a line's comment
    bool commaAfterLast = true;
    std::string_view close = {};
};

void WritePairList(TLines& out, std::string_view name, const std::vector<TPair>& pairs,
                   const TPairListStyle& style);

// The preamble's lines, each behind the comment marker.
void WritePreamble(TLines& out, const TCodeRequest& request, std::string_view run,
                   std::string_view marker);

} // namespace code_render
