#pragma once
// The records' JSON parser: one pass over the text that reports each value, in
// text order, to a handler. It accepts RFC 8259 JSON (no comments, no trailing
// commas, no NaN) with strings of strict UTF-8, refuses numbers beyond the range
// of a double, nests without limit (the depth costs heap, not call stack), and
// keeps numbers as the text written.
#include <string_view>

namespace records_detail {

// What the parser reports. Strings and keys arrive unescaped and valid UTF-8;
// their views hold only until the handler returns. A handler returning false
// stops the parse, which then counts as malformed.
class TJsonEvents {
public:
    virtual bool Null() = 0;
    virtual bool Bool(bool value) = 0;
    virtual bool Number(std::string_view text) = 0;
    virtual bool String(std::string_view text) = 0;
    virtual bool Key(std::string_view text) = 0;
    virtual bool StartObject() = 0;
    virtual bool EndObject() = 0;
    virtual bool StartArray() = 0;
    virtual bool EndArray() = 0;

protected:
    ~TJsonEvents() = default;
};

// True when the whole of `text` is one well-formed JSON value, white space
// around it aside, and the handler accepted every event. A NUL byte anywhere
// makes the text malformed.
bool ParseJson(std::string_view text, TJsonEvents& events);

} // namespace records_detail
