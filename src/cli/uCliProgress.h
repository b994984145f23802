#pragma once
// What `torvane` says about a call's transfer on standard error: where its
// time went (--timings) and, on a terminal, how far a long transfer has got.
#include "client/uCallControl.h"
#include "client/uExchange.h"

#include <chrono>
#include <iosfwd>
#include <string>

// One "phase: N ms" line per phase, in the order dns, connect, tls, send,
// wait, receive, total; -1 for a phase that did not happen.
std::string TimingsText(const TExchangeTimings& Timings);

// The progress line of one call: drawn over itself with a carriage return,
// a few times a second, once the call has moved more than 1 MiB; cleared when
// the call ends. Drawn only when `Shown`.
class TProgressLine {
public:
    TProgressLine(std::ostream& Err, bool Shown);
    ~TProgressLine(); // clears the line if one was drawn
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // The observer for the call's context; empty when nothing is drawn.
    TProgressObserver Observer();
    void Clear();

private:
    void Draw(const TTransferProgress& Counts);

    std::ostream& FErr;
    const bool FShown;
    std::size_t FDrawn = 0; // the width of the line on screen; 0 when none
    std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FLastDrawn{};
};

// Whether the program's standard error is a terminal and `Err` writes to it.
bool IsTerminalError(const std::ostream& Err);
