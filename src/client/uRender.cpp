#include "client/uRender.h"

#include "api/uUtf8.h"
#include "tools/uAsciiCase.h"
#include "tools/uBase64.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace {

// Above this a body no longer goes in one argument: Linux refuses a single
// argument of 128 KiB or more, and the body may grow by the expanded key.
constexpr std::size_t kInlineBodyLimit = 64 * 1024;

const TMarkedHeader* FindHeader(const TExchangeRequest& request, std::string_view lowerName) {
    for (const TMarkedHeader& h : request.headers)
        if (IsAsciiCaseEqual(h.name, lowerName))
            return &h;
    return nullptr;
}

bool HasSecret(const TMarkedText& text, ESecret kind) {
    return std::any_of(text.secrets.begin(), text.secrets.end(),
                       [kind](const TSecretSpan& s) { return s.kind == kind; });
}

// The bytes [from, to) of a marked text with the spans that lie inside them.
TMarkedText Slice(const TMarkedText& text, std::size_t from, std::size_t to) {
    TMarkedText out;
    out.text = text.text.substr(from, to - from);
    for (const TSecretSpan& s : text.secrets)
        if (s.offset >= from && s.offset + s.length <= to)
            out.secrets.push_back({s.offset - from, s.length, s.kind});
    return out;
}

// "prefix" followed by the marked text, spans moved along.
TMarkedText Prefixed(std::string_view prefix, const TMarkedText& text) {
    TMarkedText out;
    out.text.reserve(prefix.size() + text.text.size());
    out.text.append(prefix);
    out.text += text.text;
    for (const TSecretSpan& s : text.secrets)
        out.secrets.push_back({s.offset + prefix.size(), s.length, s.kind});
    return out;
}

// ---------------------------------------------------------------------------
// curl

// Shell text that expands to the access key as the client puts it on the
// wire: the shell applies the client's rule to the variable byte by byte
// (letters, digits and ! $ ' ( ) * - . @ _ kept, space as "+", anything else
// as %XX) whatever key it holds when the command runs, so the variable holds
// the key as typed.
std::string KeyExpansion() {
    return "\"$(LC_ALL=C; s=$TORVANE_ACCESS_KEY; while [ -n \"$s\" ]; do r=${s#?}; "
           "c=${s%\"$r\"}; s=$r; case $c in [A-Za-z0-9!\\$\\'\\(\\)*._@-]) printf %s \"$c\";; "
           "' ') printf +;; *) printf %%%02X \"'$c\";; esac; done)\"";
}

// The marked text as one shell word; masked secrets become expansions.
std::string ShellWord(const TMarkedText& text, bool reveal) {
    if (reveal || text.secrets.empty())
        return ShellQuote(text.text);
    std::string out;
    std::size_t at = 0;
    for (const TSecretSpan& s : text.secrets) {
        if (s.offset > at)
            out += ShellQuote(std::string_view(text.text).substr(at, s.offset - at));
        if (s.kind == ESecret::AccessKey)
            out += KeyExpansion();
        else
            out += ShellQuote(SecretPlaceholder(s.kind));
        at = s.offset + s.length;
    }
    if (at < text.text.size())
        out += ShellQuote(std::string_view(text.text).substr(at));
    return out.empty() ? "''" : out;
}

// The check that stops the command, with a message naming the variable and
// before anything is sent, when a secret it reads is not set (an empty one is
// sent as it is, as the client does).
std::string RequiredVariables(const TExchange& exchange, bool reveal) {
    if (reveal)
        return {};
    const TExchangeRequest& r = exchange.request;
    bool key = HasSecret(r.url, ESecret::AccessKey) || HasSecret(r.body, ESecret::AccessKey);
    bool password = false;
    for (const TMarkedHeader& h : r.headers) {
        key = key || HasSecret(h.value, ESecret::AccessKey);
        password = password || (IsAsciiCaseEqual(h.name, "authorization") &&
                                HasSecret(h.value, ESecret::BasicAuthorization));
    }
    std::string out;
    if (key)
        out += " \"${TORVANE_ACCESS_KEY?is not set}\"";
    if (password)
        out += " \"${TORVANE_BASIC_PASSWORD?is not set}\"";
    return out.empty() ? out : ":" + out + " && ";
}

// `printf` words that write the body exactly: the shell cannot hold a NUL byte
// in a word, so each one is written by the format instead.
std::string PrintfBody(const TMarkedText& body, bool reveal) {
    std::string format = "%s";
    std::string words;
    std::size_t from = 0;
    while (true) {
        const std::size_t nul = body.text.find('\0', from);
        const std::size_t to = nul == std::string::npos ? body.text.size() : nul;
        words += ' ';
        words += ShellWord(Slice(body, from, to), reveal);
        if (nul == std::string::npos)
            break;
        format += "\\000%s";
        from = nul + 1;
    }
    return "printf " + ShellQuote(format) + words;
}

// ---------------------------------------------------------------------------
// HAR

std::string IsoUtc(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(ms / 1000);
    long long millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &seconds);
#else
    gmtime_r(&seconds, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

using TJson = rapidjson::Writer<rapidjson::StringBuffer>;

// JSON strings must be UTF-8; what came from the peer may not be.
void String(TJson& w, std::string_view text) {
    if (IsValidUtf8(text)) {
        w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    } else {
        const std::string fixed = DecodeUtf8Lossy(std::string(text));
        w.String(fixed.data(), static_cast<rapidjson::SizeType>(fixed.size()));
    }
}

void Member(TJson& w, const char* key, std::string_view value) {
    w.Key(key);
    String(w, value);
}

void Member(TJson& w, const char* key, long long value) {
    w.Key(key);
    w.Int64(value);
}

// "text" and, when the bytes are not UTF-8, their Base64 with "encoding".
void BodyText(TJson& w, const std::string& bytes) {
    if (IsValidUtf8(bytes)) {
        Member(w, "text", bytes);
    } else {
        Member(w, "text", EncodeBase64(bytes));
        Member(w, "encoding", "base64");
    }
}

void NameValue(TJson& w, std::string_view name, std::string_view value) {
    w.StartObject();
    Member(w, "name", name);
    Member(w, "value", value);
    w.EndObject();
}

std::string MarkedOut(const TMarkedText& text, bool reveal) {
    return reveal ? text.text : text.Masked();
}

void QueryString(TJson& w, std::string_view url) {
    w.Key("queryString");
    w.StartArray();
    const std::size_t q = url.find('?');
    if (q != std::string_view::npos) {
        std::string_view query = url.substr(q + 1);
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                NameValue(w, pair, "");
            else
                NameValue(w, pair.substr(0, eq), pair.substr(eq + 1));
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix(amp + 1);
        }
    }
    w.EndArray();
}

void Request(TJson& w, const TExchange& e, bool reveal) {
    const TExchangeRequest& r = e.request;
    const std::string url = MarkedOut(r.url, reveal);
    w.Key("request");
    w.StartObject();
    Member(w, "method", r.method);
    Member(w, "url", url);
    Member(w, "httpVersion", "HTTP/1.1");
    w.Key("cookies");
    w.StartArray();
    w.EndArray();
    w.Key("headers");
    w.StartArray();
    long long headersSize = static_cast<long long>(r.method.size() + 1 + r.target.size() + 11);
    const TMarkedHeader* contentType = nullptr;
    for (const TMarkedHeader& h : r.headers) {
        NameValue(w, h.name, MarkedOut(h.value, reveal));
        headersSize += static_cast<long long>(h.name.size() + 2 + h.value.text.size() + 2);
        if (IsAsciiCaseEqual(h.name, "content-type"))
            contentType = &h;
    }
    headersSize += 2;
    w.EndArray();
    QueryString(w, url);
    const bool hasBody = !r.body.text.empty() || r.method == "POST";
    if (hasBody) {
        w.Key("postData");
        w.StartObject();
        Member(w, "mimeType", contentType != nullptr ? contentType->value.text : "");
        BodyText(w, MarkedOut(r.body, reveal));
        w.EndObject();
    }
    Member(w, "headersSize", headersSize);
    Member(w, "bodySize", static_cast<long long>(r.body.text.size()));
    w.EndObject();
}

void Response(TJson& w, const TExchange& e) {
    w.Key("response");
    w.StartObject();
    if (!e.answer) {
        Member(w, "status", 0);
        Member(w, "statusText", "");
        Member(w, "httpVersion", "");
        w.Key("cookies");
        w.StartArray();
        w.EndArray();
        w.Key("headers");
        w.StartArray();
        w.EndArray();
        w.Key("content");
        w.StartObject();
        Member(w, "size", 0);
        Member(w, "mimeType", "x-unknown");
        w.EndObject();
        Member(w, "redirectURL", "");
        Member(w, "headersSize", -1);
        Member(w, "bodySize", -1);
        Member(w, "_error", e.failure);
        w.EndObject();
        return;
    }
    const TExchangeAnswer& a = *e.answer;
    // "HTTP/1.1 404 Not Found": version, code, reason.
    const std::string_view line = a.statusLine;
    const std::size_t s1 = line.find(' ');
    const std::string_view version = line.substr(0, s1);
    std::string_view reason;
    if (s1 != std::string_view::npos) {
        const std::size_t s2 = line.find(' ', s1 + 1);
        if (s2 != std::string_view::npos)
            reason = line.substr(s2 + 1);
    }
    Member(w, "status", a.status);
    Member(w, "statusText", reason);
    Member(w, "httpVersion", version);
    w.Key("cookies");
    w.StartArray();
    w.EndArray();
    w.Key("headers");
    w.StartArray();
    std::string mimeType;
    std::string location;
    for (const auto& [name, value] : a.headers) {
        NameValue(w, name, value);
        if (IsAsciiCaseEqual(name, "content-type"))
            mimeType = value;
        else if (IsAsciiCaseEqual(name, "location"))
            location = value;
    }
    w.EndArray();
    w.Key("content");
    w.StartObject();
    Member(w, "size", static_cast<long long>(a.body.size()));
    Member(w, "mimeType", mimeType);
    BodyText(w, a.body);
    w.EndObject();
    Member(w, "redirectURL", location);
    Member(w, "headersSize", -1);
    Member(w, "bodySize", static_cast<long long>(a.body.size()));
    if (!e.failure.empty())
        Member(w, "_error", e.failure);
    w.EndObject();
}

} // namespace

std::string ShellQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string RenderCurl(const TExchange& exchange, const TRenderOptions& options) {
    const bool reveal = options.revealSecrets;
    const TExchangeRequest& r = exchange.request;
    const bool hasBody = !r.body.text.empty() || r.method == "POST";
    const bool inlineBody = r.body.text.size() <= kInlineBodyLimit &&
                            r.body.text.find('\0') == std::string::npos &&
                            (r.body.text.empty() || r.body.text.front() != '@');

    std::string cmd = RequiredVariables(exchange, reveal);
    if (hasBody && !inlineBody)
        cmd += PrintfBody(r.body, reveal) + " | ";
    // The client goes straight to the service whatever proxy the environment
    // names. A status outside 2xx fails the command, its body still printed.
    cmd += "curl --http1.1 --globoff --noproxy '*' --fail-with-body --connect-timeout 20 "
           "--max-time \"${TORVANE_MAX_TIME:-300}\"";
    // The certificates the client trusts besides the system's store, should the
    // shell that runs the command name them as the client's setting does:
    // --cacert alone would replace curl's bundle, the folder keeps the system's.
    if (r.url.text.starts_with("https:"))
        cmd += " ${TORVANE_CA_FILE:+--cacert \"$TORVANE_CA_FILE\" --capath /etc/ssl/certs}";
    if (r.method != (hasBody ? "POST" : "GET"))
        cmd += " -X " + ShellQuote(r.method);
    // What curl would add by itself and the program did not send.
    if (FindHeader(r, "user-agent") == nullptr)
        cmd += " -H 'User-Agent:'";
    if (FindHeader(r, "accept") == nullptr)
        cmd += " -H 'Accept:'";
    if (hasBody && FindHeader(r, "content-type") == nullptr)
        cmd += " -H 'Content-Type:'";
    if (hasBody && FindHeader(r, "expect") == nullptr)
        cmd += " -H 'Expect:'";

    for (const TMarkedHeader& h : r.headers) {
        // curl writes these from the URL and the body, in the same place.
        if (IsAsciiCaseEqual(h.name, "host") || IsAsciiCaseEqual(h.name, "content-length"))
            continue;
        if (!reveal && IsAsciiCaseEqual(h.name, "authorization") &&
            HasSecret(h.value, ESecret::BasicAuthorization)) {
            // curl puts these credentials where the client's own library did:
            // right after Host.
            cmd += " -u " + ShellQuote(exchange.basicUser + ":") + "\"$TORVANE_BASIC_PASSWORD\"";
            continue;
        }
        // "Name;" is curl's way of sending a header with an empty value.
        cmd += " -H " + ShellWord(h.value.text.empty() ? TMarkedText{h.name + ";", {}}
                                                       : Prefixed(h.name + ": ", h.value),
                                  reveal);
    }
    if (hasBody)
        cmd += inlineBody ? " --data-binary " + ShellWord(r.body, reveal) : " --data-binary @-";
    cmd += ' ';
    cmd += ShellWord(r.url, reveal);
    return cmd;
}

std::string RenderHttpFile(const TExchange& exchange, const TRenderOptions& options) {
    const bool reveal = options.revealSecrets;
    const TExchangeRequest& r = exchange.request;
    std::string out = "### " + exchange.operation + "\n";
    out += r.method + " " + MarkedOut(r.url, reveal) + " HTTP/1.1\n";
    for (const TMarkedHeader& h : r.headers) {
        if (IsAsciiCaseEqual(h.name, "host") || IsAsciiCaseEqual(h.name, "content-length"))
            continue;
        if (!reveal && IsAsciiCaseEqual(h.name, "authorization") &&
            HasSecret(h.value, ESecret::BasicAuthorization)) {
            out += h.name + ": Basic " + exchange.basicUser + " {{TORVANE_BASIC_PASSWORD}}\n";
            continue;
        }
        out += h.name + ": " + MarkedOut(h.value, reveal) + "\n";
    }
    if (!r.body.text.empty())
        out += "\n" + MarkedOut(r.body, reveal) + "\n";
    return out;
}

std::string RenderHttpFile(const std::vector<const TExchange*>& exchanges,
                           const TRenderOptions& options) {
    std::string out;
    for (const TExchange* e : exchanges) {
        if (!out.empty())
            out += "\n";
        out += RenderHttpFile(*e, options);
    }
    return out;
}

namespace {

// HAR 1.2's timings of an exchange: dns, connect and ssl are -1 when they did
// not happen, and connect includes ssl as the format asks; send, wait and
// receive are never negative. `time` is the sum of the phases, ssl counted
// once. A record made before the phases were kept has its duration as wait.
struct THarTimings {
    std::vector<std::pair<const char*, double>> phases;
    double time = 0;
};

THarTimings HarTimings(const TExchange& e) {
    const TExchangeTimings& t = e.timings;
    THarTimings har;
    if (t.totalMs < 0) {
        har.time = std::chrono::duration<double, std::milli>(e.duration).count();
        har.phases = {{"send", 0.0}, {"wait", har.time}, {"receive", 0.0}};
        return har;
    }
    const double connect = t.connectMs < 0 ? -1 : t.connectMs + std::max(0.0, t.tlsMs);
    const auto atLeastZero = [](double ms) { return std::max(0.0, ms); };
    har.phases = {{"dns", t.dnsMs},
                  {"connect", connect},
                  {"ssl", t.tlsMs},
                  {"send", atLeastZero(t.sendMs)},
                  {"wait", atLeastZero(t.waitMs)},
                  {"receive", atLeastZero(t.receiveMs)}};
    for (const auto& [name, ms] : har.phases)
        if (ms > 0 && std::string_view(name) != "ssl")
            har.time += ms;
    return har;
}

} // namespace

std::string RenderHar(const std::vector<const TExchange*>& exchanges,
                      const TRenderOptions& options) {
    rapidjson::StringBuffer buffer;
    TJson w(buffer);
    w.StartObject();
    w.Key("log");
    w.StartObject();
    Member(w, "version", "1.2");
    w.Key("creator");
    w.StartObject();
    Member(w, "name", options.creatorName);
    Member(w, "version", options.creatorVersion);
    w.EndObject();
    w.Key("entries");
    w.StartArray();
    for (const TExchange* e : exchanges) {
        const THarTimings timings = HarTimings(*e);
        w.StartObject();
        Member(w, "startedDateTime", IsoUtc(e->started));
        w.Key("time");
        w.Double(timings.time);
        Request(w, *e, options.revealSecrets);
        Response(w, *e);
        w.Key("cache");
        w.StartObject();
        w.EndObject();
        w.Key("timings");
        w.StartObject();
        for (const auto& [name, ms] : timings.phases) {
            w.Key(name);
            w.Double(ms);
        }
        w.EndObject();
        Member(w, "comment", e->operation);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
