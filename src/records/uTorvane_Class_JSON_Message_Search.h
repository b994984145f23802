/*
 * Declares the message-status record, which is filled and written through the field table in its
 * source file.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

// One message-status answer. The send time is held as a double, and the two flags are text members
// behind bool accessors.
class TRootMessageSearch {
public:
    TRootMessageSearch() = default;
    // Returns a newly allocated record owned by the caller.
    static std::unique_ptr<TRootMessageSearch> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    const std::string& destiny() const { return FDestiny; }
    void set_destiny(const std::string& value) { FDestiny = value; }
    bool error() const;
    void set_error(bool value);
    const std::string& reference() const { return FReference; }
    void set_reference(const std::string& value) { FReference = value; }
    bool sent() const;
    void set_sent(bool value);
    double sent_datehour() const { return FSent_datehour; }
    void set_sent_datehour(double value) { FSent_datehour = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::string FDestiny;
    std::string FError;
    std::string FReference;
    std::string FSent;
    // Zero until it is read or set.
    double FSent_datehour = 0;
};
