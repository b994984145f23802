/*
 * Maps the credit-check answer onto TRootCheckCredits. A static field table ties each member to
 * its answer key and value kind, and the shared reader and writer walk that table to build a new
 * record from JSON text or to turn one back into text. The two flags keep the text they arrived in
 * and become bool only inside their accessors.
 */
#include "records/uTorvane_Class_JSON_Check_Credits.h"

#include "api/uAnswers.h"
#include "records/uRegional.h"

// Converts the stored text on every call, so a flag read from JSON and one set below go through
// the same conversion.
bool TRootCheckCredits::control() const {
    return TextToBoolean(FControl);
}
// Replaces the stored text, which is what ToJsonString writes back out.
void TRootCheckCredits::set_control(bool value) {
    FControl = BooleanToText(value);
}
bool TRootCheckCredits::limit_reached() const {
    return TextToBoolean(FLimit_reached);
}
void TRootCheckCredits::set_limit_reached(bool value) {
    FLimit_reached = BooleanToText(value);
}

// Built once, on the first call, and shared by every later read and write; only the activation
// date is tagged Date, while the three counts are plain Numbers.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootCheckCredits>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::NumberField<&TRootCheckCredits::FActivation_date>(
            answer_key::kActivationDate, records_detail::FieldKind::Date),
        records_detail::TextField<&TRootCheckCredits::FControl>(answer_key::kControl),
        records_detail::TextField<&TRootCheckCredits::FLimit_reached>(answer_key::kLimitReached),
        records_detail::NumberField<&TRootCheckCredits::FPurchased_credits>(
            answer_key::kPurchasedCredits, records_detail::FieldKind::Number),
        records_detail::NumberField<&TRootCheckCredits::FRemaining>(
            answer_key::kRemaining, records_detail::FieldKind::Number),
        records_detail::NumberField<&TRootCheckCredits::FUsed>(answer_key::kUsed,
                                                               records_detail::FieldKind::Number),
    };
    static const records_detail::RecordInfo info{"TRootCheckCredits", fields};
    return info;
}

std::unique_ptr<TRootCheckCredits>
TRootCheckCredits::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootCheckCredits>(AJsonString);
}

// Form is handed to Write together with the table.
std::string TRootCheckCredits::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootCheckCredits>(), this, Form);
}
