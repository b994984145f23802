/*
 * Declares the three records of the request-search answer, nested by ownership. The outer record
 * owns its items, and each item owns its messages, all through unique pointers, so destroying the
 * outer record frees the whole tree. Each record's private members are filled and written only
 * through the friend field table in the source file, and the public accessors read or replace them
 * directly.
 */
#pragma once
// Response record(s) of one answer kind; read with FromJsonString, written with ToJsonString.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/uJsonMapping.h"

// One message inside an item: its time as a double, its id and its text.
class TRootMessage {
public:
    TRootMessage() = default;
    // Returns a newly allocated message owned by the caller.
    static std::unique_ptr<TRootMessage> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString() const;

    double datehour() const { return FDatehour; }
    void set_datehour(double value) { FDatehour = value; }
    const std::string& id() const { return FId; }
    void set_id(const std::string& value) { FId = value; }
    const std::string& message() const { return FMessage; }
    void set_message(const std::string& value) { FMessage = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    double FDatehour = 0;
    std::string FId;
    std::string FMessage;
};

// One item: a phone as text, its owned messages, and the count and the first and last times that
// come with them.
class TRootItems {
public:
    TRootItems() = default;
    static std::unique_ptr<TRootItems> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString() const;

    double message_datehour_first() const { return FMessage_datehour_first; }
    void set_message_datehour_first(double value) { FMessage_datehour_first = value; }
    double message_datehour_last() const { return FMessage_datehour_last; }
    void set_message_datehour_last(double value) { FMessage_datehour_last = value; }
    // A const view: callers can reach each message but cannot take one out or replace it;
    // set_messages swaps the whole vector instead.
    const std::vector<std::unique_ptr<TRootMessage>>& messages() const { return FMessages; }
    // Takes the vector by value, so callers move it in and the previous messages are destroyed.
    // messages_count is left as it was.
    void set_messages(std::vector<std::unique_ptr<TRootMessage>> value) {
        FMessages = std::move(value);
    }
    // Independent of messages().size(); it is only what was read or set.
    double messages_count() const { return FMessages_count; }
    void set_messages_count(double value) { FMessages_count = value; }
    const std::string& phone() const { return FPhone; }
    void set_phone(const std::string& value) { FPhone = value; }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    double FMessage_datehour_first = 0;
    double FMessage_datehour_last = 0;
    std::vector<std::unique_ptr<TRootMessage>> FMessages;
    double FMessages_count = 0;
    std::string FPhone;
};

// The outermost record; it owns the list of items and nothing else.
class TRootSearchRequests {
public:
    TRootSearchRequests() = default;
    static std::unique_ptr<TRootSearchRequests> FromJsonString(const std::string& AJsonString);
    std::string ToJsonString(TDateTimeForm Form = TDateTimeForm::Utc) const;

    // Const view of the owned items; each item keeps ownership of its own messages.
    const std::vector<std::unique_ptr<TRootItems>>& root() const { return FRoot; }
    // Replaces the whole list; the old items and their messages are freed by the assignment.
    void set_root(std::vector<std::unique_ptr<TRootItems>> value) { FRoot = std::move(value); }

private:
    template <class T> friend const records_detail::RecordInfo& records_detail::InfoOf();

    std::vector<std::unique_ptr<TRootItems>> FRoot;
};
