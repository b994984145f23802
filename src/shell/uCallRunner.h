#pragma once
// Runs the window's API calls, one at a time, on a worker thread of its own,
// so that the window keeps repainting and can offer Cancel while a call waits
// for its answer. The call itself stays the client's synchronous operation; the
// runner only moves it off the window's thread and hands the outcome back there.
#include "client/uCallControl.h"
#include "client/uExchange.h"
#include "tools/uSharedText.h"

#include <QObject>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// How one call ended.
struct TCallOutcome {
    TSharedText Answer;         // what the call returned (empty when it threw)
    std::exception_ptr Failure; // what it threw, or null
    bool Cancelled = false;     // Cancel() was asked before the outcome was handed back
};

class TCallRunner : public QObject {
    Q_OBJECT

public:
    // Runs on the worker thread: it must not touch any widget, only the texts
    // it captured when the click was accepted.
    using TCall = std::function<TSharedText()>;
    // Runs on the runner's own (the window's) thread once the call has ended.
    using TDone = std::function<void(TCallOutcome)>;

    explicit TCallRunner(QObject* Parent = nullptr);
    // Cancels the call in progress and waits for the worker to end.
    ~TCallRunner() override;
    TCallRunner(const TCallRunner&) = delete;
    TCallRunner& operator=(const TCallRunner&) = delete;

    // The observer handed to each call started afterwards (through its
    // TCallScope). It runs on the worker thread; an empty one removes it.
    void SetExchangeObserver(TExchangeObserver Observer);

    // True from Start() until the outcome is handed back (Done may start the next call).
    bool Busy() const { return FBusy; }

    // Starts Call on the worker thread; Done follows on this object's thread.
    // Refused (false) while another call is in progress.
    bool Start(TCall Call, TDone Done);

    // Asks the call in progress to stop; its outcome is then Cancelled. Safe
    // to call when nothing runs.
    void Cancel();

signals:
    // After a call's Done has run.
    void Ended();

private slots:
    void Deliver();

private:
    void Work();

    // Window's thread only.
    bool FBusy = false;
    bool FCancelAsked = false;
    TDone FDone;
    TExchangeObserver FObserver;

    // Shared with the worker, under FLock.
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    TCall FCall;
    TExchangeObserver FCallObserver;
    std::shared_ptr<TCallControl> FControl;
    std::unique_ptr<TCallOutcome> FOutcome;

    std::thread FThread; // from the first Start() on
};
