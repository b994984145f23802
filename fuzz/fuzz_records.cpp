// Reads any text as every top record, reads every property (Boolean reads may
// refuse, which is fine) and writes the record back.
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"
#include "records/uTorvane_Class_JSON_Check_Credits.h"
#include "records/uTorvane_Class_JSON_Default.h"
#include "records/uTorvane_Class_JSON_Exception.h"
#include "records/uTorvane_Class_JSON_Group_Search.h"
#include "records/uTorvane_Class_JSON_Message_Search.h"
#include "records/uTorvane_Class_JSON_Question_Search.h"
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// Volatile, so each read's result is stored and the calls cannot be dropped as unused.
volatile std::size_t sink;

void Touch(const std::string& s) { sink = sink + s.size(); }
// Adds one for any nonzero number, so the value itself is used.
void Touch(double d) { sink = sink + (d != 0); }
// A Boolean read that refuses throws a std::exception, which is swallowed here. An exception of
// any other type still escapes and ends the run.
template <class F> void TouchBool(F&& read) {
    try {
        sink = sink + (read() ? 1 : 0);
    } catch (const std::exception&) {
    }
}

// Parses text as T. A std::exception from parsing is expected for most inputs: its message is read
// and nothing more happens. A null record is skipped. Otherwise the visitor reads the properties
// and then the record is written back to JSON.
template <class T, class Visit> void Read(const std::string& text, Visit&& visit) {
    std::unique_ptr<T> record;
    try {
        record = T::FromJsonString(text);
    } catch (const std::exception& e) {
        Touch(std::string(e.what()));
        return;
    }
    if (!record)
        return;
    visit(*record);
    // Writing back comes after the reads, so serialising is exercised on every record that parsed,
    // whatever state the reads left it in.
    Touch(record->ToJsonString());
}

} // namespace

// The same bytes are tried as each of the eight root types in turn. Each Read stands alone, so a
// refusal by one type does not keep the others from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    Read<TRootDefault>(text, [](const TRootDefault& r) { Touch(r.result()); });
    Read<TRootException>(text, [](const TRootException& r) {
        // Entries of the list may be null, so each is checked before its properties are read. The
        // same holds for the lists read below.
        for (const auto& e : r.errors())
            if (e) {
                Touch(e->code());
                Touch(e->message());
                Touch(e->type());
            }
    });
    Read<TRootMessageSearch>(text, [](const TRootMessageSearch& r) {
        Touch(r.destiny());
        Touch(r.reference());
        Touch(r.sent_datehour());
        // Wrapped in a lambda so that TouchBool can catch a refusal thrown by the read itself.
        TouchBool([&] { return r.sent(); });
        TouchBool([&] { return r.error(); });
    });
    Read<TRootCheckCredits>(text, [](const TRootCheckCredits& r) {
        Touch(r.activation_date());
        Touch(r.purchased_credits());
        Touch(r.remaining());
        Touch(r.used());
        TouchBool([&] { return r.control(); });
        TouchBool([&] { return r.limit_reached(); });
    });
    Read<TRootQuestionSearch>(text, [](const TRootQuestionSearch& r) {
        Touch(r.destiny());
        Touch(r.reference());
        Touch(r.question_response());
        Touch(r.sent_datehour());
        TouchBool([&] { return r.sent(); });
        TouchBool([&] { return r.error(); });
        TouchBool([&] { return r.question_answer(); });
        TouchBool([&] { return r.question_answer_correct(); });
        TouchBool([&] { return r.question_expired(); });
    });
    Read<TRootSearchRequests>(text, [](const TRootSearchRequests& r) {
        for (const auto& c : r.root())
            if (c) {
                Touch(c->phone());
                Touch(c->messages_count());
                Touch(c->message_datehour_first());
                Touch(c->message_datehour_last());
                // Nested list inside each entry; its entries are also checked for null.
                for (const auto& m : c->messages())
                    if (m) {
                        Touch(m->id());
                        Touch(m->message());
                        Touch(m->datehour());
                    }
            }
    });
    Read<TRootGroupSearch>(text, [](const TRootGroupSearch& r) {
        for (const auto& g : r.root())
            if (g) {
                Touch(g->id());
                Touch(g->descricao());
            }
    });
    Read<TRootBroadcastSearch>(text, [](const TRootBroadcastSearch& r) {
        for (const auto& g : r.root())
            if (g) {
                Touch(g->id());
                Touch(g->descricao());
            }
    });
    return 0;
}
