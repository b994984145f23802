#pragma once
// How long a benchmark's work holds the event loop.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace torvane_bench {

// The longest gap between ticks of a 10 ms timer while Work runs the event
// loop, in milliseconds.
template <class F> double LongestTimerGap(F&& Work) {
    QElapsedTimer Clock;
    qint64 Last = 0, Longest = 0;
    QTimer Timer;
    Timer.setTimerType(Qt::PreciseTimer);
    Timer.setInterval(10);
    QObject::connect(&Timer, &QTimer::timeout, [&] {
        const qint64 Now = Clock.elapsed();
        Longest = std::max(Longest, Now - Last);
        Last = Now;
    });
    Clock.start();
    Timer.start();
    Work();
    // What the end of the work left to paint is painted within this wait.
    QEventLoop Settle;
    QTimer::singleShot(100, &Settle, &QEventLoop::quit);
    Settle.exec();
    Timer.stop();
    return static_cast<double>(std::max(Longest, Clock.elapsed() - Last));
}

} // namespace torvane_bench
