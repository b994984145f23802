#pragma once
// The admin calls under "/sandbox/" that test suites make for themselves:
// accounts on demand, each account's clock, its scheduled faults and the
// messages it receives. JSON in and out.
#include "uSandboxHttp.h"
#include "uSandboxStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

bool IsSandboxAdminPath(std::string_view path);

// Answers an admin call; the server has already checked the Basic credentials.
THttpResponse HandleSandboxAdmin(TSandboxStore& store, const THttpRequest& request);

// The answer a scheduled fault makes of a service call; `serve` gives the
// call's own answer, for the faults that keep it (a delay).
THttpResponse AnswerWithFault(const TFault& fault, const std::function<THttpResponse()>& serve);

// ---- Reading the JSON bodies (also what the fuzz target drives) ----
enum class EAdminBody { Account, Clock, Fault, Incoming };

struct TAdminBody {
    std::optional<std::int64_t> credits; // Account
    bool prepaid = true;                 // Account
    std::int64_t advance = 0;            // Clock
    TFault fault;                        // Fault
    std::string from;                    // Incoming
    std::string text;                    // Incoming
};

// A body the call cannot take; the message is what the 400 answer says.
class EAdminBodyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An empty body reads as {}. Throws EAdminBodyError.
TAdminBody ReadAdminBody(EAdminBody kind, std::string_view body);

// The service error a fault may answer with, by its code ("300"); none for a
// code no service answers.
std::optional<TSandboxError> ServiceErrorByCode(std::int64_t code);
