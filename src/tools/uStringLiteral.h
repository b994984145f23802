#pragma once
// Turns any text into the source text of a string assignment: the text cut into
// pieces of 80 UTF-16 code units, each quoted with apostrophes doubled, one
// piece a line joined by "+", after the opening "var := ''" and ending in ";".
#include <string>
#include <string_view>
#include <vector>

std::u16string BuildStringLiteral(std::u16string_view text);

// The inverse of BuildStringLiteral on its own output: the pieces, unquoted and
// with doubled apostrophes undone, in order. Throws std::invalid_argument on a
// text that BuildStringLiteral cannot have produced.
std::vector<std::u16string> SplitStringLiteral(std::u16string_view literal);
