/*
 * Formats a call's phase timings and draws a progress line on standard error that overwrites
 * itself. TProgressLine hands out an observer that calls Draw on every progress report. Draw stays
 * silent until 1 MiB has moved, redraws at most once per 100 ms, and pads each line to the widest
 * one so far. Clear, which the destructor also runs, blanks that width and returns the cursor to
 * the start of the line.
 */
#include "cli/uCliProgress.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>

namespace {

// Below 1 MiB in both directions together, nothing is drawn, so short calls leave standard error
// untouched.
constexpr std::uint64_t kShownFrom = 1024 * 1024;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// A figure with that many decimals and a point, whatever the locale says.
std::string Fixed(double Value, int Decimals) {
    char Text[64];
    const auto End =
        std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed, Decimals);
    // End.ptr marks the end of what to_chars wrote; the buffer is never null-terminated.
    return std::string(Text, End.ptr);
}

std::string MiB(double Bytes) {
    return Fixed(Bytes / (1024.0 * 1024.0), 1);
}

} // namespace

std::string TimingsText(const TExchangeTimings& Timings) {
    const std::pair<const char*, double> Phases[] = {
        {"dns", Timings.dnsMs},    {"connect", Timings.connectMs}, {"tls", Timings.tlsMs},
        {"send", Timings.sendMs},  {"wait", Timings.waitMs},       {"receive", Timings.receiveMs},
        {"total", Timings.totalMs}};
    std::string Text;
    for (const auto& [Name, Ms] : Phases)
        Text += std::string(Name) + ": " + (Ms < 0 ? std::string("-1") : Fixed(Ms, 3)) + " ms\n";
    return Text;
}

bool IsTerminalError(const std::ostream& Err) {
    // Only std::cerr itself counts; any other stream, such as a string stream, never gets a
    // progress line.
    return &Err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

TProgressLine::TProgressLine(std::ostream& Err, bool Shown) : FErr(Err), FShown(Shown) {}

TProgressLine::~TProgressLine() {
    Clear();
}

TProgressObserver TProgressLine::Observer() {
    if (!FShown)
        return {};
    // The lambda captures this, so the TProgressLine must outlive every use of the observer.
    return [this](const TTransferProgress& Counts) { Draw(Counts); };
}

void TProgressLine::Draw(const TTransferProgress& Counts) {
    if (Counts.sent + Counts.received < kShownFrom)
        return;
    const auto Now = std::chrono::steady_clock::now();
    // The first draw (FDrawn 0) is never throttled; later ones wait 100 ms after the last.
    if (FDrawn > 0 && Now - FLastDrawn < kRedrawEvery)
        return;
    FLastDrawn = Now;
    // The larger direction: a file send's request, a listing's answer.
    const bool Receiving = Counts.received > Counts.sent;
    const double Done = static_cast<double>(Receiving ? Counts.received : Counts.sent);
    const std::uint64_t Total = Receiving ? Counts.receiveTotal : Counts.sendTotal;
    // Floored at 1 ms so that a report arriving right at the start does not divide by zero.
    const double Seconds = std::max(0.001, std::chrono::duration<double>(Now - FStarted).count());
    std::string Line =
        std::string("torvane: ") + (Receiving ? "recebendo " : "enviando ") + MiB(Done);
    if (Total > 0)
        Line += " de " + MiB(static_cast<double>(Total)) + " MiB (" +
                std::to_string(static_cast<int>(Done * 100 / static_cast<double>(Total))) + "%)";
    else
        Line += " MiB";
    Line += ", " + MiB(Done / Seconds) + " MiB/s";
    const std::size_t Width = Line.size();
    // Spaces up to the widest line so far cover the tail of a longer earlier line. FDrawn keeps
    // that maximum for Clear.
    Line.append(FDrawn > Width ? FDrawn - Width : 0, ' ');
    FErr << '\r' << Line << std::flush;
    FDrawn = std::max(FDrawn, Width);
}

void TProgressLine::Clear() {
    if (FDrawn == 0)
        return;
    FErr << '\r' << std::string(FDrawn, ' ') << '\r' << std::flush;
    FDrawn = 0;
}
