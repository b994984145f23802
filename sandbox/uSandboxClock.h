#pragma once
// Time as the sandbox keeps it: whole seconds since the Unix epoch, written in
// answers as local wall-clock time "yyyy-mm-ddThh:mm:ss" without a zone, the
// way an operator reads the clock on the machine that runs the demo.
#include <cstdint>
#include <functional>
#include <string>

using TSandboxClock = std::function<std::int64_t()>;

std::int64_t SystemClockSeconds();

// Local wall-clock text of an epoch second. The zone is the one the process
// read at its first conversion (after a change of TZ, call tzset()). A second
// past LastClockSecond() is written as that second: the text has four digits
// of year, which is all a reader of these dates takes.
std::string FormatLocalDateTime(std::int64_t epoch_seconds);

// The last epoch second whose local wall-clock time is still in year 9999
// (9999-12-31T23:59:59 local); no clock is moved past it.
std::int64_t LastClockSecond();
