#include "shell/uCallRunner.h"

#include <QMetaObject>

// The worker starts with the first call, not with the window: a start that
// makes no call never pays for a thread.
TCallRunner::TCallRunner(QObject* Parent) : QObject(Parent) {}

TCallRunner::~TCallRunner() {
    {
        std::lock_guard Lock(FLock);
        FStop = true;
        if (FControl)
            FControl->Cancel();
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TCallRunner::SetExchangeObserver(TExchangeObserver Observer) {
    FObserver = std::move(Observer);
}

bool TCallRunner::Start(TCall Call, TDone Done) {
    if (FBusy)
        return false;
    FBusy = true;
    FCancelAsked = false;
    FDone = std::move(Done);
    {
        std::lock_guard Lock(FLock);
        FCall = std::move(Call);
        FCallObserver = FObserver;
        FControl = std::make_shared<TCallControl>();
    }
    if (!FThread.joinable())
        FThread = std::thread([this] { Work(); });
    FWake.notify_all();
    return true;
}

void TCallRunner::Cancel() {
    if (!FBusy)
        return;
    FCancelAsked = true;
    std::lock_guard Lock(FLock);
    if (FControl)
        FControl->Cancel();
}

void TCallRunner::Work() {
    std::unique_lock Lock(FLock);
    for (;;) {
        FWake.wait(Lock, [this] { return FStop || FCall; });
        if (FStop)
            return;
        TCall Call = std::move(FCall);
        FCall = nullptr;
        TExchangeObserver Observer = std::move(FCallObserver);
        std::shared_ptr<TCallControl> Control = FControl;
        Lock.unlock();

        auto Outcome = std::make_unique<TCallOutcome>();
        try {
            // The settings in effect now, read once for this call.
            TCallContext Context(ConnectionOverride());
            Context.control = Control.get();
            Context.observer = std::move(Observer);
            Context.progress = [this](const TTransferProgress& Counts) { Follow(Counts); };
            FLastPosted = {};
            Outcome->Answer = Call(Context);
        } catch (...) {
            Outcome->Failure = std::current_exception();
        }
        // The captured field texts are released here, not on the window's thread.
        Call = nullptr;

        Lock.lock();
        FOutcome = std::move(Outcome);
        // Queued by name, carrying nothing: the outcome travels under FLock, which
        // is what orders it between the threads (also for ThreadSanitizer, which
        // does not see through Qt's own event queue).
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    }
}

void TCallRunner::Follow(const TTransferProgress& Counts) {
    if (Counts.sent + Counts.received < kProgressFrom)
        return;
    // The last counts of a transfer are posted too, however soon after the others.
    const bool Last =
        (Counts.sendTotal > 0 && Counts.sent == Counts.sendTotal && Counts.received == 0) ||
        (Counts.receiveTotal > 0 && Counts.received == Counts.receiveTotal);
    const auto Now = std::chrono::steady_clock::now();
    if (!Last && Now - FLastPosted < std::chrono::milliseconds(100))
        return;
    FLastPosted = Now;
    std::lock_guard Lock(FLock);
    const bool Posted = FProgress.has_value();
    FProgress = Counts;
    if (!Posted)
        QMetaObject::invokeMethod(this, "DeliverProgress", Qt::QueuedConnection);
}

void TCallRunner::DeliverProgress() {
    std::optional<TTransferProgress> Counts;
    {
        std::lock_guard Lock(FLock);
        Counts.swap(FProgress);
    }
    // Counts that arrive after the call's outcome belong to no call any more.
    if (Counts && FBusy)
        emit Progress(*Counts);
}

void TCallRunner::Deliver() {
    std::unique_ptr<TCallOutcome> Outcome;
    {
        std::lock_guard Lock(FLock);
        Outcome = std::move(FOutcome);
        FControl.reset();
    }
    if (!Outcome)
        return;
    Outcome->Cancelled = FCancelAsked;
    TDone Done = std::move(FDone);
    FDone = nullptr;
    FBusy = false;
    if (Done)
        Done(std::move(*Outcome));
    emit Ended();
}
