#pragma once
// VBScript values: the language's run-time errors, the locale numbers and
// dates are written and read in, and the conversions between the Variant
// types (text, number, Boolean, date, the integer kinds, Currency). Free of
// widgets: the engine, the probe and the editor's hints share it.

#include "scripting/dispatch/Variant.h"
#include "scripting/vbscript/VbsAst.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace tessivo::scripting::vbs {

// The numbers of the errors a running script meets.
enum VbsRuntimeNumber : int {
    vbsInvalidCall = 5,
    vbsOverflow = 6,
    vbsSubscriptOutOfRange = 9,
    vbsDivisionByZero = 11,
    vbsTypeMismatch = 13,
    vbsOutOfStringSpace = 14,
    vbsInvalidUseOfNull = 94,
    vbsObjectRequired = 424,
    vbsVariableUndefined = 500,
    vbsClassNotDefined = 506,
};

// A run-time error: its number and the language's text (0: none).
struct VbsError {
    int number = 0;
    QString description;

    bool failed() const { return number != 0; }
    explicit operator bool() const { return number != 0; }
    static VbsError of(int number);
    // The text with the name it is about: "Variable is undefined: 'x'".
    static VbsError about(int number, const QString& name);
};

// The locale a script reads and writes numbers and dates in, taken once per
// engine so that one script changing it never changes another's or the
// process's.
class VbsLocale {
public:
    enum class Order : std::uint8_t { MonthDayYear, DayMonthYear, YearMonthDay };

    // The C locale (read as US English: '.' decimals, month/day/year).
    VbsLocale();
    // A POSIX locale name ("de_DE.UTF-8", "fr_FR", "C").
    explicit VbsLocale(const QString& posixName);
    // The process's: LC_ALL, else LC_NUMERIC or LC_TIME, else LANG.
    static VbsLocale fromEnvironment();
    // How date literals (#...#) are read everywhere: month/day/year.
    static const VbsLocale& literals();

    const QLocale& qlocale() const { return m_locale; }
    QChar decimal() const { return m_decimal; }
    QChar group() const { return m_group; }
    // The short date with a four-digit year, and the time with seconds.
    const QString& dateFormat() const { return m_dateFormat; }
    const QString& timeFormat() const { return m_timeFormat; }
    Order order() const { return m_order; }
    // Month 1-12 of a name or abbreviation in any case; 0 for none.
    int monthOf(QStringView word) const;
    // 1 for the morning word, 2 for the afternoon's, 0 for another.
    int halfDayOf(QStringView word) const;

    // The date or the time of day written in the formats above.
    void appendDate(QString& out, int year, int month, int day) const;
    void appendTime(QString& out, int hour, int minute, int second) const;

private:
    void init(const QLocale& locale);

    // A format read once into its fields and literal texts, so that writing
    // a date never parses the format again.
    struct Piece {
        char field = 0; // 'd', 'M', 'y', 'h', 'H', 'm', 's', 'A' (AM/PM), 0: text
        std::uint8_t width = 0;
        QString text;
    };
    static std::vector<Piece> compile(const QString& format);
    void appendPieces(QString& out, const std::vector<Piece>& pieces, const int* fields) const;

    QLocale m_locale;
    QChar m_decimal = QLatin1Char('.');
    QChar m_group = QLatin1Char(',');
    QString m_dateFormat;
    QString m_timeFormat;
    Order m_order = Order::MonthDayYear;
    QStringList m_months;      // long then short names, lower case
    QStringList m_halfDays[2]; // AM words, PM words, lower case
    std::vector<Piece> m_datePieces, m_timePieces;
    QString m_am, m_pm;
    QStringList m_monthNames[2]; // as written: long, short
};

enum class VbsIntegerKind : std::uint8_t { Byte, Integer, Long };

// The value as a number: text read in the locale (13 when it is no number,
// 6 past a double), Empty 0, Boolean -1 or 0, a Date its day number; Null is
// 94, objects and arrays 13.
VbsError VbsToNumber(const Variant& value, const VbsLocale& locale, double* out);
// Text as a number: blanks around, sign, the locale's grouping and decimal
// separators, an exponent, or &H / &O.
VbsError VbsTextToNumber(QStringView text, const VbsLocale& locale, double* out);
// "True"/"False" in any case, or a number (0 is False).
VbsError VbsToBoolean(const Variant& value, const VbsLocale& locale, bool* out);
// The value as CStr gives it.
VbsError VbsToString(const Variant& value, const VbsLocale& locale, QString* out);
// A Date's day number; 6 outside the years 100-9999, 13 for text that is no date.
VbsError VbsToDate(const Variant& value, const VbsLocale& locale, double* out);
// A Byte, Integer or Long Variant by banker's rounding; 6 outside the kind's range.
VbsError VbsToInteger(const Variant& value, VbsIntegerKind kind, const VbsLocale& locale, Variant* out);
// Currency's ten-thousandths by banker's rounding; 6 outside its range.
VbsError VbsToCurrency(const Variant& value, const VbsLocale& locale, std::int64_t* out);

// A number as text: significant digits 15 (Double) or 7 (Single), exponents
// as "1E+20" and "1E-05", the locale's decimal separator, no grouping; NaN
// and the infinities as "NaN", "Infinity", "-Infinity".
QString VbsNumberText(double value, int significantDigits, const VbsLocale& locale);
QString VbsCurrencyText(std::int64_t tenThousandths, const VbsLocale& locale);
// A day number as text: the short date and the time with seconds; the date
// alone at midnight, the time alone on day 0.
QString VbsDateText(double serial, const VbsLocale& locale);
// A day number as whole days from 30 December 1899 and the second of that
// day, rounded to the nearest second.
void VbsSplitDate(double serial, qint64* day, int* second);
// Text as a day number in the locale's order and month names, or ISO.
VbsError VbsParseDate(QStringView text, const VbsLocale& locale, double* serial);

// Day numbers keep the time of day as a positive fraction even before
// 30 December 1899 (-1.25 is 29 December, 6 AM); the true time counts
// straight through (-0.75), which is what date arithmetic works on.
double VbsDateToTime(double serial);
double VbsTimeToDate(double time);
// The years 100-9999.
bool VbsDateInRange(double serial);

// Banker's rounding to a whole number.
double VbsRoundEven(double value);

// TypeName and VarType of a value.
QString VbsTypeName(const Variant& value);
int VbsVarType(const Variant& value);

// The value of a literal as the parser reads it (kind as VbsLiteralKind):
// whole numbers Integer, else Long, else Double; &H and &O Integer up to
// four hex digits, Long up to eight ("&" forces Long); dates month/day/year
// or ISO in any locale. False for a literal the language refuses.
bool VbsLiteralValue(std::uint32_t kind, const QString& text, Variant* out);

} // namespace tessivo::scripting::vbs
