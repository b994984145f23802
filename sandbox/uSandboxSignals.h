#pragma once
// Calls a function once when the process is asked to stop (SIGINT, SIGTERM).
// Construct it before any other thread starts, so that every thread inherits
// the signal mask and the one waiting thread receives the signal.
#include <functional>
#include <memory>

class TStopOnSignal {
public:
    explicit TStopOnSignal(std::function<void()> on_stop);
    ~TStopOnSignal();
    TStopOnSignal(const TStopOnSignal&) = delete;
    TStopOnSignal& operator=(const TStopOnSignal&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
