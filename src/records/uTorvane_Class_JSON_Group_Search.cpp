/*
 * Maps the group-search answer. TRootGroupSearch holds a list of TRootGroupSearchItem under the
 * root key, and each item carries two text members, FDescricao and FId. Each record builds its own
 * field table once, on first use, and hands it to the shared reader and writer.
 */
#include "records/uTorvane_Class_JSON_Group_Search.h"

#include "api/uAnswers.h"

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootGroupSearchItem>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TRootGroupSearchItem::FDescricao>(answer_key::kDescricao),
        records_detail::TextField<&TRootGroupSearchItem::FId>(answer_key::kId),
    };
    // The name is stored in the table alongside the fields.
    static const records_detail::RecordInfo info{"TRootGroupSearchItem", fields};
    return info;
}

std::unique_ptr<TRootGroupSearchItem>
TRootGroupSearchItem::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootGroupSearchItem>(AJsonString);
}

// Written without a date form, since none of the item's members is a date.
std::string TRootGroupSearchItem::ToJsonString() const {
    return records_detail::Write(records_detail::InfoOf<TRootGroupSearchItem>(), this);
}

// The single list field ties FRoot to the root key; its elements are items described by the table
// above.
template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootGroupSearch>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::ListField<&TRootGroupSearch::FRoot>(answer_key::kRoot),
    };
    static const records_detail::RecordInfo info{"TRootGroupSearch", fields};
    return info;
}

std::unique_ptr<TRootGroupSearch> TRootGroupSearch::FromJsonString(const std::string& AJsonString) {
    return records_detail::Read<TRootGroupSearch>(AJsonString);
}

// Only the outer record passes a date form to Write.
std::string TRootGroupSearch::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootGroupSearch>(), this, Form);
}
