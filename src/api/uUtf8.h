#pragma once
// UTF-8 checks shared by everything that takes text from outside: the
// client's answers, the records' JSON strings and the sandbox's form values.
#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Returns the bytes unchanged when they are valid UTF-8; otherwise each
// maximal ill-formed subsequence is replaced by U+FFFD (EF BF BD), the
// substitution Unicode recommends and browsers apply. Takes the buffer by
// value so that a valid answer is handed back without a copy.
std::string DecodeUtf8Lossy(std::string bytes);

// The text with control characters written visibly, so that what a server sent
// cannot drive a terminal or reshape a dialog: C0 controls and DEL as "\x1B",
// C1 controls (U+0080-U+009F) as "\u009B". Line feeds, carriage returns and
// tabs stay when KeepLineBreaks is set and are escaped ("\n", "\r", "\t")
// otherwise. Everything else, valid UTF-8 or not, is left as it is.
std::string EscapeControls(std::string_view text, bool KeepLineBreaks = true);
