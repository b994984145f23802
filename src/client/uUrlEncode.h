#pragma once
// Form-style value encoding used for every query and body value the client sends.
#include <string>
#include <string_view>

// Letters, digits and ! $ ' ( ) * - . @ _ stay as they are; a space becomes "+";
// every other byte (UTF-8 continuation bytes included) becomes "%XX" in
// upper-case hexadecimal. An empty value stays empty.
std::string UrlEncodeValue(std::string_view utf8);
