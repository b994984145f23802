/*
 * Maps the request-search answer, which is a three-level tree. TRootSearchRequests lists
 * TRootItems under the root key. Each TRootItems lists TRootMessage under the messages key,
 * alongside its phone, message count, and first and last message times. Each level has its own
 * static field table built on the first call, and a list field names the member that holds the
 * next level down. Only the outer record is written with a date form; the inner two call Write
 * without one.
 */
#include "records/uTorvane_Class_JSON_Search_Requests.h"

#include "api/uAnswers.h"

// A message's datehour is a number tagged DateTime; its id and text are plain text.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootMessage>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::NumberField<&TRootMessage::FDatehour>(answer_key::kDatehour,
                                                              records_detail::FieldKind::DateTime),
        records_detail::TextField<&TRootMessage::FId>(answer_key::kId),
        records_detail::TextField<&TRootMessage::FMessage>(answer_key::kMessage),
    };
    static const records_detail::RecordInfo info{"TRootMessage", fields};
    return info;
}

// Returns a newly allocated message owned by the caller.
std::unique_ptr<TRootMessage> TRootMessage::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootMessage>(AJsonString);
}

std::string TRootMessage::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootMessage>(), this);
}

// FMessages_count has its own key and is read as given. Nothing here derives it from the length of
// FMessages, and the first and last times are likewise read, not computed from the messages.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootItems>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::NumberField<&TRootItems::FMessage_datehour_first>(
            answer_key::kMessageDatehourFirst, records_detail::FieldKind::DateTime),
        records_detail::NumberField<&TRootItems::FMessage_datehour_last>(
            answer_key::kMessageDatehourLast, records_detail::FieldKind::DateTime),
        records_detail::ListField<&TRootItems::FMessages>(answer_key::kMessages),
        records_detail::NumberField<&TRootItems::FMessages_count>(
            answer_key::kMessagesCount, records_detail::FieldKind::Number),
        records_detail::TextField<&TRootItems::FPhone>(answer_key::kPhone),
    };
    static const records_detail::RecordInfo info{"TRootItems", fields};
    return info;
}

std::unique_ptr<TRootItems> TRootItems::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootItems>(AJsonString);
}

std::string TRootItems::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootItems>(), this);
}

// The outer record has a single field: the owned list of items under kRoot.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootSearchRequests>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::ListField<&TRootSearchRequests::FRoot>(answer_key::kRoot),
    };
    static const records_detail::RecordInfo info{"TRootSearchRequests", fields};
    return info;
}

std::unique_ptr<TRootSearchRequests>
TRootSearchRequests::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootSearchRequests>(AJsonString);
}

// Form goes to Write with the outer table.
std::string TRootSearchRequests::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootSearchRequests>(), this, Form);
}
