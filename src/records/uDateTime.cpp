/*
 * Converts between calendar parts, ISO 8601 text and day counts from 1899-12-30 at midnight.
 * DaysFromCivil and CivilFromDays count days from 1970-01-01 in the proleptic Gregorian calendar,
 * and kEpoch shifts those counts onto 1899-12-30. The readers build a day and a time of day, or a
 * total in milliseconds, and FromDayAndTime applies the rule that before the epoch the time is
 * subtracted from the day. DecodeDateTime undoes this by taking the fraction's magnitude. Invalid
 * input throws ERecordError.
 */
#include "records/uDateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "records/uRecordError.h"

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so February and its leap day end the year. era is the number
    // of whole 400-year cycles of 146097 days, rounded toward negative infinity for negative
    // years.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 gives the days before a month counted from March as 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// The epoch as days since 1970-01-01. It is negative and is worked out once, before main runs.
const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The calendar day is always the integer part; for days before the epoch the
// time of day is subtracted, so that -1.25 is 1899-12-29 06:00.
double FromDayAndTime(std::int64_t day, std::int64_t msOfDay) {
    // msOfDay is never negative. Day -1 with 18 hours gives -1.75.
    const double time = static_cast<double>(msOfDay) / kMsPerDay;
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

double FromMilliseconds(std::int64_t total) {
    // Division truncates toward zero, so a negative remainder is moved into the day before.
    // -21600000 ms (1899-12-29 18:00) becomes day -1 and 64800000 ms, which is -1.75.
    std::int64_t day = total / kMsPerDay;
    std::int64_t ms = total % kMsPerDay;
    if (ms < 0) {
        ms += kMsPerDay;
        --day;
    }
    return FromDayAndTime(day, ms);
}

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    // Reads exactly count digits at pos. It fails when the text is too short or any character is
    // not a digit, and value may then be half built.
    if (pos + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool ParseDate(std::string_view s, int& y, int& m, int& d) {
    m = 1;
    d = 1;
    bool ok = false;
    // The length alone picks the form. Month and day default to 1, so 2024-03 is 1 March 2024.
    // Year 0 and days past the month's end, such as 2023-02-29, fail.
    if (s.size() == 4)
        ok = Digits(s, 0, 4, y);
    else if (s.size() == 7)
        ok = Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m);
    else if (s.size() == 8)
        ok = Digits(s, 0, 4, y) && Digits(s, 4, 2, m) && Digits(s, 6, 2, d);
    else if (s.size() == 10)
        ok = Digits(s, 0, 4, y) && s[4] == '-' && Digits(s, 5, 2, m) && s[7] == '-' &&
             Digits(s, 8, 2, d);
    return ok && y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

// hh, hh:mm, hh:mm:ss, hhmm or hhmmss, with a fraction of a second after "."
// or "," following the seconds; gives the milliseconds of the day, rounded.
bool ParseClock(std::string_view s, std::int64_t& ms) {
    int h = 0, mi = 0, sec = 0;
    std::size_t pos = 0;
    if (!Digits(s, 0, 2, h))
        return false;
    pos = 2;
    // The character after the hours fixes the form. hh:mm must go on with :ss and hhmm with ss; no
    // mix of the two is accepted.
    const bool extended = pos < s.size() && s[pos] == ':';
    if (pos < s.size()) {
        if (extended)
            ++pos;
        if (!Digits(s, pos, 2, mi))
            return false;
        pos += 2;
        if (pos < s.size()) {
            if (extended) {
                if (s[pos] != ':')
                    return false;
                ++pos;
            }
            if (!Digits(s, pos, 2, sec))
                return false;
            pos += 2;
        }
    }
    std::int64_t fractionMs = 0;
    if (pos < s.size()) {
        // A fraction may only follow the seconds, which end at position 8 in hh:mm:ss and at 6 in
        // hhmmss.
        if ((s[pos] != '.' && s[pos] != ',') || pos != 8 - (extended ? 0 : 2))
            return false;
        const std::string_view digits = s.substr(pos + 1);
        if (digits.empty() || !AllDigits(digits))
            return false;
        // Milliseconds rounded from the first four digits; the rest cannot change them.
        int scaled = 0;
        // .12345 reads as 1234, plus 5 and divided by 10 gives 123 ms. .9996 gives 1000 ms, which
        // carries into the next second.
        for (std::size_t i = 0; i < 4; ++i)
            scaled = scaled * 10 + (i < digits.size() ? digits[i] - '0' : 0);
        fractionMs = (scaled + 5) / 10;
    }
    // Ranges are checked only after all parts are read, so 24:00 and 12:60 fail.
    if (h > 23 || mi > 59 || sec > 59)
        return false;
    ms = ((h * 60 + mi) * 60 + sec) * std::int64_t{1000} + fractionMs;
    return true;
}

// Z, +hh:mm, -hh:mm, +hhmm, -hhmm, +hh or -hh; gives the offset east of UTC.
bool ParseZone(std::string_view s, std::int64_t& offsetMs) {
    offsetMs = 0;
    // No zone part means UTC.
    if (s.empty() || s == "Z" || s == "z")
        return true;
    if (s[0] != '+' && s[0] != '-')
        return false;
    int h = 0, mi = 0;
    if (!Digits(s, 1, 2, h))
        return false;
    if (s.size() == 6) {
        if (s[3] != ':' || !Digits(s, 4, 2, mi))
            return false;
    } else if (s.size() == 5) {
        if (!Digits(s, 3, 2, mi))
            return false;
    } else if (s.size() != 3) {
        return false;
    }
    if (h > 23 || mi > 59)
        return false;
    // +02:00 gives 7200000 ms. ISO8601ToDateTime subtracts it, so 12:00+02:00 is stored as 10:00.
    offsetMs = (h * 60 + mi) * std::int64_t{60000} * (s[0] == '-' ? -1 : 1);
    return true;
}

[[noreturn]] void NotIso(std::string_view text) {
    throw ERecordError("'" + std::string(text) + "' is not a valid ISO 8601 date-time");
}

} // namespace

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
    // Only years 1 to 9999 are accepted, the range DecodeDateTime also holds.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "Invalid date-time: %d-%d-%d %d:%d:%d.%d", year, month,
                      day, hour, minute, second, millisecond);
        throw ERecordError(buffer);
    }
    // 1899-12-29 06:00 gives day -1 and 21600000 ms, hence -1.25.
    const std::int64_t days = DaysFromCivil(year, month, day) - kEpoch;
    return FromDayAndTime(days,
                          ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + millisecond);
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond) {
    // Years 1 to 9999, the range that the text forms can hold.
    if (!std::isfinite(value) || value < -693594.0 || value >= 2958466.0)
        throw ERecordError("Invalid date-time value");
    std::int64_t days = static_cast<std::int64_t>(std::trunc(value));
    // trunc keeps the date in the integer part, and the fraction's magnitude is the time, matching
    // FromDayAndTime: -1.25 yields 1899-12-29 06:00. A fraction that rounds up to a whole day
    // moves to the next calendar day.
    std::int64_t ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    CivilFromDays(days + kEpoch, year, month, day);
    millisecond = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    hour = static_cast<int>(ms / 3600000);
}

double ISO8601ToDateTime(std::string_view text) {
    // Everything before the first T is the date. Without a T the whole text must be a date, and
    // the time is midnight UTC.
    const std::size_t t = text.find('T');
    const std::string_view datePart = text.substr(0, t);
    // This is checked before ParseDate, so that text this short gets its own message.
    if (datePart.size() < 4)
        throw ERecordError("Invalid date string: " + std::string(datePart));
    int y = 0, m = 0, d = 0;
    if (!ParseDate(datePart, y, m, d))
        NotIso(text);
    std::int64_t total = (DaysFromCivil(y, m, d) - kEpoch) * kMsPerDay;
    if (t != std::string_view::npos) {
        const std::string_view timePart = text.substr(t + 1);
        // A plain loop: find_first_of calls memchr once per character.
        std::size_t zone = 0;
        // The clock forms hold no sign and no Z, so the first such character starts the zone part.
        while (zone < timePart.size() && timePart[zone] != 'Z' && timePart[zone] != 'z' &&
               timePart[zone] != '+' && timePart[zone] != '-')
            ++zone;
        if (zone == timePart.size())
            zone = std::string_view::npos;
        std::int64_t clock = 0, offset = 0;
        if (!ParseClock(timePart.substr(0, zone), clock) ||
            (zone != std::string_view::npos && !ParseZone(timePart.substr(zone), offset)))
            NotIso(text);
        // After the offset the total may fall below zero. 1899-12-30T01:00+02:00 gives -3600000
        // ms, which FromMilliseconds moves to day -1.
        total += clock - offset;
    }
    return FromMilliseconds(total);
}

std::string DateTimeToISO8601(double value) {
    int y, mo, d, h, mi, s, ms;
    // The value goes through DecodeDateTime, so one outside years 1 to 9999 throws ERecordError
    // here too.
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, mo, d, h, mi, s,
                  ms);
    return buffer;
}
