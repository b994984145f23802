// The mapping rules that every record shares, exercised through the records that
// have each kind of field: text (TErrorsClass), number and date
// (TRootCheckCredits), date-time (TRootMessage) and list (TRootGroupSearch,
// TRootSearchRequests).
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/uDateTime.h"
#include "records/uRecordError.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

namespace {

// The message that every syntax failure gives, whatever the record class; the cases expect it
// wherever a text is not a single well-formed JSON object or null.
const char* const kNotAnObject = "The input value is not a valid Object";

// "record", "no record", or the failure's message.
template <class T> std::string Outcome(const std::string& text) {
    // FromJsonString gives a null pointer for a text that holds no record, so its result is tested
    // as a pointer. Only ERecordError is turned into its message; any other exception ends the
    // test.
    try {
        return T::FromJsonString(text) ? "record" : "no record";
    } catch (const ERecordError& e) {
        return e.what();
    }
}

using Reader = std::function<std::string(const std::string&)>;

// Built on the first call as a function-local static and returned by reference, so every test
// walks the same thirteen entries, one reader per record class, each labelled with its class name
// for failure output.
const std::vector<std::pair<const char*, Reader>>& AllRecords() {
    static const std::vector<std::pair<const char*, Reader>> readers = {
        {"TRootDefault", Outcome<TRootDefault>},
        {"TErrorsClass", Outcome<TErrorsClass>},
        {"TRootException", Outcome<TRootException>},
        {"TRootMessageSearch", Outcome<TRootMessageSearch>},
        {"TRootCheckCredits", Outcome<TRootCheckCredits>},
        {"TRootQuestionSearch", Outcome<TRootQuestionSearch>},
        {"TRootMessage", Outcome<TRootMessage>},
        {"TRootItems", Outcome<TRootItems>},
        {"TRootSearchRequests", Outcome<TRootSearchRequests>},
        {"TRootGroupSearchItem", Outcome<TRootGroupSearchItem>},
        {"TRootGroupSearch", Outcome<TRootGroupSearch>},
        {"TRootBroadcastSearchItem", Outcome<TRootBroadcastSearchItem>},
        {"TRootBroadcastSearch", Outcome<TRootBroadcastSearch>},
    };
    return readers;
}

TEST(Mapping, WholeAnswerOutcomesForEveryRecord) {
    struct Case {
        std::string text;
        const char* outcome;
    };
    // Empty text, text of only white space or low control bytes, and a bare null with white space
    // around it give no record. {} gives a record, and so do members that no class knows. Anything
    // else is a syntax failure: trailing text, a second object, an embedded NUL byte, invalid
    // UTF-8 or raw control bytes inside strings, a lone surrogate escape, an unknown escape and
    // unclosed nesting. A closed array nested 100000 deep is still read.
    const Case cases[] = {
        {"", "no record"},
        {"   ", "no record"},
        {" \r\n\t ", "no record"},
        {"\x01\x1f ", "no record"},
        {"null", "no record"},
        {" \r\nnull\r\n", "no record"},
        {"{}", "record"},
        {" {}\r\n", "record"},
        {"{\"unknown\":[1,{\"a\":null}]}", "record"},
        {"nul", kNotAnObject},
        {"NULL", kNotAnObject},
        {"null x", kNotAnObject},
        {"\"text\"", kNotAnObject},
        {"12", kNotAnObject},
        {"true", kNotAnObject},
        {"false", kNotAnObject},
        {"{} x", kNotAnObject},
        {"{}{}", kNotAnObject},
        {"{\"a\":1,}", kNotAnObject},
        {"{'a':1}", kNotAnObject},
        {"<html><body><h1>500 Internal Server Error</h1></body></html>", kNotAnObject},
        {"Erro ao processar", kNotAnObject},
        {std::string("{}\0", 3), kNotAnObject},
        {std::string("{}\0{}", 5), kNotAnObject},
        {std::string("\0{}", 3), kNotAnObject},
        {"\xEF\xBB\xBF{}", kNotAnObject}, // a byte order mark is not white space
        {"{\"x\":\"\xFF\"}", kNotAnObject},
        {"{\"x\":\"\xC0\xAF\"}", kNotAnObject},
        {"{\"x\":\"\xED\xA0\x80\"}", kNotAnObject},
        {"{\"x\":\"a\x01\"}", kNotAnObject},
        {"{\"\xFF\":1}", kNotAnObject},
        {"{\"x\":\"\xF4\x90\x80\x80\"}", kNotAnObject},
        {"{\"x\":\"\xE2\x82\"}", kNotAnObject},
        {"{\"x\":\"\\udc00\"}", kNotAnObject},
        {"{\"x\":\"\xF0\x9F\x98\x80 \\ud83d\\ude00 \xC3\xA9\"}", "record"},
        {"{\"x\":\"\\q\"}", kNotAnObject},
        // Long strings and white space runs, read in blocks: every control
        // character still fails, wherever in the block it falls.
        {"{\"x\":\"" + std::string(40, 'a') + "\x1A" + std::string(40, 'a') + "\"}", kNotAnObject},
        {"{\"x\":\"" + std::string(41, 'a') + "\x1F" + std::string(40, 'a') + "\"}", kNotAnObject},
        {"{\"x\":\"" + std::string(42, 'a') + "\x01" + std::string(40, 'a') + "\"}", kNotAnObject},
        {"{" + std::string(40, ' ') + "\"x\"\t\r\n:\"" + std::string(80, 'a') + "\"" +
             std::string(40, '\n') + "}",
         "record"},
        {std::string(100000, '['), kNotAnObject},
        {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "record"},
        {"{\"x\":" + std::string(100000, '{'), kNotAnObject},
    };
    // Every case expects the same outcome from all thirteen classes, which means these outcomes
    // must not depend on a class's members.
    for (const auto& [name, read] : AllRecords())
        for (const Case& c : cases) {
            // TRootDefault drops every bracket first; its own test covers that.
            if (std::string(name) == "TRootDefault" &&
                c.text.find_first_of("[]") != std::string::npos)
                continue;
            // The class name and the first 60 characters of the text identify a failing pair
            // without printing the 100000-byte texts.
            EXPECT_EQ(read(c.text), c.outcome) << name << " <- " << c.text.substr(0, 60);
        }
}

// Text field: TErrorsClass::code.
TEST(Mapping, TextFieldValues) {
    struct Case {
        const char* json;
        const char* code;
    };
    // A number is kept as its source text ("12.50", "-1E+5"). A later duplicate key overrides an
    // earlier one, and null resets the field to empty, but an object value is skipped and leaves
    // the earlier value. Names match without regard to case, so "Code" sets the field, while
    // longer, shorter or prefixed names are ignored.
    const Case cases[] = {
        {R"({"code":"abc"})", "abc"},
        {R"({"code":"Não é \"nada\"\n\u00e9"})", "Não é \"nada\"\né"},
        {R"({"code":12.50})", "12.50"},
        {R"({"code":-1E+5})", "-1E+5"},
        {R"({"code":0})", "0"},
        {R"({"code":"kept","code":null})", ""},
        {R"({"code":"kept","code":{"a":[1,2]}})", "kept"},
        {R"({"code":"first","code":"second"})", "second"},
        {R"({"code":"😀 \ud83d\ude00"})", "😀 😀"},
        {R"({"CODE":"upper","Code":"mixed"})", "mixed"},
        {R"({"codes":"x","cod":"y","FCode":"z"})", ""},
    };
    for (const Case& c : cases) {
        auto r = TErrorsClass::FromJsonString(c.json);
        ASSERT_NE(r, nullptr) << c.json;
        EXPECT_EQ(r->code(), c.code) << c.json;
    }
    // An escaped NUL stays inside the string, so the expected value is built with an explicit
    // length of three bytes.
    EXPECT_EQ(TErrorsClass::FromJsonString(R"({"code":"a\u0000b"})")->code(),
              std::string("a\0b", 3));
}

// Number and date fields: TRootCheckCredits::remaining and ::activation_date.
TEST(Mapping, NumberAndDateFieldValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* json;
        double remaining;
        double activation_date;
    };
    // A quoted number is read like a bare one, including an exponent and a leading dot. A decimal
    // comma, empty text, leading space, a plus sign, "inf" and hex all leave 0. Overflow in quoted
    // text gives plus or minus infinity, and underflow gives 0, quoted or bare. As with text, null
    // resets the field and an object is skipped. The date field takes only numbers, so ISO text
    // leaves it at 0.
    const Case cases[] = {
        {R"({"remaining":150.5})", 150.5, 0},
        {R"({"remaining":"150.5"})", 150.5, 0},
        {R"({"remaining":"150,5"})", 0, 0},
        {R"({"remaining":"abc"})", 0, 0},
        {R"({"remaining":""})", 0, 0},
        {R"({"remaining":" 1"})", 0, 0},
        {R"({"remaining":"+1"})", 0, 0},
        {R"({"remaining":"inf"})", 0, 0},
        {R"({"remaining":"0x10"})", 0, 0},
        {R"({"remaining":"1e3"})", 1000, 0},
        {R"({"remaining":"-.5"})", -0.5, 0},
        {R"({"remaining":"1e999"})", inf, 0},
        {R"({"remaining":"-1e999"})", -inf, 0},
        {R"({"remaining":"1e-999"})", 0, 0},
        {R"({"remaining":1e-400})", 0, 0},
        {R"({"remaining":-0.25})", -0.25, 0},
        {R"({"remaining":7,"remaining":null})", 0, 0},
        {R"({"remaining":7,"remaining":{"a":1}})", 7, 0},
        {R"({"REMAINING":3})", 3, 0},
        {R"({"activation_date":43778})", 0, 43778},
        {R"({"activation_date":"43778.5"})", 0, 43778.5},
        {R"({"activation_date":"2019-11-09"})", 0, 0},
        {R"({"activation_date":43778,"activation_date":null})", 0, 0},
    };
    for (const Case& c : cases) {
        auto r = TRootCheckCredits::FromJsonString(c.json);
        ASSERT_NE(r, nullptr) << c.json;
        EXPECT_EQ(r->remaining(), c.remaining) << c.json;
        EXPECT_EQ(r->activation_date(), c.activation_date) << c.json;
    }
}

// Date-time field: TRootMessage::datehour.
TEST(Mapping, DateTimeFieldValues) {
    const double when = EncodeDateTime(2019, 8, 8, 19, 9, 52, 0);
    struct Case {
        const char* json;
        double datehour;
    };
    // ISO text is converted to UTC, so +03:00 at 22:09:52 gives the same value as 19:09:52. A null
    // after a valid value keeps that value, unlike the text and number fields, where null resets;
    // a null on its own leaves 0. A JSON number is read through its digits as ISO text, so 2019 is
    // a year and 20190808 a basic date.
    const Case cases[] = {
        {R"({"datehour":"2019-08-08T19:09:52"})", when},
        {R"({"datehour":"2019-08-08T22:09:52+03:00"})", when},
        {R"({"datehour":"2019-08-08T19:09:52","datehour":null})", when},
        {R"({"datehour":null})", 0},
        {R"({"datehour":2019})", EncodeDateTime(2019, 1, 1, 0, 0, 0, 0)},
        {R"({"datehour":20190808})", EncodeDateTime(2019, 8, 8, 0, 0, 0, 0)},
        {R"({"DateHour":"2019-08-08"})", EncodeDateTime(2019, 8, 8, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        auto r = TRootMessage::FromJsonString(c.json);
        ASSERT_NE(r, nullptr) << c.json;
        EXPECT_EQ(r->datehour(), c.datehour) << c.json;
    }
}

// List field: TRootGroupSearch::root; the summary lists each place's id, "-" for an empty slot.
TEST(Mapping, ListFieldValues) {
    struct Case {
        const char* json;
        const char* places;
    };
    // null resets the list, an object after a list is skipped and keeps the list, and a second
    // list replaces the first. A null element stays as an empty slot. An element object without id
    // gives an empty id, a numeric id keeps its digits, and "ID" matches without regard to case.
    const Case cases[] = {
        {R"({"root":[]})", ""},
        {R"({"root":null})", ""},
        {R"({"root":[{"id":"1"}],"root":null})", ""},
        {R"({"root":[{"id":"1"}],"root":{"id":"2"}})", "1,"},
        {R"({"root":[{"id":"1"}],"root":[{"id":"2"},{"id":"3"}]})", "2,3,"},
        {R"({"root":[null]})", "-,"},
        {R"({"root":[{"id":120,"descricao":"G"},null,{"ID":"7"},{}]})", "120,-,7,,"},
        {R"({"Root":[{"id":"a","x":[[{}]]}]})", "a,"},
    };
    for (const Case& c : cases) {
        auto r = TRootGroupSearch::FromJsonString(c.json);
        ASSERT_NE(r, nullptr) << c.json;
        std::string places;
        for (const auto& item : r->root())
            places += (item ? item->id() : std::string("-")) + ",";
        EXPECT_EQ(places, c.places) << c.json;
    }
}

TEST(Mapping, MemberRuleFailures) {
    struct Case {
        Reader read;
        const char* json;
        const char* message;
    };
    // A boolean where text, a number, a date or a list belongs gives "Invalid class typecast". An
    // array where a scalar belongs names the field in lower case, even when the JSON wrote "Sent",
    // and names its type. Any other value where a date-time belongs is quoted, written back
    // compactly with number text kept ("1.50"). A scalar for a list names the owning class, and a
    // bad element names the element class.
    const Case cases[] = {
        // text field
        {Outcome<TErrorsClass>, R"({"code":true})", "Invalid class typecast"},
        {Outcome<TErrorsClass>, R"({"code":false})", "Invalid class typecast"},
        {Outcome<TErrorsClass>, R"({"code":[]})",
         "Cannot set value for field code as it is expected to be an array instead of string"},
        {Outcome<TRootMessageSearch>, R"({"sent":true})", "Invalid class typecast"},
        {Outcome<TRootMessageSearch>, R"({"Sent":["1"]})",
         "Cannot set value for field sent as it is expected to be an array instead of string"},
        // number and date fields
        {Outcome<TRootCheckCredits>, R"({"remaining":false})", "Invalid class typecast"},
        {Outcome<TRootCheckCredits>, R"({"remaining":[1]})",
         "Cannot set value for field remaining as it is expected to be an array instead of "
         "Double"},
        {Outcome<TRootCheckCredits>, R"({"activation_date":true})", "Invalid class typecast"},
        {Outcome<TRootCheckCredits>, R"({"activation_date":[]})",
         "Cannot set value for field activation_date as it is expected to be an array instead "
         "of TDate"},
        // date-time field
        {Outcome<TRootMessage>, R"({"datehour":true})",
         "JSON object expected for field datehour in JSON true"},
        {Outcome<TRootMessage>, R"({"datehour":false})",
         "JSON object expected for field datehour in JSON false"},
        {Outcome<TRootMessage>, R"({"datehour": { "a" : [1.50, "x\"y", null, true] } })",
         R"(JSON object expected for field datehour in JSON {"a":[1.50,"x\"y",null,true]})"},
        {Outcome<TRootMessage>, R"({"datehour":[]})",
         "JSON object expected for field datehour in JSON []"},
        {Outcome<TRootMessage>, R"({"datehour":""})", "Invalid date string: "},
        {Outcome<TRootMessage>, R"({"datehour":"19T10:00"})", "Invalid date string: 19"},
        {Outcome<TRootMessage>, R"({"datehour":12})", "Invalid date string: 12"},
        {Outcome<TRootMessage>, R"({"datehour":"2019-13-01"})",
         "'2019-13-01' is not a valid ISO 8601 date-time"},
        {Outcome<TRootMessage>, R"({"datehour":2019.5})",
         "'2019.5' is not a valid ISO 8601 date-time"},
        {Outcome<TRootMessageSearch>, R"({"sent_datehour":""})", "Invalid date string: "},
        // list field
        {Outcome<TRootGroupSearch>, R"({"root":"x"})",
         "Internal: Value x cannot be converted to be assigned to field root in type "
         "TRootGroupSearch"},
        {Outcome<TRootGroupSearch>, R"({"root":120})",
         "Internal: Value 120 cannot be converted to be assigned to field root in type "
         "TRootGroupSearch"},
        {Outcome<TRootGroupSearch>, R"({"root":true})", "Invalid class typecast"},
        {Outcome<TRootException>, R"({"errors":false})", "Invalid class typecast"},
        {Outcome<TRootSearchRequests>, R"({"root":[{"messages":"none"}]})",
         "Internal: Value none cannot be converted to be assigned to field messages in type "
         "TRootItems"},
        // list elements
        {Outcome<TRootGroupSearch>, R"({"root":["a"]})",
         "Value a cannot be converted into TRootGroupSearchItem. You may use a user-defined "
         "reverter"},
        {Outcome<TRootBroadcastSearch>, R"({"root":[{"id":"1"},1.0]})",
         "Value 1.0 cannot be converted into TRootBroadcastSearchItem. You may use a "
         "user-defined reverter"},
        {Outcome<TRootGroupSearch>, R"({"root":[true]})",
         "Value true cannot be converted into TRootGroupSearchItem. You may use a user-defined "
         "reverter"},
        {Outcome<TRootGroupSearch>, R"({"root":[[1,"a"]]})",
         R"(Value [1,"a"] cannot be converted into TRootGroupSearchItem. You may use a user-defined reverter)"},
        {Outcome<TRootSearchRequests>, R"({"root":[{"messages":[{"id":"1"},5]}]})",
         "Value 5 cannot be converted into TRootMessage. You may use a user-defined reverter"},
        {Outcome<TRootSearchRequests>, R"({"root":[{"phone":"1"},{"messages":[{"datehour":""}]}]})",
         "Invalid date string: "},
        // the first failure is the one reported
        {Outcome<TErrorsClass>, R"({"code":true,"type":[1]})", "Invalid class typecast"},
        {Outcome<TRootMessage>, R"({"datehour":[{"x":1}],"id":false})",
         R"(JSON object expected for field datehour in JSON [{"x":1}])"},
        // a syntax error anywhere wins over a member failure
        {Outcome<TErrorsClass>, R"({"code":true} x)", kNotAnObject},
        {Outcome<TErrorsClass>, R"({"code":true,"x":})", kNotAnObject},
        {Outcome<TRootMessage>, R"({"datehour":[1,2)", kNotAnObject},
        {Outcome<TRootGroupSearch>, R"({"root":["a"]]})", kNotAnObject},
    };
    // Each case carries its own reader, so one table covers several record classes.
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.json), c.message) << c.json;
}

TEST(Mapping, LargeInputsReadOrFailWithAMessage) {
    // A 100 MiB string is read whole and keeps its full length.
    const std::string big(100 * 1024 * 1024, 'x');
    auto r = TErrorsClass::FromJsonString("{\"message\":\"" + big + "\"}");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->message().size(), big.size());

    // Numbers beyond the range of a double are refused by the parser.
    const std::string digits(400, '9');
    EXPECT_EQ(Outcome<TErrorsClass>("{\"code\":" + digits + "}"), kNotAnObject);
    EXPECT_EQ(Outcome<TErrorsClass>(R"({"code":1e400})"), kNotAnObject);
    // Long numbers within range keep their text.
    const std::string longFraction = "0." + std::string(5000, '0') + "1";
    EXPECT_EQ(TErrorsClass::FromJsonString("{\"code\":" + longFraction + "}")->code(),
              longFraction);
    // The same long fraction read into a number field underflows to 0. Four hundred nines in
    // quotes become infinity, because quoted text is converted after parsing, whereas the bare
    // number is refused by the parser.
    EXPECT_EQ(TRootCheckCredits::FromJsonString("{\"used\":" + longFraction + "}")->used(), 0);
    EXPECT_EQ(TRootCheckCredits::FromJsonString("{\"used\":\"" + digits + "\"}")->used(),
              std::numeric_limits<double>::infinity());

    // A deeply nested value where a date-time belongs is quoted whole in the message.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The quote is the full 200000-character array, not cut short.
    EXPECT_EQ(Outcome<TRootMessage>("{\"datehour\":" + deep + "}"),
              "JSON object expected for field datehour in JSON " + deep);
}

} // namespace
