#pragma once
// What the renderer suites record their calls with: the app, the line, the
// Basic credentials and a key as typed that the client must encode.
#include <string>

namespace client_test {

inline const std::string kApp = "Brisanto 1.0";
inline const std::string kLine = "5511999990000";
inline const std::string kUser = "alice";
inline const std::string kPassword = "p@ss 'w:rd' $HOME ü";
inline const std::string kToken = "YWxpY2U6cEBzcyAndzpyZCcgJEhPTUUgw7w="; // base64("alice:" + kPassword)
// Space, +, /, =, &, ?, %, ~, quotes, backslash, back-quote, accents and an emoji.
inline const std::string kAwkwardKey = "k ey+/=&?%~ü😀'\"$`\\ #!*";

} // namespace client_test
