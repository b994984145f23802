#pragma once
// Numbers and date-times as the operator reads them, in the user's regional
// form (QLocale(): the system's, unless QLocale::setDefault changed it).
#include <QLocale>
#include <QString>

// A day count from 30 December 1899 (the fraction being the time of day) as
// the regional short date (always with a four-digit year), one space and the
// regional long time; the time is left out at exactly midnight. Throws std::out_of_range for a
// value outside the calendar.
QString DateTimeText(double DayCount);
// A number in general form: at most 15 significant digits, the regional decimal
// separator, no group separator, scientific ("1,5E-6", "1E16") beyond 15
// integer digits or below 0.00001 in magnitude.
QString FloatText(double Value);

// The same conversions with the formats of one locale worked out once, for
// readings that convert many values.
class TRegionalText {
public:
    explicit TRegionalText(const QLocale& Locale = QLocale());
    QString DateTime(double DayCount) const;
    QString Float(double Value) const;
    const QString& DecimalPoint() const { return FDecimalPoint; }

    // The locale's short date format with a two-digit year widened to four
    // digits (a year such as 1899 must not read as 1999), order and separators
    // kept.
    static QString ShortDateFormat(const QLocale& Locale);
    // The locale's long time format without its time-zone part.
    static QString LongTimeFormat(const QLocale& Locale);

private:
    QLocale FLocale;
    QString FDateFormat;
    QString FTimeFormat;
    QString FDecimalPoint;
};

// Hands the regional decimal separator to the core's Boolean reading.
void ApplyRegionalSettings(const QLocale& Locale = QLocale());
