// The records' reader against the reader it replaced (uReaderBefore.cpp): the
// same outcome, the same record written back and the same message, for every
// record class, on well-formed and malformed texts of the classic parser test
// kinds, the fuzz corpora, and many mutations of all of these.
// TORVANE_DIFFERENTIAL_MUTATIONS sets how many mutated texts are compared.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "records/uJsonMapping.h"
#include "records/uRecordError.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"
#include "uReaderBefore.h"

// The descriptor tables live in the record modules.
#define TORVANE_DECLARE_INFO(T)                                                                    \
    template <> const records_detail::RecordInfo& records_detail::InfoOf<T>();
// Each line declares one explicit specialization of records_detail::InfoOf; the language requires
// this declaration to be visible before this file's first call that uses the specialization.
TORVANE_DECLARE_INFO(TRootDefault)
TORVANE_DECLARE_INFO(TErrorsClass)
TORVANE_DECLARE_INFO(TRootException)
TORVANE_DECLARE_INFO(TRootMessageSearch)
TORVANE_DECLARE_INFO(TRootCheckCredits)
TORVANE_DECLARE_INFO(TRootQuestionSearch)
TORVANE_DECLARE_INFO(TRootMessage)
TORVANE_DECLARE_INFO(TRootItems)
TORVANE_DECLARE_INFO(TRootSearchRequests)
TORVANE_DECLARE_INFO(TRootGroupSearchItem)
TORVANE_DECLARE_INFO(TRootGroupSearch)
TORVANE_DECLARE_INFO(TRootBroadcastSearchItem)
TORVANE_DECLARE_INFO(TRootBroadcastSearch)
#undef TORVANE_DECLARE_INFO

namespace {

// "record <the record written back>", "no record", or "failure <message>".
template <class T> std::string Current(const std::string& text) {
    // Reads into a default-constructed record and, on success, writes it back through the same
    // descriptor, so the two readers are compared on what the record holds afterwards.
    const auto& info = records_detail::InfoOf<T>();
    auto record = std::make_unique<T>();
    try {
        if (records_detail::ReadInto(text, info, record.get()) != records_detail::Reading::Record)
            return "no record";
    } catch (const ERecordError& e) {
        return std::string("failure ") + e.what();
    }
    return "record " + records_detail::Write(info, record.get());
}

template <class T> std::string Before(const std::string& text) {
    const auto& info = records_detail::InfoOf<T>();
    auto record = std::make_unique<T>();
    try {
        // The records_before reader runs first with its last argument false. When it reports
        // TooDeep, the partly filled record is replaced by a fresh one and the text is read again
        // with true, so the retry starts from defaults.
        auto result = records_before::ReadInto(text, info, record.get(), false);
        if (result == records_before::Reading::TooDeep) {
            record = std::make_unique<T>();
            result = records_before::ReadInto(text, info, record.get(), true);
        }
        if (result != records_before::Reading::Record)
            return "no record";
    } catch (const ERecordError& e) {
        return std::string("failure ") + e.what();
    }
    // Both sides write their record with the same records_detail::Write, so any difference in the
    // written text comes from reading.
    return "record " + records_detail::Write(info, record.get());
}

// One class's name with its two reading functions, filled in by Both for each record class.
struct TReaders {
    const char* name;
    std::string (*current)(const std::string&);
    std::string (*before)(const std::string&);
};

template <class T> constexpr TReaders Both(const char* name) { return {name, Current<T>, Before<T>}; }

const TReaders kReaders[] = {
    Both<TRootDefault>("TRootDefault"),
    Both<TErrorsClass>("TErrorsClass"),
    Both<TRootException>("TRootException"),
    Both<TRootMessageSearch>("TRootMessageSearch"),
    Both<TRootCheckCredits>("TRootCheckCredits"),
    Both<TRootQuestionSearch>("TRootQuestionSearch"),
    Both<TRootMessage>("TRootMessage"),
    Both<TRootItems>("TRootItems"),
    Both<TRootSearchRequests>("TRootSearchRequests"),
    Both<TRootGroupSearchItem>("TRootGroupSearchItem"),
    Both<TRootGroupSearch>("TRootGroupSearch"),
    Both<TRootBroadcastSearchItem>("TRootBroadcastSearchItem"),
    Both<TRootBroadcastSearch>("TRootBroadcastSearch"),
};

// Values of the classic parser test kinds: accepted, refused, and left to the
// parser's choice (big and tiny numbers, lone surrogates, noncharacters).
const char* const kValues[] = {
    "[]", "{}", "null", "true", "false", "0", "-0", "1", "-1", "0.5", "-0.0e-0", "1e5", "1E+2",
    "-1.5e-3", "123456789012345678901234567890", "1e308", "1.7976931348623157e308", "1e309",
    "1e400", "-1e400", "1e-400", "4.9e-324", "0.0000001e314", "18446744073709551616",
    "-9223372036854775809", "9223372036854775807", "01", "-", "+1", ".5", "1.", "1e", "1e+",
    "0x1", "NaN", "Infinity", "-Infinity", "1.5e3.", "--1", "2.", "\"\"", "\"a\"", "\"\\u0000\"",
    "\"\\u00e9\\ud83d\\ude00\"", "\"\\uD834\\uDD1E\"", "\"\\udc00\"", "\"\\uDFFF\\uD800\"",
    "\"\\ud800\"", "\"\\ud800\\u0041\"", "\"\\ud800x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\x\"",
    "\"\\'\"", "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "\"a\tb\"", "\"\x1f\"", "\"\x7f\"", "\"\xc3\xa9\"",
    "\"\xc3\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"",
    "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"2019-08-08T19:09:52\"",
    "\"2019-08-08T19:09:52.5Z\"", "\"2019-08-08T19:09:52+03:00\"", "\"2019-08-08\"", "\"2019\"",
    "\"not a date\"", "[1,]", "[,1]", "[1 2]", "[1]]", "[[]", "{\"a\" 1}", "{\"a\":1,}",
    "{\"a\":1 \"b\":2}", "{a:1}", "{'a':1}", "{\"a\":}", "{1:1}", "[nul]", "[tru]", "[nulll]",
    "[True]", "[\"a\",{\"b\":[null,true,1.5,\"c\"]}]", "{\"\xff\":1}", "{\"\\u0041\":1}",
    "/* c */ {}", "{}//", " [ 1 ] ", "\t\r\n{}\n", "\xef\xbb\xbf{}", "[\"\\", "[", "{", "\"",
    "\"\\u", "[1e", "{\"a\":[{\"b\":{\"c\":[[[]]]}}]}",
};

// Members of every record class, where the values above are put.
const char* const kShapes[] = {
    "%",
    "{\"code\":%}",
    "{\"code\":\"x\",\"message\":%,\"type\":[1]}",
    "{\"result\":%}",
    "{\"errors\":[%]}",
    "{\"errors\":[{\"code\":%}]}",
    "{\"activation_date\":%}",
    "{\"remaining\":%,\"used\":\"12.5\"}",
    "{\"datehour\":%}",
    "{\"DateHour\":%,\"ID\":%}",
    "{\"messages\":%}",
    "{\"messages\":[%,{\"id\":\"2\"}]}",
    "{\"root\":%}",
    "{\"root\":[%]}",
    "{\"root\":[{\"messages\":[{\"datehour\":%}]}]}",
    "{\"root\":[{\"message_datehour_first\":%,\"messages_count\":%}]}",
    "{\"destiny\":%,\"reference\":%}",
    "[%]",
};

// Replaces each % with value, searching again past the inserted text so that a % inside value is
// never replaced. A shape with two % gets the value in both places, e.g. {"DateHour":1,"ID":1}.
std::string Put(std::string shape, const std::string& value) {
    for (std::size_t at = shape.find('%'); at != std::string::npos;
         at = shape.find('%', at + value.size()))
        shape.replace(at, 1, value);
    return shape;
}

std::vector<std::string> Seeds() {
    std::vector<std::string> seeds;
    // Every one of the 18 shapes is combined with every value.
    for (const char* shape : kShapes)
        for (const char* value : kValues)
            seeds.push_back(Put(shape, value));
    // Nesting past the depth the recursive reading allowed.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    for (const char* shape : kShapes)
        seeds.push_back(Put(shape, deep));
    seeds.push_back("{\"root\":" + std::string(600, '['));
    seeds.push_back(std::string(600, '{'));
    seeds.push_back(std::string("{}\0", 3));
    seeds.push_back(std::string("{\"code\":\"a\0b\"}", 14));
    seeds.push_back("");
    seeds.push_back(" \x01\x1f ");
    // Long strings, with escapes, accents and control bytes at every block offset.
    for (int at = 0; at < 40; ++at) {
        std::string text(60, 'a');
        // at % 6 cycles through the six bytes of the literal over offsets 0 to 39, so each byte
        // lands at several different offsets in the 60-byte string.
        text[at] = "\x1a\x1f\x01\xc3\\\""[at % 6];
        seeds.push_back("{\"message\":\"" + text + "\"}");
        // The second form puts an escape between two copies, so the special byte appears on both
        // sides of the escape.
        seeds.push_back("{\"message\":\"" + text + "\\n" + text + "\"}");
    }
    // TORVANE_FUZZ_CORPORA is a macro naming a directory. Every regular file below it, at any
    // depth, becomes one seed read whole by Slurp, and the iterator throws if the directory cannot
    // be opened.
    const std::filesystem::path corpora = TORVANE_FUZZ_CORPORA;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpora))
        if (entry.is_regular_file())
            seeds.push_back(Slurp(entry.path()));
    return seeds;
}

// One mutation of a text: a byte changed, a token put in, a span dropped or
// doubled, the text cut short, or spliced with another seed.
std::string Mutate(std::string text, const std::vector<std::string>& seeds, std::mt19937& random) {
    using namespace std::string_view_literals;
    // Tokens that open, close or break structure: brackets, quotes, escapes and surrogate escapes,
    // a NUL byte, raw control and high bytes, an overflowing number, a member name and pieces of
    // date-time text.
    static const std::string_view kTokens[] = {
        "{"sv, "}"sv, "["sv, "]"sv, "\""sv, "\\"sv, ","sv, ":"sv, " "sv, "0"sv, "-"sv, "1e400"sv,
        "."sv, "e"sv, "\\u"sv, "\\ud83d"sv, "\\udc00"sv, "\\u0000"sv, "null"sv, "true"sv, "\0"sv,
        "\x1a"sv, "\x1f"sv, "\xc3"sv, "\xed\xa0"sv, "\xf4\x90"sv, "\xff"sv,
        "9999999999999999999999"sv, "\"root\":"sv, "T"sv, "Z"sv, "+03:00"sv};
    // below(n) draws uniformly from 0 to n-1 and returns 0 for n == 0, because n - 1 would
    // otherwise wrap to the largest size_t.
    auto below = [&random](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // at ranges from 0 to size, so inserts and cuts can happen at the very end. A byte change
    // there is skipped by the check in case 0.
    const std::size_t at = below(text.size() + 1);
    switch (below(6)) {
    case 0:
        if (at < text.size())
            text[at] = static_cast<char>(below(256));
        break;
    case 1:
        text.insert(at, kTokens[below(std::size(kTokens))]);
        break;
    case 2:
        text.erase(at, 1 + below(8));
        break;
    case 3:
        // Copies up to 16 bytes starting at at and inserts them in front of themselves; substr
        // stops at the end of the text.
        text.insert(at, text.substr(at, 1 + below(16)));
        break;
    case 4:
        text.resize(at);
        break;
    default: {
        const std::string& other = seeds[below(seeds.size())];
        // Joins the head of this text to a tail of another seed. Either cut can fall at an end,
        // giving an empty head or tail.
        text = text.substr(0, at) + other.substr(below(other.size() + 1));
        break;
    }
    }
    return text;
}

// Unset means 10000 mutations. A setting with no leading digits parses as 0, so only the seeds are
// compared.
std::size_t MutationCount() {
    const char* setting = std::getenv("TORVANE_DIFFERENTIAL_MUTATIONS");
    if (setting == nullptr)
        return 10000;
    return static_cast<std::size_t>(std::strtoul(setting, nullptr, 10));
}

TEST(ReaderDifferential, SameOutcomesAndMessagesAsTheReaderBefore) {
    const std::vector<std::string> seeds = Seeds();
    // The fixed seed makes the mutated texts the same on every run, so a reported difference can
    // be reproduced.
    std::mt19937 random(31);
    std::size_t texts = 0, readings = 0, differences = 0;
    std::map<std::string, std::size_t> kinds; // how many readings ended each way
    auto compare = [&](const std::string& text) {
        ++texts;
        for (const TReaders& readers : kReaders) {
            ++readings;
            const std::string now = readers.current(text);
            const std::string before = readers.before(text);
            // "record", "no record", or "failure" and the message's first word
            ++kinds[now.rfind("record ", 0) == 0 ? "record" : now.substr(0, now.find(' ', 8))];
            // Only the first 20 differences are printed, but all of them are counted for the final
            // check.
            if (now != before && ++differences <= 20)
                ADD_FAILURE() << readers.name << " <- " << testing::PrintToString(text.substr(0, 200))
                              << "\n now:    " << now.substr(0, 300)
                              << "\n before: " << before.substr(0, 300);
        }
    };
    for (const std::string& seed : seeds)
        compare(seed);
    const std::size_t mutations = MutationCount();
    for (std::size_t i = 0; i < mutations; ++i) {
        std::string text = seeds[i % seeds.size()];
        // Each mutated text starts from the seeds in turn and is changed one to three times in a
        // row.
        const std::size_t rounds = 1 + random() % 3;
        for (std::size_t r = 0; r < rounds; ++r)
            text = Mutate(std::move(text), seeds, random);
        compare(text);
    }
    EXPECT_EQ(differences, 0u);
    std::cout << "compared " << texts << " texts (" << seeds.size() << " seeds, " << mutations
              << " mutated) in " << readings << " readings: " << differences << " differ\n";
    // The texts reach every way a reading ends: a record, none, a malformed
    // text, and each kind of member failure.
    for (const char* kind : {"record", "no record", "failure The", "failure Invalid",
                             "failure Value", "failure JSON", "failure Cannot"})
        EXPECT_GT(kinds[kind], 0u) << kind;
}

} // namespace
