/*
 * Checks how TRegionalText turns day counts and doubles into text for a given QLocale, and that
 * the free functions FloatText, DateTimeText and ApplyRegionalSettings follow QLocale's default.
 * Each table row pairs one input with the text expected under pt_BR and under en_US. The loops
 * compare both texts for each row, and SCOPED_TRACE names the row when a check fails. A day count
 * is a number of whole days plus the time of day as a fraction.
 */
#include "readings/uRegionalText.h"

#include "records/uRegional.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// 8 August 2019 as a day count from 30 December 1899.
constexpr double Aug8 = 43685;

// Adds the time of day as a fraction of the 86,400,000 milliseconds in a day. For example,
// 19:09:52 is 68,992 s, so At(Aug8, 19, 9, 52) is 43685 + 68992000 / 86400000, about 43685.7985.
double At(double Day, int H, int M, int S, int Ms = 0) {
    return Day + (((H * 60 + M) * 60 + S) * 1000 + Ms) / 86400000.0;
}

// One date-time row: a day count and the expected UTF-8 text in each of the two locales.
struct TDateCase {
    double Value;
    const char* PtBr;
    const char* EnUs;
};

// Exact midnight prints the date alone, while 1 ms past it prints 00:00:00. 23:59:59.999 prints
// 23:59:59, so milliseconds are cut off, not rounded up. A negative count puts its fraction
// forward from the day its integer part names: -1.25 is 06:00 on 29 December, not 18:00 on the
// 28th.
const TDateCase DateCases[] = {
    {At(Aug8, 19, 9, 52), "08/08/2019 19:09:52", "8/8/2019 7:09:52 PM"},
    {Aug8, "08/08/2019", "8/8/2019"},
    {At(Aug8, 0, 0, 0, 1), "08/08/2019 00:00:00", "8/8/2019 12:00:00 AM"},
    {At(Aug8, 23, 59, 59, 999), "08/08/2019 23:59:59", "8/8/2019 11:59:59 PM"},
    // Within half a millisecond of midnight is midnight of the next day.
    {Aug8 + 1 - 0.4 / 86400000.0, "09/08/2019", "8/9/2019"},
    {0, "30/12/1899", "12/30/1899"},
    {-1.25, "29/12/1899 06:00:00", "12/29/1899 6:00:00 AM"},
    {2, "01/01/1900", "1/1/1900"},
};

// Short dates keep each locale's order and separators but always show the
// year in four digits, whatever the locale's own short form does.
struct TShortDateCase {
    const char* Locale;
    const char* Zero; // 30 December 1899, the day count 0
    const char* Y2K;  // 1 January 2000
    const char* Aug8; // 8 August 2019
};

const TShortDateCase ShortDateCases[] = {
    {"pt_BR", "30/12/1899", "01/01/2000", "08/08/2019"},
    {"en_US", "12/30/1899", "1/1/2000", "8/8/2019"},
    {"de_DE", "30.12.1899", "01.01.2000", "08.08.2019"},
    {"ko_KR", "1899. 12. 30.", "2000. 1. 1.", "2019. 8. 8."},
    {"bg_BG", "30.12.1899 г.", "1.01.2000 г.", "8.08.2019 г."},
    {"ja_JP", "1899/12/30", "2000/01/01", "2019/08/08"},
};

struct TFloatCase {
    double Value;
    const char* PtBr;
    const char* EnUs;
};

// The rows show the rules. Text uses the locale's decimal separator and no grouping, with at most
// 15 significant digits, so a 16-digit whole number rounds into E notation. Plain digits run from
// 0.00001 up to 15 whole digits, with E notation beyond either end. -0.0 prints with no sign, and
// infinity prints as INF.
const TFloatCase FloatCases[] = {
    {0, "0", "0"},
    {-0.0, "0", "0"},
    {250, "250", "250"},
    {12.5, "12,5", "12.5"},
    {-0.5, "-0,5", "-0.5"},
    {1234.5, "1234,5", "1234.5"},
    {1e16, "1E16", "1E16"},
    {-1e16, "-1E16", "-1E16"},
    {1.5e-6, "1,5E-6", "1.5E-6"},
    {-1.5e-6, "-1,5E-6", "-1.5E-6"},
    {0.00001, "0,00001", "0.00001"},
    {0.0000099, "9,9E-6", "9.9E-6"},
    {123456789012345, "123456789012345", "123456789012345"},
    {999999999999999, "999999999999999", "999999999999999"},
    {1234567890123456, "1,23456789012346E15", "1.23456789012346E15"},
    {1.0 / 3, "0,333333333333333", "0.333333333333333"},
    {2.0 / 3 * 1e-3, "0,000666666666666667", "0.000666666666666667"},
    {150.5, "150,5", "150.5"},
    {1e300, "1E300", "1E300"},
    {123.456e-310, "1,23456E-308", "1.23456E-308"},
    {INFINITY, "INF", "INF"},
};

const QLocale PtBr(QLocale::Portuguese, QLocale::Brazil);
const QLocale EnUs(QLocale::English, QLocale::UnitedStates);

} // namespace

TEST(RegionalText, DateTimes) {
    const TRegionalText Pt(PtBr);
    const TRegionalText En(EnUs);
    for (const auto& Case : DateCases) {
        SCOPED_TRACE(Case.PtBr);
        EXPECT_EQ(Pt.DateTime(Case.Value), QString::fromUtf8(Case.PtBr));
        EXPECT_EQ(En.DateTime(Case.Value), QString::fromUtf8(Case.EnUs));
    }
}

TEST(RegionalText, ShortDatesHaveFourDigitYears) {
    for (const auto& Case : ShortDateCases) {
        SCOPED_TRACE(Case.Locale);
        // Each locale is built from its name, so these rows reach locales beyond the two fixed
        // ones. 36526 is the day count that the Y2K column is checked against.
        const TRegionalText Text{QLocale(QString::fromLatin1(Case.Locale))};
        EXPECT_EQ(Text.DateTime(0), QString::fromUtf8(Case.Zero));
        EXPECT_EQ(Text.DateTime(36526), QString::fromUtf8(Case.Y2K));
        EXPECT_EQ(Text.DateTime(Aug8), QString::fromUtf8(Case.Aug8));
    }
}

TEST(RegionalText, DateTimeOutsideTheCalendarFails) {
    const TRegionalText Pt(PtBr);
    // NaN, infinity and day counts far outside any calendar must throw std::out_of_range rather
    // than return text.
    for (double Value : {double(NAN), double(INFINITY), 1e300, -1e20})
        EXPECT_THROW(Pt.DateTime(Value), std::out_of_range) << Value;
}

TEST(RegionalText, LongTimeFormatHasNoTimeZone) {
    // The expected values are Qt pattern strings: HH is a two-digit 24-hour hour, h a 12-hour hour
    // and AP the AM/PM marker, and neither pattern has a zone letter.
    EXPECT_EQ(TRegionalText::LongTimeFormat(PtBr), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(TRegionalText::LongTimeFormat(EnUs), QStringLiteral("h:mm:ss AP"));
}

TEST(RegionalText, Numbers) {
    const TRegionalText Pt(PtBr);
    const TRegionalText En(EnUs);
    for (const auto& Case : FloatCases) {
        SCOPED_TRACE(Case.EnUs);
        EXPECT_EQ(Pt.Float(Case.Value), QString::fromUtf8(Case.PtBr));
        EXPECT_EQ(En.Float(Case.Value), QString::fromUtf8(Case.EnUs));
    }
}

TEST(RegionalText, DefaultLocaleDrivesTheFreeFunctionsAndTheCore) {
    // FloatText and DateTimeText are checked straight after setDefault, while
    // RegionalDecimalSeparator is read only after ApplyRegionalSettings has run for the new
    // default.
    QLocale::setDefault(EnUs);
    EXPECT_EQ(FloatText(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(DateTimeText(Aug8), QStringLiteral("8/8/2019"));
    ApplyRegionalSettings();
    EXPECT_EQ(RegionalDecimalSeparator(), ".");
    QLocale::setDefault(PtBr);
    EXPECT_EQ(FloatText(12.5), QStringLiteral("12,5"));
    ApplyRegionalSettings();
    EXPECT_EQ(RegionalDecimalSeparator(), ",");
}
