/*
 * Gives the two broadcast-search records their descriptor tables and sends their JSON reading and
 * writing through the shared generic reader and writer. Each InfoOf specialisation builds its
 * table once, on first call, as function-local statics. FromJsonString makes a default record for
 * ReadInto to fill, and ToJsonString hands the same table to Write.
 */
#include "records/uTorvane_Class_JSON_Broadcast_Search.h"

#include "api/uAnswers.h"

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootBroadcastSearchItem>() {
    // Rows follow the class's field order.
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TRootBroadcastSearchItem::FDescricao>(answer_key::kDescricao),
        records_detail::TextField<&TRootBroadcastSearchItem::FId>(answer_key::kId),
    };
    static const records_detail::RecordInfo info{"TRootBroadcastSearchItem", fields};
    return info;
}

std::unique_ptr<TRootBroadcastSearchItem>
TRootBroadcastSearchItem::FromJsonString(const std::string& AJsonString) {
    // Blank text or the literal null gives nullptr; malformed text throws ERecordError instead.
    return records_detail::Read<TRootBroadcastSearchItem>(AJsonString);
}

std::string TRootBroadcastSearchItem::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootBroadcastSearchItem>(), this);
}

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootBroadcastSearch>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::ListField<&TRootBroadcastSearch::FRoot>(answer_key::kRoot),
    };
    static const records_detail::RecordInfo info{"TRootBroadcastSearch", fields};
    return info;
}

std::unique_ptr<TRootBroadcastSearch>
TRootBroadcastSearch::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootBroadcastSearch>(AJsonString);
}

std::string TRootBroadcastSearch::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootBroadcastSearch>(), this, Form);
}
