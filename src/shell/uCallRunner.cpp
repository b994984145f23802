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
            TCallScope Scope(Control.get(), std::move(Observer));
            Outcome->Answer = Call();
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
