#pragma once
// Tests wait for what they expect to happen, never for the clock. The deadline
// is far beyond any honest wait: it only turns a program that never gets there
// into a failed test instead of a hung one.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#ifdef QT_TESTLIB_LIB
#include <QTest>
#endif

inline constexpr std::chrono::seconds EventuallyDeadline{30};

#ifdef QT_TESTLIB_LIB
// Runs this thread's events until Condition holds; false when the deadline
// came first.
inline bool Eventually(const std::function<bool()>& Condition) {
    const auto Deadline = static_cast<int>(std::chrono::milliseconds(EventuallyDeadline).count());
    return QTest::qWaitFor(Condition, Deadline);
}
#endif

// What other threads change, for a thread without an event loop to wait on:
// whoever changes the state a condition reads calls Notify afterwards.
class TWakeups {
public:
    void Notify() {
        { const std::lock_guard Guard(FLock); }
        FChanged.notify_all();
    }
    // Waits until Condition holds; false when the deadline came first.
    bool Eventually(const std::function<bool()>& Condition) {
        std::unique_lock Guard(FLock);
        return FChanged.wait_for(Guard, EventuallyDeadline, Condition);
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
};
