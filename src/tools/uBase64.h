#pragma once
// Base64 (RFC 4648, standard alphabet, with padding), the one encoder and
// decoder of the program: the Basic credentials, the records' non-UTF-8
// bodies, the sandbox's expected token, and the file content that the
// send-file service takes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One line, no line breaks.
std::string EncodeBase64(std::string_view bytes);

// 76 characters a line, each full line ended by CR LF: the layout the
// send-file service expects of a file's content.
std::string EncodeBase64Lines(const unsigned char* data, std::size_t size);

// Standard Base64 with padding; nothing when any character or the length is
// wrong (no whitespace is skipped: CR and LF must already be gone).
std::optional<std::string> DecodeBase64(std::string_view text);
