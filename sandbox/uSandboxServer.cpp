/*
 * Answers the sandbox's HTTP requests. The constructor gives the transport two callbacks:
 * RefuseOnHead once a head is read and Answer once the whole request is in. CheckHead decides from
 * the path whether a request goes to a service or to a route of kRoutes, and whether its head
 * already refuses it. That verdict rides in the incoming request to Route. A service call has its
 * query parsed, may be shaped by a fault the store holds, then has its body read and checked and
 * is answered from the store as JSON. Every answer is logged with a redacted query, and Bind must
 * come before Run or Start.
 */
#include "uSandboxServer.h"

#include "uSandboxAdmin.h"
#include "uSandboxConsole.h"
#include "uSandboxForm.h"
#include "uSandboxJson.h"

#include "api/uApiDescription.h"
#include "api/uServices.h"
#include "tools/uAsciiCase.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace {

const char* const kJson = "application/json; charset=utf-8";

// The status is passed in; service failures themselves go out as 200 through Respond's reply.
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
    // Each problem becomes one error naming the escaped key, except TooManyFields, which names
    // none; None gives an empty list.
    switch (form.problem) {
    case EFormProblem::BadEscape:
        return {sandbox_errors::BadEscape(EscapeForLog(form.problem_key))};
    case EFormProblem::InvalidUtf8:
        return {sandbox_errors::InvalidUtf8(EscapeForLog(form.problem_key))};
    case EFormProblem::Repeated:
        return {sandbox_errors::RepeatedParameter(EscapeForLog(form.problem_key))};
    case EFormProblem::TooManyFields:
        return {sandbox_errors::TooManyFields()};
    case EFormProblem::None:
        break;
    }
    return {};
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // Runs over the longer text whatever the contents, so the time tells nothing
    // about how much of a guess was right.
    const std::size_t n = std::max(a.size(), b.size());
    // A size difference sets diff from the start, and the shorter text reads as zero bytes past
    // its end. So "ab" against "abc" still runs three steps and fails.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// Whether some service carries the access key under this key (any letter case).
bool IsAccessKeyName(std::string_view key) {
    // The query and body parameters of every service in the catalog are searched, with the key
    // matched in any letter case.
    for (const TServiceInfo& service : Services())
        for (const auto* params : {&service.query, &service.body})
            for (const TServiceParam& p : *params)
                if (p.value == TServiceValue::AccessKey && IsAsciiCaseEqual(key, p.key))
                    return true;
    return false;
}

// Whether some service takes a value under this key as written (the file's Base64).
bool IsRawKey(std::string_view key) {
    // Only body parameters marked raw count here, and the key must match exactly, case included.
    for (const TServiceInfo& service : Services())
        for (const TServiceParam& p : service.body)
            if (p.raw && p.key == key)
                return true;
    return false;
}

// The query as it may be written to the log: access keys replaced by "***".
std::string RedactedQuery(std::string_view query) {
    std::string out;
    std::size_t start = 0;
    // An empty query gives an empty text; otherwise each '&'-separated pair is copied or redacted.
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // The key is percent-decoded before the check, so an escaped spelling of an access-key
        // name is still redacted. A key that does not decode is checked as written, and the output
        // keeps the undecoded key.
        const auto decoded = DecodeFormValue(key).value_or(std::string(key));
        // An '&' goes before every pair after the first, even an empty one. "a=1&&b=2" keeps both
        // ampersands, and "&a" keeps its leading one because start is past 0.
        if (!out.empty() || start > 0)
            out.push_back('&');
        if (IsAccessKeyName(decoded))
            out.append(key).append("=***");
        else
            out.append(pair);
        start = end + 1;
    }
    return out;
}

bool IsApiDescriptionPath(std::string_view path) {
    return path == "/openapi.json";
}

bool IsConsolePath(std::string_view path) {
    // "/console" itself and any path under "/console/" match; "/consoles" does not.
    return path == "/console" || path.rfind("/console/", 0) == 0;
}

// Bytes the Base64 text decodes to (CR and LF already dropped).
std::size_t DecodedSize(std::string_view base64) {
    // Every four characters give three bytes, less one for each trailing '=' (at most two). Eight
    // characters ending in "==" give 6 - 2 = 4.
    std::size_t size = base64.size() / 4 * 3;
    for (std::size_t i = 0; i < 2 && i < base64.size() && base64[base64.size() - 1 - i] == '='; ++i)
        --size;
    return size;
}

THttpResponse ForProblem(ERequestProblem problem) {
    // Each transport problem maps to its own status, and Busy also asks the client to retry after
    // one second. BadRequest, and None if it comes here, fall through to 400.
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
    case ERequestProblem::MisdirectedHost:
        return Errors(421, {sandbox_errors::MisdirectedHost()});
    case ERequestProblem::Busy: {
        THttpResponse res = Errors(503, {sandbox_errors::Busy()});
        res.headers.emplace_back("Retry-After", "1");
        return res;
    }
    case ERequestProblem::BadRequest:
    case ERequestProblem::None:
        break;
    }
    return Errors(400, {sandbox_errors::BadRequest()});
}

// docs/openapi.json, naming as its server the scheme, host and port it was
// asked by (the Host header the sandbox answers to).
THttpResponse ApiDescription(const THttpRequest& req, bool tls) {
    // Only GET and HEAD are taken; any other method gets 405 with an Allow header.
    if (req.method != "GET" && req.method != "HEAD") {
        THttpResponse res = Errors(
            405, {sandbox_errors::MethodNotAllowed(EscapeForLog(req.method), "/openapi.json")});
        res.headers.emplace_back("Allow", "GET, HEAD");
        return res;
    }
    const std::string served = ServedUrl(tls, req.Header("Host"));
    THttpResponse res;
    res.content_type = "application/json; charset=utf-8";
    // An empty served address leaves the description as OpenApiJson gives it without an argument.
    res.body = served.empty() ? OpenApiJson() : OpenApiJson(served);
    return res;
}

THttpResponse Unauthorized() {
    THttpResponse res = Errors(401, {sandbox_errors::BadCredentials()});
    res.headers.emplace_back("WWW-Authenticate",
                             "Basic realm=\"torvane-sandbox\", charset=\"UTF-8\"");
    return res;
}

// What the head alone decides for a service: its method, the credentials and
// the body's content type, so that a refused request's body is never read.
std::optional<THttpResponse> RefuseOnHeadOf(const TServiceInfo& service, const THttpRequest& req,
                                            bool authorized) {
    // The order matters. The method is checked first, so a wrong method gets 405 even without
    // credentials. The content type comes last, so an unauthorized POST gets 401 whatever its
    // type.
    const bool post = service.method == THttpMethod::Post;
    // A lookup may also be asked with HEAD, which answers the same without its body
    // and without taking anything (see the conversations below).
    const bool allowed =
        post ? req.method == "POST" : (req.method == "GET" || req.method == "HEAD");
    if (!allowed) {
        THttpResponse res = Errors(405, {sandbox_errors::MethodNotAllowed(
                                            EscapeForLog(req.method), std::string(service.path))});
        res.headers.emplace_back("Allow", post ? "POST" : "GET");
        return res;
    }
    if (!authorized)
        return Unauthorized();
    if (post) {
        // IsMediaType ignores case and parameters, so "application/x-www-form-urlencoded;
        // charset=utf-8" passes.
        if (!IsMediaType(req.Header("Content-Type"), "application/x-www-form-urlencoded"))
            return Errors(415, {sandbox_errors::UnsupportedContentType()});
    }
    return std::nullopt;
}

// The request's form body read into `body` and every field checked against the
// catalog's parameters and the size bounds; the refusal when one fails.
std::optional<THttpResponse> ReadFields(const TServiceInfo& service, const THttpRequest& req,
                                        const TFormParse& query, TFormParse& body) {
    if (service.method == THttpMethod::Post) {
        // Raw keys handed to the parser keep their values as written.
        std::vector<std::string_view> rawKeys;
        for (const TServiceParam& p : service.body)
            if (p.raw)
                rawKeys.push_back(p.key);
        body = ParseForm(req.body, rawKeys);
        if (body.problem != EFormProblem::None)
            return Errors(400, FormProblem(body));
    }
    // All missing parameters, from query and body alike, are refused together in one answer. A
    // lookup's body is never parsed here and stays the empty form Respond passed in.
    TSandboxErrors missing;
    for (const TServiceParam& p : service.query)
        if (!FindField(query, p.key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(p.key)));
    for (const TServiceParam& p : service.body)
        if (!FindField(body, p.key))
            missing.push_back(sandbox_errors::MissingParameter(std::string(p.key)));
    if (!missing.empty())
        return Errors(400, missing);
    TSandboxErrors tooLong;
    // Raw values are exempt from kMaxTextBytes; the file's value is bounded below by its decoded
    // size instead.
    for (const TFormParse* form : {&query, static_cast<const TFormParse*>(&body)})
        for (const auto& field : form->fields)
            if (!IsRawKey(field.key) && field.value.size() > kMaxTextBytes)
                tooLong.push_back(sandbox_errors::FieldTooLong(field.key));
    if (!tooLong.empty())
        return Errors(400, tooLong);
    const std::string_view stream = service.keyOf(TServiceValue::FileBase64);
    // The file field is present by now, since missing ones were refused above. Its decoded size,
    // not its text length, is compared, and too much gives 413.
    if (!stream.empty() && DecodedSize(*FindField(body, stream)) > kMaxStreamBytes)
        return Errors(413, {sandbox_errors::StreamTooLarge()});
    return std::nullopt;
}

} // namespace

// Printable ASCII and whole valid UTF-8 sequences pass through. Newline, CR, tab and backslash get
// their backslash forms, and other control bytes and DEL become \xHH: 0x1B gives "\x1B".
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
        // The lead byte gives the sequence length: four from 0xF0, three from 0xE0, two from 0xC0.
        // A lone continuation byte gets 1 and is escaped, as is every byte of a sequence cut short
        // by the end or not valid UTF-8, one at a time.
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
    : FOptions(std::move(options)), FStore(FOptions.store),
      FExpectedToken(EncodeBase64(FOptions.user + ":" + FOptions.password)) {
    // The transport sees only these limits. It calls RefuseOnHead on each head and Answer on each
    // full request.
    TTransportLimits limits;
    limits.max_body_bytes = FOptions.max_body_bytes;
    limits.request_timeout = FOptions.request_timeout;
    limits.allowed_hosts = FOptions.allow_hosts;
    limits.check_host = FOptions.check_host;
    limits.max_held_body_bytes = FOptions.max_held_body_bytes;
    limits.max_connections = FOptions.max_connections;
    FHttp = std::make_unique<THttpTransport>(
        limits, [this](const TIncomingRequest& incoming) { return Answer(incoming); },
        [this](TIncomingRequest& incoming) { return RefuseOnHead(incoming); });
}

TSandboxServer::~TSandboxServer() {
    // Stop comes first so that Run returns and the thread Start made can be joined.
    Stop();
    if (FThread.joinable())
        FThread.join();
}

bool TSandboxServer::Authorized(const THttpRequest& req) const {
    // The scheme matches in any case and spaces before the token are skipped, but nothing after it
    // is trimmed: "basic   X" compares "X". A header with no space fails at once.
    const std::string header = req.Header("Authorization");
    const auto space = header.find(' ');
    if (space == std::string::npos || !IsAsciiCaseEqual(header.substr(0, space), "Basic"))
        return false;
    std::string_view token = std::string_view(header).substr(space + 1);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    return ConstantTimeEquals(token, FExpectedToken);
}

// What the head check decided: where the request goes, and the refusal when
// its head already settles it. Carried with the request to Route().
struct TSandboxServer::TVerdict {
    const TServiceInfo* service = nullptr; // one of the nine services
    const TRoute* route = nullptr;         // else one of kRoutes
    std::optional<THttpResponse> refused;
};

// The addresses besides the nine services, each with whether it takes the Basic
// credentials and what answers it.
struct TSandboxServer::TRoute {
    bool (*matches)(std::string_view path);
    bool needs_credentials;
    THttpResponse (TSandboxServer::*serve)(const THttpRequest& req);
};

// The routes are tried in order and the first match wins; services are looked up before any of
// them.
const TSandboxServer::TRoute TSandboxServer::kRoutes[] = {
    // The API description is public, like any API's reference: no credentials.
    {IsApiDescriptionPath, false, &TSandboxServer::ServeApiDescription},
    {IsConsolePath, true, &TSandboxServer::ServeConsole},
    {IsSandboxAdminPath, true, &TSandboxServer::ServeAdmin},
};

void TSandboxServer::LogInternalError(const std::exception& e) {
    // Internal errors go to the same log under the same mutex, with the message escaped so that it
    // stays on one line.
    if (!FOptions.log)
        return;
    std::lock_guard lock(FLogMutex);
    const std::string line = "torvane-sandbox: internal error: " + EscapeForLog(e.what()) + "\n";
    FOptions.log->write(line.data(), static_cast<std::streamsize>(line.size()));
}

THttpResponse TSandboxServer::Answer(const TIncomingRequest& incoming) {
    // Any exception from routing becomes a 500 and is logged. The answer that results is logged
    // with its status either way.
    THttpResponse res;
    try {
        res = Route(incoming);
    } catch (const std::exception& e) {
        LogInternalError(e);
        res = Errors(500, {sandbox_errors::Internal()});
    }
    Log(incoming, res.status);
    return res;
}

TSandboxServer::TVerdict TSandboxServer::CheckHead(const THttpRequest& req) const {
    TVerdict verdict;
    // Services come first. A path that is no service tries kRoutes, where the console route counts
    // only when a console handler is set. With none, "/console" ends as a 404 like any unknown
    // path.
    verdict.service = FindServiceByPath(req.path);
    if (verdict.service) {
        verdict.refused = RefuseOnHeadOf(*verdict.service, req, Authorized(req));
        return verdict;
    }
    for (const TRoute& route : kRoutes)
        if (route.matches(req.path) &&
            (route.serve != &TSandboxServer::ServeConsole || FOptions.console)) {
            verdict.route = &route;
            if (route.needs_credentials && !Authorized(req))
                verdict.refused = Unauthorized();
            return verdict;
        }
    verdict.refused = Errors(404, {sandbox_errors::UnknownService(EscapeForLog(req.path))});
    return verdict;
}

// A refusal is logged here with its status and handed back to the transport. Otherwise the verdict
// is kept in incoming.verdict so that Route need not check the head again.
std::optional<THttpResponse> TSandboxServer::RefuseOnHead(TIncomingRequest& incoming) {
    TVerdict verdict = CheckHead(incoming.request);
    std::optional<THttpResponse> refused = std::move(verdict.refused);
    // After the move, the verdict holds no refusal.
    verdict.refused.reset();
    if (refused)
        Log(incoming, refused->status);
    else
        incoming.verdict = verdict;
    return refused;
}

THttpResponse TSandboxServer::Route(const TIncomingRequest& incoming) {
    // A framing problem found by the transport outranks any route.
    if (incoming.problem != ERequestProblem::None)
        return ForProblem(incoming.problem);
    const THttpRequest& req = incoming.request;
    // Checked on the head as a rule; a request that came without that check is checked now.
    const TVerdict* checked = std::any_cast<TVerdict>(&incoming.verdict);
    // any_cast on a pointer yields null when verdict holds nothing or another type, and CheckHead
    // then runs here.
    TVerdict verdict = checked ? *checked : CheckHead(req);
    if (verdict.refused)
        return std::move(*verdict.refused);
    if (verdict.service)
        return Serve(*verdict.service, req);
    // Only a route is left here: whenever CheckHead does not refuse, it has set either a service
    // or a route.
    return (this->*verdict.route->serve)(req);
}

THttpResponse TSandboxServer::ServeApiDescription(const THttpRequest& req) {
    return ApiDescription(req, req.secure);
}

THttpResponse TSandboxServer::ServeConsole(const THttpRequest& req) {
    // Only HEAD is rewritten; other methods reach the console handler unchanged.
    if (req.method != "HEAD")
        return FOptions.console(FStore, req);
    // Answered as GET; the transport leaves the body out.
    THttpRequest get = req;
    get.method = "GET";
    return FOptions.console(FStore, get);
}

THttpResponse TSandboxServer::ServeAdmin(const THttpRequest& req) {
    return HandleSandboxAdmin(FStore, req);
}

THttpResponse TSandboxServer::Serve(const TServiceInfo& service, const THttpRequest& req) {
    // A query that does not parse refuses the call before any fault is looked up.
    const TFormParse query = ParseForm(req.query);
    if (query.problem != EFormProblem::None)
        return Errors(400, FormProblem(query));
    // A fault scheduled for the line the call names shapes its answer. The call
    // may be processed later (a delay before it): it keeps copies of what it reads.
    if (const std::string* line = FindField(query, service.keyOf(TServiceValue::Line)))
        if (const auto fault = FStore.TakeFault(*line, service.name))
            return AnswerWithFault(*fault, [this, &service, req, query]() -> THttpResponse {
                // The delayed call runs on a worker thread, outside Answer's try, so it catches
                // and logs its own exceptions.
                try {
                    return Respond(service, req, query);
                } catch (const std::exception& e) {
                    LogInternalError(e);
                    return Errors(500, {sandbox_errors::Internal()});
                }
            });
    // With no fault for that line and service, the call is answered at once.
    return Respond(service, req, query);
}

THttpResponse TSandboxServer::Respond(const TServiceInfo& service, const THttpRequest& req,
                                      const TFormParse& query) {
    TFormParse body;
    if (auto refused = ReadFields(service, req, query, body))
        return std::move(*refused);

    // Each value where the catalog says it travels; all are present by now.
    const auto v = [&](TServiceValue value) -> const std::string& {
        // A value the catalog places in the query is read from there; any other is read from the
        // body under its catalog key.
        for (const TServiceParam& p : service.query)
            if (p.value == value)
                return *FindField(query, p.key);
        return *FindField(body, service.keyOf(value));
    };
    const auto account = [&v] {
        return TAccountRef{v(TServiceValue::Line), v(TServiceValue::AccessKey)};
    };
    const auto reply = [](const auto& outcome, auto&& to_json) {
        // A store outcome that failed still goes out with status 200, as an errors object.
        return outcome.ok() ? Json(200, to_json(outcome.value)) : Errors(200, outcome.errors);
    };
    using V = TServiceValue;
    switch (service.service) {
    case TService::MessageSend:
        return reply(
            FStore.SendMessage({account(), v(V::App), v(V::Destiny), v(V::Reference), v(V::Text)}),
            SendResultJson);
    case TService::FileSend:
        return reply(
            FStore.SendFile({account(), v(V::App), v(V::Destiny), v(V::Reference), v(V::Text),
                             v(V::FileType), v(V::FileBase64), v(V::FileTitle)}),
            SendResultJson);
    case TService::QuestionSend:
        return reply(FStore.SendQuestion({account(), v(V::App), v(V::Destiny), v(V::Reference),
                                          v(V::Text), v(V::Question)}),
                     SendResultJson);
    case TService::MessageSearch:
        return reply(FStore.MessageState(account(), v(V::Protocol)), MessageStateJson);
    case TService::CheckCredits:
        return reply(FStore.Credits(account()), CreditsJson);
    case TService::QuestionSearch:
        return reply(FStore.QuestionState(account(), v(V::Protocol)), QuestionStateJson);
    case TService::RequestsStart: {
        // HEAD only peeks at the new conversations without taking them, so a later GET still
        // receives them.
        const auto outcome = FStore.TakeNewConversations(
            account(), req.method == "HEAD" ? EConversationRead::Peek : EConversationRead::Take);
        if (outcome.ok() && outcome.value.empty())
            return Json(200, ""); // nothing new: an empty body
        // Errors, and a non-empty list, go through reply.
        return reply(outcome, ConversationsJson);
    }
    case TService::GroupSearch:
        return reply(FStore.Lists(account(), EListKind::Group), ListJson);
    case TService::BroadcastSearch:
        return reply(FStore.Lists(account(), EListKind::Broadcast), ListJson);
    }
    // Reached only for a service value the switch does not name.
    return Errors(500, {sandbox_errors::Internal()});
}

void TSandboxServer::Log(const TIncomingRequest& incoming, int status) {
    if (!FOptions.log)
        return;
    // The elapsed time runs from the request's first byte. 12345 µs gives "12.3ms", with the
    // tenths truncated.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - incoming.first_byte)
                        .count();
    const std::string elapsed =
        std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100) + "ms";
    const THttpRequest& req = incoming.request;
    // The query is redacted before it is escaped, so an access key never reaches the log.
    const std::string query = EscapeForLog(RedactedQuery(req.query));
    // One write per line: the log stream is usually unbuffered.
    std::string line = FormatLocalDateTime(SystemClockSeconds());
    line.append(" ").append(EscapeForLog(req.method)).append(" ").append(EscapeForLog(req.path));
    if (!query.empty())
        line.append("?").append(query);
    line.append(" ").append(std::to_string(status)).append(" ").append(elapsed).append("\n");
    // The line is built before the lock, which covers only the write and flush, so lines from
    // several threads never interleave.
    std::lock_guard lock(FLogMutex);
    FOptions.log->write(line.data(), static_cast<std::streamsize>(line.size()));
    FOptions.log->flush();
}

int TSandboxServer::Bind(const std::string& host, int port) {
    // TLS is set up before binding when a certificate is given.
    if (!FOptions.tls_cert.empty())
        FHttp->ServeTls(FOptions.tls_cert, FOptions.tls_key);
    FPort = FHttp->Bind(host, port);
    return FPort;
}

void TSandboxServer::Run() {
    // Without a successful Bind (a port of 0 or below), Run returns at once.
    if (FPort <= 0)
        return;
    FHttp->Run();
}

void TSandboxServer::Start() {
    // Run goes to its own thread, which the destructor joins.
    FThread = std::thread([this] { Run(); });
}

void TSandboxServer::Stop() {
    FHttp->Stop();
}
