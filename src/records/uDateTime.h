#pragma once
// Date-times are held as a day count from 1899-12-30 00:00:00 (UTC); the fraction
// is the time of day.
#include <string>
#include <string_view>

// Day count of a calendar date and time; throws ERecordError when a part is out of range.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond);
// Splits a day count into its parts, rounded to the nearest millisecond.
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond);

// Reads an ISO 8601 date-time (YYYY-MM-DD, YYYYMMDD, YYYY-MM or YYYY, optionally "T" and
// hh, hh:mm, hh:mm:ss or hhmmss with a fraction after "." or ",", and Z, +hh:mm, -hh:mm,
// +hhmm or +hh), shifted to UTC. Throws ERecordError "Invalid date string: <date part>"
// when the part before the first "T" is shorter than four characters, and
// "'<text>' is not a valid ISO 8601 date-time" for any other text it cannot read.
double ISO8601ToDateTime(std::string_view text);
// Writes yyyy-mm-ddThh:nn:ss.zzzZ, without any zone shift.
std::string DateTimeToISO8601(double value);
