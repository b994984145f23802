#pragma once
// Writing a recorded exchange out as something another tool can replay or
// import: a curl command, a request in the `.http` format of the editors' REST
// clients, and a HAR 1.2 log. The secrets marked in the record (the access key
// and the Basic credentials) are left out unless the caller asks for them.
#include "client/uExchange.h"

#include <string>
#include <string_view>
#include <vector>

struct TRenderOptions {
    // Write the access key and the Basic credentials in clear instead of the
    // variables and placeholders that stand for them.
    bool revealSecrets = false;
    // The program named as the HAR log's creator.
    std::string creatorName = "torvane";
    std::string creatorVersion = "1.0";
    // The file a program rendered from a file send reads when it runs (see
    // uRenderCode.h); empty, the file's title recorded in the call.
    std::string filePath{};
};

// Environment variables the curl command reads. TORVANE_ACCESS_KEY holds the
// access key as typed (the command URL-encodes it the way the client does,
// whatever key it holds when the command runs); TORVANE_BASIC_PASSWORD holds
// the Basic password. The command stops, naming the variable, when one it
// reads is unset.
inline constexpr const char* kAccessKeyVariable = "TORVANE_ACCESS_KEY";
inline constexpr const char* kBasicPasswordVariable = "TORVANE_BASIC_PASSWORD";

// One POSIX shell command that makes curl (7.88 or later) send the same
// request line, headers in the same order, and body bytes. Bodies of any size
// and content are fed through standard input when they cannot go in one
// argument. No trailing newline.
std::string RenderCurl(const TExchange& exchange, const TRenderOptions& options = {});

// The request as an editor REST client reads it: "### operation", the request
// line "METHOD URL HTTP/1.1", the headers, a blank line and the body. Host and
// Content-Length are left to the client. Masked, the key reads
// {{TORVANE_ACCESS_KEY}} (the key as it goes on the wire) and the credentials
// "Basic user {{TORVANE_BASIC_PASSWORD}}", which those clients encode.
std::string RenderHttpFile(const TExchange& exchange, const TRenderOptions& options = {});
// Several requests, one after the other, each beginning with its "###" line.
std::string RenderHttpFile(const std::vector<const TExchange*>& exchanges,
                           const TRenderOptions& options = {});

// A HAR 1.2 log with one entry per exchange, in the order given. Bodies that
// are not valid UTF-8 are written in Base64 with "encoding":"base64"; masked
// secrets read as the record's placeholders ({{TORVANE_ACCESS_KEY}},
// {{TORVANE_BASIC_AUTH}}).
std::string RenderHar(const std::vector<const TExchange*>& exchanges,
                      const TRenderOptions& options = {});

// 'text' as one POSIX shell word: single quotes, each ' written as '\''.
std::string ShellQuote(std::string_view text);
