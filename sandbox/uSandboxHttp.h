#pragma once
// One HTTP exchange as the sandbox's handlers see it, whatever HTTP library
// carries it: the request after framing and the answer before it is written.
#include "tools/uAsciiCase.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TSandboxStore;

struct THttpRequest {
    std::string method; // "GET", "POST", ...
    std::string path;   // percent-decoded path, without the query ("/console/api/state")
    std::string query;  // the raw query after '?', not decoded ("" when none)
    std::vector<std::pair<std::string, std::string>> headers; // as received, in order
    std::string body;
    // Came over TLS: the page that sent it is of an https:// origin.
    bool secure = false;

    // The first header of that name (case-insensitive), or "" when none.
    std::string Header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (IsAsciiCaseEqual(key, name))
                return value;
        return {};
    }
};

// Whether a Content-Type value names `type` (lower case), whatever the case
// and parameters: "Application/JSON; charset=utf-8" names "application/json".
inline bool IsMediaType(std::string_view contentType, std::string_view type) {
    return contentType.size() >= type.size() &&
           IsAsciiCaseEqual(contentType.substr(0, type.size()), type) &&
           (contentType.size() == type.size() || contentType[type.size()] == ';' ||
            contentType[type.size()] == ' ');
}

struct THttpResponse {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>>
        headers; // besides Content-Type and Content-Length
    std::string body;
    // A scheduled fault: the answer is written only after `delay`, or never (the
    // connection is closed instead).
    std::chrono::milliseconds delay{0};
    bool drop = false;
    // A fault's delay before the call: once `delay` is over, the call is processed
    // by this (on a worker thread) and its answer written instead; never when the
    // client left meanwhile.
    std::function<THttpResponse()> deferred;
};

// Serves "/console/" and every path below it (and "/console" itself), once the
// server has checked the Basic credentials. Set in TSandboxServerOptions; when
// it is empty those paths are unknown like any other.
using TConsoleHandler = std::function<THttpResponse(TSandboxStore&, const THttpRequest&)>;
