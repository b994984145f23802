#pragma once
// Runs the window's API calls, one at a time, on a worker thread of its own,
// so that the window keeps repainting and can offer Cancel while a call waits
// for its answer. The call itself stays the client's synchronous operation; the
// runner only moves it off the window's thread and hands the outcome back there.
#include "client/uCallControl.h"
#include "client/uExchange.h"
#include "tools/uSharedText.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // it captured when the click was accepted. It makes its call with the
    // context it is given, which carries the runner's cancel control and observers.
    using TCall = std::function<TSharedText(const TCallContext&)>;
    // Runs on the runner's own (the window's) thread once the call has ended.
    using TDone = std::function<void(TCallOutcome)>;

    explicit TCallRunner(QObject* Parent = nullptr);
    // Cancels the call in progress and waits for the worker to end.
    ~TCallRunner() override;
    TCallRunner(const TCallRunner&) = delete;
    TCallRunner& operator=(const TCallRunner&) = delete;

    // The observer handed to each call started afterwards (in its context).
    // It runs on the worker thread; an empty one removes it.
    void SetExchangeObserver(TExchangeObserver Observer);

    // A transfer moves at least this many bytes before Progress() is emitted
    // for it; a short call shows none.
    static constexpr std::uint64_t kProgressFrom = 1024 * 1024;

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
    // The latest counts of the call in progress, once it has moved more than
    // kProgressFrom bytes; a few times a second at most, on this object's thread.
    void Progress(const TTransferProgress& Counts);

private slots:
    void Deliver();
    void DeliverProgress();

private:
    void Work();
    // The worker's observer of the transfer's counts: keeps the latest and
    // posts them on now and then.
    void Follow(const TTransferProgress& Counts);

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
    std::optional<TTransferProgress> FProgress; // counts not yet delivered

    // Worker's thread only.
    std::chrono::steady_clock::time_point FLastPosted{};

    std::thread FThread; // from the first Start() on
};
