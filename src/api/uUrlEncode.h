#pragma once
// Form-style value encoding used for every query and body value the client sends,
// and its decoding as the service applies it.
#include <optional>
#include <string>
#include <string_view>

// Letters, digits and ! $ ' ( ) * - . @ _ stay as they are; a space becomes "+";
// every other byte (UTF-8 continuation bytes included) becomes "%XX" in
// upper-case hexadecimal. An empty value stays empty.
std::string UrlEncodeValue(std::string_view utf8);

// The value of a hex digit (either letter case), or -1.
int HexDigit(char c);

// Decodes one form value: "+" is a space, %XX a byte; nothing on a "%" not
// followed by two hex digits.
std::optional<std::string> DecodeFormValue(std::string_view text);
