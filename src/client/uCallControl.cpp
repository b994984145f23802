/*
 * Cancels a call from any thread. The flag is atomic, and the waker pointer is read and changed
 * only under FLock, so once Detach returns, Cancel can no longer wake that waker.
 */
#include "client/uCallControl.h"

TCallControl::TCallControl() = default;
TCallControl::~TCallControl() = default;

void TCallControl::Cancel() {
    std::lock_guard<std::mutex> guard(FLock);
    FCancelled.store(true);
    if (FWaker)
        FWaker->Wake();
}

bool TCallControl::Cancelled() const {
    return FCancelled.load();
}

void TCallControl::Attach(TWaker* waker) {
    std::lock_guard<std::mutex> guard(FLock);
    FWaker = waker;
}

void TCallControl::Detach() {
    std::lock_guard<std::mutex> guard(FLock);
    FWaker = nullptr;
}
