#include "records/uTorvane_Class_JSON_Search_Requests.h"

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootMessage>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::NumberField<&TRootMessage::FDatehour>("datehour",
                                                              records_detail::FieldKind::DateTime),
        records_detail::TextField<&TRootMessage::FId>("id"),
        records_detail::TextField<&TRootMessage::FMessage>("message"),
    };
    static const records_detail::RecordInfo info{"TRootMessage", fields};
    return info;
}

std::unique_ptr<TRootMessage> TRootMessage::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootMessage>(AJsonString);
}

std::string TRootMessage::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootMessage>(), this);
}

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootItems>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::NumberField<&TRootItems::FMessage_datehour_first>(
            "message_datehour_first", records_detail::FieldKind::DateTime),
        records_detail::NumberField<&TRootItems::FMessage_datehour_last>(
            "message_datehour_last", records_detail::FieldKind::DateTime),
        records_detail::ListField<&TRootItems::FMessages>("messages"),
        records_detail::NumberField<&TRootItems::FMessages_count>(
            "messages_count", records_detail::FieldKind::Number),
        records_detail::TextField<&TRootItems::FPhone>("phone"),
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

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootSearchRequests>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::ListField<&TRootSearchRequests::FRoot>("root"),
    };
    static const records_detail::RecordInfo info{"TRootSearchRequests", fields};
    return info;
}

std::unique_ptr<TRootSearchRequests>
TRootSearchRequests::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootSearchRequests>(AJsonString);
}

std::string TRootSearchRequests::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootSearchRequests>(), this, Form);
}
