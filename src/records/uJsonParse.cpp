#include "records/uJsonParse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "api/uUrlEncode.h"
#include "api/uUtf8.h"

namespace records_detail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool IsNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The first byte at or after `p` that ends a plain run of string text: a quote,
// a backslash or a control character; `end` when there is none.
const char* PlainRunEnd(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // min(byte, 0x1F) == byte <=> byte <= 0x1F (unsigned)
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                         _mm_cmpeq_epi8(_mm_min_epu8(block, lastControl), block));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
    }
    return p;
}

// Writes the code point as UTF-8 and returns its length. A lone low surrogate
// is written as its three bytes too: the check of the whole string refuses it.
std::size_t EncodeUtf8(std::uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Accepts every number and nothing else; the parse only needs the verdict.
struct TNumberCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TNumberCheck> {
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool Default() { return false; }
};

class TParser {
public:
    TParser(std::string_view text, TJsonEvents& events)
        : FPos(text.data()), FEnd(text.data() + text.size()), FEvents(events) {}

    bool Document();

private:
    void SkipSpace() {
        while (FPos != FEnd && IsSpace(*FPos))
            ++FPos;
    }
    bool Take(char c) {
        if (FPos == FEnd || *FPos != c)
            return false;
        ++FPos;
        return true;
    }
    bool OpenValue();
    bool Scalar();
    bool Literal(std::string_view word);
    bool NumberValue();
    bool KeyAndColon();
    bool StringText(std::string_view& text);
    std::size_t Escape(const char*& p, char* out) const;
    bool Hex4(const char*& p, std::uint32_t& cp) const;

    const char* FPos;
    const char* FEnd;
    TJsonEvents& FEvents;
    std::string FOpen;    // '{' or '[' per open container, innermost last
    std::string FScratch; // a string with escapes, unescaped (its size is its capacity)
    rapidjson::Reader FNumberReader;
    bool FFirstDue = false; // OpenValue opened a container that wants its first value
};

// The document as a loop over an explicit stack of open containers, so that the
// depth of nesting costs memory on the heap rather than on the call stack.
bool TParser::Document() {
    bool wantValue = true;
    for (;;) {
        if (wantValue) {
            if (!OpenValue())
                return false;
            // A container just opened, not empty, still wants its first value.
            wantValue = FFirstDue;
            continue;
        }
        if (FOpen.empty())
            break;
        SkipSpace();
        if (FPos == FEnd)
            return false;
        const char open = FOpen.back();
        const char c = *FPos++;
        if (c == ',') {
            if (open == '{' && !KeyAndColon())
                return false;
            wantValue = true;
        } else if (c == (open == '{' ? '}' : ']')) {
            FOpen.pop_back();
            if (!(open == '{' ? FEvents.EndObject() : FEvents.EndArray()))
                return false;
        } else {
            return false;
        }
    }
    SkipSpace();
    return FPos == FEnd;
}

// One value, or the opening of a container (and the first key of an object).
bool TParser::OpenValue() {
    FFirstDue = false;
    SkipSpace();
    if (FPos == FEnd)
        return false;
    const char c = *FPos;
    if (c != '{' && c != '[')
        return Scalar();
    ++FPos;
    const bool object = c == '{';
    if (!(object ? FEvents.StartObject() : FEvents.StartArray()))
        return false;
    SkipSpace();
    if (Take(object ? '}' : ']'))
        return object ? FEvents.EndObject() : FEvents.EndArray();
    FOpen.push_back(c);
    FFirstDue = true;
    return !object || KeyAndColon();
}

bool TParser::Scalar() {
    std::string_view text;
    switch (*FPos) {
    case 'n':
        return Literal("null") && FEvents.Null();
    case 't':
        return Literal("true") && FEvents.Bool(true);
    case 'f':
        return Literal("false") && FEvents.Bool(false);
    case '"':
        ++FPos;
        return StringText(text) && FEvents.String(text);
    default:
        return NumberValue();
    }
}

bool TParser::Literal(std::string_view word) {
    if (static_cast<std::size_t>(FEnd - FPos) < word.size() ||
        std::string_view(FPos, word.size()) != word)
        return false;
    FPos += word.size();
    return true;
}

// A number is the run of bytes that may belong to one; RapidJSON's own number
// grammar judges it, range included (a value beyond a double's is refused).
bool TParser::NumberValue() {
    const char* end = FPos;
    while (end != FEnd && IsNumberByte(*end))
        ++end;
    const std::string_view text(FPos, static_cast<std::size_t>(end - FPos));
    if (text.empty())
        return false;
    rapidjson::MemoryStream stream(text.data(), text.size());
    TNumberCheck check;
    if (FNumberReader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, check).IsError())
        return false;
    FPos = end;
    return FEvents.Number(text);
}

bool TParser::KeyAndColon() {
    SkipSpace();
    std::string_view key;
    if (!Take('"') || !StringText(key) || !FEvents.Key(key))
        return false;
    SkipSpace();
    return Take(':');
}

// The text of a string whose opening quote is behind FPos. A string without
// escapes is a view of the input; one with escapes is unescaped into FScratch,
// whose size serves as its capacity. Either way the result must be valid UTF-8.
bool TParser::StringText(std::string_view& text) {
    const char* start = FPos;
    const char* p = PlainRunEnd(start, FEnd);
    if (p != FEnd && *p == '"') {
        text = std::string_view(start, static_cast<std::size_t>(p - start));
        FPos = p + 1;
        return IsValidUtf8(text);
    }
    std::size_t used = 0;
    for (const char* run = start;;) {
        const auto length = static_cast<std::size_t>(p - run);
        // Room for the run and for the escape that may follow it.
        if (FScratch.size() < used + length + 4)
            FScratch.resize(std::max(used + length + 4, 2 * FScratch.size()));
        std::memcpy(FScratch.data() + used, run, length);
        used += length;
        if (p == FEnd)
            return false;
        if (*p == '"') {
            text = std::string_view(FScratch.data(), used);
            FPos = p + 1;
            return IsValidUtf8(text);
        }
        const std::size_t written = *p == '\\' ? Escape(p, FScratch.data() + used) : 0;
        if (written == 0)
            return false;
        used += written;
        run = p;
        p = PlainRunEnd(run, FEnd);
    }
}

// Unescapes the escape at `p` (a backslash) into `out`, moves past it and
// returns the bytes written (1 to 4), or 0 when the escape is malformed.
std::size_t TParser::Escape(const char*& p, char* out) const {
    if (FEnd - p < 2)
        return 0;
    const char e = p[1];
    p += 2;
    switch (e) {
    case '"':
    case '\\':
    case '/':
        *out = e;
        return 1;
    case 'b':
        *out = '\b';
        return 1;
    case 'f':
        *out = '\f';
        return 1;
    case 'n':
        *out = '\n';
        return 1;
    case 'r':
        *out = '\r';
        return 1;
    case 't':
        *out = '\t';
        return 1;
    case 'u':
        break;
    default:
        return 0;
    }
    std::uint32_t cp = 0;
    if (!Hex4(p, cp))
        return 0;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A high surrogate must be followed by an escaped low one.
        std::uint32_t low = 0;
        if (FEnd - p < 2 || p[0] != '\\' || p[1] != 'u')
            return 0;
        p += 2;
        if (!Hex4(p, low) || low < 0xDC00 || low > 0xDFFF)
            return 0;
        cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    return EncodeUtf8(cp, out);
}

bool TParser::Hex4(const char*& p, std::uint32_t& cp) const {
    if (FEnd - p < 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const int digit = HexDigit(p[i]);
        if (digit < 0)
            return false;
        cp = cp << 4 | static_cast<std::uint32_t>(digit);
    }
    p += 4;
    return true;
}

} // namespace

bool ParseJson(std::string_view text, TJsonEvents& events) {
    TParser parser(text, events);
    return parser.Document();
}

} // namespace records_detail
