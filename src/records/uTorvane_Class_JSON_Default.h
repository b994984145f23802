/*
 * Declares the plain-result record, a single text member that is read and written through its
 * field table.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

// Holds the result text as received; before reading, every square bracket is stripped from the
// input, including any inside strings.
class TRootDefault {
public:
    TRootDefault() = default;
    static std::unique_ptr<TRootDefault> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    const std::string& result() const { return FResult; }
    void set_result(const std::string& value) { FResult = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::string FResult;
};
