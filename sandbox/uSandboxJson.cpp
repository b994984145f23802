#include "uSandboxJson.h"

#include "uSandboxJsonWriter.h"

#include <algorithm>

namespace {

using namespace sandbox_json;

void Flag(TWriter& w, const char* key, bool value) {
    Member(w, key, value ? "true" : "false");
}

void MessageMembers(TWriter& w, const TMessageState& state) {
    Member(w, "destiny", state.destiny);
    Flag(w, "error", state.failed);
    Member(w, "reference", state.reference);
    Flag(w, "sent", state.sent);
    w.Key("sent_datehour");
    if (state.sent)
        String(w, state.sent_datehour);
    else
        w.Null();
}

} // namespace

std::string SendResultJson(const std::string& protocol) {
    return Write([&](TWriter& w) {
        w.StartObject();
        Member(w, "result", protocol);
        w.EndObject();
    });
}

std::string ErrorsJson(const TSandboxErrors& errors) {
    return Write([&](TWriter& w) {
        w.StartObject();
        w.Key("errors");
        w.StartArray();
        for (const auto& error : errors) {
            w.StartObject();
            Member(w, "code", error.code);
            Member(w, "message", error.message);
            Member(w, "type", error.type);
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
        Member(w, "destiny", state.message.destiny);
        Flag(w, "error", state.message.failed);
        Flag(w, "question_answer", state.answered);
        Flag(w, "question_answer_correct", state.answer_correct);
        Flag(w, "question_expired", state.expired);
        Member(w, "question_response", state.response);
        Member(w, "reference", state.message.reference);
        Flag(w, "sent", state.message.sent);
        w.Key("sent_datehour");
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
        Count(w, "activation_date", credits.activation_day);
        Flag(w, "control", credits.control);
        Flag(w, "limit_reached", credits.control && credits.remaining() <= 0);
        Count(w, "purchased_credits", credits.purchased);
        Count(w, "remaining", credits.remaining());
        Count(w, "used", credits.used);
        w.EndObject();
    });
}

std::string ConversationsJson(const std::vector<TConversation>& conversations) {
    if (conversations.empty())
        return {};
    return Write([&](TWriter& w) {
        w.StartObject();
        w.Key("root");
        w.StartArray();
        for (const auto& conversation : conversations) {
            // Date-time texts of one zone-less form order like the instants they name.
            const auto [first, last] = std::minmax_element(
                conversation.messages.begin(), conversation.messages.end(),
                [](const auto& a, const auto& b) { return a.datehour < b.datehour; });
            w.StartObject();
            Member(w, "phone", conversation.phone);
            Member(w, "message_datehour_first", first->datehour);
            Member(w, "message_datehour_last", last->datehour);
            w.Key("messages");
            w.StartArray();
            for (const auto& message : conversation.messages) {
                w.StartObject();
                Member(w, "id", message.id);
                Member(w, "datehour", message.datehour);
                Member(w, "message", message.message);
                w.EndObject();
            }
            w.EndArray();
            Count(w, "messages_count", static_cast<std::int64_t>(conversation.messages.size()));
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}

std::string ListJson(const std::vector<TListEntry>& entries) {
    return Write([&](TWriter& w) {
        w.StartObject();
        w.Key("root");
        w.StartArray();
        for (const auto& entry : entries) {
            w.StartObject();
            Member(w, "id", entry.id);
            Member(w, "descricao", entry.descricao);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    });
}
