#pragma once
// Per-call options of the client that the operations' fixed signatures leave
// no room for: a way to cancel the call from another thread, and an observer
// that receives the record of each exchange. A TCallScope installs them for the
// calls made on its thread while it lives; calls made outside any scope behave
// exactly as before.
#include "client/uExchange.h"

#include <atomic>
#include <memory>
#include <mutex>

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

class TCallScope {
public:
    // Either may be null/empty. Scopes nest; the innermost one counts.
    TCallScope(TCallControl* control, TExchangeObserver observer);
    ~TCallScope();
    TCallScope(const TCallScope&) = delete;
    TCallScope& operator=(const TCallScope&) = delete;

    // The scope in force on the calling thread, or nullptr.
    static const TCallScope* Current();
    TCallControl* control() const { return FControl; }
    const TExchangeObserver& observer() const { return FObserver; }

private:
    TCallControl* FControl;
    TExchangeObserver FObserver;
    const TCallScope* FOuter;
};
