/*
 * Maps the question-status answer onto TRootQuestionSearch. Five flags (FError, FQuestion_answer,
 * FQuestion_answer_correct, FQuestion_expired and FSent) are kept as text and become bool only
 * inside their accessors. FQuestion_response, FDestiny and FReference stay plain text, and the
 * send time is a number tagged DateTime. A static table built on first use ties each member to its
 * answer key, and both FromJsonString and ToJsonString pass it to the shared reader and writer.
 */
#include "records/uTorvane_Class_JSON_Question_Search.h"

#include "api/uAnswers.h"
#include "records/uRegional.h"

// Each flag getter converts its stored text on every call, and each setter overwrites it with
// BooleanToText, so the text written out always matches what was last set or read.
bool TRootQuestionSearch::error() const {
    return TextToBoolean(FError);
}
void TRootQuestionSearch::set_error(bool value) {
    FError = BooleanToText(value);
}
bool TRootQuestionSearch::question_answer() const {
    return TextToBoolean(FQuestion_answer);
}
void TRootQuestionSearch::set_question_answer(bool value) {
    FQuestion_answer = BooleanToText(value);
}
bool TRootQuestionSearch::question_answer_correct() const {
    return TextToBoolean(FQuestion_answer_correct);
}
void TRootQuestionSearch::set_question_answer_correct(bool value) {
    FQuestion_answer_correct = BooleanToText(value);
}
bool TRootQuestionSearch::question_expired() const {
    return TextToBoolean(FQuestion_expired);
}
void TRootQuestionSearch::set_question_expired(bool value) {
    FQuestion_expired = BooleanToText(value);
}
bool TRootQuestionSearch::sent() const {
    return TextToBoolean(FSent);
}
void TRootQuestionSearch::set_sent(bool value) {
    FSent = BooleanToText(value);
}

// FQuestion_response sits among the flags but gets no conversion in this file; it is read and
// written as text only.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootQuestionSearch>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TRootQuestionSearch::FDestiny>(answer_key::kDestiny),
        records_detail::TextField<&TRootQuestionSearch::FError>(answer_key::kError),
        records_detail::TextField<&TRootQuestionSearch::FQuestion_answer>(
            answer_key::kQuestionAnswer),
        records_detail::TextField<&TRootQuestionSearch::FQuestion_answer_correct>(
            answer_key::kQuestionAnswerCorrect),
        records_detail::TextField<&TRootQuestionSearch::FQuestion_expired>(
            answer_key::kQuestionExpired),
        records_detail::TextField<&TRootQuestionSearch::FQuestion_response>(
            answer_key::kQuestionResponse),
        records_detail::TextField<&TRootQuestionSearch::FReference>(answer_key::kReference),
        records_detail::TextField<&TRootQuestionSearch::FSent>(answer_key::kSent),
        records_detail::NumberField<&TRootQuestionSearch::FSent_datehour>(
            answer_key::kSentDatehour, records_detail::FieldKind::DateTime),
    };
    // Built once; later calls return the same table.
    static const records_detail::RecordInfo info{"TRootQuestionSearch", fields};
    return info;
}

std::unique_ptr<TRootQuestionSearch>
TRootQuestionSearch::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootQuestionSearch>(AJsonString);
}

// Form goes to Write together with the table.
std::string TRootQuestionSearch::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootQuestionSearch>(), this, Form);
}
