/*
 * Turns request text into string literals and lines of code for each target language, following
 * the style tables that the language files define. WriteLiteral walks the text's code points. For
 * each one it picks a short escape, the character itself, or one of the Escape functions that the
 * style assigns to that range. WritePairList writes one line per key and value pair, choosing the
 * value's form by its kind and spelling literals through WriteLiteral or the style's valueLiteral.
 * WritePreamble puts the comment marker before each preamble line.
 */
#include "client/render/uCodeLiterals.h"

namespace code_render {

std::string EscapeX2(std::uint32_t c) {
    return "\\x" + Hex(c, 2);
}

// The three octal digits come from the top two, the middle three and the low three bits, so 0x1B
// gives \033. The top digit stays a single digit only for values below 0x100.
std::string EscapeOctal(std::uint32_t c) {
    return std::string("\\") + static_cast<char>('0' + (c >> 6)) +
           static_cast<char>('0' + ((c >> 3) & 7)) + static_cast<char>('0' + (c & 7));
}

std::string EscapeU4(std::uint32_t c) {
    return "\\u" + Hex(c, 4);
}

std::string EscapeU8(std::uint32_t c) {
    return "\\U" + Hex(c, 8);
}

std::string EscapeBraced4(std::uint32_t c) {
    return "\\u{" + Hex(c, 4) + "}";
}

std::string EscapeBraced6(std::uint32_t c) {
    return "\\u{" + Hex(c, 6) + "}";
}

std::string EscapeSurrogates(std::uint32_t c) {
    return EscapeU4(0xD800 + ((c - 0x10000) >> 10)) + EscapeU4(0xDC00 + ((c - 0x10000) & 0x3FF));
}

std::string WriteLiteral(std::string_view text, const TLiteralStyle& style) {
    std::string out = "\"";
    for (const std::uint32_t c : CodePoints(text)) {
        // Backslash, the quote and the style's extra ASCII characters are checked first, so they
        // take a backslash even though they are printable.
        if (c == '\\' || c == '"' ||
            (c < 0x80 && style.alsoEscaped.find(static_cast<char>(c)) != std::string_view::npos))
            (out += '\\') += static_cast<char>(c);
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (PrintableAsIs(c) && (c < 0x80 || style.nonAsciiAsIs))
            out += Utf8(c);
        else if (c < style.smallBelow)
            out += style.small(c);
        else if (c <= 0xFFFF)
            out += style.bmp(c);
        else
            out += style.astral(c);
    }
    return out + "\"";
}

void WritePairList(TLines& out, std::string_view name, const std::vector<TPair>& pairs,
                   const TPairListStyle& style) {
    out(std::string(style.openBefore) + std::string(name) + std::string(style.openAfter));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const TPair& p = pairs[i];
        std::string value;
        // Access keys and Text values are wrapped in the program's encode call. Encoded values are
        // already percent-encoded and are written as plain literals. FileBase64 inserts the stream
        // variable unquoted.
        switch (p.kind) {
        case EPairKind::AccessKey:
            value = std::string(style.encode) + "(" + std::string(style.accessKey) + ")";
            break;
        case EPairKind::FileBase64:
            value = style.stream;
            break;
        case EPairKind::Text:
            value = std::string(style.encode) + "(" +
                    (style.valueLiteral != nullptr ? style.valueLiteral(p.value)
                                                   : WriteLiteral(p.value, *style.literal)) +
                    ")";
            break;
        case EPairKind::Encoded:
            value = WriteLiteral(p.value, *style.literal);
            break;
        }
        std::string line = std::string(style.itemBefore) + WriteLiteral(p.key, *style.literal) +
                           ", " + value + std::string(style.itemAfter);
        // With commaAfterLast off, only the last line lacks its comma. The kind comment is
        // appended after the comma.
        if (style.commaAfterLast || i + 1 < pairs.size())
            line += ",";
        if (p.kind == EPairKind::FileBase64)
            line += std::string(style.comment) + "sent as it is, not encoded";
        else if (p.kind == EPairKind::Encoded)
            line += std::string(style.comment) + "not UTF-8 text: the bytes as sent, encoded";
        out(line);
    }
    out(style.close);
}

void WritePreamble(TLines& out, const TCodeRequest& request, std::string_view run,
                   std::string_view marker) {
    for (const std::string& line : Preamble(request, run))
        out(std::string(marker) + line);
}

} // namespace code_render
