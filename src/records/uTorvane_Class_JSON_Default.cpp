#include "records/uTorvane_Class_JSON_Default.h"

#include "api/uAnswers.h"

#include <algorithm>

template <> const records_detail::RecordInfo& records_detail::InfoOf<TRootDefault>() {
    static const records_detail::FieldInfo fields[] = {
        records_detail::TextField<&TRootDefault::FResult>(answer_key::kResult),
    };
    static const records_detail::RecordInfo info{"TRootDefault", fields};
    return info;
}

std::unique_ptr<TRootDefault> TRootDefault::FromJsonString(const std::string& AJsonString) {
    // The service may wrap the send result in an array; every bracket goes, even
    // inside string values, so that the wrapped and the bare object read alike.
    std::string text = AJsonString;
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    return records_detail::Read<TRootDefault>(text);
}

std::string TRootDefault::ToJsonString(TDateTimeForm Form) const {
    return records_detail::Write(records_detail::InfoOf<TRootDefault>(), this, Form);
}
