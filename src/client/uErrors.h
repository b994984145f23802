#pragma once
// What the client throws. Every failure of a call is an ETorvaneError whose
// what() is the message shown to the operator.
#include <stdexcept>
#include <string>
#include <utility>

// Every failure of the client. what() is the message shown to the operator.
class ETorvaneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service answered with a status outside 2xx; what() is its status line,
// e.g. "HTTP/1.1 404 Not Found". body() is the answer's body (bytes), for the
// places that show the whole exchange; the failure report shows only what().
// Both come with any repetition of the call's secrets masked (client/uMasking.h).
class ETorvaneHttpError : public ETorvaneError {
public:
    ETorvaneHttpError(long status, const std::string& statusLine, std::string body = {})
        : ETorvaneError(statusLine), FStatus(status), FBody(std::move(body)) {}
    long status() const { return FStatus; }
    const std::string& body() const { return FBody; }

private:
    long FStatus;
    std::string FBody;
};

// The service could not be reached: unknown host, refused or unreachable.
class ETorvaneConnectError : public ETorvaneError {
public:
    using ETorvaneError::ETorvaneError;
};

// No connection within the connect bound, or no byte within the silence bound.
class ETorvaneTimeoutError : public ETorvaneError {
public:
    using ETorvaneError::ETorvaneError;
};

// The call was cancelled through its TCallControl before it ended. Not a
// failure to report: the window shows no error box for it.
class ETorvaneCancelled : public ETorvaneError {
public:
    using ETorvaneError::ETorvaneError;
};
