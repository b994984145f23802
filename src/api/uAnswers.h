#pragma once
// What each service answers: every field's JSON name, JSON type and meaning.
// The sandbox writes its answers with these names, the client's records read
// them and the API description is written from this table.
#include "api/uServices.h"

#include <span>
#include <string_view>

// The answers' JSON names, as the service spells them.
namespace answer_key {
inline constexpr const char* kResult = "result";
inline constexpr const char* kDestiny = "destiny";
inline constexpr const char* kError = "error";
inline constexpr const char* kReference = "reference";
inline constexpr const char* kSent = "sent";
inline constexpr const char* kSentDatehour = "sent_datehour";
inline constexpr const char* kActivationDate = "activation_date";
inline constexpr const char* kControl = "control";
inline constexpr const char* kLimitReached = "limit_reached";
inline constexpr const char* kPurchasedCredits = "purchased_credits";
inline constexpr const char* kRemaining = "remaining";
inline constexpr const char* kUsed = "used";
inline constexpr const char* kQuestionAnswer = "question_answer";
inline constexpr const char* kQuestionAnswerCorrect = "question_answer_correct";
inline constexpr const char* kQuestionExpired = "question_expired";
inline constexpr const char* kQuestionResponse = "question_response";
inline constexpr const char* kRoot = "root";
inline constexpr const char* kId = "id";
inline constexpr const char* kDescricao = "descricao";
inline constexpr const char* kPhone = "phone";
inline constexpr const char* kMessageDatehourFirst = "message_datehour_first";
inline constexpr const char* kMessageDatehourLast = "message_datehour_last";
inline constexpr const char* kMessages = "messages";
inline constexpr const char* kDatehour = "datehour";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kMessagesCount = "messages_count";
// The error envelope: {"errors":[{"code", "message", "type"}]}.
inline constexpr const char* kErrors = "errors";
inline constexpr const char* kCode = "code";
inline constexpr const char* kType = "type";
} // namespace answer_key

// How a field is written.
enum class EJsonType {
    Text,           // a JSON string
    Flag,           // the JSON string "true" or "false", never the literals
    Count,          // a JSON number
    Day,            // a JSON number: days since 1899-12-30
    DateTimeOrNull, // a date and time without a zone, "2026-03-01T14:05:09", or null
    List,           // a JSON array of objects, each with the entry's fields
};

struct TAnswerField {
    std::string_view name;
    EJsonType type;
    std::string_view meaning;
    std::span<const TAnswerField> entry = {}; // List: the fields of each element
};

struct TAnswerInfo {
    std::string_view title;               // the schema's name: "Credits"
    std::span<const TAnswerField> fields; // in the order the sandbox writes them
    bool emptyWhenNone;                   // an empty body stands for an empty list
};

const TAnswerInfo& AnswerOf(TService service);
// The envelope every refusal is answered with.
const TAnswerInfo& ErrorEnvelope();
// The answer's list entries when it is {"root":[...]}, else nullptr.
const TAnswerField* RootList(const TAnswerInfo& answer);
