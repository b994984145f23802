/*
 * Maps the message-status answer onto TRootMessageSearch through a static field table. Destiny,
 * reference and the two flags are text, and the send time is a number tagged DateTime. The error
 * and sent flags keep their received text, and their accessors convert it through TextToBoolean
 * and BooleanToText on every call, so a setter replaces that text.
 */
#include "records/uTorvane_Class_JSON_Message_Search.h"

#include "api/uAnswers.h"
#include "records/uRegional.h"

// No bool is cached; each call reads FError again.
bool TRootMessageSearch::error() const {
    return TextToBoolean(FError);
}
void TRootMessageSearch::set_error(bool value) {
    FError = BooleanToText(value);
}
bool TRootMessageSearch::sent() const {
    return TextToBoolean(FSent);
}
void TRootMessageSearch::set_sent(bool value) {
    FSent = BooleanToText(value);
}

// Built on the first call and reused by every later Read and Write of this record.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootMessageSearch>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TRootMessageSearch::FDestiny>(answer_key::kDestiny),
        records_detail::TextField<&TRootMessageSearch::FError>(answer_key::kError),
        records_detail::TextField<&TRootMessageSearch::FReference>(answer_key::kReference),
        records_detail::TextField<&TRootMessageSearch::FSent>(answer_key::kSent),
        records_detail::NumberField<&TRootMessageSearch::FSent_datehour>(
            answer_key::kSentDatehour, records_detail::FieldKind::DateTime),
    };
    static const records_detail::RecordInfo info{"TRootMessageSearch", fields};
    return info;
}

std::unique_ptr<TRootMessageSearch>
TRootMessageSearch::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootMessageSearch>(AJsonString);
}

// The table is always the same; Form is the only argument that changes between calls.
std::string TRootMessageSearch::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootMessageSearch>(), this, Form);
}
