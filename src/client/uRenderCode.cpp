/*
 * Turns a recorded exchange into a TCodeRequest that the per-language renderers print, and holds
 * the table of languages that CodeLanguages, FindCodeLanguage and the menus read. RenderCode sends
 * curl straight to RenderCurl, which works on the exchange itself. Every other language gets one
 * DecodeRequest and then its renderer, given the table's run line. Preamble gives the comment
 * lines a program opens with; CodePoints, PrintableAsIs, Hex and Utf8 move between UTF-8 bytes and
 * code points; TLines gathers output lines.
 */
#include "client/uRenderCode.h"

#include "api/uServices.h"
#include "api/uUrlEncode.h"
#include "api/uUtf8.h"
#include "client/render/uCodeRenderers.h"
#include "client/render/uCodeRequest.h"
#include "tools/uAsciiCase.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Entries sit in ECodeLanguage's order because CodeLanguageInfo indexes this array by the enum's
// value, so a new language must take the same position in both.
const std::array<TCodeLanguageInfo, 7> kLanguages = {{
    {ECodeLanguage::Curl, "curl", "curl", ".sh", "sh FILE.sh"},
    {ECodeLanguage::Python, "python", "Python", ".py", "python3 FILE.py"},
    {ECodeLanguage::JavaScript, "javascript", "JavaScript", ".mjs", "node FILE.mjs"},
    {ECodeLanguage::Php, "php", "PHP", ".php", "php FILE.php"},
    {ECodeLanguage::CSharp, "csharp", "C#", ".cs",
     "mcs -r:System.Net.Http.dll -out:FILE.exe FILE.cs && mono FILE.exe"},
    {ECodeLanguage::Java, "java", "Java", ".java", "java FILE.java"},
    {ECodeLanguage::Go, "go", "Go", ".go", "go run FILE.go"},
}};

// True when a recorded access-key span lies wholly inside [from, to); spans are byte offsets into
// text.text, so the bounds are too.
bool IsAccessKeyAt(const TMarkedText& text, std::size_t from, std::size_t to) {
    return std::any_of(text.secrets.begin(), text.secrets.end(), [&](const TSecretSpan& s) {
        return s.kind == ESecret::AccessKey && s.offset >= from && s.offset + s.length <= to;
    });
}

// The pairs of text.text[from, to), in order.
std::vector<code_render::TPair> Pairs(const TMarkedText& text, std::size_t from, std::size_t to,
                                      const TServiceInfo* service, bool reveal) {
    using code_render::EPairKind;
    std::vector<code_render::TPair> pairs;
    const std::string_view all = text.text;
    // Splits on '&' up to `to`. For "a=1&k=x" over [0, 7): end 3 gives key "a", value "1"; then
    // end is npos, so 7, giving "k", "x". An empty range yields no pairs, and a pair without '='
    // keeps the whole pair as key with an empty value.
    while (from < to) {
        std::size_t end = all.find('&', from);
        // A '&' past `to`, such as one in a URL fragment, must not stretch the last pair.
        if (end == std::string_view::npos || end > to)
            end = to;
        const std::string_view pair = all.substr(from, end - from);
        const std::size_t eq = pair.find('=');
        code_render::TPair p;
        p.key = std::string(pair.substr(0, eq));
        const std::size_t valueFrom = eq == std::string_view::npos ? end : from + eq + 1;
        const std::string_view value = all.substr(valueFrom, end - valueFrom);
        bool raw = false;
        // A key marked raw in either of the service's lists, query or body, makes the pair a file
        // field whatever list it came from.
        if (service != nullptr)
            for (const auto* list : {&service->query, &service->body})
                for (const TServiceParam& param : *list)
                    if (param.raw && param.key == p.key)
                        raw = true;
        // The raw check comes first, so a file field is never read as the access key even if a key
        // span falls inside it.
        if (raw) {
            p.kind = EPairKind::FileBase64;
        } else if (IsAccessKeyAt(text, valueFrom, end) &&
                   (!reveal || value == SecretPlaceholder(ESecret::AccessKey))) {
            p.kind = EPairKind::AccessKey;
        } else {
            // A value that does not form-decode is kept in its wire form rather than dropped.
            p.value = DecodeFormValue(value).value_or(std::string(value));
            // Bytes that are not UTF-8 cannot be a literal of every language;
            // their wire form can, and puts the client's bytes on the wire.
            if (!IsValidUtf8(p.value)) {
                p.kind = EPairKind::Encoded;
                p.value = std::string(value);
            }
        }
        pairs.push_back(std::move(p));
        // Skips the '&'; when end was `to`, from passes `to` and the loop stops.
        from = end + 1;
    }
    return pairs;
}

} // namespace

namespace code_render {

TCodeRequest DecodeRequest(const TExchange& exchange, const TRenderOptions& options) {
    const TExchangeRequest& r = exchange.request;
    TCodeRequest out;
    out.operation = exchange.operation;
    out.method = r.method;
    out.reveal = options.revealSecrets;
    // Looked up by path first and by operation only when the path matches no service; with
    // neither, no pair is raw and no file title is found.
    const TServiceInfo* service = FindServiceByPath(exchange.service);
    if (service == nullptr)
        service = FindServiceByOperation(exchange.operation);

    // No '?' leaves q at npos, so address is the whole URL and the query stays empty.
    const std::size_t q = r.url.text.find('?');
    out.address = r.url.text.substr(0, q);
    // The prefix test is case-sensitive: "HTTPS:" counts as plain HTTP.
    out.https = out.address.starts_with("https:");
    if (q != std::string::npos) {
        const std::size_t hash = r.url.text.find('#', q);
        out.query = Pairs(r.url, q + 1, hash == std::string::npos ? r.url.text.size() : hash,
                          service, out.reveal);
    }
    // A POST with an empty body still sends one, so the program keeps the recorded method's
    // framing.
    out.hasBody = !r.body.text.empty() || r.method == "POST";
    out.body = Pairs(r.body, 0, r.body.text.size(), service, out.reveal);

    for (const TMarkedHeader& h : r.headers) {
        // Every Authorization header leaves the header list; only a Basic one sets basic, with the
        // user taken from the exchange rather than decoded from the header, and its encoded token
        // kept only when revealing.
        if (IsAsciiCaseEqual(h.name, "authorization")) {
            constexpr std::string_view kBasic = "Basic ";
            if (h.value.text.starts_with(kBasic)) {
                out.basic = true;
                out.basicUser = exchange.basicUser;
                if (out.reveal)
                    out.basicToken = h.value.text.substr(kBasic.size());
            }
            continue;
        }
        // These are dropped, compared in any ASCII case; every other header keeps its recorded
        // order and value.
        if (IsAsciiCaseEqual(h.name, "host") || IsAsciiCaseEqual(h.name, "content-length") ||
            IsAsciiCaseEqual(h.name, "connection") || IsAsciiCaseEqual(h.name, "expect") ||
            IsAsciiCaseEqual(h.name, "transfer-encoding"))
            continue;
        out.headers.emplace_back(h.name, h.value.text);
    }

    for (const auto* list : {&out.query, &out.body})
        for (const TPair& p : *list)
            if (p.kind == EPairKind::AccessKey)
                out.usesAccessKey = true;
    // Revealed, the Basic token is written in clear, so the program reads no password variable.
    out.usesPassword = out.basic && !out.reveal;

    // Only body pairs count as file sends; a raw key found in the query gives no file path.
    const bool sendsFile = std::any_of(out.body.begin(), out.body.end(), [](const TPair& p) {
        return p.kind == EPairKind::FileBase64;
    });
    if (sendsFile) {
        out.filePath = options.filePath;
        // No break in the loop, so with several pairs under the title key the last one wins;
        // "file" is the last fallback.
        if (out.filePath.empty() && service != nullptr) {
            const std::string_view titleKey = service->keyOf(TServiceValue::FileTitle);
            for (const TPair& p : out.body)
                if (p.key == titleKey)
                    out.filePath = p.value;
        }
        if (out.filePath.empty())
            out.filePath = "file";
    }
    return out;
}

std::vector<std::string> Preamble(const TCodeRequest& request, std::string_view run) {
    std::vector<std::string> lines;
    // The operation heads the preamble only when it is non-empty and made of '_' and ASCII letters
    // or digits.
    if (!request.operation.empty() && IsValidUtf8(request.operation) &&
        std::all_of(request.operation.begin(), request.operation.end(),
                    [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); }))
        lines.push_back(request.operation);
    const std::size_t scheme = request.address.find("://");
    const std::size_t pathAt =
        request.address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    // Only the path goes in a comment: it is the catalog's, while a host could
    // hold anything.
    const std::string path =
        pathAt == std::string::npos ? std::string("/") : request.address.substr(pathAt);
    // A path holding any other character, '%' included, is left out of the preamble entirely.
    if (std::all_of(path.begin(), path.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' ||
                   c == '-' || c == '.';
        })) {
        if (lines.empty())
            lines.push_back(request.method + " " + path);
        else
            lines.back() += ": " + request.method + " " + path;
    }
    lines.push_back(std::string("Run: ") + std::string(run));
    // Returns bare lines; each renderer adds its own comment marks.
    if (!request.reveal)
        lines.push_back("The access key comes from TORVANE_ACCESS_KEY and the Basic password "
                        "from TORVANE_BASIC_PASSWORD.");
    return lines;
}

std::vector<std::uint32_t> CodePoints(std::string_view text) {
    // The loop reads continuation bytes without bounds checks, so it relies on the lossy decode
    // leaving only well-formed sequences.
    const std::string valid = DecodeUtf8Lossy(std::string(text));
    std::vector<std::uint32_t> out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto c = static_cast<unsigned char>(valid[i]);
        // The lead byte sets the count of continuation bytes. For "é" (C3 A9): C3 gives extra 1
        // and cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t cp = extra == 0   ? c
                           : extra == 1 ? (c & 0x1F)
                           : extra == 2 ? (c & 0x0F)
                                        : (c & 0x07);
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

bool PrintableAsIs(std::uint32_t c) {
    // C0 and C1 control codes and DEL are refused, and so are the listed code points and ranges;
    // any other code point, unassigned ones included, counts as printable.
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return false;
    if (c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
        (c >= 0xFFF0 && c <= 0xFFFF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000)
        return false;
    return true;
}

std::string Hex(std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Fixed width, upper case, zero-padded and filled from the right; bits beyond `digits` are
    // dropped, so Hex(0xE9, 4) is "00E9" and Hex(0x1E9, 2) is "E9".
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[value & 0xF];
    return out;
}

std::string Utf8(std::uint32_t c) {
    std::string out;
    // The reverse of CodePoints: 0xE9 becomes C3 A9. The value is encoded as given, with no range
    // check.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Each call appends the line and a '\n' and returns the same object, so calls chain.
TLines& TLines::operator()(std::string_view line) {
    FText.append(line);
    FText += '\n';
    return *this;
}

} // namespace code_render

std::span<const TCodeLanguageInfo> CodeLanguages() {
    return kLanguages;
}

const TCodeLanguageInfo& CodeLanguageInfo(ECodeLanguage language) {
    // Unchecked index; valid for every enumerator because the table follows the enum.
    return kLanguages[static_cast<std::size_t>(language)];
}

const TCodeLanguageInfo* FindCodeLanguage(std::string_view name) {
    // An exact, case-sensitive match on the `--code` name.
    for (const TCodeLanguageInfo& info : kLanguages)
        if (info.name == name)
            return &info;
    return nullptr;
}

std::string CodeLanguageNames() {
    std::string out;
    for (const TCodeLanguageInfo& info : kLanguages) {
        if (!out.empty())
            out += ", ";
        out += info.name;
    }
    return out;
}

std::string RenderCode(ECodeLanguage language, const TExchange& exchange,
                       const TRenderOptions& options) {
    using namespace code_render;
    // curl works on the exchange directly and never goes through DecodeRequest.
    if (language == ECodeLanguage::Curl)
        return RenderCurl(exchange, options);
    const TCodeRequest request = DecodeRequest(exchange, options);
    const std::string_view run = CodeLanguageInfo(language).run;
    switch (language) {
    case ECodeLanguage::Python:
        return RenderPython(request, run);
    case ECodeLanguage::JavaScript:
        return RenderJavaScript(request, run);
    case ECodeLanguage::Php:
        return RenderPhp(request, run);
    case ECodeLanguage::CSharp:
        return RenderCSharp(request, run);
    case ECodeLanguage::Java:
        return RenderJava(request, run);
    case ECodeLanguage::Go:
        return RenderGo(request, run);
    case ECodeLanguage::Curl:
        break;
    }
    // Reached only for a value outside the enumerators; the Curl case has already returned.
    return {};
}
