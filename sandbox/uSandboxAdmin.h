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

// {"line": ..., "messages": [...], "more": ...}: the account's sends, newest
// first, at most `limit`. Throws ESandboxUnknownAccount.
std::string AccountMessagesJson(TSandboxViews& views, const std::string& line, std::size_t limit);

// Answers an admin call; the server has already checked the Basic credentials.
THttpResponse HandleSandboxAdmin(TSandboxStore& store, const THttpRequest& request);

// The answer a scheduled fault makes of a service call. `serve` processes the
// call and gives its own answer: called at once for a fault that acts after the
// call, handed to the transport for a delay before it, never otherwise. It must
// hold copies of what it reads when the fault may defer it.
THttpResponse AnswerWithFault(const TFault& fault, const std::function<THttpResponse()>& serve);

// "before" or "after"; none for any other text.
std::optional<EFaultWhen> FaultWhenOf(std::string_view text);
// Why a fault cannot be scheduled as it is (a Retry-After on another answer than
// 429 or 503); none when it can.
std::optional<std::string> RefuseFault(const TFault& fault);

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
