/*
 * Serves the sandbox's admin HTTP calls and reads their JSON bodies. HandleSandboxAdmin applies
 * the cross-site and media-type guards, answers HEAD as GET and serves the description document.
 * It then hands the call to Route, which lists or creates accounts and passes per-account paths to
 * RouteAccount; body, account and limit errors thrown on the way become 400, 404 or 409 answers
 * there. Bodies go through ReadAdminBody, where TBodyReader streams the JSON through TBodyHandler,
 * keeping only top-level members, and typed readers check each member's kind and range.
 * AnswerWithFault turns a scheduled fault into the answer a service call gets.
 */
#include "uSandboxAdmin.h"

#include "api/uServices.h"
#include "tools/uAsciiCase.h"

#include "uSandboxAdminDescription.h"
#include "uSandboxConsole.h"
#include "uSandboxConsoleSend.h"
#include "uSandboxForm.h"
#include "uSandboxJson.h"
#include "uSandboxJsonWriter.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace sandbox_json;

// Exact path of the account collection; AccountPath also uses its length to find where the line
// number starts.
constexpr std::string_view kAccounts = "/sandbox/accounts";
// Upper bound, in milliseconds, that ReadFault accepts for "delay_ms".
constexpr std::int64_t kMaxDelayMs = 600'000;
// Upper bound that ReadFault accepts for "retry_after", which AnswerWithFault sends as the
// Retry-After header value.
constexpr std::int64_t kMaxRetryAfter = 86'400;
// How many sends the messages call lists unless told, and at most.
constexpr std::int64_t kDefaultMessages = 1000;
constexpr std::int64_t kMaxMessages = 10'000;

// Nothing the admin API answers is kept by a cache.
const THeaders& AdminHeaders() {
    // Built on the first call and shared by every answer after it.
    static const THeaders headers = {{"Cache-Control", "no-store"}};
    return headers;
}

// Every admin answer goes through these three helpers so that it carries the no-store header.
THttpResponse Json(int status, std::string body) {
    return Answer(status, std::move(body), AdminHeaders());
}

THttpResponse Failure(int status, std::string_view message) {
    return sandbox_json::Failure(status, message, AdminHeaders());
}

THttpResponse MethodNotAllowed(std::string_view allow) {
    return sandbox_json::MethodNotAllowed(allow, AdminHeaders());
}

// A line must be 1 to 20 ASCII digits; "12a", "" and a 21-digit text are refused, so AccountPath
// turns them into a 404.
bool IsDigits(std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One account as a JSON object; "credits" is what remains, and "prepaid" is written from the
// account's `control` flag.
void WriteAccount(TWriter& w, const TSandboxAccount& account) {
    w.StartObject();
    Member(w, "line", account.line);
    Count(w, "credits", account.remaining());
    w.Key("prepaid");
    w.Bool(account.control);
    Member(w, "clock", FormatLocalDateTime(account.now));
    Count(w, "clock_offset", account.clock_offset);
    Count(w, "pending_faults", account.pending_faults);
    w.Key("sample");
    w.Bool(account.sample);
    w.EndObject();
}

void WriteFault(TWriter& w, const TFault& fault) {
    w.StartObject();
    Member(w, "service", fault.service);
    Count(w, "count", fault.count);
    // Only the member matching the fault's kind is written, so a reader sees the same single-kind
    // shape that ReadFault demands on input.
    switch (fault.kind) {
    case EFaultKind::Status:
        Count(w, "status", fault.value);
        break;
    case EFaultKind::Error:
        Count(w, "error", fault.value);
        break;
    case EFaultKind::Delay:
        Count(w, "delay_ms", fault.value);
        break;
    case EFaultKind::Drop:
        w.Key("drop");
        w.Bool(true);
        break;
    }
    // Written from When(), so a fault stored with the default timing still shows an explicit
    // "before" or "after".
    Member(w, "when", fault.When() == EFaultWhen::After ? "after" : "before");
    // Retry-After is shown only when set; RefuseFault keeps it to status 429 or 503 faults.
    if (fault.retry_after)
        Count(w, "retry_after", *fault.retry_after);
    w.EndObject();
}

// Answer body for all three faults calls, so GET, DELETE and POST answer in the same shape.
std::string FaultsJson(const std::string& line, const std::vector<TFault>& faults) {
    return Write([&](TWriter& w) {
        w.StartObject();
        Member(w, "line", line);
        w.Key("faults");
        w.StartArray();
        for (const auto& fault : faults)
            WriteFault(w, fault);
        w.EndArray();
        w.EndObject();
    });
}

// Shared by the clock's GET and POST, so an advance answers with the clock it produced.
std::string ClockJson(const TSandboxAccount& account) {
    return Write([&](TWriter& w) {
        w.StartObject();
        Member(w, "line", account.line);
        Member(w, "now", FormatLocalDateTime(account.now));
        Count(w, "clock_offset", account.clock_offset);
        w.EndObject();
    });
}

// How deep a body may nest: the members the calls take are all plain values.
constexpr int kMaxBodyDepth = 16;

// One member of a body: a plain JSON value, or a mark that it is an array or an object.
struct TBodyValue {
    // Compound stands for any array or object member, so a reader asking for a plain value gets a
    // type error instead of nested data.
    enum class EKind { Null, Bool, Integer, Number, String, Compound } kind = EKind::Null;
    bool flag = false;
    std::int64_t integer = 0;
    std::string text;

    // Each factory sets the kind together with the one field that kind uses; the other fields keep
    // their defaults.
    static TBodyValue Of(EKind kind) {
        TBodyValue value;
        value.kind = kind;
        return value;
    }
    static TBodyValue Flag(bool flag) {
        TBodyValue value = Of(EKind::Bool);
        value.flag = flag;
        return value;
    }
    static TBodyValue Integer(std::int64_t integer) {
        TBodyValue value = Of(EKind::Integer);
        value.integer = integer;
        return value;
    }
    static TBodyValue Text(std::string text) {
        TBodyValue value = Of(EKind::String);
        value.text = std::move(text);
        return value;
    }
};

// Reads a body's top-level members as the parser meets them, without recursion
// (RapidJSON's iterative parse) and without building a tree: nesting is
// bounded, a member named twice and bytes that are not UTF-8 refused.
class TBodyHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TBodyHandler> {
public:
    // Top-level members in the order their keys appear; a key's value starts as Null and is filled
    // in by Put.
    std::vector<std::pair<std::string, TBodyValue>> members;
    // Checked before the parse result, because a handler returning false also makes the parse
    // fail, with a less telling code.
    std::string failure; // set when the handler stopped the parse
    // Set by the first StartObject or StartArray at depth 0; a scalar top level leaves it false.
    bool object = false; // the top level is an object

    // BaseReaderHandler routes doubles and other unhandled numbers here; they become Number, which
    // Integer refuses, so 1.5 is not a whole number.
    bool Default() { return Put(TBodyValue::Of(TBodyValue::EKind::Number)); }
    bool Null() { return Put(TBodyValue::Of(TBodyValue::EKind::Null)); }
    bool Bool(bool b) { return Put(TBodyValue::Flag(b)); }
    bool Int(int i) { return Put(TBodyValue::Integer(i)); }
    bool Uint(unsigned u) { return Put(TBodyValue::Integer(u)); }
    bool Int64(std::int64_t i) { return Put(TBodyValue::Integer(i)); }
    // Values above the int64 maximum, e.g. 18446744073709551615, become Number so they cannot wrap
    // into a negative integer.
    bool Uint64(std::uint64_t u) {
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Put(TBodyValue::Of(TBodyValue::EKind::Number));
        return Put(TBodyValue::Integer(static_cast<std::int64_t>(u)));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return Put(TBodyValue::Text(std::string(s, n)));
    }
    bool StartObject() { return Open(true); }
    bool StartArray() { return Open(false); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool EndArray(rapidjson::SizeType) { return Close(); }
    // Only keys of the top-level object are recorded; keys inside nested objects are skipped, so
    // duplicates there are not checked.
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (depth_ != 1)
            return true;
        std::string name(s, n);
        // A linear scan is enough for the few members any call accepts.
        for (const auto& member : members)
            if (member.first == name)
                return Stop("the member \"" + EscapeForMessage(name) + "\" is given twice");
        // The placeholder is overwritten by the value that follows this key, through Put.
        members.emplace_back(std::move(name), TBodyValue{});
        return true;
    }

    // Names are echoed; bytes that are not printable ASCII are left out.
    static std::string EscapeForMessage(std::string_view name) {
        std::string out;
        // Keeps at most the first 64 bytes and drops quotes and backslashes too, so the name
        // cannot break the message that quotes it.
        for (char c : name.substr(0, 64))
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                out.push_back(c);
        return out;
    }

private:
    bool Put(TBodyValue value) {
        // Only values directly inside a top-level object are kept; values deeper down, or in a
        // top-level array, are accepted and discarded.
        if (depth_ == 1 && object)
            members.back().second = std::move(value);
        return true;
    }
    bool Open(bool is_object) {
        // At depth 0 the container is the body itself, so it sets `object` instead of filling a
        // member.
        if (depth_ == 0)
            object = is_object;
        else
            Put(TBodyValue::Of(TBodyValue::EKind::Compound));
        // Depth counts open containers: the body is level 1, and opening a 17th level stops the
        // parse.
        if (++depth_ > kMaxBodyDepth)
            return Stop("the body nests deeper than " + std::to_string(kMaxBodyDepth) + " levels");
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }
    bool Stop(std::string message) {
        failure = std::move(message);
        return false;
    }

    int depth_ = 0;
};

// The members a body may hold, each read once by its reader.
class TBodyReader {
public:
    TBodyReader(std::string_view body, std::initializer_list<const char*> allowed) {
        // Whitespace-only or empty input reads as an empty object, so calls whose members are all
        // optional take no body.
        if (body.find_first_not_of(" \t\r\n") == std::string_view::npos)
            body = "{}";
        // The parser takes a NUL byte for the end of the text.
        if (body.find('\0') != std::string_view::npos)
            throw EAdminBodyError("the body is not JSON: it holds a NUL byte");
        TBodyHandler handler;
        rapidjson::MemoryStream stream(body.data(), body.size());
        rapidjson::Reader reader;
        // The iterative flag keeps deep input off the call stack, and the encoding flag refuses
        // bytes that are not UTF-8.
        const auto result =
            reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
                stream, handler);
        if (!handler.failure.empty())
            throw EAdminBodyError(handler.failure);
        if (result.IsError())
            throw EAdminBodyError(std::string("the body is not JSON: ") +
                                  rapidjson::GetParseError_En(result.Code()) + " at byte " +
                                  std::to_string(result.Offset()));
        // A top-level array or scalar parses but records nothing, so it is refused here.
        if (!handler.object)
            throw EAdminBodyError("the body must be a JSON object");
        // Every member must be one the call accepts; e.g. {"credit":5} for an account fails here
        // rather than being ignored.
        for (const auto& member : handler.members) {
            const std::string& name = member.first;
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* known) { return name == known; }))
                throw EAdminBodyError("unknown member \"" + TBodyHandler::EscapeForMessage(name) +
                                      "\"");
        }
        members_ = std::move(handler.members);
    }

    // The typed readers below dereference Find directly, so callers check Has before reading an
    // optional member.
    bool Has(const char* name) const { return Find(name) != nullptr; }

    // Refuses a missing kind match and any value outside the inclusive range low..high, quoting
    // both bounds in the message.
    std::int64_t Integer(const char* name, std::int64_t low, std::int64_t high) const {
        const TBodyValue& value = *Find(name);
        if (value.kind != TBodyValue::EKind::Integer || value.integer < low || value.integer > high)
            throw EAdminBodyError(std::string("\"") + name + "\" must be a whole number from " +
                                  std::to_string(low) + " to " + std::to_string(high));
        return value.integer;
    }

    bool Boolean(const char* name) const {
        const TBodyValue& value = *Find(name);
        if (value.kind != TBodyValue::EKind::Bool)
            throw EAdminBodyError(std::string("\"") + name + "\" must be true or false");
        return value.flag;
    }

    std::string Text(const char* name) const {
        const TBodyValue& value = *Find(name);
        if (value.kind != TBodyValue::EKind::String)
            throw EAdminBodyError(std::string("\"") + name + "\" must be a string");
        return value.text;
    }

private:
    const TBodyValue* Find(const char* name) const {
        for (const auto& [key, value] : members_)
            if (key == name)
                return &value;
        return nullptr;
    }

    std::vector<std::pair<std::string, TBodyValue>> members_;
};

// The account line of "/sandbox/accounts/{line}[/{part}]".
struct TAccountPath {
    std::string line;
    std::string part; // "", "clock", "faults", "incoming" or "messages"
};

// Splits e.g. "/sandbox/accounts/12/faults" into line "12" and part "faults"; "/sandbox/accounts/"
// alone or "/sandbox/accountsX" gives none.
std::optional<TAccountPath> AccountPath(std::string_view path) {
    if (!path.starts_with(kAccounts) || path.size() <= kAccounts.size() + 1 ||
        path[kAccounts.size()] != '/')
        return std::nullopt;
    std::string_view rest = path.substr(kAccounts.size() + 1);
    TAccountPath out;
    const auto slash = rest.find('/');
    out.line = std::string(rest.substr(0, slash));
    // Only the first slash splits; "12/" leaves part empty and routes as the account itself, while
    // "12/faults/x" gives part "faults/x", which is refused below.
    if (slash != std::string_view::npos)
        out.part = std::string(rest.substr(slash + 1));
    if (!IsDigits(out.line))
        return std::nullopt;
    if (out.part != "" && out.part != "clock" && out.part != "faults" && out.part != "incoming" &&
        out.part != "messages")
        return std::nullopt;
    return out;
}

THttpResponse RouteAccount(TSandboxStore& store, const THttpRequest& request,
                           const TAccountPath& target);

THttpResponse Route(TSandboxStore& store, const THttpRequest& request) {
    const std::string& method = request.method;
    // The collection itself: GET lists all accounts, POST creates one; HEAD has been turned into
    // GET by HandleSandboxAdmin.
    if (request.path == kAccounts) {
        if (method == "GET") {
            const auto accounts = store.ListAccounts();
            return Json(200, Write([&](TWriter& w) {
                            w.StartObject();
                            w.Key("accounts");
                            w.StartArray();
                            for (const auto& account : accounts)
                                WriteAccount(w, account);
                            w.EndArray();
                            w.EndObject();
                        }));
        }
        if (method != "POST")
            return MethodNotAllowed("GET, HEAD, POST");
        const TAdminBody body = ReadAdminBody(EAdminBody::Account, request.body);
        // An absent "credits" reaches the store as an empty optional; "prepaid" defaults to true
        // in TAdminBody.
        const TSandboxAccount account = store.CreateAccount(body.credits, body.prepaid);
        // The creation answer is the only one that includes the account's key.
        return Json(201, Write([&](TWriter& w) {
                        w.StartObject();
                        Member(w, "line", account.line);
                        Member(w, "key", account.key);
                        Count(w, "credits", account.remaining());
                        w.Key("prepaid");
                        w.Bool(account.control);
                        w.EndObject();
                    }));
    }
    const auto target = AccountPath(request.path);
    if (!target)
        return Failure(404, "nothing is served at this address");
    return RouteAccount(store, request, *target);
}

// "/sandbox/accounts/{line}/messages[?limit=N]": what the account sent, newest first.
THttpResponse Messages(TSandboxStore& store, const THttpRequest& request, const std::string& line) {
    if (request.method != "GET")
        return MethodNotAllowed("GET, HEAD");
    // Query parsing is strict: an unreadable query or any parameter other than "limit" is a 400.
    const TFormParse query = ParseForm(request.query);
    if (query.problem != EFormProblem::None)
        return Failure(400, "the query cannot be read");
    for (const auto& field : query.fields)
        if (field.key != "limit")
            return Failure(400, "the only parameter is \"limit\"");
    std::int64_t limit = kDefaultMessages;
    if (const std::string* text = FindField(query, "limit")) {
        // E.g. "50" gives 50; "5x" stops early and "0" or "10001" is out of range, all answered
        // with the same 400.
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
        if (text->empty() || ec != std::errc() || end != text->data() + text->size() || limit < 1 ||
            limit > kMaxMessages)
            return Failure(400, "\"limit\" must be a whole number from 1 to " +
                                    std::to_string(kMaxMessages));
    }
    // The line is not checked here; AccountMessagesJson throws ESandboxUnknownAccount, which
    // HandleSandboxAdmin answers with a 404.
    return Json(200, AccountMessagesJson(store, line, static_cast<std::size_t>(limit)));
}

THttpResponse RouteAccount(TSandboxStore& store, const THttpRequest& request,
                           const TAccountPath& target) {
    const std::string& method = request.method;
    const std::string& line = target.line;
    // Handled first because Messages checks the method and query itself.
    if (target.part == "messages")
        return Messages(store, request, line);
    if (target.part.empty()) {
        if (method == "GET")
            return Json(200, Write([&](TWriter& w) { WriteAccount(w, store.FindAccount(line)); }));
        if (method != "DELETE")
            return MethodNotAllowed("GET, HEAD, DELETE");
        store.DeleteAccount(line);
        return Json(200, Write([&](TWriter& w) {
                        w.StartObject();
                        Member(w, "deleted", line);
                        w.EndObject();
                    }));
    }
    if (target.part == "clock") {
        if (method == "GET")
            return Json(200, ClockJson(store.FindAccount(line)));
        if (method != "POST")
            return MethodNotAllowed("GET, HEAD, POST");
        const TAdminBody body = ReadAdminBody(EAdminBody::Clock, request.body);
        return Json(200, ClockJson(store.AdvanceClock(line, body.advance)));
    }
    if (target.part == "faults") {
        if (method == "GET")
            return Json(200, FaultsJson(line, store.Faults(line)));
        if (method == "DELETE") {
            store.ClearFaults(line);
            // Answers an empty list after clearing, without asking the store again.
            return Json(200, FaultsJson(line, {}));
        }
        if (method != "POST")
            return MethodNotAllowed("GET, HEAD, POST, DELETE");
        const TAdminBody body = ReadAdminBody(EAdminBody::Fault, request.body);
        store.AddFault(line, body.fault);
        // Answers 201 with every fault now scheduled for the line, not only the one added.
        return Json(201, FaultsJson(line, store.Faults(line)));
    }
    // AccountPath allows only five parts, so the one left here is "incoming".
    if (method != "POST")
        return MethodNotAllowed("POST");
    const TAdminBody body = ReadAdminBody(EAdminBody::Incoming, request.body);
    const std::string id = store.AddIncoming(body.from, body.text, line);
    return Json(201, Write([&](TWriter& w) {
                    w.StartObject();
                    Member(w, "id", id);
                    w.EndObject();
                }));
}

} // namespace

std::string AccountMessagesJson(TSandboxViews& views, const std::string& line, std::size_t limit) {
    // The store returns at most `limit` sends, with `more` telling whether any were left out.
    const TConsoleSends sends = views.AccountSends(line, limit);
    return Write([&](TWriter& w) {
        w.StartObject();
        Member(w, "line", line);
        w.Key("messages");
        w.StartArray();
        for (const auto& send : sends.sends)
            WriteConsoleSend(w, send);
        w.EndArray();
        w.Key("more");
        w.Bool(sends.more);
        w.EndObject();
    });
}

bool IsSandboxAdminPath(std::string_view path) {
    // "/sandbox" and anything below it; "/sandboxes" does not match.
    return path == "/sandbox" || path.starts_with("/sandbox/");
}

std::optional<TSandboxError> ServiceErrorByCode(std::int64_t code) {
    // Built once on first use; each entry carries its code as text, which is what the lookup
    // compares.
    static const std::array<TSandboxError, 13> errors = {
        sandbox_errors::InvalidAccount(),     sandbox_errors::InvalidDestination(),
        sandbox_errors::MissingText(),        sandbox_errors::InvalidFileType(),
        sandbox_errors::InvalidBase64(),      sandbox_errors::ContentDoesNotMatchType("PDF"),
        sandbox_errors::MissingFileName(),    sandbox_errors::InvalidQuestionOptions(),
        sandbox_errors::MissingFileContent(), sandbox_errors::NoCredits(),
        sandbox_errors::ProtocolNotFound(),   sandbox_errors::NotAQuestion(),
        sandbox_errors::Internal(),
    };
    // The code is compared as decimal text, so 7 matches only an error whose code is exactly "7".
    const std::string text = std::to_string(code);
    for (const auto& error : errors)
        if (error.code == text)
            return error;
    return std::nullopt;
}

namespace {

// The body of a fault: its service, count, kind, when and retry_after.
TFault ReadFault(std::string_view text) {
    TAdminBody body;
    const TBodyReader reader(
        text, {"service", "count", "status", "error", "delay_ms", "drop", "when", "retry_after"});
    // "service" is the only required member; "*" stands for every service.
    if (!reader.Has("service"))
        throw EAdminBodyError("\"service\" is required (a service name or \"*\")");
    body.fault.service = reader.Text("service");
    if (body.fault.service != "*" && !FindServiceByName(body.fault.service))
        throw EAdminBodyError("\"service\" names no service; use a service name or \"*\"");
    // Count defaults to 1 when absent and otherwise must be 1 to 1,000,000.
    body.fault.count = reader.Has("count") ? reader.Integer("count", 1, 1'000'000) : 1;
    // Each kind member present raises the count, so a body with e.g. both "status" and "drop" is
    // refused below.
    int kinds = 0;
    if (reader.Has("status")) {
        ++kinds;
        body.fault.kind = EFaultKind::Status;
        body.fault.value = reader.Integer("status", 400, 599);
    }
    if (reader.Has("error")) {
        ++kinds;
        body.fault.kind = EFaultKind::Error;
        // The range check comes first, then the code must belong to an error ServiceErrorByCode
        // knows.
        const auto code = reader.Integer("error", 0, 999);
        if (!ServiceErrorByCode(code))
            throw EAdminBodyError("\"error\" is no error code a service answers");
        body.fault.value = code;
    }
    if (reader.Has("delay_ms")) {
        ++kinds;
        body.fault.kind = EFaultKind::Delay;
        body.fault.value = reader.Integer("delay_ms", 1, kMaxDelayMs);
    }
    if (reader.Has("drop")) {
        ++kinds;
        body.fault.kind = EFaultKind::Drop;
        // "drop": false is refused rather than read as no fault.
        if (!reader.Boolean("drop"))
            throw EAdminBodyError("\"drop\" can only be true");
    }
    if (kinds != 1)
        throw EAdminBodyError(
            "a fault takes exactly one of \"status\", \"error\", \"delay_ms\" or \"drop\"");
    // Without "when", the fault keeps its default timing.
    if (reader.Has("when")) {
        const auto when = FaultWhenOf(reader.Text("when"));
        if (!when)
            throw EAdminBodyError("\"when\" must be \"before\" or \"after\"");
        body.fault.when = *when;
    }
    if (reader.Has("retry_after"))
        body.fault.retry_after = reader.Integer("retry_after", 0, kMaxRetryAfter);
    // Checked last, once kind, value and retry_after are all set; e.g. a 503 with "retry_after":
    // 30 passes, a delay with one does not.
    if (const auto refused = RefuseFault(body.fault))
        throw EAdminBodyError(*refused);
    return body.fault;
}

} // namespace

TAdminBody ReadAdminBody(EAdminBody kind, std::string_view text) {
    TAdminBody body;
    switch (kind) {
    // Both members are optional: credits stays empty when absent, prepaid stays true.
    case EAdminBody::Account: {
        const TBodyReader reader(text, {"credits", "prepaid"});
        if (reader.Has("credits"))
            body.credits = reader.Integer("credits", 0, 1'000'000'000);
        if (reader.Has("prepaid"))
            body.prepaid = reader.Boolean("prepaid");
        break;
    }
    case EAdminBody::Clock: {
        const TBodyReader reader(text, {"advance"});
        // Required and not negative, so the clock is only moved forward or left as it is.
        if (!reader.Has("advance"))
            throw EAdminBodyError("\"advance\" (seconds) is required");
        body.advance = reader.Integer("advance", 0, 315'360'000);
        break;
    }
    case EAdminBody::Fault:
        body.fault = ReadFault(text);
        break;
    case EAdminBody::Incoming: {
        const TBodyReader reader(text, {"from", "text"});
        if (!reader.Has("from") || !reader.Has("text"))
            throw EAdminBodyError("\"from\" and \"text\" are required");
        body.from = reader.Text("from");
        body.text = reader.Text("text");
        break;
    }
    }
    return body;
}

THttpResponse HandleSandboxAdmin(TSandboxStore& store, const THttpRequest& request) {
    // Scripts send neither; a page of another site always names itself.
    if ((!request.Header("Origin").empty() || !request.Header("Referer").empty()) &&
        !IsSameOrigin(request))
        return Failure(403, "the sandbox's admin calls are not taken from another site");
    // Only a non-empty body needs the JSON media type; GET and DELETE without a body pass.
    if (!request.body.empty() && !IsMediaType(request.Header("Content-Type"), "application/json"))
        return Failure(415, "the body must be application/json");
    // The copy is handled as GET, so every route answers HEAD with the same status and headers.
    if (request.method == "HEAD") {
        // Answered as GET; the transport leaves the body out.
        THttpRequest get = request;
        get.method = "GET";
        return HandleSandboxAdmin(store, get);
    }
    // The description is served outside the try block; it reads no body and throws none of the
    // errors below.
    if (request.path == kAdminDescriptionPath)
        return AdminDescription(request);
    // Exceptions of any other type pass on to the caller.
    try {
        return Route(store, request);
    } catch (const EAdminBodyError& e) {
        return Failure(400, e.what());
    } catch (const ESandboxUnknownAccount& e) {
        return Failure(404, e.what());
    } catch (const ESandboxAccountLimit& e) {
        return Failure(409, e.what());
    } catch (const ESandboxCommandError& e) {
        return Failure(400, e.what());
    }
}

std::optional<EFaultWhen> FaultWhenOf(std::string_view text) {
    if (text == "before")
        return EFaultWhen::Before;
    if (text == "after")
        return EFaultWhen::After;
    return std::nullopt;
}

// Retry-After is allowed only with a status fault of 429 or 503; e.g. status 500 with retry_after
// is refused with this message.
std::optional<std::string> RefuseFault(const TFault& fault) {
    if (fault.retry_after &&
        (fault.kind != EFaultKind::Status || (fault.value != 429 && fault.value != 503)))
        return "\"retry_after\" goes only with status 429 or 503";
    return std::nullopt;
}

THttpResponse AnswerWithFault(const TFault& fault, const std::function<THttpResponse()>& serve) {
    // After the call: processed as usual, then its answer replaced, delayed or dropped.
    const bool after = fault.When() == EFaultWhen::After;
    // Starts from a default response; each kind sets only the fields it needs.
    THttpResponse response;
    // For after-faults other than Delay the call is processed for its effects and its own answer
    // thrown away.
    if (after && fault.kind != EFaultKind::Delay)
        serve();
    switch (fault.kind) {
    case EFaultKind::Status:
        response.status = static_cast<int>(fault.value);
        break;
    case EFaultKind::Error:
        // Unknown codes fall back to the Internal error, though ReadFault only accepts codes this
        // lookup finds.
        response.body =
            ErrorsJson({ServiceErrorByCode(fault.value).value_or(sandbox_errors::Internal())});
        break;
    case EFaultKind::Delay:
        // Before the call: it waits, and is processed only once the delay is over.
        if (after)
            response = serve();
        else
            response.deferred = serve;
        // Both timings wait the same time; they differ only in whether the call runs before or
        // after the wait.
        response.delay = std::chrono::milliseconds(fault.value);
        break;
    case EFaultKind::Drop:
        response.drop = true;
        break;
    }
    // Appended to whatever the kind produced, including a delayed answer.
    if (fault.retry_after)
        response.headers.emplace_back("Retry-After", std::to_string(*fault.retry_after));
    return response;
}
