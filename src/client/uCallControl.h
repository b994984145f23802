#pragma once
// What one call runs with besides its values (TCallContext): the connection
// settings, read once when the context is made; the time bounds; a way to
// cancel it from another thread; an observer that receives the record of its
// exchange; and one that follows its progress. The operations of TTorvane
// with the service's names make a default context for each call.
#include "client/uExchange.h"
#include "client/uSettings.h"
#include "client/uSettingsOverride.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TCallControl {
public:
    TCallControl();
    ~TCallControl();
    TCallControl(const TCallControl&) = delete;
    TCallControl& operator=(const TCallControl&) = delete;

    // Safe from any thread, any number of times. A transfer running under this
    // control stops within milliseconds and its call throws ETorvaneCancelled;
    // a call started after Cancel() throws it at once, sending nothing.
    void Cancel();
    bool Cancelled() const;

    // For the transport: the wake-up of the transfer in progress (nullptr when
    // none). Cancel() calls it under the control's lock.
    class TWaker {
    public:
        virtual ~TWaker() = default;
        virtual void Wake() = 0;
    };
    void Attach(TWaker* waker);
    void Detach();

private:
    mutable std::mutex FLock;
    std::atomic<bool> FCancelled{false};
    TWaker* FWaker = nullptr;
};

// How far a transfer has got, in bytes; a total is 0 while it is not known.
struct TTransferProgress {
    std::uint64_t sent = 0;
    std::uint64_t sendTotal = 0;
    std::uint64_t received = 0;
    std::uint64_t receiveTotal = 0;
    bool operator==(const TTransferProgress&) const = default;
};

// Called on the calling thread while the transfer runs, each time a count
// changed (at most a few hundred times a second). It must not throw.
using TProgressObserver = std::function<void(const TTransferProgress&)>;

// Bounds of one call. Production uses the defaults; tests shorten them so
// that hostile peers need not be waited out.
//  - connect: establishing the connection takes at most this long.
//  - silence: the call fails with ETorvaneTimeoutError ("Nenhuma resposta do
//    serviço em ...") once this long has passed since the transfer began and
//    since the last traffic on its connection. Traffic is any byte that
//    arrives (one byte of a status line or header counts), the peer closing,
//    or the socket taking more of the request; nothing else resets it.
// Answers whose body exceeds TORVANE_MAX_ANSWER_MB MiB are refused as they
// arrive (see TConnectionSettings).
struct TCallTimeouts {
    std::chrono::milliseconds connect{20000};
    std::chrono::milliseconds silence{60000};
};

struct TCallContext {
    // The environment's settings under `override` (a profile's), read now:
    // whatever the environment says later applies to the next context.
    explicit TCallContext(const std::optional<TConnectionOverride>& override = std::nullopt)
        : settings(TConnectionSettings::FromEnvironment(override)) {}

    TConnectionSettings settings;
    TCallTimeouts timeouts;
    TCallControl* control = nullptr; // may be null: nothing cancels the call
    TExchangeObserver observer;      // may be empty: no record is made
    TProgressObserver progress;      // may be empty: progress is not followed
};
