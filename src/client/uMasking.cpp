#include "client/uMasking.h"

#include "api/uUrlEncode.h"
#include "tools/uBase64.h"

#include <algorithm>
#include <functional>

std::string TPieces::Joined() const {
    std::string out;
    out.reserve(FSize);
    for (std::string_view part : FParts)
        out.append(part);
    return out;
}

namespace {

// Hands `add` the text with its marked secrets as placeholders, piece by
// piece, and adds the spans of those placeholders to `spans`.
template <class TAdd>
void ForEachMaskedPiece(const TMarkedText& in, std::vector<TSecretSpan>& spans, TAdd&& add) {
    const std::string_view text = in.text;
    std::size_t at = 0;
    std::size_t size = 0;
    for (const TSecretSpan& span : in.secrets) {
        add(text.substr(at, span.offset - at));
        size += span.offset - at;
        const std::string_view placeholder = SecretPlaceholder(span.kind);
        spans.push_back({size, placeholder.size(), span.kind});
        add(placeholder);
        size += placeholder.size();
        at = span.offset + span.length;
    }
    add(text.substr(at));
}

TMarkedText RestoredText(const TMarkedText& in, const TSecretValues& values) {
    TMarkedText out;
    std::size_t at = 0;
    for (const TSecretSpan& span : in.secrets) {
        const std::optional<std::string>& value =
            span.kind == ESecret::AccessKey ? values.accessKey : values.basicToken;
        out.text.append(in.text, at, span.offset - at);
        const std::string_view clear =
            value ? std::string_view(*value)
                  : std::string_view(in.text).substr(span.offset, span.length);
        out.secrets.push_back({out.text.size(), clear.size(), span.kind});
        out.text.append(clear);
        at = span.offset + span.length;
    }
    out.text.append(in.text, at, std::string::npos);
    return out;
}

// ---- the forms a value may take in the other side's words -------------------

// A form value as a form reader decodes it: "+" a space, "%XX" its byte.
std::string UrlDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AppendHex(std::string& out, unsigned value, int digits, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// Every byte but letters, digits and "-._~" as "%XX" (a space too), the way
// most encoders other than the client's write a value.
std::string PercentEncoded(std::string_view clear, bool upper) {
    std::string out;
    for (char ch : clear) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            AppendHex(out, c, 2, upper);
        }
    }
    return out;
}

std::string LowerHex(std::string_view percentEncoded) {
    std::string out(percentEncoded);
    for (std::size_t i = 0; i + 2 < out.size(); ++i) {
        if (out[i] == '%') {
            for (std::size_t j = i + 1; j <= i + 2; ++j)
                if (out[j] >= 'A' && out[j] <= 'F')
                    out[j] = static_cast<char>(out[j] - 'A' + 'a');
            i += 2;
        }
    }
    return out;
}

// The UTF-8 sequence at `at` as a code point, its length in `size`; a byte
// that starts no valid sequence stands for itself.
unsigned CodePointAt(std::string_view text, std::size_t at, std::size_t& size) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (size == 1 || at + size > text.size()) {
        size = 1;
        return lead;
    }
    unsigned code = lead & (0x3F >> (size - 1));
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            size = 1;
            return lead;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return code;
}

enum class EJsonEscape {
    Needed,      // only what JSON requires: '"', '\\' and control characters
    Ascii,       // and every character past ASCII
    AllButAlnum, // every character but letters and digits
};

struct TJsonStyle {
    EJsonEscape escape;
    bool slash; // "/" as "\/"
    bool upper; // hexadecimal digits in upper case
};

void AppendUnicodeEscape(std::string& out, unsigned code, bool upper) {
    if (code >= 0x10000) {
        code -= 0x10000;
        AppendUnicodeEscape(out, 0xD800 + (code >> 10), upper);
        AppendUnicodeEscape(out, 0xDC00 + (code & 0x3FF), upper);
        return;
    }
    out += "\\u";
    AppendHex(out, code, 4, upper);
}

std::string JsonEscaped(std::string_view clear, TJsonStyle style) {
    std::string out;
    for (std::size_t at = 0; at < clear.size();) {
        std::size_t size = 1;
        const auto c = static_cast<unsigned char>(clear[at]);
        if (c >= 0x80 && style.escape != EJsonEscape::Needed) {
            AppendUnicodeEscape(out, CodePointAt(clear, at, size), style.upper);
        } else if (c < 0x20 ||
                   (c < 0x80 && !IsAlnum(c) && style.escape == EJsonEscape::AllButAlnum)) {
            AppendUnicodeEscape(out, c, style.upper);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '/' && style.slash) {
            out += "\\/";
        } else {
            out += static_cast<char>(c);
        }
        at += size;
    }
    return out;
}

// Where each needle occurs in one text. A file's Base64 is megabytes of the
// letters a key is made of: a plain search would stop at nearly every byte, so
// a long text gets skip tables; for a short one (a header, a status line)
// setting them up would cost more than searching.
class TNeedleSearch {
public:
    template <class TNeedles>
    TNeedleSearch(std::string_view text, const TNeedles& needles) : FText(text) {
        constexpr std::size_t kPlainSearchBelow = 4096;
        FValues.reserve(needles.size());
        for (const auto& needle : needles)
            FValues.push_back(needle.value);
        if (text.size() >= kPlainSearchBelow) {
            FSearchers.reserve(needles.size());
            for (std::string_view value : FValues)
                FSearchers.emplace_back(value.begin(), value.end());
        }
    }

    // Where needle `n` next occurs from `at`, or npos.
    std::size_t Find(std::size_t n, std::size_t at) const {
        if (FSearchers.empty())
            return FText.find(FValues[n], at);
        const auto hit = std::search(FText.begin() + at, FText.end(), FSearchers[n]);
        return hit == FText.end() ? std::string_view::npos
                                  : static_cast<std::size_t>(hit - FText.begin());
    }

private:
    using TSearcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;
    std::string_view FText;
    std::vector<std::string_view> FValues;
    std::vector<TSearcher> FSearchers;
};

} // namespace

void AddMasked(TPieces& out, std::vector<TSecretSpan>& spans, const TMarkedText& in) {
    ForEachMaskedPiece(in, spans, [&out](std::string_view piece) { out.Add(piece); });
}

void AppendMasked(std::string& out, std::vector<TSecretSpan>& spans, const TMarkedText& in) {
    ForEachMaskedPiece(in, spans, [&out](std::string_view piece) { out.append(piece); });
}

TSecretValues SecretValuesOf(const TExchange& exchange) {
    TSecretValues values;
    const auto take = [&values](const TMarkedText& marked) {
        for (const TSecretSpan& span : marked.secrets) {
            std::optional<std::string>& slot =
                span.kind == ESecret::AccessKey ? values.accessKey : values.basicToken;
            if (!slot)
                slot = marked.text.substr(span.offset, span.length);
        }
    };
    take(exchange.request.url);
    take(exchange.request.body);
    for (const TMarkedHeader& header : exchange.request.headers)
        take(header.value);
    return values;
}

std::string_view TargetView(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

TExchange RestoredExchange(const TExchange& masked, const TSecretValues& values) {
    TExchange out = masked;
    out.request.url = RestoredText(masked.request.url, values);
    const std::string_view target = TargetView(out.request.url.text);
    if (!target.empty())
        out.request.target = std::string(target);
    for (TMarkedHeader& header : out.request.headers)
        header.value = RestoredText(header.value, values);
    out.request.body = RestoredText(masked.request.body, values);
    return out;
}

TEchoMask::TEchoMask(const TSecretValues& values) {
    if (values.accessKey) {
        AddForm(*values.accessKey, ESecret::AccessKey); // as sent, whatever the encoder
        Add(UrlDecoded(*values.accessKey), ESecret::AccessKey);
    }
    if (values.basicToken) {
        Add(*values.basicToken, ESecret::BasicAuthorization);
        // Canonical Base64, as the client and libcurl write it; any other token adds nothing.
        const std::string credentials = DecodeBase64(*values.basicToken).value_or(std::string());
        Add(credentials, ESecret::BasicAuthorization);
        const std::size_t colon = credentials.find(':');
        if (colon != std::string::npos)
            Add(std::string_view(credentials).substr(colon + 1), ESecret::BasicAuthorization);
    }
    // At one place the longest form wins; sorted so, the first found is it.
    std::stable_sort(FNeedles.begin(), FNeedles.end(), [](const TNeedle& a, const TNeedle& b) {
        return a.value.size() > b.value.size();
    });
}

void TEchoMask::AddForm(std::string form, ESecret kind) {
    if (form.empty())
        return;
    for (const TNeedle& needle : FNeedles) {
        if (needle.value == form)
            return;
    }
    FNeedles.push_back({std::move(form), kind});
}

void TEchoMask::Add(std::string_view clear, ESecret kind) {
    if (clear.empty())
        return;
    AddForm(std::string(clear), kind);
    const std::string client = UrlEncodeValue(clear);
    AddForm(LowerHex(client), kind);
    AddForm(client, kind);
    AddForm(PercentEncoded(clear, true), kind);
    AddForm(PercentEncoded(clear, false), kind);
    for (const EJsonEscape escape :
         {EJsonEscape::Needed, EJsonEscape::Ascii, EJsonEscape::AllButAlnum}) {
        for (const bool slash : {false, true}) {
            for (const bool upper : {false, true})
                AddForm(JsonEscaped(clear, {escape, slash, upper}), kind);
        }
    }
}

bool TEchoMask::AddScrubbed(TPieces& out, std::string_view text) const {
    const TNeedleSearch search(text, FNeedles);
    // Where each needle occurs next; searched again only once a hit has
    // passed it, so a text is read once per needle however many hits it has.
    std::vector<std::size_t> next(FNeedles.size());
    for (std::size_t n = 0; n < FNeedles.size(); ++n)
        next[n] = search.Find(n, 0);
    std::size_t at = 0;
    bool replaced = false;
    for (;;) {
        // The needles are longest first: at one place, the first found is the longest.
        std::size_t best = std::string_view::npos;
        const TNeedle* found = nullptr;
        for (std::size_t n = 0; n < FNeedles.size(); ++n) {
            if (next[n] < best) {
                best = next[n];
                found = &FNeedles[n];
            }
        }
        if (found == nullptr)
            break;
        out.Add(text.substr(at, best - at));
        out.Add(SecretPlaceholder(found->kind));
        replaced = true;
        at = best + found->value.size();
        for (std::size_t n = 0; n < FNeedles.size(); ++n) {
            if (next[n] != std::string_view::npos && next[n] < at)
                next[n] = at < text.size() ? search.Find(n, at) : std::string_view::npos;
        }
    }
    out.Add(text.substr(at));
    return replaced;
}

std::string TEchoMask::Scrubbed(std::string_view text) const {
    TPieces pieces;
    AddScrubbed(pieces, text);
    return pieces.Joined();
}

std::string_view TEchoMask::ScrubbedView(std::string_view text, std::string& scratch) const {
    TPieces pieces;
    if (!AddScrubbed(pieces, text))
        return text;
    scratch = pieces.Joined();
    return scratch;
}
