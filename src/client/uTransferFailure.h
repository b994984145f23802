#pragma once
// What a failed transfer means to the operator: libcurl's codes and the
// socket's errors mapped to the client's exceptions, in Portuguese, with
// libcurl's own text in parentheses.
#include <curl/curl.h>

#include <chrono>
#include <string>

class ETorvaneError;
class TEchoMask;

// libcurl's own words for a failure: the error buffer's text when it has one
// (`errorBuffer` may be null), else the text of `rc`.
std::string CurlText(const char* errorBuffer, CURLcode rc);

// "20 segundos", "1 segundo", "1500 milissegundos".
std::string DescribeDuration(std::chrono::milliseconds d);

// The status line as a failure shows it: decoded, its reason phrase cut to
// 200 characters.
std::string FailureLine(const std::string& statusLine);

// For a transfer that ended with `rc` and brought no usable status. `where` is
// "host porta N"; `statusLineSeen` tells a long status line from a long header.
[[noreturn]] void ThrowTransferFailure(CURL* h, const char* errorBuffer, CURLcode rc,
                                       const std::string& host, const std::string& where,
                                       std::chrono::milliseconds connectBound, bool statusLineSeen);

// Throws `failure` again, of the same kind, with the echo of the call's
// secrets masked in its text.
[[noreturn]] void RethrowScrubbed(const ETorvaneError& failure, const TEchoMask& echo);
