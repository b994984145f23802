// Each record's own rules: pre-processing, Boolean-as-text properties, listing
// answers and the written JSON forms.
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/uDateTime.h"
#include "records/uRecordError.h"
#include "records/uRegional.h"
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

namespace {

// Message that every reading here gives when the text is not one JSON object; outcomes are
// compared with the ERecordError's what() text.
const char* const kNotAnObject = "The input value is not a valid Object";

// Runs `describe` on the record read from `text`; gives its result, "no record",
// or the failure's message.
template <class T>
std::string Describe(const std::string& text,
                     const std::function<std::string(const T&)>& describe) {
    // Both the reading and the `describe` call sit inside the try, so an ERecordError thrown while
    // describing a record read without fault also becomes the outcome string.
    try {
        auto record = T::FromJsonString(text);
        // A null result from FromJsonString means the text held no record, as with "", "null",
        // "[]" or "[null]"; it is shown as "no record" rather than being dereferenced.
        return record ? describe(*record) : "no record";
    } catch (const ERecordError& e) {
        return e.what();
    }
}

// Sets the program-wide decimal separator on construction and always restores "." on destruction,
// whatever was set before, so a case that fails an expectation cannot leave its separator to the
// next case.
class SeparatorGuard {
public:
    explicit SeparatorGuard(const std::string& separator) {
        SetRegionalDecimalSeparator(separator);
    }
    ~SeparatorGuard() { SetRegionalDecimalSeparator("."); }
};

// The cases show how the text is prepared: square brackets are dropped before parsing, even inside
// strings, so `A[1]` reads as `A1` and `{"result":[1]}` as `{"result":1}`. Keys match in any ASCII
// case, a JSON number is kept as its text, null and an object give an empty result, and JSON true
// fails.
TEST(DefaultRecord, BracketsAreRemovedBeforeReading) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // Example: `[{"result":"1"},{"result":"2"}]` loses its brackets and becomes two objects joined
    // by a comma, which is not one object, so the reading fails with kNotAnObject rather than
    // taking the first.
    const Case cases[] = {
        {R"({"result":"12345"})", "12345"},
        {R"([{"result":"12345"}])", "12345"},
        {R"({"result":"A[1]"})", "A1"},
        {R"({"result":"[]]["})", ""},
        {R"({"RESULT":"9"})", "9"},
        {R"({"reslt":"9"})", ""},
        {R"({"result":12345})", "12345"},
        {R"({"result":null})", ""},
        {R"({"result":true})", "Invalid class typecast"},
        {R"({"result":{"a":1}})", ""},
        {R"({"result":[1]})", "1"}, // no array left once the brackets are gone
        {R"({"errors":[{"code":"10","message":"X","type":"Y"}]})", ""},
        {R"({"errors":[{"code":"10","message":"X","type":"Y"},{"code":"11"}]})", kNotAnObject},
        {R"([{"result":"1"},{"result":"2"}])", kNotAnObject},
        {"[]", "no record"},
        {"[null]", "no record"},
        {"[\"1\"]", kNotAnObject},
        {"<html>[x]</html>", kNotAnObject},
    };
    // The case text is streamed after each check so that a failing line names its input.
    for (const Case& c : cases)
        EXPECT_EQ(Describe<TRootDefault>(c.text, [](const TRootDefault& r) { return r.result(); }),
                  c.outcome)
            << c.text;
}

// Produces the entry count, then " code|type|message" for each entry, or " -" for a null entry.
// For example, `[{"code":1},null,{"CODE":"3","Type":"t"}]` gives "3 1|| - 3|t|".
std::string Errors(const TRootException& r) {
    std::string out = std::to_string(r.errors().size());
    for (const auto& e : r.errors())
        out += e ? " " + e->code() + "|" + e->type() + "|" + e->message() : std::string(" -");
    return out;
}

// When the text's first character is "[", it becomes "{" and the last character becomes "}", so
// `["errors":[...]x` reads as an object. A leading blank stops this, leaving an array that is not
// an object; `[{"code":"1"}]` becomes `{{"code":"1"}}`, which is not an object either.
TEST(ExceptionRecord, LeadingBracketBecomesBraces) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // The multi-byte cases end in characters of two, three and four UTF-8 bytes; each must be
    // replaced as one unit, or the text would be left with stray continuation bytes. A lone "[" or
    // "[ " still gives a record with no errors.
    const Case cases[] = {
        {R"({"errors":[{"code":"10","message":"X","type":"Y"}]})", "1 10|Y|X"},
        {R"(["errors":[{"code":"10","message":"X","type":"Y"}]])", "1 10|Y|X"},
        {R"(["errors":[{"code":10,"message":"X"}]x)", "1 10||X"},
        {R"({"errors":[{"code":1},null,{"CODE":"3","Type":"t"}]})", "3 1|| - 3|t|"},
        {R"({"errors":[null]})", "1 -"},
        {R"({"errors":[]})", "0"},
        {R"({"errors":null})", "0"},
        {"{}", "0"},
        {"[]", "0"},
        {"[", "0"},
        {"[ ", "0"},
        // The last character goes whole, however many bytes it takes.
        {"[\"errors\":[]\u00e9", "0"},
        {"[\"errors\":[]\u20ac", "0"},
        {"[\"errors\":[]\U0001F600", "0"},
        {"[\"errors\":[{\"code\":\"\u00e9\"}]\u00e9", "1 \u00e9||"},
        {"[\u00e9", "0"},
        {"[\"errors\":[]\x80", "0"}, // a stray continuation byte is one character
        {R"({"code":"10"})", "0"},
        {R"([{"code":"1"}])", kNotAnObject},
        {R"([{"code":"1"},{"code":"2"}])", kNotAnObject},
        {R"( ["errors":[]])", kNotAnObject}, // not first: read unchanged
        {"", "no record"},
        {"null", "no record"},
    };
    // Errors is a plain function; it converts to the std::function that Describe takes, with T
    // named explicitly because deduction cannot see through that conversion.
    for (const Case& c : cases)
        EXPECT_EQ(Describe<TRootException>(c.text, Errors), c.outcome) << c.text;
}

// Nonzero numbers read as true and zero as false, in any sign or exponent form the regional
// separator allows. "true" and "false" are accepted in any case. Blanks, partial numbers and other
// words throw, quoting the text. With "," as the separator, "1.5" fails, so the separator replaces
// "." instead of adding to it.
TEST(BooleanText, ReadsNumbersWordsAndFails) {
    struct Case {
        const char* separator;
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {".", "1", "true"},
        {".", "-1", "true"},
        {".", "0", "false"},
        {".", "+0", "false"},
        {".", "000", "false"},
        {".", "0.0", "false"},
        {".", "0.5", "true"},
        {".", ".5", "true"},
        {".", "1e3", "true"},
        {".", "0E+7", "false"},
        {".", "true", "true"},
        {".", "True", "true"},
        {".", "TRUE", "true"},
        {".", "false", "false"},
        {".", "FaLsE", "false"},
        {".", "1,5", "'1,5' is not a valid boolean value"},
        {",", "1,5", "true"},
        {",", "0,0", "false"},
        {",", "1.5", "'1.5' is not a valid boolean value"},
        {",", "1", "true"},
        {",", "-1", "true"},
        {",", "True", "true"},
        {".", "", "'' is not a valid boolean value"},
        {".", "yes", "'yes' is not a valid boolean value"},
        {".", " 1", "' 1' is not a valid boolean value"},
        {".", "1 ", "'1 ' is not a valid boolean value"},
        {".", "-", "'-' is not a valid boolean value"},
        {".", ".", "'.' is not a valid boolean value"},
        {".", "1e", "'1e' is not a valid boolean value"},
        {".", "truex", "'truex' is not a valid boolean value"},
        {".", "t", "'t' is not a valid boolean value"},
    };
    for (const Case& c : cases) {
        // The guard lives for one iteration, so each case reads with its own separator and "." is
        // back before the next case.
        SeparatorGuard guard(c.separator);
        std::string outcome;
        try {
            // TextToBoolean throws ERecordError for text it cannot read; its message becomes the
            // outcome compared below.
            outcome = TextToBoolean(c.text) ? "true" : "false";
        } catch (const ERecordError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << "'" << c.text << "' with " << c.separator;
    }
    // True is written as "-1", not "1"; both read back as true because any nonzero number is true.
    EXPECT_EQ(BooleanToText(true), "-1");
    EXPECT_EQ(BooleanToText(false), "0");
    // Confirms that the last guard put "." back once the loop ended.
    EXPECT_EQ(RegionalDecimalSeparator(), ".");
}

// A reading's separator holds on its own thread only, and only while its
// scope lives; the program-wide one is what the other threads keep reading.
TEST(BooleanText, ScopedSeparatorHoldsOnlyOnItsThreadWhileItLives) {
    // Holds "." as the program-wide separator for the whole test and leaves "." in place
    // afterwards.
    SeparatorGuard global(".");
    // `entered` tells the main thread that the reader's scope is live and its read is done;
    // `leave` keeps that scope alive until the main thread has made its own checks.
    std::promise<void> entered;
    std::promise<void> leave;
    std::thread reader([&] {
        // Sets "," for this thread only; "0,5" reads as a nonzero number, so true.
        const TDecimalSeparatorScope scope(",");
        EXPECT_TRUE(TextToBoolean("0,5"));
        entered.set_value();
        leave.get_future().wait();
    });
    // Waiting here guarantees that the reader's scope is still open during the two checks that
    // follow, so they prove the scope does not leak across threads.
    entered.get_future().wait();
    EXPECT_EQ(RegionalDecimalSeparator(), ".");
    // This thread still reads with ".", so "0,5" is not a number and the read throws.
    EXPECT_THROW(TextToBoolean("0,5"), ERecordError);
    leave.set_value();
    reader.join();
    {
        const TDecimalSeparatorScope outer(",");
        {
            // An inner scope replaces the outer one while it lives; with an empty separator, "0,5"
            // is rejected.
            const TDecimalSeparatorScope inner("");
            EXPECT_THROW(TextToBoolean("0,5"), ERecordError);
        }
        // With the inner scope gone, the outer "," applies again, so "0,0" reads as zero, that is,
        // false: scopes nest and each restores the one before it.
        EXPECT_FALSE(TextToBoolean("0,0"));
    }
    // With no scope left, the program-wide "." applies again.
    EXPECT_THROW(TextToBoolean("0,5"), ERecordError);
}

// sent of TRootMessageSearch, as read from the answer.
TEST(StatusRecords, SentReadFromTheAnswer) {
    struct Case {
        const char* json;
        const char* sent;
    };
    // The field is kept as text and converted only when sent() is called. A JSON number is kept as
    // its digits, so 1 reads as true. Null, a missing key or an errors-only answer leaves the text
    // empty, which fails as ''. JSON true instead fails the whole reading with the typecast
    // message.
    const Case cases[] = {
        {R"({"sent":"true"})", "true"},
        {R"({"sent":"True"})", "true"},
        {R"({"sent":"TRUE"})", "true"},
        {R"({"sent":"false"})", "false"},
        {R"({"sent":"1"})", "true"},
        {R"({"sent":1})", "true"},
        {R"({"sent":0})", "false"},
        {R"({"sent":"0"})", "false"},
        {R"({"sent":"yes"})", "'yes' is not a valid boolean value"},
        {R"({"sent":null})", "'' is not a valid boolean value"},
        {R"({})", "'' is not a valid boolean value"},
        {R"({"errors":[{"code":"1","message":"m","type":"t"}]})",
         "'' is not a valid boolean value"},
        {R"({"sent":true})", "Invalid class typecast"},
    };
    for (const Case& c : cases) {
        // The inner catch handles failures of sent() itself; a reading failure, such as JSON true,
        // reaches Describe's own catch instead.
        const std::string outcome =
            Describe<TRootMessageSearch>(c.json, [](const TRootMessageSearch& r) -> std::string {
                try {
                    return r.sent() ? "true" : "false";
                } catch (const ERecordError& e) {
                    return e.what();
                }
            });
        EXPECT_EQ(outcome, c.sent) << c.json;
    }
}

// Each property converts its own field: "0" gives false, "1" true, "False" false and "-1" true.
// Comparing them as one vector reports every mismatch in a single message.
TEST(StatusRecords, EveryBooleanPropertyConvertsItsOwnField) {
    auto q = TRootQuestionSearch::FromJsonString(
        R"({"destiny":"5511","error":"0","question_answer":"1","question_answer_correct":"False",
            "question_expired":"-1","question_response":"Sim","reference":"r1","sent":"true",
            "sent_datehour":"2019-08-08T19:09:52"})");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ((std::vector<bool>{q->error(), q->question_answer(), q->question_answer_correct(),
                                 q->question_expired(), q->sent()}),
              (std::vector<bool>{false, true, false, true, true}));
    EXPECT_EQ(q->destiny(), "5511");
    EXPECT_EQ(q->question_response(), "Sim");
    EXPECT_EQ(q->reference(), "r1");
    // An ISO 8601 time with no fraction and no zone reads to the same value that EncodeDateTime
    // gives for those parts.
    EXPECT_EQ(q->sent_datehour(), EncodeDateTime(2019, 8, 8, 19, 9, 52, 0));

    // Number fields take JSON numbers or quoted decimals alike: "used" is given as the text
    // "849.5" and still reads as 849.5.
    auto c = TRootCheckCredits::FromJsonString(
        R"({"activation_date":43778,"control":"1","limit_reached":"0","purchased_credits":1000,
            "remaining":150.5,"used":"849.5"})");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->control());
    EXPECT_FALSE(c->limit_reached());
    EXPECT_EQ(c->purchased_credits(), 1000);
    EXPECT_EQ(c->used(), 849.5);

    auto m = TRootMessageSearch::FromJsonString(R"({"error":"false","sent":"1"})");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->error());
    // The setter replaces the stored text, so the next read gives the new value.
    m->set_error(true);
    EXPECT_TRUE(m->error());

    // A failed Boolean read leaves the record readable.
    auto empty = TRootCheckCredits::FromJsonString("{}");
    EXPECT_THROW(empty->control(), ERecordError);
    empty->set_control(false);
    EXPECT_FALSE(empty->control());
}

TEST(StatusRecords, WrittenForms) {
    TRootMessageSearch m;
    m.set_destiny("5511940001234");
    m.set_sent(true);
    m.set_error(false);
    m.set_sent_datehour(EncodeDateTime(2019, 8, 8, 19, 9, 52, 0));
    // Keys are written in alphabetical order. Booleans are written as the strings "-1" or "0", an
    // unset text as "", and the time with milliseconds and a "Z" suffix.
    EXPECT_EQ(m.ToJsonString(),
              R"({"destiny":"5511940001234","error":"0","reference":"","sent":"-1",)"
              R"("sent_datehour":"2019-08-08T19:09:52.000Z"})");
    // Reading the written form back gives the same Boolean values and the same time value.
    auto back = TRootMessageSearch::FromJsonString(m.ToJsonString());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->sent());
    EXPECT_FALSE(back->error());
    EXPECT_EQ(back->sent_datehour(), m.sent_datehour());

    TRootCheckCredits c;
    c.set_activation_date(43778);
    c.set_remaining(150.5);
    c.set_used(-0.125);
    c.set_limit_reached(true);
    // Numbers are written as JSON numbers in short form (150.5, -0.125). Booleans never set, such
    // as control, are written as "".
    EXPECT_EQ(c.ToJsonString(), R"({"activation_date":43778,"control":"","limit_reached":"-1",)"
                                R"("purchased_credits":0,"remaining":150.5,"used":-0.125})");
    // A value that is not finite cannot be a JSON number, so it is written as null.
    c.set_remaining(std::numeric_limits<double>::infinity());
    EXPECT_EQ(c.ToJsonString(), R"({"activation_date":43778,"control":"","limit_reached":"-1",)"
                                R"("purchased_credits":0,"remaining":null,"used":-0.125})");

    // A zero date-time is written as 1899-12-30 midnight; every text field of a new record is
    // written as "".
    EXPECT_EQ(TRootQuestionSearch().ToJsonString(),
              R"({"destiny":"","error":"","question_answer":"","question_answer_correct":"",)"
              R"("question_expired":"","question_response":"","reference":"","sent":"",)"
              R"("sent_datehour":"1899-12-30T00:00:00.000Z"})");
    EXPECT_EQ(TRootDefault().ToJsonString(), R"({"result":""})");
}

// Three conversations with one or two messages each. Keys are already in the order the writer
// uses, and messages_count is a JSON number.
const char* const kConversations = R"({"root":[
 {"message_datehour_first":"2019-08-08T19:09:52","message_datehour_last":"2019-08-08T19:09:52",
  "messages":[{"datehour":"2019-08-08T19:09:52","id":"21","message":"Oi"}],
  "messages_count":1,"phone":"5511940001234"},
 {"message_datehour_first":"2019-08-08T15:17:01","message_datehour_last":"2019-08-08T18:18:18",
  "messages":[{"datehour":"2019-08-08T15:17:01","id":"18","message":"Oi"},
              {"datehour":"2019-08-08T18:18:18","id":"19","message":"Boa tarde"}],
  "messages_count":2,"phone":"5511930004321"},
 {"message_datehour_first":"2019-08-08T19:09:52","message_datehour_last":"2019-08-08T19:09:58",
  "messages":[{"datehour":"2019-08-08T19:09:52","id":"20","message":"Oi"},
              {"datehour":"2019-08-08T19:09:58","id":"22","message":"Boa noite"}],
  "messages_count":2,"phone":"551140002222"}]})";

// Every time in kConversations falls on 2019-08-08, so only the time of day changes.
double At(int h, int mi, int s) {
    return EncodeDateTime(2019, 8, 8, h, mi, s, 0);
}

TEST(ListingRecords, ThreeConversations) {
    struct Message {
        const char* id;
        double datehour;
        const char* message;
    };
    struct Conversation {
        const char* phone;
        double first, last;
        std::vector<Message> messages;
        // The count is a double because messages_count is read as a number field and compared as
        // one.
        double count;
    };
    const std::vector<Conversation> expected = {
        {"5511940001234", At(19, 9, 52), At(19, 9, 52), {{"21", At(19, 9, 52), "Oi"}}, 1},
        {"5511930004321",
         At(15, 17, 1),
         At(18, 18, 18),
         {{"18", At(15, 17, 1), "Oi"}, {"19", At(18, 18, 18), "Boa tarde"}},
         2},
        {"551140002222",
         At(19, 9, 52),
         At(19, 9, 58),
         {{"20", At(19, 9, 52), "Oi"}, {"22", At(19, 9, 58), "Boa noite"}},
         2},
    };
    auto r = TRootSearchRequests::FromJsonString(kConversations);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->root().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Conversation& want = expected[i];
        // A null entry would mean a conversation object was not read; the assertion stops the test
        // before it is dereferenced.
        ASSERT_NE(r->root()[i], nullptr);
        const TRootItems& got = *r->root()[i];
        EXPECT_EQ(got.phone(), want.phone) << i;
        EXPECT_EQ(got.message_datehour_first(), want.first) << i;
        EXPECT_EQ(got.message_datehour_last(), want.last) << i;
        EXPECT_EQ(got.messages_count(), want.count) << i;
        ASSERT_EQ(got.messages().size(), want.messages.size()) << i;
        for (std::size_t j = 0; j < want.messages.size(); ++j) {
            ASSERT_NE(got.messages()[j], nullptr);
            EXPECT_EQ(got.messages()[j]->id(), want.messages[j].id) << i << "/" << j;
            EXPECT_EQ(got.messages()[j]->datehour(), want.messages[j].datehour) << i << "/" << j;
            EXPECT_EQ(got.messages()[j]->message(), want.messages[j].message) << i << "/" << j;
        }
    }
    // Written and read again, the tree gives the same text.
    const std::string written = r->ToJsonString();
    // The expected start of the written text: each date gains ".000Z" and the key order of the
    // input is kept.
    const std::string firstConversation =
        R"({"root":[{"message_datehour_first":"2019-08-08T19:09:52.000Z",)"
        R"("message_datehour_last":"2019-08-08T19:09:52.000Z","messages":[{"datehour":)"
        R"("2019-08-08T19:09:52.000Z","id":"21","message":"Oi"}],"messages_count":1,)"
        R"("phone":"5511940001234"},)";
    EXPECT_EQ(written.substr(0, firstConversation.size()), firstConversation);
    // Reading the written text and writing it again must give the same text, so the
    // write-then-read cycle is stable.
    EXPECT_EQ(TRootSearchRequests::FromJsonString(written)->ToJsonString(), written);
}

// Formats each conversation as "[phone count: id id]", writing "[-]" for a null conversation and
// "-" for a null message.
std::string Conversations(const TRootSearchRequests& r) {
    std::string out;
    for (const auto& c : r.root()) {
        if (!c) {
            out += "[-]";
            continue;
        }
        // messages_count is cast to int, so a stored 2.0 is shown as "2".
        out += "[" + c->phone() + " " + std::to_string(static_cast<int>(c->messages_count())) + ":";
        for (const auto& m : c->messages())
            out += " " + (m ? m->id() : std::string("-"));
        out += "]";
    }
    return out;
}

TEST(ListingRecords, ConversationAnswers) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    // The cases show that a missing, null or non-array root gives an empty listing, and keys match
    // in any case. messages_count is independent of the list's length, and "2,0" reads as 0
    // because only "." is accepted. A string where an object is expected fails with the reverter
    // message, and an empty date string fails.
    const Case cases[] = {
        {R"({"root":[]})", ""},
        {"{}", ""},
        {R"({"root":null})", ""},
        {R"({"root":{"phone":"1"}})", ""},
        {R"({"errors":[{"code":"1","message":"m","type":"t"}]})", ""},
        {R"({"root":[null]})", "[-]"},
        {R"({"ROOT":[{"Phone":"55","MESSAGES":[{"ID":"1"},null]}]})", "[55 0: 1 -]"},
        {R"({"root":[{"phone":"55","messages_count":2,"messages":[{"id":"1"}]}]})", "[55 2: 1]"},
        {R"({"root":[{"phone":"55","messages_count":"2,0"}]})", "[55 0:]"},
        {R"({"root":[{"messages":[{"id":21}]}]})", "[ 0: 21]"},
        {R"([{"phone":"55"}])", kNotAnObject},
        {R"({"root":["55"]})",
         "Value 55 cannot be converted into TRootItems. You may use a user-defined reverter"},
        {R"({"root":[{"message_datehour_last":""}]})", "Invalid date string: "},
        {"", "no record"},
        {"null", "no record"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe<TRootSearchRequests>(c.text, Conversations), c.outcome) << c.text;
}

// Works for both listing types, since each has a root() of entries with id() and descricao().
template <class T> std::string Items(const T& r) {
    std::string out;
    for (const auto& item : r.root())
        out += item ? "[" + item->id() + " " + item->descricao() + "]" : std::string("[-]");
    return out;
}

TEST(ListingRecords, GroupAndBroadcastAnswers) {
    struct Case {
        const char* text;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"root":[{"descricao":"Clientes","id":"120"},{"descricao":"Equipe","id":121}]})",
         "[120 Clientes][121 Equipe]"},
        {R"({"root":[{"id":120}]})", "[120 ]"},
        {R"({"Root":[{"ID":"1","Descricao":"Descrição"},null]})", "[1 Descrição][-]"},
        {R"({"root":[]})", ""},
        {"{}", ""},
        {R"([{"descricao":"Clientes","id":"120"}])", kNotAnObject},
    };
    // The same text must give the same outcome for both record types, so their readers agree case
    // by case.
    for (const Case& c : cases) {
        EXPECT_EQ(Describe<TRootGroupSearch>(c.text, Items<TRootGroupSearch>), c.outcome) << c.text;
        EXPECT_EQ(Describe<TRootBroadcastSearch>(c.text, Items<TRootBroadcastSearch>), c.outcome)
            << c.text;
    }
}

TEST(ListingRecords, WrittenForms) {
    std::vector<std::unique_ptr<TRootGroupSearchItem>> groups;
    groups.push_back(std::make_unique<TRootGroupSearchItem>());
    groups.back()->set_id("7");
    // The text holds a quote, a backslash, a newline, byte 0x01 and a non-ASCII letter: the first
    // four are escaped when written, and the letter is written unchanged.
    groups.back()->set_descricao("G \"1\"\\\n\x01 é");
    groups.push_back(nullptr);
    TRootGroupSearch g;
    g.set_root(std::move(groups));
    EXPECT_EQ(g.ToJsonString(),
              "{\"root\":[{\"descricao\":\"G \\\"1\\\"\\\\\\n\\u0001 é\",\"id\":\"7\"},null]}");
    auto back = TRootGroupSearch::FromJsonString(g.ToJsonString());
    ASSERT_NE(back, nullptr);
    // Comparing formatted listings checks both the entry values and that the null entry reads back
    // as null.
    EXPECT_EQ(Items(*back), Items(g));
    // An empty list is written as [], not omitted.
    EXPECT_EQ(TRootBroadcastSearch().ToJsonString(), R"({"root":[]})");

    TRootException e;
    std::vector<std::unique_ptr<TErrorsClass>> errors;
    errors.push_back(std::make_unique<TErrorsClass>());
    errors.back()->set_code("10");
    errors.back()->set_message("X");
    errors.back()->set_type("Y");
    e.set_errors(std::move(errors));
    EXPECT_EQ(e.ToJsonString(), R"({"errors":[{"code":"10","message":"X","type":"Y"}]})");
    TRootMessage m;
    m.set_message(std::string("a\0b", 3));
    EXPECT_EQ(m.ToJsonString(),
              R"({"datehour":"1899-12-30T00:00:00.000Z","id":"","message":"a\u0000b"})");
}

// Every control byte, wherever it falls in the writer's 16-byte blocks, is
// written escaped: the text is valid JSON and reads back as it was.
TEST(ListingRecords, EveryControlByteIsWrittenEscaped) {
    for (int byte = 0; byte < 0x20; ++byte) {
        // Offsets 0 to 17 put the control byte at the start, middle and end of the first 16-byte
        // block, and at the start of the second.
        for (std::size_t offset = 0; offset < 18; ++offset) {
            TRootMessage m;
            const std::string text = std::string(offset, 'a') + static_cast<char>(byte) + "z";
            m.set_message(text);
            const std::string json = m.ToJsonString();
            // No raw byte below 0x20 may appear anywhere in the written JSON.
            for (const char c : json)
                ASSERT_GE(static_cast<unsigned char>(c), 0x20) << "byte " << byte << " at " << offset;
            const auto back = TRootMessage::FromJsonString(json);
            ASSERT_NE(back, nullptr) << json;
            // Reading the written text back must restore the exact bytes, control byte included.
            EXPECT_EQ(back->message(), text) << json;
        }
    }
    TRootMessage m;
    m.set_message("\x1a\x1f\x1e");
    // The escapes use uppercase hexadecimal digits, shown here for 0x1A, 0x1F and 0x1E.
    EXPECT_EQ(m.ToJsonString(), R"({"datehour":"1899-12-30T00:00:00.000Z","id":"",)"
                                R"("message":"\u001A\u001F\u001E"})");
}

} // namespace
