#pragma once
// Base64 (RFC 4648, standard alphabet, with padding), the one encoder of the
// program: the Basic credentials, the records' non-UTF-8 bodies, the sandbox's
// expected token, and the file content that the send-file service takes.
#include <cstddef>
#include <string>
#include <string_view>

// One line, no line breaks.
std::string EncodeBase64(std::string_view bytes);

// 76 characters a line, each full line ended by CR LF: the layout the
// send-file service expects of a file's content.
std::string EncodeBase64Lines(const unsigned char* data, std::size_t size);
