#pragma once
// Turning the bytes of an answer into UTF-8 text.
#include <string>

// Returns the bytes unchanged when they are valid UTF-8; otherwise each
// maximal ill-formed subsequence is replaced by U+FFFD (EF BF BD), the
// substitution Unicode recommends and browsers apply. Takes the buffer by
// value so that a valid answer is handed back without a copy.
std::string DecodeUtf8Lossy(std::string bytes);
