#pragma once
// The window's call in progress, waited for through the signal that ends it.
#include "Eventually.h"
#include "shell/uMain.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// Succeeds once the window's call in progress, if any, has ended and its
// outcome is shown.
inline ::testing::AssertionResult CallEnds(TForm1& Window) {
    // The call ends on the window's thread, so it cannot end between the
    // question and the spy.
    if (!Window.CallRunning())
        return ::testing::AssertionSuccess();
    QSignalSpy Ended(&Window, &TForm1::CallEnded);
    if (Ended.wait(static_cast<int>(std::chrono::milliseconds(EventuallyDeadline).count())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the call has not ended";
}
