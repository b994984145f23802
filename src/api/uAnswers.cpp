/*
 * Holds, as constant tables, the fields of each service's answer and of the error envelope, and
 * looks them up. Each TAnswerField array is one object's schema, and a List field points through
 * `entry` at the array that describes its elements, so nested answers are tables that refer to
 * other tables. kAnswers is indexed by service number minus one, so its order must follow the
 * catalog's numbering. Services that answer only a protocol share kSendResult. RootList picks out
 * the answers whose whole body is one list under kRoot.
 */
#include "api/uAnswers.h"

namespace {

using namespace answer_key;
using T = EJsonType;

// A single text field under kResult; every send service's answer is this one table.
constexpr TAnswerField kSendFields[] = {{kResult, T::Text, "The protocol of the new message."}};

constexpr TAnswerField kMessageFields[] = {
    {kDestiny, T::Text, "The destination number."},
    {kError, T::Flag, "Whether the message failed."},
    {kReference, T::Text, "The reference given at the send."},
    {kSent, T::Flag, "Whether the message has been delivered to the network."},
    {kSentDatehour, T::DateTimeOrNull, "When it was sent; null until then."},
};

constexpr TAnswerField kCreditFields[] = {
    {kActivationDate, T::Day, "The day the line was activated."},
    {kControl, T::Flag, "Whether the line's sends are limited by credits."},
    {kLimitReached, T::Flag, "Whether no credit is left."},
    {kPurchasedCredits, T::Count, "Credits bought."},
    {kRemaining, T::Count, "Credits left."},
    {kUsed, T::Count, "Credits used."},
};

constexpr TAnswerField kQuestionFields[] = {
    {kDestiny, T::Text, "The destination number."},
    {kError, T::Flag, "Whether the message failed."},
    {kQuestionAnswer, T::Flag, "Whether the recipient answered."},
    {kQuestionAnswerCorrect, T::Flag, "Whether the answer is one of the options."},
    {kQuestionExpired, T::Flag, "Whether the question expired unanswered."},
    {kQuestionResponse, T::Text, "The recipient's answer; empty until then."},
    {kReference, T::Text, "The reference given at the send."},
    {kSent, T::Flag, "Whether the message has been delivered to the network."},
    {kSentDatehour, T::DateTimeOrNull, "When it was sent; null until then."},
};

// The elements of each conversation's kMessages list; it must come before kConversationFields,
// whose List entry refers to it.
constexpr TAnswerField kConversationMessageFields[] = {
    {kId, T::Text, "The message's identifier."},
    {kDatehour, T::Text, "When it arrived, without a zone."},
    {kMessage, T::Text, "The text."},
};
constexpr TAnswerField kConversationFields[] = {
    {kPhone, T::Text, "The number that wrote."},
    {kMessageDatehourFirst, T::Text, "The first message's date and time, without a zone."},
    {kMessageDatehourLast, T::Text, "The last message's date and time, without a zone."},
    {kMessages, T::List, "The messages.", kConversationMessageFields},
    {kMessagesCount, T::Count, "How many messages."},
};
// The conversations answer is a bare list under kRoot, the shape RootList recognizes.
constexpr TAnswerField kConversationsRoot[] = {
    {kRoot, T::List, "The conversations.", kConversationFields}};

constexpr TAnswerField kListFields[] = {
    {kId, T::Text, "The list's identifier."},
    {kDescricao, T::Text, "The list's name."},
};
constexpr TAnswerField kListRoot[] = {{kRoot, T::List, "The lists.", kListFields}};

constexpr TAnswerField kErrorFields[] = {
    {kCode, T::Text, "The error's code."},
    {kMessage, T::Text, "A Portuguese text for people."},
    {kType, T::Text, "The kind of error."},
};
constexpr TAnswerField kErrorRoot[] = {{kErrors, T::List, "The errors.", kErrorFields}};

// Named once so that the three send entries in kAnswers carry the same title; the description
// writer emits one schema per distinct title, so they yield a single SendResult schema.
constexpr TAnswerInfo kSendResult{"SendResult", kSendFields, false};
// Entry i answers service number i + 1, so inserting or moving an entry shifts the answer of every
// later service. Only Conversations has emptyWhenNone set. Groups and BroadcastLists share
// kListRoot but keep different titles, so each gets its own schema.
constexpr TAnswerInfo kAnswers[] = {
    kSendResult,
    {"MessageState", kMessageFields, false},
    {"Credits", kCreditFields, false},
    kSendResult,
    kSendResult,
    {"QuestionState", kQuestionFields, false},
    {"Conversations", kConversationsRoot, true},
    {"Groups", kListRoot, false},
    {"BroadcastLists", kListRoot, false},
};
constexpr TAnswerInfo kErrorEnvelope{"ErrorEnvelope", kErrorRoot, false};

} // namespace

// Services are numbered from 1, so the precondition is a value from 1 to the nine entries of
// kAnswers.
const TAnswerInfo& AnswerOf(TService service) {
    // In tab order, as the catalog numbers the services.
    return kAnswers[static_cast<std::size_t>(service) - 1];
}

const TAnswerInfo& ErrorEnvelope() {
    return kErrorEnvelope;
}

// Matches only a one-field answer whose field is a List named kRoot, as for Conversations or
// Groups. MessageState, with five fields, gives nullptr, and so does the error envelope, whose
// single List is named kErrors.
const TAnswerField* RootList(const TAnswerInfo& answer) {
    if (answer.fields.size() == 1 && answer.fields[0].type == EJsonType::List &&
        answer.fields[0].name == kRoot)
        return &answer.fields[0];
    return nullptr;
}
