/*
 * Declares the error answer: an envelope that owns a list of error entries, each holding code,
 * message and type as text. Reading the envelope creates the entries, and it keeps them through
 * unique pointers.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

// One error entry. Its ToJsonString takes no date form, because none of its members is a date.
class TErrorsClass {
public:
    TErrorsClass() = default;
    static std::unique_ptr<TErrorsClass> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString() const;

    const std::string& code() const { return FCode; }
    void set_code(const std::string& value) { FCode = value; }
    const std::string& message() const { return FMessage; }
    void set_message(const std::string& value) { FMessage = value; }
    const std::string& type() const { return FType; }
    void set_type(const std::string& value) { FType = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::string FCode;
    std::string FMessage;
    std::string FType;
};

// Owns its entries; destroying the envelope frees them all.
class TRootException {
public:
    TRootException() = default;
    static std::unique_ptr<TRootException> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    // A const view: callers can read the entries but cannot take them out or replace one of them.
    const std::vector<std::unique_ptr<TErrorsClass>>& errors() const { return FErrors; }
    // Takes the vector by value, so callers move theirs in; the previous entries are destroyed on
    // assignment.
    void set_errors(std::vector<std::unique_ptr<TErrorsClass>> value) {
        FErrors = std::move(value);
    }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::vector<std::unique_ptr<TErrorsClass>> FErrors;
};
