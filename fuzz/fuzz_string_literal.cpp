// Any text, taken as UTF-16 code units, gives a literal whose pieces join back
// to the text and whose pieces hold at most 80 units each.
#include "tools/uStringLiteral.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));

    const std::u16string literal = BuildStringLiteral(text);
    std::u16string joined;
    const auto pieces = SplitStringLiteral(literal);
    if (pieces.empty())
        std::abort();
    for (const auto& piece : pieces) {
        if (piece.size() > 80)
            std::abort();
        joined += piece;
    }
    if (joined != text)
        std::abort();
    return 0;
}
