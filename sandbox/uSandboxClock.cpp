// The one place that needs the platform's local-time conversion: the
// reentrant form is spelt localtime_r on POSIX and localtime_s on Windows.
#include "uSandboxClock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

// 9999-12-31T23:59:59 UTC.
constexpr std::int64_t kLastUtcSecond = 253402300799;
// No zone is further than a day from UTC.
constexpr std::int64_t kDay = 86400;

std::tm LocalTime(std::int64_t epoch_seconds) {
    const auto t = static_cast<std::time_t>(epoch_seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

bool BeforeYear10000(std::int64_t epoch_seconds) {
    return LocalTime(epoch_seconds).tm_year + 1900 <= 9999;
}

} // namespace

std::int64_t SystemClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t LastClockSecond() {
    // The year only grows with the second, so the last one of 9999 is found by halving.
    std::int64_t low = kLastUtcSecond - kDay;  // in 9999 in every zone
    std::int64_t high = kLastUtcSecond + kDay; // in 10000 in every zone
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        (BeforeYear10000(middle) ? low : high) = middle;
    }
    return low;
}

std::string FormatLocalDateTime(std::int64_t epoch_seconds) {
    std::tm local = LocalTime(epoch_seconds);
    if (local.tm_year + 1900 > 9999)
        local = LocalTime(LastClockSecond());
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
