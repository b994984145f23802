// The records' reader as it was before it had a parser of its own: RapidJSON's
// SAX reader driving the same mapping. Kept only so that the differential test
// can hold the current reader to the same outcomes and messages.
#include "uReaderBefore.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

// This unit's copy of RapidJSON lives in a namespace of its own, so that the
// SSE2 string and white-space scanning enabled here never mixes with the scalar
// copies other units instantiate. Those scans load whole aligned 16-byte blocks,
// which may reach past the text's terminating NUL within its block: harmless
// (an aligned block never crosses a page), but reported by the address, thread
// and memory sanitizers, so their builds keep the scalar scan.
#define RAPIDJSON_NAMESPACE before_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace before_rapidjson {
#define RAPIDJSON_NAMESPACE_END }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVANE_JSON_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define TORVANE_JSON_SANITIZED 1
#endif
#endif
#if defined(__SSE2__) && !defined(TORVANE_JSON_SANITIZED)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "records/uDateTime.h"
#include "records/uRecordError.h"
#include "tools/uAsciiCase.h"
#include "api/uUtf8.h"

namespace records_before {
using namespace records_detail;
namespace {

namespace rapidjson = ::before_rapidjson;

const char* const kNotAnObject = "The input value is not a valid Object";
const char* const kInvalidTypecast = "Invalid class typecast";

bool KeyMatches(std::string_view key, std::string_view fieldKey) {
    return IsAsciiCaseEqual(key, fieldKey);
}

// The name of a field's type in "Cannot set value for field %s as it is
// expected to be an array instead of %s": string for text fields, Double for
// number fields and TDate for date fields.
const char* TypeName(FieldKind kind) {
    switch (kind) {
    case FieldKind::Number:
        return "Double";
    case FieldKind::Date:
        return "TDate";
    default:
        return "string";
    }
}

// Decimal number with "." as separator: optional "-", digits, optional fraction,
// optional exponent. Anything else (blanks, "+", "inf", hexadecimal) is not one.
// A value beyond the range of a double reads as infinity of its sign, one too
// small to represent as zero of its sign.
std::optional<double> ReadDecimal(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-')
        ++pos;
    std::size_t mantissaDigits = 0;
    std::int64_t firstNonZero = 0; // position of the leading significant digit
    bool seenNonZero = false, inFraction = false;
    std::int64_t integerDigits = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '.' && !inFraction) {
            inFraction = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        ++mantissaDigits;
        if (!inFraction)
            ++integerDigits;
        if (c != '0' && !seenNonZero) {
            seenNonZero = true;
            firstNonZero = inFraction ? -static_cast<std::int64_t>(mantissaDigits - integerDigits)
                                      : integerDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    std::int64_t exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            negative = text[pos++] == '-';
        std::size_t exponentDigits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++exponentDigits)
            if (exponent < 1000000000)
                exponent = exponent * 10 + (text[pos] - '0');
        if (exponentDigits == 0)
            return std::nullopt;
        if (negative)
            exponent = -exponent;
    }
    if (pos != text.size())
        return std::nullopt;
    double value = 0;
    const char* first = text.data();
    const bool minus = *first == '-';
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        const bool overflow = seenNonZero && firstNonZero + exponent > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        return minus ? -value : value;
    }
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What a reading keeps per open JSON container.
struct Context {
    enum Kind { Record, List } kind;
    const RecordInfo* info = nullptr; // Record: the record's class; List: the owner's class
    void* record = nullptr;           // Record: the record; List: the list's owner
    const FieldInfo* field = nullptr; // Record: the member being read; List: the list field
};

// SAX handler that maps the parsed events straight into the record tree. After
// the first member failure it only lets the parser validate the rest of the
// text, since a syntax error anywhere must win over that failure.
class Mapper {
public:
    // `deepest`: the nesting at which the reading stops and tooDeep() is set.
    Mapper(const RecordInfo& info, void* record, std::size_t deepest)
        : rootInfo_(&info), root_(record), deepest_(deepest) {}

    enum class Top { Nothing, Object, Null, Other };
    Top top() const { return top_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool tooDeep() const { return tooDeep_; }

    bool Null() {
        if (Inactive())
            return Scalar("null", 4);
        if (stack_.empty()) {
            top_ = Top::Null;
            return true;
        }
        Context& c = stack_.back();
        if (c.kind == Context::List) {
            c.field->listAppendEmpty(c.record);
            return true;
        }
        const FieldInfo* f = TakeField();
        if (f == nullptr)
            return true;
        switch (f->kind) {
        case FieldKind::Text:
            f->text(c.record)->clear();
            break;
        case FieldKind::Number:
        case FieldKind::Date:
            *f->number(c.record) = 0;
            break;
        case FieldKind::DateTime:
            break;
        case FieldKind::List:
            f->listClear(c.record);
            break;
        }
        return true;
    }
    bool Bool(bool b) {
        const char* text = b ? "true" : "false";
        const rapidjson::SizeType length = b ? 4 : 5;
        if (Inactive())
            return Scalar(text, length);
        if (stack_.empty()) {
            top_ = Top::Other;
            return true;
        }
        Context& c = stack_.back();
        if (c.kind == Context::List)
            return Fail(ElementMessage(std::string_view(text, length), *c.field));
        const FieldInfo* f = TakeField();
        if (f == nullptr)
            return true;
        if (f->kind == FieldKind::DateTime)
            return Fail(ObjectExpected(*f, text));
        return Fail(kInvalidTypecast);
    }
    bool Int(int) { return true; }
    bool Uint(unsigned) { return true; }
    bool Int64(std::int64_t) { return true; }
    bool Uint64(std::uint64_t) { return true; }
    bool Double(double) { return true; }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return Value(std::string_view(str, length), true);
    }
    // Returning false stops the parser: invalid UTF-8 is a syntax error.
    bool String(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        return IsValidUtf8(text) && Value(text, false);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (!IsValidUtf8(std::string_view(str, length)))
            return false;
        if (Inactive())
            return capture_ ? capture_->Key(str, length) : true;
        Context& c = stack_.back();
        const std::string_view key(str, length);
        c.field = nullptr;
        for (const FieldInfo& f : c.info->fields)
            if (KeyMatches(key, f.key)) {
                c.field = &f;
                break;
            }
        return true;
    }
    bool StartObject() {
        if (!Deeper())
            return false;
        if (Inactive())
            return Open(true);
        if (stack_.empty()) {
            top_ = Top::Object;
            stack_.push_back({Context::Record, rootInfo_, root_});
            return true;
        }
        Context& c = stack_.back();
        if (c.kind == Context::List) {
            const RecordInfo* entry = c.field->entry();
            void* record = c.field->listAppend(c.record);
            stack_.push_back({Context::Record, entry, record});
            return true;
        }
        const FieldInfo* f = TakeField();
        if (f != nullptr && f->kind == FieldKind::DateTime)
            return StartCapture(true,
                                [f](const std::string& json) { return ObjectExpected(*f, json); });
        return Open(true);
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        return Close(true);
    }
    bool StartArray() {
        if (!Deeper())
            return false;
        if (Inactive())
            return Open(false);
        if (stack_.empty()) {
            top_ = Top::Other;
            return Open(false);
        }
        Context& c = stack_.back();
        if (c.kind == Context::List) {
            const FieldInfo* f = c.field;
            return StartCapture(false,
                                [f](const std::string& json) { return ElementMessage(json, *f); });
        }
        const FieldInfo* f = TakeField();
        if (f == nullptr)
            return Open(false);
        switch (f->kind) {
        case FieldKind::List:
            f->listClear(c.record);
            stack_.push_back({Context::List, c.info, c.record, f});
            return true;
        case FieldKind::DateTime:
            return StartCapture(false,
                                [f](const std::string& json) { return ObjectExpected(*f, json); });
        default:
            Fail("Cannot set value for field " + std::string(f->key) +
                 " as it is expected to be an array instead of " + TypeName(f->kind));
            return Open(false);
        }
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return Close(false);
    }

private:
    bool Deeper() {
        if (++depth_ <= deepest_)
            return true;
        tooDeep_ = true;
        return false;
    }

    // True while events only need counting: inside a skipped or captured value,
    // or after a failure.
    bool Inactive() const { return skipDepth_ > 0 || failure_.has_value(); }

    const FieldInfo* TakeField() {
        Context& c = stack_.back();
        const FieldInfo* f = c.field;
        c.field = nullptr;
        return f;
    }

    bool Fail(std::string message) {
        if (!failure_)
            failure_ = std::move(message);
        return true;
    }

    bool Scalar(const char* text, rapidjson::SizeType length) {
        if (capture_) {
            if (length == 4 && text[0] == 'n')
                return capture_->Null();
            return capture_->Bool(text[0] == 't');
        }
        return true;
    }

    bool Open(bool object) {
        ++skipDepth_;
        if (capture_)
            return object ? capture_->StartObject() : capture_->StartArray();
        return true;
    }

    bool Close(bool object) {
        if (skipDepth_ > 0) {
            --skipDepth_;
            if (capture_) {
                object ? capture_->EndObject() : capture_->EndArray();
                if (skipDepth_ == 0) {
                    Fail(captureMessage_(
                        std::string(captureBuffer_.GetString(), captureBuffer_.GetSize())));
                    capture_.reset();
                }
            }
            return true;
        }
        if (!stack_.empty())
            stack_.pop_back();
        return true;
    }

    // A value whose JSON text goes into the failure message: the text is written
    // out again as it is parsed, and the failure is set when the value closes.
    template <class MakeMessage> bool StartCapture(bool object, MakeMessage make) {
        if (failure_)
            return Open(object);
        captureBuffer_.Clear();
        capture_.emplace(captureBuffer_);
        captureMessage_ = make;
        return Open(object);
    }

    bool Value(std::string_view text, bool number) {
        if (Inactive()) {
            if (!capture_)
                return true;
            const auto length = static_cast<rapidjson::SizeType>(text.size());
            return number ? capture_->RawValue(text.data(), length, rapidjson::kNumberType)
                          : capture_->String(text.data(), length);
        }
        if (stack_.empty()) {
            top_ = Top::Other;
            return true;
        }
        Context& c = stack_.back();
        if (c.kind == Context::List)
            return Fail(ElementMessage(text, *c.field));
        const FieldInfo* f = TakeField();
        if (f == nullptr)
            return true;
        switch (f->kind) {
        case FieldKind::Text:
            f->text(c.record)->assign(text);
            return true;
        case FieldKind::Number:
        case FieldKind::Date:
            *f->number(c.record) = ReadDecimal(text).value_or(0.0);
            return true;
        case FieldKind::DateTime:
            try {
                *f->number(c.record) = ISO8601ToDateTime(text);
            } catch (const ERecordError& e) {
                return Fail(e.what());
            }
            return true;
        case FieldKind::List:
            return Fail("Internal: Value " + std::string(text) +
                        " cannot be converted to be assigned to field " + std::string(f->key) +
                        " in type " + std::string(c.info->className));
        }
        return true;
    }

    static std::string ObjectExpected(const FieldInfo& f, std::string_view json) {
        return "JSON object expected for field " + std::string(f.key) + " in JSON " +
               std::string(json);
    }
    static std::string ElementMessage(std::string_view text, const FieldInfo& list) {
        return "Value " + std::string(text) + " cannot be converted into " +
               std::string(list.entry()->className) + ". You may use a user-defined reverter";
    }

    const RecordInfo* rootInfo_;
    void* root_;
    std::size_t deepest_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    Top top_ = Top::Nothing;
    std::vector<Context> stack_;
    std::size_t skipDepth_ = 0;
    std::optional<std::string> failure_;
    rapidjson::StringBuffer captureBuffer_;
    std::optional<rapidjson::Writer<rapidjson::StringBuffer>> capture_;
    std::function<std::string(const std::string&)> captureMessage_;
};

// RapidJSON 1.1's block scan of strings lets the control characters 0x1A-0x1F
// through (it tests for bytes below 0x1A). No JSON text may hold them anywhere,
// so a text with any of them is read with the byte-by-byte scan, which rejects
// them as it always has.
bool HasHighControl(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
#ifdef RAPIDJSON_SSE2
    const __m128i first = _mm_set1_epi8(0x1A);
    const __m128i span = _mm_set1_epi8(0x1F - 0x1A);
    for (; end - p >= 16; p += 16) {
        const __m128i offset =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
        // offset <= span (unsigned) <=> 0x1A <= byte <= 0x1F
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset)) != 0)
            return true;
    }
#endif
    for (; p < end; ++p)
        if (*p >= 0x1A && *p <= 0x1F)
            return true;
    return false;
}

// Parses the whole of `stream` into `mapper`; true when the text is well formed.
template <class Stream> bool Parse(Stream& stream, Mapper& mapper, bool deep) {
    rapidjson::Reader reader;
    return !(
        deep ? reader
                   .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(
                       stream, mapper)
                   .IsError()
             : reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, mapper).IsError());
}

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

} // namespace

Reading ReadInto(const std::string& text, const RecordInfo& info, void* record, bool deep) {
    // A leading byte order mark is not white space: such a text is not an object.
    // Numbers stay as the text written. The recursive parser is the quicker one;
    // a text nested deeper than it may safely go on the call stack is read again
    // by the iterative parser, whose nesting has no limit. Invalid UTF-8 in a
    // string or key is a syntax error (the handler checks it).
    constexpr std::size_t kDeepestRecursion = 512;
    Mapper mapper(info, record, deep ? std::numeric_limits<std::size_t>::max() : kDeepestRecursion);
    // The block scans of strings and white space need the text's terminating
    // NUL as the stream's end (the parser's end of text, as for any NUL byte).
    bool failed;
    std::size_t consumed;
    if (HasHighControl(text)) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        failed = !Parse(stream, mapper, deep);
        consumed = stream.Tell();
    } else {
        rapidjson::StringStream stream(text.c_str());
        failed = !Parse(stream, mapper, deep);
        consumed = stream.Tell();
    }
    if (failed && mapper.tooDeep())
        return Reading::TooDeep;
    // The parser takes a NUL byte for the end of the text, so a value followed by
    // NUL and more text would pass; the whole text must have been consumed.
    if (!failed && consumed == text.size()) {
        switch (mapper.top()) {
        case Mapper::Top::Object:
            if (mapper.failure())
                throw ERecordError(*mapper.failure());
            return Reading::Record;
        case Mapper::Top::Null:
            return Reading::NoRecord;
        default:
            throw ERecordError(kNotAnObject);
        }
    }
    if (IsBlank(text))
        return Reading::NoRecord;
    throw ERecordError(kNotAnObject);
}

} // namespace records_before
