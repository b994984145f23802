#pragma once
// One HTTP request to the service and its answer, through libcurl: the
// transport beneath the client's operations (client/uTorvane.h).
#include "client/uCallControl.h"
#include "client/uExchange.h"
#include "client/uFormPairs.h"
#include "client/uMasking.h"

#include <chrono>
#include <string>
#include <string_view>

struct TConnectionSettings;

// A request as an operation builds it.
struct TServiceRequest {
    std::string_view path; // "/services/message_send"
    bool post = false;
    TFormPairs query;
    TFormPairs body; // empty for a GET
};

// Sends the request with the context's settings, bounds, control and progress
// observer, and returns the answer's body decoded as UTF-8, or throws an
// ETorvaneError (client/uErrors.h). When `record` is given, fills it with the
// request, the answer and the timings as far as they got, on every path; the
// request's body moves into it, and the answer's body, valid UTF-8 as it nearly
// always is, is the one text both the record and the result hold.
TSharedText Transfer(TServiceRequest& request, const std::string& port,
                     const TCallContext& context, TExchange* record);

// The secrets of a call with this access key under these settings, as the
// wire carries them: for masking what the service's words repeat of them
// where a failure is shown (a call's own failures come masked already).
TSecretValues CallSecrets(std::string_view accessKey, const TConnectionSettings& settings);
