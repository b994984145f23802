#pragma once
// What every JSON text of the sandbox is written with: the service answers, the
// console's state and the admin API; and the JSON answers of the console and
// the admin API, which differ only in the headers they carry.
#include "uSandboxHttp.h"

#include "api/uUtf8.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox_json {

using TWriter = rapidjson::Writer<rapidjson::StringBuffer>;
using THeaders = std::vector<std::pair<std::string, std::string>>;

inline void String(TWriter& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

inline void Member(TWriter& w, const char* key, std::string_view text) {
    w.Key(key);
    String(w, text);
}

inline void Count(TWriter& w, const char* key, std::int64_t value) {
    w.Key(key);
    w.Int64(value);
}

// The text `fill` writes.
template <class Fill> std::string Write(Fill fill) {
    rapidjson::StringBuffer buffer;
    TWriter w(buffer);
    fill(w);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// A JSON answer with `headers` besides its type and length.
inline THttpResponse Answer(int status, std::string body, const THeaders& headers) {
    THttpResponse response;
    response.status = status;
    response.content_type = "application/json; charset=utf-8";
    response.headers = headers;
    response.body = std::move(body);
    return response;
}

// {"error": message}; a message that echoes what a request held may carry bytes
// that are not UTF-8, which are written as U+FFFD so that the answer stays UTF-8.
inline THttpResponse Failure(int status, std::string_view message, const THeaders& headers) {
    return Answer(status,
                  Write([&](TWriter& w) {
                      w.StartObject();
                      Member(w, "error", DecodeUtf8Lossy(std::string(message)));
                      w.EndObject();
                  }),
                  headers);
}

// 405, naming the methods the address takes in the text and in Allow.
inline THttpResponse MethodNotAllowed(std::string_view allow, const THeaders& headers) {
    auto response = Failure(405, "this address takes " + std::string(allow) + " only", headers);
    response.headers.emplace_back("Allow", allow);
    return response;
}

} // namespace sandbox_json
