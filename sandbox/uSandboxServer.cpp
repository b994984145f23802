#include "uSandboxServer.h"

#include "uSandboxConsole.h"
#include "uSandboxForm.h"
#include "uSandboxJson.h"

#include <algorithm>
#include <chrono>

enum class TSandboxServer::EService {
    MessageSend,
    FileSend,
    QuestionSend,
    MessageSearch,
    CheckCredits,
    QuestionSearch,
    RequestsStart,
    GroupSearch,
    BroadcastSearch,
};

namespace {
struct TServiceSpec {
    const char* path;
    bool post;
    std::vector<std::string_view> query;
    std::vector<std::string_view> body;
};

// Where each service's values arrive, with the key spellings the client uses.
const std::vector<TServiceSpec>& Services() {
    static const std::vector<TServiceSpec> services = {
        {"/services/message_send",
         true,
         {"line", "destiny", "reference", "text"},
         {"App", "AccessKey"}},
        {"/services/file_send",
         true,
         {"line", "destiny", "reference"},
         {"app", "key", "text", "type", "stream", "filename"}},
        {"/services/question_send",
         true,
         {"line", "destiny", "reference", "text", "question"},
         {"App", "AccessKey"}},
        {"/services/message_search", false, {"line", "AccessKey", "protocol"}, {}},
        {"/services/check_credits", false, {"line", "key"}, {}},
        {"/services/question_search", false, {"line", "AccessKey", "protocol"}, {}},
        {"/reports/requests_start", false, {"line", "AccessKey"}, {}},
        {"/services/group_search", false, {"line", "AccessKey"}, {}},
        {"/services/broadcast_search", false, {"line", "AccessKey"}, {}},
    };
    return services;
}

const char* const kJson = "application/json; charset=utf-8";

THttpResponse Json(int status, std::string json) {
    THttpResponse res;
    res.status = status;
    res.content_type = kJson;
    res.body = std::move(json);
    return res;
}

THttpResponse Errors(int status, const TSandboxErrors& errors) {
    return Json(status, ErrorsJson(errors));
}

// Keys are echoed as written, which may be anything but UTF-8.
TSandboxErrors FormProblem(const TFormParse& form) {
    switch (form.problem) {
    case EFormProblem::BadEscape:
        return {sandbox_errors::BadEscape(EscapeForLog(form.problem_key))};
    case EFormProblem::InvalidUtf8:
        return {sandbox_errors::InvalidUtf8(EscapeForLog(form.problem_key))};
    case EFormProblem::Repeated:
        return {sandbox_errors::RepeatedParameter(EscapeForLog(form.problem_key))};
    case EFormProblem::None:
        break;
    }
    return {};
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Runs over the longer text whatever the contents, so the time tells nothing
    // about how much of a guess was right.
    const std::size_t n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool IsAsciiCaseEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The query as it may be written to the log: access keys replaced by "***".
std::string RedactedQuery(std::string_view query) {
    std::string out;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        const auto decoded = DecodeFormValue(key).value_or(std::string(key));
        if (!out.empty() || start > 0)
            out.push_back('&');
        if (IsAsciiCaseEqual(decoded, "AccessKey") || IsAsciiCaseEqual(decoded, "key"))
            out.append(key).append("=***");
        else
            out.append(pair);
        start = end + 1;
    }
    return out;
}

bool IsConsolePath(std::string_view path) {
    return path == "/console" || path.rfind("/console/", 0) == 0;
}

// Bytes the Base64 text decodes to (CR and LF already dropped).
std::size_t DecodedSize(std::string_view base64) {
    std::size_t size = base64.size() / 4 * 3;
    for (std::size_t i = 0; i < 2 && i < base64.size() && base64[base64.size() - 1 - i] == '='; ++i)
        --size;
    return size;
}

THttpResponse ForProblem(ERequestProblem problem) {
    switch (problem) {
    case ERequestProblem::TargetTooLong:
        return Errors(414, {sandbox_errors::TargetTooLong()});
    case ERequestProblem::HeadersTooLarge:
        return Errors(431, {sandbox_errors::HeadersTooLarge()});
    case ERequestProblem::PayloadTooLarge:
        return Errors(413, {sandbox_errors::PayloadTooLarge()});
    case ERequestProblem::ContentEncoding:
        return Errors(415, {sandbox_errors::ContentEncodingRefused()});
    case ERequestProblem::Timeout:
        return Errors(408, {sandbox_errors::RequestTimeout()});
    case ERequestProblem::BadRequest:
    case ERequestProblem::None:
        break;
    }
    return Errors(400, {sandbox_errors::BadRequest()});
}

// docs/openapi.json, built into the program with the console's files.
THttpResponse ApiDescription(const THttpRequest& req) {
    if (req.method != "GET" && req.method != "HEAD") {
        THttpResponse res = Errors(
            405, {sandbox_errors::MethodNotAllowed(EscapeForLog(req.method), "/openapi.json")});
        res.headers.emplace_back("Allow", "GET, HEAD");
        return res;
    }
    for (std::size_t i = 0; i < kConsoleAssetCount; ++i) {
        if (std::string_view(kConsoleAssets[i].name) != "openapi.json")
            continue;
        THttpResponse res;
        res.content_type = "application/json; charset=utf-8";
        res.body.assign(reinterpret_cast<const char*>(kConsoleAssets[i].data),
                        kConsoleAssets[i].size);
        return res;
    }
    return Errors(404, {sandbox_errors::UnknownService("/openapi.json")});
}

THttpResponse Unauthorized() {
    THttpResponse res = Errors(401, {sandbox_errors::BadCredentials()});
    res.headers.emplace_back("WWW-Authenticate",
                             "Basic realm=\"torvane-sandbox\", charset=\"UTF-8\"");
    return res;
}

} // namespace

std::string EscapeForLog(std::string_view text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape_byte = [&out](unsigned char c) {
        out.append("\\x").push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\\':
                out.append("\\\\");
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    escape_byte(c);
                else
                    out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > 1 && i + length <= text.size() && IsValidUtf8(text.substr(i, length))) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            escape_byte(c);
            ++i;
        }
    }
    return out;
}

TSandboxServer::TSandboxServer(TSandboxServerOptions options)
    : options_(std::move(options)), store_(options_.store),
      expected_token_(EncodeBase64(options_.user + ":" + options_.password)) {
    TTransportLimits limits;
    limits.max_body_bytes = options_.max_body_bytes;
    limits.request_timeout = options_.request_timeout;
    http_ = std::make_unique<THttpTransport>(
        limits, [this](const TIncomingRequest& incoming) { return Answer(incoming); });
}

TSandboxServer::~TSandboxServer() {
    Stop();
    if (thread_.joinable())
        thread_.join();
}

bool TSandboxServer::Authorized(const THttpRequest& req) const {
    const std::string header = req.Header("Authorization");
    const auto space = header.find(' ');
    if (space == std::string::npos || !IsAsciiCaseEqual(header.substr(0, space), "Basic"))
        return false;
    std::string_view token = std::string_view(header).substr(space + 1);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    return ConstantTimeEquals(token, expected_token_);
}

THttpResponse TSandboxServer::Answer(const TIncomingRequest& incoming) {
    THttpResponse res;
    try {
        res = Route(incoming);
    } catch (const std::exception& e) {
        if (options_.log) {
            std::lock_guard lock(log_mutex_);
            const std::string line =
                "torvane-sandbox: internal error: " + EscapeForLog(e.what()) + "\n";
            options_.log->write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        res = Errors(500, {sandbox_errors::Internal()});
    }
    Log(incoming, res.status);
    return res;
}

THttpResponse TSandboxServer::Route(const TIncomingRequest& incoming) {
    if (incoming.problem != ERequestProblem::None)
        return ForProblem(incoming.problem);
    const THttpRequest& req = incoming.request;
    const auto& services = Services();
    for (std::size_t i = 0; i < services.size(); ++i)
        if (req.path == services[i].path)
            return Serve(static_cast<EService>(i), req);
    // The API description is public, like any API's reference: no credentials.
    if (req.path == "/openapi.json")
        return ApiDescription(req);
    if (options_.console && IsConsolePath(req.path)) {
        if (!Authorized(req))
            return Unauthorized();
        if (req.method != "HEAD")
            return options_.console(store_, req);
        // Answered as GET; the transport leaves the body out.
        THttpRequest get = req;
        get.method = "GET";
        return options_.console(store_, get);
    }
    return Errors(404, {sandbox_errors::UnknownService(EscapeForLog(req.path))});
}

THttpResponse TSandboxServer::Serve(EService service, const THttpRequest& req) {
    const auto& route = Services()[static_cast<std::size_t>(service)];
    // A lookup may also be asked with HEAD, which answers the same without its body
    // and without taking anything (see the conversations below).
    const bool allowed =
        route.post ? req.method == "POST" : (req.method == "GET" || req.method == "HEAD");
    if (!allowed) {
        THttpResponse res =
            Errors(405, {sandbox_errors::MethodNotAllowed(EscapeForLog(req.method), route.path)});
        res.headers.emplace_back("Allow", route.post ? "POST" : "GET");
        return res;
    }
    if (!Authorized(req))
        return Unauthorized();
    if (route.post) {
        const std::string type = req.Header("Content-Type");
        const std::string_view form = "application/x-www-form-urlencoded";
        if (!IsAsciiCaseEqual(std::string_view(type).substr(0, form.size()), form) ||
            (type.size() > form.size() && type[form.size()] != ';' && type[form.size()] != ' '))
            return Errors(415, {sandbox_errors::UnsupportedContentType()});
    }
    const TFormParse query = ParseForm(req.query);
    if (query.problem != EFormProblem::None)
        return Errors(400, FormProblem(query));
    TFormParse body;
    if (route.post) {
        body = ParseForm(req.body, service == EService::FileSend
                                       ? std::vector<std::string_view>{"stream"}
                                       : std::vector<std::string_view>{});
        if (body.problem != EFormProblem::None)
            return Errors(400, FormProblem(body));
    }
    TSandboxErrors missing;
    for (auto key : route.query)
        if (!FindField(query, key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(key)));
    for (auto key : route.body)
        if (!FindField(body, key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(key)));
    if (!missing.empty())
        return Errors(400, missing);
    TSandboxErrors too_long;
    for (const TFormParse* form : {&query, static_cast<const TFormParse*>(&body)})
        for (const auto& field : form->fields)
            if (field.key != "stream" && field.value.size() > kMaxTextBytes)
                too_long.push_back(sandbox_errors::FieldTooLong(field.key));
    if (!too_long.empty())
        return Errors(400, too_long);
    if (service == EService::FileSend && DecodedSize(*FindField(body, "stream")) > kMaxStreamBytes)
        return Errors(413, {sandbox_errors::StreamTooLarge()});

    const auto q = [&query](std::string_view key) { return *FindField(query, key); };
    const auto b = [&body](std::string_view key) { return *FindField(body, key); };
    const auto reply = [](const auto& outcome, auto&& to_json) {
        return outcome.ok() ? Json(200, to_json(outcome.value)) : Errors(200, outcome.errors);
    };
    switch (service) {
    case EService::MessageSend:
        return reply(
            store_.SendMessage(
                {{q("line"), b("AccessKey")}, b("App"), q("destiny"), q("reference"), q("text")}),
            SendResultJson);
    case EService::FileSend:
        return reply(store_.SendFile({{q("line"), b("key")},
                                      b("app"),
                                      q("destiny"),
                                      q("reference"),
                                      b("text"),
                                      b("type"),
                                      b("stream"),
                                      b("filename")}),
                     SendResultJson);
    case EService::QuestionSend:
        return reply(store_.SendQuestion({{q("line"), b("AccessKey")},
                                          b("App"),
                                          q("destiny"),
                                          q("reference"),
                                          q("text"),
                                          q("question")}),
                     SendResultJson);
    case EService::MessageSearch:
        return reply(store_.MessageState({q("line"), q("AccessKey")}, q("protocol")),
                     MessageStateJson);
    case EService::CheckCredits:
        return reply(store_.Credits({q("line"), q("key")}), CreditsJson);
    case EService::QuestionSearch:
        return reply(store_.QuestionState({q("line"), q("AccessKey")}, q("protocol")),
                     QuestionStateJson);
    case EService::RequestsStart: {
        const auto outcome = store_.TakeNewConversations(
            {q("line"), q("AccessKey")},
            req.method == "HEAD" ? EConversationRead::Peek : EConversationRead::Take);
        if (outcome.ok() && outcome.value.empty())
            return Json(200, ""); // nothing new: an empty body
        return reply(outcome, ConversationsJson);
    }
    case EService::GroupSearch:
        return reply(store_.Lists({q("line"), q("AccessKey")}, EListKind::Group), ListJson);
    case EService::BroadcastSearch:
        return reply(store_.Lists({q("line"), q("AccessKey")}, EListKind::Broadcast), ListJson);
    }
    return Errors(500, {sandbox_errors::Internal()});
}

void TSandboxServer::Log(const TIncomingRequest& incoming, int status) {
    if (!options_.log)
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - incoming.first_byte)
                        .count();
    const std::string elapsed =
        std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + "ms";
    const THttpRequest& req = incoming.request;
    const std::string query = EscapeForLog(RedactedQuery(req.query));
    // One write per line: the log stream is usually unbuffered.
    std::string line = FormatLocalDateTime(SystemClockSeconds());
    line.append(" ").append(EscapeForLog(req.method)).append(" ").append(EscapeForLog(req.path));
    if (!query.empty())
        line.append("?").append(query);
    line.append(" ").append(std::to_string(status)).append(" ").append(elapsed).append("\n");
    std::lock_guard lock(log_mutex_);
    options_.log->write(line.data(), static_cast<std::streamsize>(line.size()));
    options_.log->flush();
}

int TSandboxServer::Bind(const std::string& host, int port) {
    port_ = http_->Bind(host, port);
    return port_;
}

void TSandboxServer::Run() {
    if (port_ <= 0)
        return;
    http_->Run();
}

void TSandboxServer::Start() {
    thread_ = std::thread([this] { Run(); });
}

void TSandboxServer::Stop() {
    http_->Stop();
}
