/*
 * Serves the operator console under /console/. The bare /console path is redirected to the root,
 * other paths name an embedded asset, and paths under api/ are either read calls (state as JSON,
 * file as the stored bytes) or operator actions. Actions are POSTs that pass a same-origin check;
 * they change the store and answer with the refreshed state. Every answer starts from the same
 * safety headers, and errors become JSON failures: a malformed request gives 400, an unknown
 * account 404 and a refused store command 409.
 */
#include "uSandboxConsole.h"

#include "uSandboxConsoleSend.h"

#include "uSandboxForm.h"
#include "uSandboxJsonWriter.h"
#include "uSandboxStore.h"

#include "tools/uAsciiCase.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace {

using namespace sandbox_json;

// Ends in a slash: "/console" alone only redirects here, and the asset or API name is whatever
// follows this prefix.
constexpr std::string_view kRoot = "/console/";
constexpr std::string_view kApi = "api/";
// The newest sends the console lists.
constexpr std::size_t kSendsShown = 200;
// The accounts the selector offers at once; the others are found by the digits
// their line starts with.
constexpr std::size_t kAccountsListed = 50;

// The page loads nothing but its own files and never runs inside another site's frame.
const THeaders& SafetyHeaders() {
    // A function-local static is built once, on first use, and C++ makes that thread-safe; Answer
    // and the sandbox_json helpers copy it into each response.
    static const THeaders headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self';"
         " connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

// Each response gets its own copy of the safety headers, so ServeFile can edit its copy without
// touching the shared set.
THttpResponse Answer(int status, std::string content_type, std::string body) {
    THttpResponse response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.headers = SafetyHeaders();
    response.body = std::move(body);
    return response;
}

void Flag(TWriter& w, const char* key, bool value) {
    w.Key(key);
    w.Bool(value);
}

THttpResponse Json(int status, std::string body) {
    return sandbox_json::Answer(status, std::move(body), SafetyHeaders());
}

THttpResponse Failure(int status, std::string_view message) {
    return sandbox_json::Failure(status, message, SafetyHeaders());
}

THttpResponse MethodNotAllowed(std::string_view allow) {
    return sandbox_json::MethodNotAllowed(allow, SafetyHeaders());
}

// The selector's accounts: the sample, the one shown, and a bounded number of
// those whose line starts with `find`.
void WriteAccountChoices(TWriter& w, TSandboxStore& store, const std::string& shown,
                         const std::string& find) {
    // The store gives at most kAccountsListed lines starting with `find`, plus the total count and
    // a flag for whether more exist.
    const auto listed = store.ConsoleAccountLines(find, kAccountsListed);
    const auto choice = [&](const std::string& line) {
        w.StartObject();
        Member(w, "line", line);
        Flag(w, "sample", line == kSeedLine);
        w.EndObject();
    };
    w.Key("accounts");
    w.StartArray();
    // The sample always comes first. The shown line is added only when it is neither the sample
    // nor in the listed batch, so an account picked outside the first 50 still appears in the
    // selector.
    choice(kSeedLine);
    if (shown != kSeedLine &&
        std::find(listed.lines.begin(), listed.lines.end(), shown) == listed.lines.end())
        choice(shown);
    for (const auto& line : listed.lines)
        choice(line);
    w.EndArray();
    Count(w, "accounts_total", listed.total);
    Flag(w, "accounts_more", listed.more);
}

// The state of the account of `line`, with the accounts the selector offers.
std::string StateJson(TSandboxStore& store, const std::string& line, const std::string& find) {
    // The choices are built from account.line as the store returns it. Any ESandboxUnknownAccount
    // leaving these lookups is turned into a 404 by HandleConsole.
    const auto account = store.ConsoleAccount(line);
    const auto sends = store.ConsoleSends(kSendsShown, line);
    const auto phones = store.ConsoleConversations(line);
    const auto faults = store.Faults(line);
    const auto clock = store.FindAccount(line);
    return Write([&](TWriter& w) {
        w.StartObject();
        WriteAccountChoices(w, store, account.line, find);
        w.Key("account");
        w.StartObject();
        Member(w, "line", account.line);
        Count(w, "purchased", account.purchased);
        Count(w, "used", account.used);
        Count(w, "remaining", account.remaining());
        Flag(w, "prepaid", account.control);
        Member(w, "clock", FormatLocalDateTime(clock.now));
        Count(w, "clock_offset", clock.clock_offset);
        w.Key("faults");
        w.StartArray();
        for (const auto& fault : faults) {
            w.StartObject();
            Member(w, "service", fault.service);
            Count(w, "count", fault.count);
            // Any kind other than Status, Error or Delay is written as "drop".
            Member(w, "kind",
                   fault.kind == EFaultKind::Status  ? "status"
                   : fault.kind == EFaultKind::Error ? "error"
                   : fault.kind == EFaultKind::Delay ? "delay_ms"
                                                     : "drop");
            Count(w, "value", fault.value);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        w.Key("sends");
        w.StartArray();
        for (const auto& send : sends)
            WriteConsoleSend(w, send);
        w.EndArray();
        w.Key("phones");
        w.StartArray();
        for (const auto& phone : phones) {
            w.StartObject();
            Member(w, "destiny", phone.destiny);
            Member(w, "name", phone.name);
            w.Key("bubbles");
            w.StartArray();
            for (const auto& bubble : phone.bubbles) {
                w.StartObject();
                Member(w, "from", bubble.outgoing ? "line" : "destination");
                Member(w, "protocol", bubble.protocol);
                Member(w, "datehour", bubble.datehour);
                Member(w, "text", bubble.text);
                Member(w, "file_name", bubble.file_name);
                Flag(w, "sent", bubble.sent);
                Flag(w, "read", bubble.read);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}

// Linear search with exact matching, so only names listed in kConsoleAssets are served and
// anything else ends in a 404.
const TConsoleAsset* FindAsset(std::string_view name) {
    for (std::size_t i = 0; i < kConsoleAssetCount; ++i)
        if (name == kConsoleAssets[i].name)
            return &kConsoleAssets[i];
    return nullptr;
}

std::string AssetType(std::string_view name) {
    if (name.ends_with(".html"))
        return "text/html; charset=utf-8";
    if (name.ends_with(".css"))
        return "text/css; charset=utf-8";
    if (name.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (name.ends_with(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

// The stored type is lowered first, so "PNG" and "png" both give image/png; unknown types fall
// back to a generic binary type.
std::string FileType(std::string_view stored) {
    const std::string type = AsciiLowered(stored);
    if (type == "pdf")
        return "application/pdf";
    if (type == "png")
        return "image/png";
    if (type == "jpg" || type == "jpeg")
        return "image/jpeg";
    return "application/octet-stream";
}

// RFC 8187 form of a file name: every byte outside the plain set percent-encoded.
std::string ExtValue(std::string_view text) {
    // Example: the name "é a.pdf" has the bytes C3 A9, a space, then "a.pdf", and becomes
    // "UTF-8''%C3%A9%20a.pdf".
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "UTF-8''";
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble, then the low one. An unsigned char keeps both in 0..15, so they
            // always index within `hex`.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

THttpResponse ServeFile(TSandboxStore& store, const THttpRequest& request) {
    const TFormParse query = ParseForm(request.query);
    const std::string* protocol = FindField(query, "protocol");
    if (query.problem != EFormProblem::None || !protocol)
        return Failure(400, "the address needs ?protocol=<protocol of a file send>");
    // The file's content is moved into the response rather than copied.
    auto file = store.ConsoleFile(*protocol);
    if (!file)
        return Failure(404, "no file was sent with the protocol '" + *protocol + "'");
    const std::string type = FileType(file->type);
    auto response = Answer(200, type, std::move(file->content));
    // The content was checked against its type when it was sent and nosniff keeps the
    // browser to that type, so it never runs as a page of this origin. Pictures get
    // a sandbox on top; a PDF does not, since browsers refuse to show one in a sandbox
    // and their viewers keep its scripts away from the embedding origin anyway.
    std::erase_if(response.headers,
                  [](const auto& header) { return header.first == "Content-Security-Policy"; });
    // The shared policy was erased first, so at most one Content-Security-Policy is sent; images
    // get only "sandbox", and other types get none.
    if (type.starts_with("image/"))
        response.headers.emplace_back("Content-Security-Policy", "sandbox");
    // filename* carries the name percent-encoded, so non-ASCII or unusual names need no quoting.
    response.headers.emplace_back("Content-Disposition",
                                  "inline; filename*=" + ExtValue(file->name));
    return response;
}

// A request that the page would never send: answered 400 rather than 409.
class EMalformedAction : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The digits the selector's accounts start with ("find"), none for all of them.
std::string FindPrefix(const TFormParse& form) {
    // An absent field means all accounts. A present but empty one passes both checks and also
    // returns empty. Anything longer than 15 characters or with a non-digit throws, and the caller
    // answers 400.
    const std::string* find = FindField(form, "find");
    if (!find)
        return {};
    if (find->size() > 15 || find->find_first_not_of("0123456789") != std::string::npos)
        throw EMalformedAction("'find' takes up to 15 digits of a line");
    return *find;
}

// A field that is present but empty is returned as is; only a missing field is an error.
std::string Require(const TFormParse& form, std::string_view key) {
    if (const std::string* value = FindField(form, key))
        return *value;
    throw EMalformedAction("the request needs the field '" + std::string(key) + "'");
}

std::int64_t WholeNumber(const std::string& text, std::string_view what) {
    std::int64_t value = 0;
    // from_chars rejects a leading '+', spaces and out-of-range values; the end check rejects
    // trailing text, so "12a" throws.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw EMalformedAction(std::string(what) + " must be a whole number, not '" + text + "'");
    return value;
}

void Act(TSandboxStore& store, std::string_view action, const TFormParse& form,
         const std::string& line) {
    // Only credits, prepaid and incoming use the selected line; deliver, answer and expire find
    // their send by protocol, and reset clears everything. An unknown action does nothing, which
    // is why callers check IsAction first.
    if (action == "deliver")
        store.DeliverNow(Require(form, "protocol"));
    else if (action == "answer")
        store.AnswerNow(Require(form, "protocol"), Require(form, "text"));
    else if (action == "expire")
        store.ExpireNow(Require(form, "protocol"));
    else if (action == "credits")
        store.SetRemainingCredits(WholeNumber(Require(form, "remaining"), "the remaining credits"),
                                  line);
    else if (action == "prepaid") {
        const std::string on = Require(form, "on");
        // Only the exact lowercase words are accepted; "True" or "1" is a malformed request.
        if (on != "true" && on != "false")
            throw EMalformedAction("'on' must be true or false, not '" + on + "'");
        store.SetPrepaidControl(on == "true", line);
    } else if (action == "incoming")
        store.AddIncoming(Require(form, "from"), Require(form, "text"), line);
    else if (action == "reset")
        store.Reset();
}

// The list must match the branches of Act: a name missing here is a 404 even if Act handles it.
bool IsAction(std::string_view name) {
    for (const char* action :
         {"deliver", "answer", "expire", "credits", "prepaid", "incoming", "reset"})
        if (name == action)
            return true;
    return false;
}

// "host[:port]" compared without letter case and with the scheme's default port spelt out.
std::string Authority(std::string_view text, std::string_view port) {
    // Examples with port 80: "Example.com" becomes "example.com:80" and "[::1]" becomes
    // "[::1]:80", while "host:8080" and "[::1]:8080" stay as they are apart from letter case.
    std::string out = AsciiLowered(text);
    if (out.empty() || out.back() == ']' || out.find(':') == std::string::npos ||
        (out.front() == '[' && out.rfind("]:") == std::string::npos))
        out.append(":").append(port);
    return out;
}

} // namespace

// A failed send is reported as failed even if it is also marked sent. The file and question
// objects are written only for those kinds.
void WriteConsoleSend(sandbox_json::TWriter& w, const TConsoleSend& send) {
    using namespace sandbox_json;
    w.StartObject();
    Member(w, "protocol", send.protocol);
    Member(w, "kind", send.kind);
    Member(w, "destiny", send.destiny);
    Member(w, "destiny_name", send.destiny_name);
    Member(w, "reference", send.reference);
    Member(w, "text", send.text);
    Member(w, "created", send.created_datehour);
    Member(w, "state", send.failed ? "failed" : send.sent ? "sent" : "pending");
    Member(w, "sent_datehour", send.sent_datehour);
    if (send.kind == "file") {
        w.Key("file");
        w.StartObject();
        Member(w, "type", send.file_type);
        Member(w, "name", send.file_name);
        Count(w, "size", send.file_size);
        w.EndObject();
    }
    if (send.kind == "question") {
        w.Key("question");
        w.StartObject();
        w.Key("options");
        w.StartArray();
        for (const auto& option : send.options)
            String(w, option);
        w.EndArray();
        // Answered takes precedence over expired.
        Member(w, "state", send.answered ? "answered" : send.expired ? "expired" : "waiting");
        Member(w, "answer", send.answer);
        Flag(w, "accepted", send.answer_correct);
        Member(w, "expires", send.expires_datehour);
        w.EndObject();
    }
    w.EndObject();
}

bool IsSameOrigin(const THttpRequest& request) {
    // Without a Host there is nothing to compare against, so the request is refused.
    const std::string host = request.Header("Host");
    if (host.empty())
        return false;
    // The scheme of the connection the request came on, and only that one: a page
    // served over http is another origin than the console served over https.
    const std::string_view scheme = request.secure ? "https://" : "http://";
    const std::string_view port = request.secure ? "443" : "80";
    const std::string origin = request.Header("Origin");
    // An Origin is the bare "scheme://host[:port]"; a Referer goes on with a path.
    const bool bare = !origin.empty();
    const std::string text = bare ? origin : request.Header("Referer");
    std::string_view source = text;
    // The scheme is compared without letter case. An empty or missing header fails here.
    if (!IsAsciiCaseEqual(source.substr(0, scheme.size()), scheme))
        return false;
    source.remove_prefix(scheme.size());
    const auto end = source.find_first_of("/?#");
    // An Origin carrying a path, query or fragment is not a bare origin and is refused.
    if (bare && end != std::string_view::npos)
        return false;
    return !source.empty() && Authority(source.substr(0, end), port) == Authority(host, port);
}

THttpResponse HandleConsole(TSandboxStore& store, const THttpRequest& request) {
    const std::string& path = request.path;
    // HEAD counts as a read; the transport leaves the body out for it.
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (path == "/console") {
        if (!read)
            return MethodNotAllowed("GET, HEAD");
        auto response = Answer(301, "text/plain; charset=utf-8", "/console/\n");
        response.headers.emplace_back("Location", std::string(kRoot));
        return response;
    }
    if (!path.starts_with(kRoot))
        return Failure(404, "nothing is served at this address");
    const std::string_view name = std::string_view(path).substr(kRoot.size());

    if (!name.starts_with(kApi)) {
        // The root itself serves index.html.
        const TConsoleAsset* asset = FindAsset(name.empty() ? "index.html" : name);
        // An unknown name is a 404 before the method is checked, so a POST to an unknown asset is
        // 404 rather than 405.
        if (!asset)
            return Failure(404, "nothing is served at this address");
        if (!read)
            return MethodNotAllowed("GET, HEAD");
        // The embedded bytes are copied into the body together with the type derived from the
        // name's suffix.
        return Answer(200, AssetType(asset->name),
                      std::string(reinterpret_cast<const char*>(asset->data), asset->size));
    }

    const std::string_view call = name.substr(kApi.size());
    if (call == "state" || call == "file") {
        if (!read)
            return MethodNotAllowed("GET, HEAD");
        if (call == "file")
            return ServeFile(store, request);
        const TFormParse query = ParseForm(request.query);
        const std::string* line = FindField(query, "line");
        try {
            // Without a line the sample account is shown. A bad 'find' throws inside and is
            // answered with 400.
            return Json(200,
                        StateJson(store, line ? *line : std::string(kSeedLine), FindPrefix(query)));
        } catch (const EMalformedAction& e) {
            return Failure(400, e.what());
        } catch (const ESandboxUnknownAccount& e) {
            return Failure(404, e.what());
        }
    }
    // Names are checked before the method: an unknown call is 404, and a GET on an action is 405.
    if (!IsAction(call))
        return Failure(404, "nothing is served at this address");
    if (request.method != "POST")
        return MethodNotAllowed("POST");
    // The origin is checked before the body is parsed, so a cross-site post changes nothing.
    if (!IsSameOrigin(request))
        return Failure(403, "operator actions are taken only from the console's own page");
    // A badly encoded body is refused, naming the field that failed.
    const TFormParse form = ParseForm(request.body);
    if (form.problem != EFormProblem::None)
        return Failure(400, "the field '" + form.problem_key + "' is not a well-formed form value");
    const std::string* selected = FindField(form, "line");
    const std::string line = selected ? *selected : std::string(kSeedLine);
    try {
        // 'find' is checked before acting, so a malformed value refuses the whole request without
        // changing the store.
        const std::string find = FindPrefix(form);
        Act(store, call, form, line);
        // After a reset only the sample account is left to show.
        return Json(200, StateJson(store, call == "reset" ? std::string(kSeedLine) : line, find));
    } catch (const EMalformedAction& e) {
        return Failure(400, e.what());
    } catch (const ESandboxUnknownAccount& e) {
        return Failure(404, e.what());
    } catch (const ESandboxCommandError& e) {
        // Refused store commands, as opposed to malformed requests or unknown accounts, are
        // answered with 409 Conflict.
        return Failure(409, e.what());
    }
}
