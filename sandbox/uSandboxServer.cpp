#include "uSandboxServer.h"

#include "uSandboxForm.h"
#include "uSandboxJson.h"

#include <httplib.h>

#include <chrono>
#include <optional>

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

void Answer(httplib::Response& res, int status, const std::string& json) {
    res.status = status;
    res.set_content(json, kJson);
}

void AnswerErrors(httplib::Response& res, int status, const TSandboxErrors& errors) {
    Answer(res, status, ErrorsJson(errors));
}

TSandboxErrors FormProblem(const TFormParse& form) {
    switch (form.problem) {
    case EFormProblem::BadEscape:
        return {sandbox_errors::BadEscape(form.problem_key)};
    case EFormProblem::InvalidUtf8:
        return {sandbox_errors::InvalidUtf8(form.problem_key)};
    case EFormProblem::Repeated:
        return {sandbox_errors::RepeatedParameter(form.problem_key)};
    case EFormProblem::None:
        break;
    }
    return {};
}

std::string_view QueryOf(const std::string& target) {
    const auto mark = target.find('?');
    return mark == std::string::npos ? std::string_view()
                                     : std::string_view(target).substr(mark + 1);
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

thread_local std::optional<std::chrono::steady_clock::time_point> t_request_start;

// httplib's default also sets SO_REUSEPORT, which lets a second sandbox bind a
// port that one already listens on; only the reuse of a closed address is wanted,
// so that a port in use is refused.
void ExclusiveAddressOptions(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// httplib listens with a backlog of 5: fifty clients connecting at once would
// see most attempts dropped and retried only a second or more later. Listening
// again on the bound socket deepens the queue.
class THttpServer : public httplib::Server {
public:
    void DeepenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

} // namespace

TSandboxServer::TSandboxServer(TSandboxServerOptions options)
    : options_(std::move(options)), store_(options_.store),
      expected_token_(EncodeBase64(options_.user + ":" + options_.password)),
      http_(std::make_unique<THttpServer>()) {
    Route();
}

TSandboxServer::~TSandboxServer() {
    Stop();
    if (thread_.joinable())
        thread_.join();
}

bool TSandboxServer::Authorized(const httplib::Request& req) const {
    if (!req.has_header("Authorization"))
        return false;
    const std::string header = req.get_header_value("Authorization");
    const auto space = header.find(' ');
    if (space == std::string::npos || !IsAsciiCaseEqual(header.substr(0, space), "Basic"))
        return false;
    std::string_view token = std::string_view(header).substr(space + 1);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    return ConstantTimeEquals(token, expected_token_);
}

void TSandboxServer::Route() {
    auto& http = *http_;
    http.set_socket_options(ExclusiveAddressOptions);
    // Small answers otherwise wait for the peer's delayed acknowledgement.
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(options_.max_body_bytes);
    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        t_request_start = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (std::size_t i = 0; i < Services().size(); ++i) {
        const auto& route = Services()[i];
        const auto service = static_cast<EService>(i);
        auto handle = [this, service](const httplib::Request& req, httplib::Response& res) {
            Handle(service, req, req.body, res);
        };
        // Sends read their body through a content reader: httplib's own reading
        // refuses form bodies over 8 KiB, far below the size of a real document.
        auto handle_send = [this, service](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& read) {
            std::string body;
            // httplib stops at the payload limit and leaves 413 in the status.
            if (!read([&](const char* data, std::size_t size) {
                    body.append(data, size);
                    return true;
                })) {
                const bool too_large = res.status == 413;
                AnswerErrors(
                    res, too_large ? 413 : 400,
                    {too_large ? sandbox_errors::PayloadTooLarge() : sandbox_errors::BadRequest()});
                return;
            }
            Handle(service, req, body, res);
        };
        auto refuse = [path = std::string(route.path),
                       post = route.post](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Allow", post ? "POST" : "GET");
            AnswerErrors(res, 405, {sandbox_errors::MethodNotAllowed(req.method, path)});
        };
        const std::string pattern = route.path;
        if (route.post) {
            http.Post(pattern, handle_send);
            http.Get(pattern, refuse);
        } else {
            http.Get(pattern, handle);
            http.Post(pattern, refuse);
        }
        http.Put(pattern, refuse);
        http.Patch(pattern, refuse);
        http.Delete(pattern, refuse);
        http.Options(pattern, refuse);
    }
    if (options_.console) {
        const std::string console = R"(/console(/.*)?)";
        auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            ServeConsole(req, req.body, res);
        };
        http.Get(console, serve);
        http.Post(console, [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& read) {
            std::string body;
            if (read([&](const char* data, std::size_t size) {
                    body.append(data, size);
                    return true;
                }))
                ServeConsole(req, body, res);
            else
                AnswerErrors(res, res.status == 413 ? 413 : 400,
                             {res.status == 413 ? sandbox_errors::PayloadTooLarge()
                                                : sandbox_errors::BadRequest()});
        });
        http.Put(console, serve);
        http.Patch(console, serve);
        http.Delete(console, serve);
        http.Options(console, serve);
    }
    // Whatever reaches no handler, or fails before one, still gets an envelope.
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return;
        switch (res.status) {
        case 404:
            AnswerErrors(res, 404, {sandbox_errors::UnknownService(req.path)});
            break;
        case 413:
            AnswerErrors(res, 413, {sandbox_errors::PayloadTooLarge()});
            break;
        case 414:
            AnswerErrors(res, 414, {sandbox_errors::TargetTooLong()});
            break;
        case 400:
            AnswerErrors(res, 400, {sandbox_errors::BadRequest()});
            break;
        default:
            AnswerErrors(res, res.status, {sandbox_errors::Internal()});
            break;
        }
    });
    http.set_exception_handler(
        [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            if (options_.log) {
                std::lock_guard lock(log_mutex_);
                *options_.log << "torvane-sandbox: internal error: " << what << '\n';
            }
            AnswerErrors(res, 500, {sandbox_errors::Internal()});
        });
    http.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

void TSandboxServer::Handle(EService service, const httplib::Request& req,
                            const std::string& body_text, httplib::Response& res) {
    const auto& route = Services()[static_cast<std::size_t>(service)];
    if (!Authorized(req)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"torvane-sandbox\", charset=\"UTF-8\"");
        AnswerErrors(res, 401, {sandbox_errors::BadCredentials()});
        return;
    }
    if (route.post) {
        const std::string type = req.get_header_value("Content-Type");
        const std::string_view form = "application/x-www-form-urlencoded";
        if (!IsAsciiCaseEqual(std::string_view(type).substr(0, form.size()), form) ||
            (type.size() > form.size() && type[form.size()] != ';' && type[form.size()] != ' ')) {
            AnswerErrors(res, 415, {sandbox_errors::UnsupportedContentType()});
            return;
        }
    }
    const TFormParse query = ParseForm(QueryOf(req.target));
    if (query.problem != EFormProblem::None) {
        AnswerErrors(res, 400, FormProblem(query));
        return;
    }
    TFormParse body;
    if (route.post) {
        body = ParseForm(body_text, service == EService::FileSend
                                        ? std::vector<std::string_view>{"stream"}
                                        : std::vector<std::string_view>{});
        if (body.problem != EFormProblem::None) {
            AnswerErrors(res, 400, FormProblem(body));
            return;
        }
    }
    TSandboxErrors missing;
    for (auto key : route.query)
        if (!FindField(query, key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(key)));
    for (auto key : route.body)
        if (!FindField(body, key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(key)));
    if (!missing.empty()) {
        AnswerErrors(res, 400, missing);
        return;
    }
    const auto q = [&query](std::string_view key) { return *FindField(query, key); };
    const auto b = [&body](std::string_view key) { return *FindField(body, key); };

    const auto reply = [&res](const auto& outcome, auto&& to_json) {
        if (outcome.ok())
            Answer(res, 200, to_json(outcome.value));
        else
            AnswerErrors(res, 200, outcome.errors);
    };
    switch (service) {
    case EService::MessageSend:
        reply(store_.SendMessage(
                  {{q("line"), b("AccessKey")}, b("App"), q("destiny"), q("reference"), q("text")}),
              SendResultJson);
        break;
    case EService::FileSend:
        reply(store_.SendFile({{q("line"), b("key")},
                               b("app"),
                               q("destiny"),
                               q("reference"),
                               b("text"),
                               b("type"),
                               b("stream"),
                               b("filename")}),
              SendResultJson);
        break;
    case EService::QuestionSend:
        reply(store_.SendQuestion({{q("line"), b("AccessKey")},
                                   b("App"),
                                   q("destiny"),
                                   q("reference"),
                                   q("text"),
                                   q("question")}),
              SendResultJson);
        break;
    case EService::MessageSearch:
        reply(store_.MessageState({q("line"), q("AccessKey")}, q("protocol")), MessageStateJson);
        break;
    case EService::CheckCredits:
        reply(store_.Credits({q("line"), q("key")}), CreditsJson);
        break;
    case EService::QuestionSearch:
        reply(store_.QuestionState({q("line"), q("AccessKey")}, q("protocol")), QuestionStateJson);
        break;
    case EService::RequestsStart: {
        auto outcome = store_.TakeNewConversations({q("line"), q("AccessKey")});
        if (outcome.ok() && outcome.value.empty()) {
            res.status = 200; // nothing new: an empty body
            res.set_content("", kJson);
        } else {
            reply(outcome, ConversationsJson);
        }
        break;
    }
    case EService::GroupSearch:
        reply(store_.Lists({q("line"), q("AccessKey")}, EListKind::Group), ListJson);
        break;
    case EService::BroadcastSearch:
        reply(store_.Lists({q("line"), q("AccessKey")}, EListKind::Broadcast), ListJson);
        break;
    }
}

void TSandboxServer::ServeConsole(const httplib::Request& req, const std::string& body,
                                  httplib::Response& res) {
    if (!Authorized(req)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"torvane-sandbox\", charset=\"UTF-8\"");
        AnswerErrors(res, 401, {sandbox_errors::BadCredentials()});
        return;
    }
    THttpRequest request;
    request.method = req.method;
    request.path = req.path;
    request.query = std::string(QueryOf(req.target));
    for (const auto& [key, value] : req.headers)
        request.headers.emplace_back(key, value);
    request.body = body;
    THttpResponse response = options_.console(store_, request);
    res.status = response.status;
    for (const auto& [key, value] : response.headers)
        res.set_header(key, value);
    res.set_content(std::move(response.body), response.content_type);
}

void TSandboxServer::Log(const httplib::Request& req, const httplib::Response& res) {
    if (!options_.log)
        return;
    std::string elapsed = "-";
    if (t_request_start) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - *t_request_start)
                            .count();
        elapsed = std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + "ms";
        t_request_start.reset();
    }
    const std::string query = RedactedQuery(QueryOf(req.target));
    // One write per line: the log stream is usually unbuffered.
    std::string line = FormatLocalDateTime(SystemClockSeconds());
    line.append(" ").append(req.method).append(" ").append(req.path);
    if (!query.empty())
        line.append("?").append(query);
    line.append(" ").append(std::to_string(res.status)).append(" ").append(elapsed).append("\n");
    std::lock_guard lock(log_mutex_);
    options_.log->write(line.data(), static_cast<std::streamsize>(line.size()));
    options_.log->flush();
}

int TSandboxServer::Bind(const std::string& host, int port) {
    const bool bound =
        port == 0 ? (port_ = http_->bind_to_any_port(host)) > 0 : http_->bind_to_port(host, port);
    if (!bound)
        throw ESandboxListenError("cannot listen on " + host + ":" + std::to_string(port) +
                                  ": the port is already in use or the address is not available");
    if (port != 0)
        port_ = port;
    static_cast<THttpServer&>(*http_).DeepenBacklog(256);
    return port_;
}

void TSandboxServer::Run() {
    if (port_ <= 0)
        return;
    http_->listen_after_bind();
}

void TSandboxServer::Start() {
    thread_ = std::thread([this] { Run(); });
    // Until the accept loop runs, a stop() would be lost and the join would hang.
    while (port_ > 0 && !http_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TSandboxServer::Stop() {
    http_->stop();
}
