/*
 * Declares the credit-check record, which is read and written through the field table defined in
 * its source file.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

// Holds one credit-check answer. Numeric getters and setters work on their members directly, but
// the two flags are stored as text and converted on each call. The table function is a friend so
// it can name the private members.
class TRootCheckCredits {
public:
    TRootCheckCredits() = default;
    // Returns a newly allocated record that the caller owns.
    static std::unique_ptr<TRootCheckCredits> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    double activation_date() const { return FActivation_date; }
    void set_activation_date(double value) { FActivation_date = value; }
    bool control() const;
    void set_control(bool value);
    bool limit_reached() const;
    void set_limit_reached(bool value);
    double purchased_credits() const { return FPurchased_credits; }
    void set_purchased_credits(double value) { FPurchased_credits = value; }
    double remaining() const { return FRemaining; }
    void set_remaining(double value) { FRemaining = value; }
    double used() const { return FUsed; }
    void set_used(double value) { FUsed = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    double FActivation_date = 0;
    std::string FControl;
    std::string FLimit_reached;
    double FPurchased_credits = 0;
    double FRemaining = 0;
    double FUsed = 0;
};
