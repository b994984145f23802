/*
 * Tests the day-count date-time functions: EncodeDateTime turns calendar parts into a double that
 * counts days from 1899-12-30, with the time of day as the fraction, and DecodeDateTime splits
 * such a value back into its parts. ISO8601ToDateTime reads ISO 8601 text and DateTimeToISO8601
 * writes UTC text with milliseconds. Each read case is checked against EncodeDateTime of the
 * expected parts, so those checks rely on encoding being right. Each written text is read back and
 * must give the same value. Every refusal is an ERecordError, and the tests compare its exact
 * message.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "records/uDateTime.h"
#include "records/uRecordError.h"

namespace {

// Returns the message of the ERecordError that reading text raises, or "<read>" when the text is
// read without one; an exception of any other type is not caught and escapes into the test.
std::string Failure(const std::string& text) {
    try {
        ISO8601ToDateTime(text);
    } catch (const ERecordError& e) {
        return e.what();
    }
    return "<read>";
}

TEST(DateTime, DayCountsOfKnownDates) {
    // Day 0 is midnight of 1899-12-30, so 1900-01-01 is two days later and noon on 2019-08-08 adds
    // .5 to that date's day count of 43685.
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
    EXPECT_EQ(EncodeDateTime(2019, 11, 9, 0, 0, 0, 0), 43778.0);
    EXPECT_EQ(EncodeDateTime(2019, 8, 8, 12, 0, 0, 0), 43685.5);
    // Before the epoch the calendar day is the integer part and the time counts away from zero.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
}

TEST(DateTime, EncodeRefusesPartsOutOfRange) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
        const char* message;
    };
    // Each message echoes the parts unpadded as y-mo-d h:mi:s.ms, so 1000 milliseconds shows as
    // ".1000". 2019-02-29 fails because 2019 is not a leap year, and year 0 is below the accepted
    // range.
    const Case cases[] = {
        {2019, 13, 1, 0, 0, 0, 0, "Invalid date-time: 2019-13-1 0:0:0.0"},
        {2019, 2, 29, 0, 0, 0, 0, "Invalid date-time: 2019-2-29 0:0:0.0"},
        {2019, 1, 1, 24, 0, 0, 0, "Invalid date-time: 2019-1-1 24:0:0.0"},
        {0, 1, 1, 0, 0, 0, 0, "Invalid date-time: 0-1-1 0:0:0.0"},
        {2019, 1, 1, 0, 0, 0, 1000, "Invalid date-time: 2019-1-1 0:0:0.1000"},
    };
    for (const Case& c : cases) {
        try {
            EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
            // Reached only when no exception was thrown; the expected message is printed so that
            // the failing case can be found.
            ADD_FAILURE() << c.message;
        } catch (const ERecordError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(DateTime, DecodeInvertsEncode) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
    };
    // The cases run from year 1 to 9999 and include the last millisecond before the epoch, one
    // millisecond after it and a leap day, so the decoded parts must come back exactly on both
    // sides of zero.
    const Case cases[] = {{1, 1, 1, 0, 0, 0, 0},      {1899, 12, 29, 23, 59, 59, 999},
                          {1899, 12, 30, 0, 0, 0, 1}, {2000, 2, 29, 12, 30, 15, 500},
                          {2019, 8, 8, 19, 9, 52, 0}, {9999, 12, 31, 23, 59, 59, 999}};
    for (const Case& c : cases) {
        int y, mo, d, h, mi, s, ms;
        DecodeDateTime(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), y, mo, d, h, mi, s,
                       ms);
        // Comparing all seven parts as one array reports every part that differs in a single
        // message.
        EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}),
                  (std::array{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}))
            << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(DateTime, ReadsIsoForms) {
    struct Case {
        const char* text;
        int y, mo, d, h, mi, s, ms;
    };
    // Parts left out default to month 1, day 1 and zero time. A comma works as the decimal mark,
    // and fractions round to the millisecond, so .1234567 gives 123 while 23:59:59.9996 carries
    // into the next day. An offset is subtracted to reach UTC: 19:09:52+03:00 becomes 16:09:52,
    // 01:00+0230 becomes 22:30 on the day before, and 23:30-01 becomes 00:30 on the day after.
    const Case cases[] = {
        {"2019-08-08T19:09:52", 2019, 8, 8, 19, 9, 52, 0},
        {"2019-08-08", 2019, 8, 8, 0, 0, 0, 0},
        {"20190808", 2019, 8, 8, 0, 0, 0, 0},
        {"2019-08", 2019, 8, 1, 0, 0, 0, 0},
        {"2019", 2019, 1, 1, 0, 0, 0, 0},
        {"2019-08-08T19", 2019, 8, 8, 19, 0, 0, 0},
        {"2019-08-08T19:09", 2019, 8, 8, 19, 9, 0, 0},
        {"2019-08-08T190952", 2019, 8, 8, 19, 9, 52, 0},
        {"2019-08-08T19:09:52.123", 2019, 8, 8, 19, 9, 52, 123},
        {"2019-08-08T19:09:52,5", 2019, 8, 8, 19, 9, 52, 500},
        {"2019-08-08T19:09:52.1234567", 2019, 8, 8, 19, 9, 52, 123},
        {"2019-08-08T23:59:59.9996", 2019, 8, 9, 0, 0, 0, 0},
        {"2019-08-08T19:09:52Z", 2019, 8, 8, 19, 9, 52, 0},
        {"2019-08-08T19:09:52+03:00", 2019, 8, 8, 16, 9, 52, 0},
        {"2019-08-08T19:09:52-03:00", 2019, 8, 8, 22, 9, 52, 0},
        {"2019-08-08T01:00:00+0230", 2019, 8, 7, 22, 30, 0, 0},
        {"2019-08-08T23:30:00-01", 2019, 8, 9, 0, 30, 0, 0},
        {"2020-02-29T00:00:00", 2020, 2, 29, 0, 0, 0, 0},
        {"1899-12-29T06:00:00", 1899, 12, 29, 6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double value = 0;
        // The ASSERT leaves the test at the first text that throws, so the next line never
        // compares a value that was not read.
        ASSERT_NO_THROW(value = ISO8601ToDateTime(c.text)) << c.text;
        EXPECT_EQ(value, EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms)) << c.text;
    }
}

TEST(DateTime, RefusesTextsThatAreNotIso) {
    struct Case {
        const char* text;
        const char* message;
    };
    // In these cases "Invalid date string: " is followed by the text before any T, and that text
    // is shorter than four characters ("201", "12", the empty part before "T2019"). Every other
    // failure quotes the whole text: out-of-range fields, a one-digit month, 24:00, an offset of
    // 25 hours, text after Z, a fraction on a minute or a year, a trailing T or dot, a space as
    // separator and leading space.
    const Case cases[] = {
        {"", "Invalid date string: "},
        {"201", "Invalid date string: 201"},
        {"12T10:00", "Invalid date string: 12"},
        {"T2019", "Invalid date string: "},
        {"2019-13-01", "'2019-13-01' is not a valid ISO 8601 date-time"},
        {"2019-02-29", "'2019-02-29' is not a valid ISO 8601 date-time"},
        {"2019-08-32", "'2019-08-32' is not a valid ISO 8601 date-time"},
        {"0000-01-01", "'0000-01-01' is not a valid ISO 8601 date-time"},
        {"2019-8-8", "'2019-8-8' is not a valid ISO 8601 date-time"},
        {"2019-08-08T25:00", "'2019-08-08T25:00' is not a valid ISO 8601 date-time"},
        {"2019-08-08T24:00:00", "'2019-08-08T24:00:00' is not a valid ISO 8601 date-time"},
        {"2019-08-08T19:60", "'2019-08-08T19:60' is not a valid ISO 8601 date-time"},
        {"2019-08-08T19:09:52+25:00",
         "'2019-08-08T19:09:52+25:00' is not a valid ISO 8601 date-time"},
        {"2019-08-08T19:09:52Zx", "'2019-08-08T19:09:52Zx' is not a valid ISO 8601 date-time"},
        {"2019-08-08T19:09:52.", "'2019-08-08T19:09:52.' is not a valid ISO 8601 date-time"},
        {"2019-08-08T19:09.5", "'2019-08-08T19:09.5' is not a valid ISO 8601 date-time"},
        {"2019-08-08T", "'2019-08-08T' is not a valid ISO 8601 date-time"},
        {"2019-08-08 19:09:52", "'2019-08-08 19:09:52' is not a valid ISO 8601 date-time"},
        {" 2019-08-08", "' 2019-08-08' is not a valid ISO 8601 date-time"},
        {"garbage text", "'garbage text' is not a valid ISO 8601 date-time"},
        {"2019.5", "'2019.5' is not a valid ISO 8601 date-time"},
    };
    // Failure turns a successful read into "<read>", so an accepted text shows up as a mismatch
    // against the expected message.
    for (const Case& c : cases)
        EXPECT_EQ(Failure(c.text), c.message) << c.text;
}

TEST(DateTime, WritesIsoUtcWithMilliseconds) {
    struct Case {
        double value;
        const char* text;
    };
    // A negative value writes its day from the integer part and its time from the magnitude of the
    // fraction, so -1.25 is 1899-12-29 06:00. Years are padded to four digits and milliseconds to
    // three.
    const Case cases[] = {
        {0, "1899-12-30T00:00:00.000Z"},
        {43685.5, "2019-08-08T12:00:00.000Z"},
        {-1.25, "1899-12-29T06:00:00.000Z"},
        {EncodeDateTime(2019, 8, 8, 19, 9, 52, 7), "2019-08-08T19:09:52.007Z"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59.999Z"},
        {EncodeDateTime(1, 1, 1, 0, 0, 0, 0), "0001-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateTimeToISO8601(c.value), c.text);
        // Reading each written text back must give the same double, so for these values writing
        // keeps every millisecond that the value carries.
        EXPECT_EQ(ISO8601ToDateTime(c.text), c.value) << c.text;
    }
}

TEST(DateTime, WritingRefusesValuesWithoutADate) {
    // NaN, infinity and finite values far outside years 1 to 9999 (1e300 days after or ten million
    // days before the epoch) all raise the same message.
    for (double value : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), 1e300, -1e7}) {
        try {
            DateTimeToISO8601(value);
            ADD_FAILURE() << value;
        } catch (const ERecordError& e) {
            EXPECT_STREQ(e.what(), "Invalid date-time value");
        }
    }
}

} // namespace
