/*
 * Turns day counts and doubles into the text the readings show, using one QLocale's formats. The
 * constructor works out the short date format (two-digit years widened), the long time format
 * (zone part removed) and the decimal point once, so DateTime and Float reuse them for every
 * value. DateTimeText and FloatText instead build a new TRegionalText for the default locale on
 * each call. DateTime splits the count with SplitDayCount and counts days forward from QDate
 * 1899-12-30.
 */
#include "readings/uRegionalText.h"

#include "records/uRegional.h"

#include <QDate>
#include <QTime>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr qint64 MSecsPerDay = 86400000;

// Splits a day count into whole days and milliseconds of the day. The time of
// day is the fraction's magnitude, also before the epoch (-1.25 is 29 December
// 1899, 06:00), and rounds to the millisecond.
void SplitDayCount(double DayCount, qint64& Days, qint64& MSecs) {
    if (!std::isfinite(DayCount) || std::fabs(DayCount) > 3.0e6)
        throw std::out_of_range("Invalid argument to date encode");
    const double Whole = std::trunc(DayCount);
    Days = static_cast<qint64>(Whole);
    // For -1.25, Whole is -1 and the fraction's magnitude 0.25 gives 21600000 ms (06:00). A
    // fraction within half a millisecond of a whole day rounds up to 86400000, so it becomes 0 and
    // Days steps one further from zero: 2.9999999999 is day 3 at midnight.
    MSecs = std::llround(std::fabs(DayCount - Whole) * MSecsPerDay);
    if (MSecs >= MSecsPerDay) {
        MSecs -= MSecsPerDay;
        Days += DayCount < 0 ? -1 : 1;
    }
}

} // namespace

// Formats and separator are fixed here, so a later QLocale::setDefault does not reach an existing
// object.
TRegionalText::TRegionalText(const QLocale& Locale)
    : FLocale(Locale), FDateFormat(ShortDateFormat(Locale)), FTimeFormat(LongTimeFormat(Locale)),
      FDecimalPoint(Locale.decimalPoint()) {}

QString TRegionalText::ShortDateFormat(const QLocale& Locale) {
    const QString Format = Locale.dateFormat(QLocale::ShortFormat);
    QString Result;
    bool Quoted = false;
    // Text inside single quotes is literal and passes unchanged; only an unquoted run of exactly
    // two y changes, so dd/MM/yy becomes dd/MM/yyyy while yyyy or a lone y keep their length.
    for (qsizetype I = 0; I < Format.size();) {
        const QChar C = Format.at(I);
        if (C == QLatin1Char('\'')) {
            Quoted = !Quoted;
            Result.append(C);
            ++I;
            continue;
        }
        if (Quoted || C != QLatin1Char('y')) {
            Result.append(C);
            ++I;
            continue;
        }
        // The whole run is counted first, so that yyyy is not taken as two runs of yy.
        qsizetype Run = 0;
        while (I + Run < Format.size() && Format.at(I + Run) == QLatin1Char('y'))
            ++Run;
        Result.append(Run == 2 ? QStringLiteral("yyyy") : QString(Run, QLatin1Char('y')));
        I += Run;
    }
    return Result;
}

QString TRegionalText::LongTimeFormat(const QLocale& Locale) {
    // Qt's long time format names the time zone ("t"); the values shown here
    // carry none, so that part and the blanks before it are left out.
    const QString Format = Locale.timeFormat(QLocale::LongFormat);
    QString Result;
    bool Quoted = false;
    bool DroppedZone = false;
    for (qsizetype I = 0; I < Format.size(); ++I) {
        const QChar C = Format.at(I);
        if (C == QLatin1Char('\'')) {
            Quoted = !Quoted;
            Result.append(C);
        } else if (!Quoted && C == QLatin1Char('t')) {
            while (!Result.isEmpty() && Result.back().isSpace())
                Result.chop(1);
            DroppedZone = true;
        } else if (DroppedZone && Result.isEmpty() && C.isSpace()) {
            // blanks after a leading zone part
        } else {
            Result.append(C);
        }
    }
    // Blanks that a removed zone part left at either end are trimmed here.
    return Result.trimmed();
}

QString TRegionalText::DateTime(double DayCount) const {
    qint64 Days = 0;
    qint64 MSecs = 0;
    SplitDayCount(DayCount, Days, MSecs);
    const QDate Date = QDate(1899, 12, 30).addDays(Days);
    QString Text = FLocale.toString(Date, FDateFormat);
    // The time is appended only for a nonzero millisecond count: 45000.0 shows the date alone,
    // 45000.5 adds 12:00:00 in the locale's form.
    if (MSecs != 0) {
        Text += QLatin1Char(' ');
        Text +=
            FLocale.toString(QTime::fromMSecsSinceStartOfDay(static_cast<int>(MSecs)), FTimeFormat);
    }
    return Text;
}

QString TRegionalText::Float(double Value) const {
    // NaN, infinities and zero return fixed text, so the digit logic below only sees finite
    // nonzero magnitudes.
    if (std::isnan(Value))
        return QStringLiteral("NAN");
    if (std::isinf(Value))
        return Value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (Value == 0)
        return QStringLiteral("0");

    // 15 significant digits, rounded once: d.dddddddddddddde[+-]x
    char Buffer[40];
    // %.14e writes one digit before the point and 14 after, so the digits gathered below are 15
    // significant digits rounded once by snprintf.
    std::snprintf(Buffer, sizeof Buffer, "%.14e", std::fabs(Value));
    QByteArray Mantissa;
    const char* P = Buffer;
    for (; *P != 'e'; ++P)
        if (*P != '.')
            Mantissa.append(*P);
    const int Exponent = std::atoi(P + 1);
    // Trailing zeros go, keeping at least one digit: 150 prints as 1.50000000000000e+02, leaving
    // Digits 15 and Exponent 2.
    while (Mantissa.size() > 1 && Mantissa.endsWith('0'))
        Mantissa.chop(1);
    const QString Digits = QString::fromLatin1(Mantissa);

    QString Text;
    if (Value < 0)
        Text += QLatin1Char('-');
    // 1e16 gives 1E16, and 1.5e-6 gives 1, the separator, 5E-6.
    if (Exponent >= 15 || Exponent < -5) {
        Text += Digits.at(0);
        if (Digits.size() > 1)
            Text += FDecimalPoint + Digits.mid(1);
        Text += QLatin1Char('E');
        if (Exponent < 0)
            Text += QLatin1Char('-');
        Text += QString::number(std::abs(Exponent));
    } else if (Exponent >= 0) {
        // Exponent e means e+1 integer digits: Digits 15 with Exponent 2 is padded to 150, and 125
        // with Exponent 1 splits into 12, the separator, 5.
        const qsizetype IntDigits = Exponent + 1;
        if (Digits.size() <= IntDigits) {
            Text += Digits + QString(IntDigits - Digits.size(), QLatin1Char('0'));
        } else {
            Text += Digits.left(IntDigits) + FDecimalPoint + Digits.mid(IntDigits);
        }
    } else {
        // 0.00125 has Exponent -3, so two zeros follow the separator before Digits 125.
        Text +=
            QLatin1Char('0') + FDecimalPoint + QString(-Exponent - 1, QLatin1Char('0')) + Digits;
    }
    return Text;
}

QString DateTimeText(double DayCount) {
    return TRegionalText().DateTime(DayCount);
}

QString FloatText(double Value) {
    return TRegionalText().Float(Value);
}

void ApplyRegionalSettings(const QLocale& Locale) {
    SetRegionalDecimalSeparator(Locale.decimalPoint().toStdString());
}
