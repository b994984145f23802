// POSIX: a dedicated thread waits in sigwait, so the stop runs as ordinary code
// rather than inside a signal handler. Elsewhere std::signal sets a flag that a
// polling thread watches.
#include "uSandboxSignals.h"

#include <atomic>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>

struct TStopOnSignal::TImpl {
    sigset_t set{};
    std::atomic<bool> done{false};
    std::thread waiter;
};

TStopOnSignal::TStopOnSignal(std::function<void()> on_stop) : impl_(std::make_unique<TImpl>()) {
    sigemptyset(&impl_->set);
    sigaddset(&impl_->set, SIGINT);
    sigaddset(&impl_->set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);
    impl_->waiter = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
        int signal_number = 0;
        sigwait(&impl->set, &signal_number);
        if (!impl->done)
            on_stop();
    });
}

TStopOnSignal::~TStopOnSignal() {
    impl_->done = true;
    // Wakes the waiter if no signal came; it then returns without calling on_stop.
    pthread_kill(impl_->waiter.native_handle(), SIGTERM);
    impl_->waiter.join();
}

#else
#include <chrono>
#include <csignal>

namespace {
std::atomic<bool> g_stop_requested{false};
extern "C" void RequestStop(int) {
    g_stop_requested = true;
}
} // namespace

struct TStopOnSignal::TImpl {
    std::atomic<bool> done{false};
    std::thread waiter;
};

TStopOnSignal::TStopOnSignal(std::function<void()> on_stop) : impl_(std::make_unique<TImpl>()) {
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    impl_->waiter = std::thread([impl = impl_.get(), on_stop = std::move(on_stop)] {
        while (!impl->done && !g_stop_requested)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!impl->done)
            on_stop();
    });
}

TStopOnSignal::~TStopOnSignal() {
    impl_->done = true;
    impl_->waiter.join();
}
#endif
