/*
 * Holds the description's fixed texts as constant tables with small lookups: for each parameter
 * value a description and an example, for each service the fields of its answer with their JSON
 * kinds, and the error codes with their HTTP statuses. TextOf and AnswerOf search these tables by
 * catalog value, and Method and Upper give a service's method name. The tables are inline
 * variables, so every file that includes this header shares one copy, and nothing in them changes
 * at run time.
 */
#pragma once
// What the API description says of the catalog's values, answers and error
// codes: shared by the OpenAPI document and the readable reference.
#include "client/uServices.h"

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace api_description {

using V = TServiceValue;

// One row per parameter value: description is the sentence shown for the parameter, and example is
// the value that sample calls are written with.
struct TValueText {
    V value;
    const char* description;
    const char* example;
};

// Each value has exactly one row, and TextOf takes the first row that matches, so a second row for
// the same value would never be read.
inline const TValueText kValues[] = {
    {V::App, "Name of the integrating application.", "Brisanto 1.0"},
    {V::AccessKey, "The line's access key (a secret).", "Kq8wHg7zGt2uXx4nHj7J"},
    {V::Line, "The sending line, digits with country and area code.", "5511999990000"},
    {V::Destiny, "The destination number, digits with country and area code.", "5511988887777"},
    {V::Reference, "Your own reference for the message; may be empty.", "pedido-42"},
    {V::Text, "The message text (UTF-8).", "Olá! Seu pedido saiu para entrega."},
    {V::Question, "The accepted answers, written [option1;option2;...].", "[1;2]"},
    {V::Protocol, "The protocol a send answered with.", "100001"},
    {V::FileType, "The file's type: PDF, PNG, JPG or JPEG.", "PDF"},
    {V::FileBase64,
     "The file's bytes in Base64, in lines of 76 characters each ended by CR LF, sent "
     "without URL encoding (the service reads it so).",
     "JVBERi0xLjQK"},
    {V::FileTitle, "The file's name as the recipient sees it.", "Danfe.pdf"},
};

inline const TValueText& TextOf(V value) {
    // A linear scan of the rows, in table order.
    for (const TValueText& t : kValues)
        if (t.value == value)
            return t;
    // A value with no row falls back to the first row (App's) instead of failing.
    return kValues[0];
}

// Whether the client may send the value empty: it sends every value as the
// operator typed it, empty too, but for the application's name, which it fixes.
inline bool MayBeEmpty(V value) {
    return value != V::App;
}

// The answer of each service, as the sandbox writes it.
struct TField {
    const char* name;
    const char* kind; // "text", "flag", "count", "day", "datetime", "datetime-or-null"
    const char* description;
};

// The three send services all answer with this single field.
inline const TField kSendFields[] = {{"result", "text", "The protocol of the new message."}};
inline const TField kMessageFields[] = {
    {"destiny", "text", "The destination number."},
    {"error", "flag", "Whether the message failed."},
    {"reference", "text", "The reference given at the send."},
    {"sent", "flag", "Whether the message has been delivered to the network."},
    {"sent_datehour", "datetime-or-null", "When it was sent; null until then."},
};
// activation_date is a count of days, not a date string.
inline const TField kCreditFields[] = {
    {"activation_date", "day", "The day the line was activated."},
    {"control", "flag", "Whether the line's sends are limited by credits."},
    {"limit_reached", "flag", "Whether no credit is left."},
    {"purchased_credits", "count", "Credits bought."},
    {"remaining", "count", "Credits left."},
    {"used", "count", "Credits used."},
};
// Holds every message field plus the four question_ fields.
inline const TField kQuestionFields[] = {
    {"destiny", "text", "The destination number."},
    {"error", "flag", "Whether the message failed."},
    {"question_answer", "flag", "Whether the recipient answered."},
    {"question_answer_correct", "flag", "Whether the answer is one of the options."},
    {"question_expired", "flag", "Whether the question expired unanswered."},
    {"question_response", "text", "The recipient's answer; empty until then."},
    {"reference", "text", "The reference given at the send."},
    {"sent", "flag", "Whether the message has been delivered to the network."},
    {"sent_datehour", "datetime-or-null", "When it was sent; null until then."},
};
// Shared by the group search and the broadcast-list search; both answers wrap their entries in
// root.
inline const TField kListFields[] = {
    {"id", "text", "The list's identifier."},
    {"descricao", "text", "The list's name."},
};

// fields is copied from a table, so each call to AnswerOf allocates. conversations is true only
// for RequestsStart, whose fields are empty here.
struct TAnswer {
    const char* title;
    std::vector<TField> fields;
    bool rooted; // {"root": [ ... ]}
    bool conversations;
};

// Services that answer alike share one table. For example, MessageSend, FileSend and QuestionSend
// all give SendResult with kSendFields, unrooted.
inline TAnswer AnswerOf(TService service) {
    switch (service) {
    case TService::MessageSend:
    case TService::FileSend:
    case TService::QuestionSend:
        return {"SendResult", {std::begin(kSendFields), std::end(kSendFields)}, false, false};
    case TService::MessageSearch:
        return {
            "MessageState", {std::begin(kMessageFields), std::end(kMessageFields)}, false, false};
    case TService::CheckCredits:
        return {"Credits", {std::begin(kCreditFields), std::end(kCreditFields)}, false, false};
    case TService::QuestionSearch:
        return {"QuestionState",
                {std::begin(kQuestionFields), std::end(kQuestionFields)},
                false,
                false};
    case TService::RequestsStart:
        return {"Conversations", {}, true, true};
    case TService::GroupSearch:
        return {"Groups", {std::begin(kListFields), std::end(kListFields)}, true, false};
    case TService::BroadcastSearch:
        return {"BroadcastLists", {std::begin(kListFields), std::end(kListFields)}, true, false};
    }
    // A service value outside the cases ends here with a value-initialized answer: a null title,
    // no fields and both flags false.
    return {};
}

struct TErrorCode {
    const char* code;
    int status;
    const char* meaning;
};

// Codes below 500 are refusals that the service reports inside a 200 answer. From 500 on, each
// code comes with its own HTTP status; for example, 512 goes with 401.
inline const TErrorCode kErrors[] = {
    {"100", 200, "invalid line or access key"},
    {"200", 200, "invalid destination"},
    {"201", 200, "the message text is missing"},
    {"202", 200, "invalid file type"},
    {"203", 200, "the file content is not valid Base64"},
    {"204", 200, "the file content does not match its type"},
    {"205", 200, "the file name is missing"},
    {"206", 200, "invalid question options"},
    {"207", 200, "the file content is missing"},
    {"300", 200, "not enough credits"},
    {"400", 200, "protocol not found"},
    {"401", 200, "the protocol is not a question's"},
    {"500", 400, "a required parameter is missing"},
    {"501", 400, "bad percent-encoding in a parameter"},
    {"502", 400, "a parameter is not valid UTF-8"},
    {"503", 400, "a parameter is repeated"},
    {"504", 415, "unsupported content type"},
    {"505", 413, "request too large"},
    {"506", 400, "a parameter is too long (at most 65536 bytes)"},
    {"507", 413, "file too large (at most 16 MiB)"},
    {"510", 404, "no service at this path"},
    {"511", 405, "method not allowed for this path"},
    {"512", 401, "bad Basic credentials"},
    {"513", 400, "malformed request"},
    {"514", 414, "request target too long"},
    {"515", 431, "too many or too large headers"},
    {"516", 408, "the request did not arrive in time"},
    {"517", 415, "a Content-Encoding was sent"},
    {"518", 421, "a Host the sandbox does not answer to"},
    {"519", 400, "more than 256 form fields"},
    {"520", 503, "too many connections or body bytes held at once"},
    {"900", 500, "internal error"},
};

// Gives the method name in lower case. Every method other than Get reads as "post".
inline const char* Method(const TServiceInfo& s) {
    return s.method == THttpMethod::Get ? "get" : "post";
}

// Upper-cases ASCII only: just the bytes 'a' to 'z' change, so "post" becomes "POST" and the bytes
// of other UTF-8 letters pass through unchanged.
inline std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

} // namespace api_description
