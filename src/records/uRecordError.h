#pragma once
// The one failure that reading a record (or a Boolean-as-text property) raises;
// what() is the message shown to the operator.
#include <stdexcept>
#include <string>

class ERecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
