/*
 * Turns the sandbox store's results into the JSON bodies of the service answers. Each public
 * function writes one object through sandbox_json::Write and the Member, Flag and Count helpers.
 * Flag writes a bool as a quoted string, never as a JSON literal. MessageMembers holds the members
 * a message state needs. The question state writes those same members itself so that its question
 * members can sit among them.
 */
#include "uSandboxJson.h"

#include "uSandboxJsonWriter.h"

#include "api/uAnswers.h"

#include <algorithm>

namespace {

using namespace sandbox_json;
// The answers' names, as the answer description has them.
namespace key = answer_key;

// A failed message, for instance, gets the JSON string "true" under the error key, not the literal
// true.
void Flag(TWriter& w, const char* name, bool value) {
    Member(w, name, value ? "true" : "false");
}

void MessageMembers(TWriter& w, const TMessageState& state) {
    Member(w, key::kDestiny, state.destiny);
    Flag(w, key::kError, state.failed);
    Member(w, key::kReference, state.reference);
    Flag(w, key::kSent, state.sent);
    // The send time means something only once the message is sent: an unsent message gets JSON
    // null here, whatever sent_datehour holds.
    w.Key(key::kSentDatehour);
    if (state.sent)
        String(w, state.sent_datehour);
    else
        w.Null();
}

} // namespace

std::string SendResultJson(const std::string& protocol) {
    return Write([&](TWriter& w) {
        w.StartObject();
        // The protocol the store gave the send is the only member, written as a JSON string.
        Member(w, key::kResult, protocol);
        w.EndObject();
    });
}

std::string ErrorsJson(const TSandboxErrors& errors) {
    return Write([&](TWriter& w) {
        w.StartObject();
        // Every error is written in list order as an object with code, message and type; an empty
        // list gives an empty array.
        w.Key(key::kErrors);
        w.StartArray();
        for (const auto& error : errors) {
            w.StartObject();
            Member(w, key::kCode, error.code);
            Member(w, key::kMessage, error.message);
            Member(w, key::kType, error.type);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}

std::string MessageStateJson(const TMessageState& state) {
    return Write([&](TWriter& w) {
        w.StartObject();
        MessageMembers(w, state);
        w.EndObject();
    });
}

std::string QuestionStateJson(const TQuestionState& state) {
    return Write([&](TWriter& w) {
        w.StartObject();
        // These are MessageMembers' members read from state.message, with the answered, correct,
        // expired and response members written between the error flag and the reference.
        Member(w, key::kDestiny, state.message.destiny);
        Flag(w, key::kError, state.message.failed);
        Flag(w, key::kQuestionAnswer, state.answered);
        Flag(w, key::kQuestionAnswerCorrect, state.answer_correct);
        Flag(w, key::kQuestionExpired, state.expired);
        Member(w, key::kQuestionResponse, state.response);
        Member(w, key::kReference, state.message.reference);
        Flag(w, key::kSent, state.message.sent);
        w.Key(key::kSentDatehour);
        if (state.message.sent)
            String(w, state.message.sent_datehour);
        else
            w.Null();
        w.EndObject();
    });
}

std::string CreditsJson(const TCredits& credits) {
    return Write([&](TWriter& w) {
        w.StartObject();
        Count(w, key::kActivationDate, credits.activation_day);
        Flag(w, key::kControl, credits.control);
        // A reached limit needs the control flag as well. With control off it is "false" whatever
        // remaining() gives; with control on, a remaining() of 0 or below makes it "true".
        Flag(w, key::kLimitReached, credits.control && credits.remaining() <= 0);
        Count(w, key::kPurchasedCredits, credits.purchased);
        Count(w, key::kRemaining, credits.remaining());
        Count(w, key::kUsed, credits.used);
        w.EndObject();
    });
}

std::string ConversationsJson(const std::vector<TConversation>& conversations) {
    // No conversation gives an empty text, not an object with an empty array.
    if (conversations.empty())
        return {};
    return Write([&](TWriter& w) {
        w.StartObject();
        w.Key(key::kRoot);
        w.StartArray();
        for (const auto& conversation : conversations) {
            // Date-time texts of one zone-less form order like the instants they name.
            const auto [first, last] = std::minmax_element(
                conversation.messages.begin(), conversation.messages.end(),
                [](const auto& a, const auto& b) { return a.datehour < b.datehour; });
            w.StartObject();
            Member(w, key::kPhone, conversation.phone);
            // minmax_element yields the earliest and the latest date-time; on ties, first is the
            // earliest in order and last the latest. The messages below are still written in
            // stored order, not sorted.
            Member(w, key::kMessageDatehourFirst, first->datehour);
            Member(w, key::kMessageDatehourLast, last->datehour);
            w.Key(key::kMessages);
            w.StartArray();
            for (const auto& message : conversation.messages) {
                w.StartObject();
                Member(w, key::kId, message.id);
                Member(w, key::kDatehour, message.datehour);
                Member(w, key::kMessage, message.message);
                w.EndObject();
            }
            w.EndArray();
            // This is the size of the messages array just written, as a JSON number.
            Count(w, key::kMessagesCount, static_cast<std::int64_t>(conversation.messages.size()));
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}

std::string ListJson(const std::vector<TListEntry>& entries) {
    return Write([&](TWriter& w) {
        w.StartObject();
        // Unlike ConversationsJson, no entry still gives an object whose root array is empty.
        w.Key(key::kRoot);
        w.StartArray();
        for (const auto& entry : entries) {
            w.StartObject();
            Member(w, key::kId, entry.id);
            Member(w, key::kDescricao, entry.descricao);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}
