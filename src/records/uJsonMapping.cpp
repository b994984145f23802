#include "records/uJsonMapping.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

// This unit's copy of RapidJSON lives in a namespace of its own, so that the
// SSE2 string scanning of its writer enabled here never mixes with the scalar
// copies other units instantiate. Those scans load whole aligned 16-byte blocks,
// which may reach past a string's end within its block: harmless (an aligned
// block never crosses a page), but reported by the address, thread and memory
// sanitizers, so their builds keep the scalar scan.
#define RAPIDJSON_NAMESPACE torvane_rapidjson
#define RAPIDJSON_NAMESPACE_BEGIN namespace torvane_rapidjson {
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
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "api/uUtf8.h"
#include "records/uDateTime.h"
#include "records/uJsonParse.h"
#include "records/uRecordError.h"
#include "tools/uAsciiCase.h"

namespace records_detail {
namespace {

namespace rapidjson = ::torvane_rapidjson;

const char* const kNotAnObject = "The input value is not a valid Object";
const char* const kInvalidTypecast = "Invalid class typecast";

bool KeyMatches(std::string_view key, std::string_view fieldKey) {
    return IsAsciiCaseEqual(key, fieldKey);
}

// RapidJSON's SSE2 scan of the text to write stops only at bytes up to 0x19,
// so 0x1A-0x1F would go out unescaped and the JSON would be invalid. A text
// holding one is written escaped here, exactly as the scalar writer escapes:
// \b \t \n \f \r, \uXXXX (upper-case hex) for the other controls, \" and \\.
bool HasHighControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x1A && static_cast<unsigned char>(c) <= 0x1F)
            return true;
    return false;
}

std::string EscapedJsonString(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

template <class TWriter> bool WriteKey(TWriter& w, std::string_view key) {
    if (!HasHighControl(key))
        return w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    // A key is a string in the writer's eyes; RawValue keeps its comma and colon.
    const std::string escaped = EscapedJsonString(key);
    return w.RawValue(escaped.data(), escaped.size(), rapidjson::kStringType);
}

template <class TWriter> bool WriteString(TWriter& w, std::string_view text) {
    if (!HasHighControl(text))
        return w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    const std::string escaped = EscapedJsonString(text);
    return w.RawValue(escaped.data(), escaped.size(), rapidjson::kStringType);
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

// Handler that maps the parsed events straight into the record tree. After the
// first member failure it only lets the parser validate the rest of the text,
// since a syntax error anywhere must win over that failure.
class Mapper final : public TJsonEvents {
public:
    Mapper(const RecordInfo& info, void* record) : rootInfo_(&info), root_(record) {}

    enum class Top { Nothing, Object, Null, Other };
    Top top() const { return top_; }
    const std::optional<std::string>& failure() const { return failure_; }

    bool Null() override {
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
    bool Bool(bool b) override {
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
    bool Number(std::string_view text) override { return Value(text, true); }
    bool String(std::string_view text) override { return Value(text, false); }
    bool Key(std::string_view key) override {
        if (Inactive())
            return capture_ ? WriteKey(*capture_, key)
                            : true;
        Context& c = stack_.back();
        c.field = nullptr;
        for (const FieldInfo& f : c.info->fields)
            if (KeyMatches(key, f.key)) {
                c.field = &f;
                break;
            }
        return true;
    }
    bool StartObject() override {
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
    bool EndObject() override { return Close(true); }
    bool StartArray() override {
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
    bool EndArray() override { return Close(false); }

private:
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
                          : WriteString(*capture_, text);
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
    Top top_ = Top::Nothing;
    std::vector<Context> stack_;
    std::size_t skipDepth_ = 0;
    std::optional<std::string> failure_;
    rapidjson::StringBuffer captureBuffer_;
    std::optional<rapidjson::Writer<rapidjson::StringBuffer>> capture_;
    std::function<std::string(const std::string&)> captureMessage_;
};

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32)
            return false;
    return true;
}

void WriteRecord(rapidjson::Writer<rapidjson::StringBuffer>& w, const RecordInfo& info,
                 const void* record, TDateTimeForm form) {
    // The accessors serve reading as well; writing only looks through them.
    void* r = const_cast<void*>(record);
    w.StartObject();
    for (const FieldInfo& f : info.fields) {
        w.Key(f.key.data(), static_cast<rapidjson::SizeType>(f.key.size()));
        switch (f.kind) {
        case FieldKind::Text: {
            WriteString(w, *f.text(r));
            break;
        }
        case FieldKind::Number:
        case FieldKind::Date: {
            const double value = *f.number(r);
            // Whole numbers as integers (43778, not 43778.0); JSON has no
            // infinity or NaN, so those become null.
            if (!std::isfinite(value))
                w.Null();
            else if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
                w.Int64(static_cast<std::int64_t>(value));
            else
                w.Double(value);
            break;
        }
        case FieldKind::DateTime: {
            std::string text = DateTimeToISO8601(*f.number(r));
            if (form == TDateTimeForm::Unzoned)
                text.pop_back(); // the closing "Z"
            w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
        case FieldKind::List: {
            w.StartArray();
            const RecordInfo& entry = *f.entry();
            const std::size_t size = f.listSize(record);
            for (std::size_t i = 0; i < size; ++i) {
                const void* item = f.listAt(record, i);
                if (item == nullptr)
                    w.Null();
                else
                    WriteRecord(w, entry, item, form);
            }
            w.EndArray();
            break;
        }
        }
    }
    w.EndObject();
}

} // namespace

Reading ReadInto(const std::string& text, const RecordInfo& info, void* record) {
    // A leading byte order mark is not white space: such a text is not an object.
    // Numbers stay as the text written; invalid UTF-8 in a string or key, or a
    // NUL byte anywhere, makes the text malformed.
    Mapper mapper(info, record);
    if (ParseJson(text, mapper)) {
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

std::string Write(const RecordInfo& info, const void* record, TDateTimeForm form) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    WriteRecord(writer, info, record, form);
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace records_detail
