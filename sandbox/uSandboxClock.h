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
// read at its first conversion (after a change of TZ, call tzset()).
std::string FormatLocalDateTime(std::int64_t epoch_seconds);
