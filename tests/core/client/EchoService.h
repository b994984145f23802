#pragma once
// A service that repeats a call's secrets back in every form a service might:
// as sent, decoded, percent-encoded, JSON-escaped, in the body, in header
// values and in header names. The forms are written out by hand, so that a
// slip in the masking cannot pass on both sides.
#include "tools/uBase64.h"

#include <cstddef>
#include <string>
#include <vector>

namespace client_test {

struct TEchoCase {
    const char* name;
    std::string key;                // in clear
    std::string password;           // of the user "user"
    std::vector<std::string> forms; // none of which may be seen
};

inline const std::vector<TEchoCase>& EchoCases() {
    static const std::vector<TEchoCase> cases = {
        {"default password, key of many kinds",
         "Kq/7+\xc3\xa9\"z w",
         "zqv",
         {"Kq/7+\xc3\xa9\"z w", "Kq%2F7%2B%C3%A9%22z+w", "Kq%2f7%2b%c3%a9%22z+w",
          "Kq%2F7%2B%C3%A9%22z%20w", "Kq/7+\xc3\xa9\\\"z w", "Kq\\/7+\xc3\xa9\\\"z w",
          "Kq/7+\\u00e9\\\"z w", "Kq\\u002f7\\u002b\\u00e9\\u0022z\\u0020w",
          "Kq\\u002F7\\u002B\\u00E9\\u0022z\\u0020w", "zqv", "user:zqv", "user%3Azqv",
          "dXNlcjp6cXY=", "dXNlcjp6cXY%3D", "dXNlcjp6cXY\\u003d"}},
        {"password of many kinds",
         "Kq7mTz2pLw9xRb4nHc6D",
         "p/\xc3\x9f+?",
         {"Kq7mTz2pLw9xRb4nHc6D", "p/\xc3\x9f+?", "p\\/\xc3\x9f+?", "p%2F%C3%9F%2B%3F",
          "p%2f%c3%9f%2b%3f", "p\\/\\u00df+?", "p\\u002f\\u00df\\u002b\\u003f", "user:p/\xc3\x9f+?",
          "user%3Ap%2F%C3%9F%2B%3F", "dXNlcjpwL8OfKz8=", "dXNlcjpwL8OfKz8%3D"}},
    };
    return cases;
}

// The whole answer: 200, every form as a header's value and, where it can be
// one, as a header's name, and a JSON body listing them all, padded with
// spaces to `bodySize` bytes.
inline std::string EchoAnswer(const TEchoCase& echo, std::size_t bodySize = 0) {
    std::string headers, body = "{\"echo\":[";
    for (std::size_t i = 0; i < echo.forms.size(); ++i) {
        const std::string& form = echo.forms[i];
        headers += "X-Echo-" + std::to_string(i) + ": " + form + "\r\n";
        if (form.find_first_of(":\" ") == std::string::npos)
            headers += "X-" + form + ": named\r\n";
        body += (i ? ",\"" : "\"") + form + "\"";
    }
    body += "]}";
    if (body.size() < bodySize)
        body.append(bodySize - body.size(), ' ');
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// An error status whose status line repeats the key, the password,
// "user:password" and the Basic token (after `before`), and whose body lists
// every form, one a line.
inline std::string EchoStatusLine(const TEchoCase& echo, const std::string& before = "") {
    return "HTTP/1.1 401 " + before + echo.key + " " + echo.password + " user:" + echo.password +
           " " + EncodeBase64("user:" + echo.password);
}

inline std::string EchoBody(const TEchoCase& echo) {
    std::string body;
    for (const std::string& form : echo.forms)
        body += form + "\n";
    return body;
}

} // namespace client_test
