/*
 * Converts VBScript values between text, numbers, dates, Currency and Boolean under a locale's
 * rules, and turns literals into typed values. VbsLocale digests a QLocale once, into separators,
 * month names and compiled formats, which the readers and writers then share. Most conversions
 * first look through a reference with deref(), treat the types they can handle exactly, and send
 * the rest through VbsToNumber as a double. Dates travel as a serial day number, and VbsDateToTime
 * and VbsTimeToDate translate it to a straight count wherever arithmetic is done. Errors are
 * returned, not thrown, and an empty VbsError means that the out parameter holds the result.
 */
#include "scripting/vbscript/VbsValue.h"

#include "scripting/vbscript/VbsSyntaxError.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tessivo::scripting::vbs {

// ---- errors

VbsError VbsError::of(int number) { return VbsError{number, VbsErrorText(number)}; }

// Appends the name in quotes to the standard text: number 500 with the name x gives "Variable is
// undefined: 'x'".
VbsError VbsError::about(int number, const QString& name)
{
    return VbsError{number, VbsErrorText(number) + QStringLiteral(": '") + name + QLatin1Char('\'')};
}

// ---- the locale

namespace {

// Reduces an environment name to the language and country that QLocale reads: "de_DE.UTF-8"
// becomes "de_DE". What follows the @ is lost as well, so "sr_RS@latin" is read as "sr_RS".
QLocale localeOfPosixName(const QString& posixName)
{
    QString name = posixName;
    const int cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    // Tested after the cut, so that "C.UTF-8" counts as "C" too.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return QLocale(QLocale::English, QLocale::UnitedStates);
    const QLocale locale(name);
    // An unknown name gives the C locale: read it as the C locale is read.
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

VbsLocale::VbsLocale() { init(QLocale(QLocale::English, QLocale::UnitedStates)); }

VbsLocale::VbsLocale(const QString& posixName) { init(localeOfPosixName(posixName)); }

// Picks one locale for numbers and dates together, from the first variable that is not empty. With
// LC_NUMERIC set to German and LANG to English, dates are German as well, because LC_NUMERIC is
// asked first.
VbsLocale VbsLocale::fromEnvironment()
{
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return VbsLocale(value);
    }
    return VbsLocale();
}

// The fixed US English rules for dates written in source code, so that #3/4/2020# means 4 March
// whatever locale the script runs under. The static is built on the first call and shared from
// then on.
const VbsLocale& VbsLocale::literals()
{
    static const VbsLocale fixed;
    return fixed;
}

// Works out everything the readers and writers need, so that they don't query QLocale for each
// value. The order matters: the format strings must be final before the field order is read from
// them and before they are compiled. The month name and half-day lists are filled for a freshly
// constructed object.
void VbsLocale::init(const QLocale& locale)
{
    m_locale = locale;
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    m_decimal = decimal.isEmpty() ? QLatin1Char('.') : decimal[0];
    m_group = group.isEmpty() ? QChar() : group[0];

    // The short date with the year in four digits, so that a date written
    // as text reads back as the same date.
    QString date = locale.dateFormat(QLocale::ShortFormat);
    // With two digits a year such as 1925 would be read back by expandYear as 2025.
    date.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    m_dateFormat = date;
    // The long time without its zone.
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    m_timeFormat = time.trimmed();

    const int d = date.indexOf(QLatin1Char('d')), m = date.indexOf(QLatin1Char('M')),
              y = date.indexOf(QLatin1Char('y'));
    // Compares where the fields first appear in the format: "dd.MM.yyyy" has d at 0 and M at 3, so
    // the day leads; in "M/d/yyyy" M is at 0 and d at 2, so the month leads.
    m_order = (y >= 0 && y < m && y < d) ? Order::YearMonthDay : (d >= 0 && d < m) ? Order::DayMonthYear
                                                                                     : Order::MonthDayYear;
    m_months.clear();
    // Names go in as blocks of twelve in calendar order, since monthOf finds the month from the
    // index alone. A missing name must still take its place, as an empty string, or the months
    // behind it would shift.
    for (QLocale::FormatType format : {QLocale::LongFormat, QLocale::ShortFormat})
        for (int month = 1; month <= 12; ++month) {
            QString name = locale.monthName(month, format).toLower();
            // The date reader collects letters only and steps over a point after a month itself,
            // so a stored name ending in a point would not match.
            if (name.endsWith(QLatin1Char('.')))
                name.chop(1);
            m_months << name;
        }
    // English month names are read in every locale, as dates written by
    // scripts in other locales use them.
    if (locale.language() != QLocale::English) {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        for (QLocale::FormatType format : {QLocale::LongFormat, QLocale::ShortFormat})
            for (int month = 1; month <= 12; ++month)
                m_months << english.monthName(month, format).toLower();
    }
    m_datePieces = compile(m_dateFormat);
    m_timePieces = compile(m_timeFormat);
    m_am = locale.amText();
    m_pm = locale.pmText();
    for (int month = 1; month <= 12; ++month) {
        m_monthNames[0] << locale.monthName(month, QLocale::LongFormat);
        m_monthNames[1] << locale.monthName(month, QLocale::ShortFormat);
    }
    // Index 0 is the morning and 1 the afternoon. The English words are added for every locale, so
    // "6 pm" can be read under German rules too.
    m_halfDays[0] = QStringList{locale.amText().toLower(), QStringLiteral("am"), QStringLiteral("a")};
    m_halfDays[1] = QStringList{locale.pmText().toLower(), QStringLiteral("pm"), QStringLiteral("p")};
}

// Splits a format into fields (a letter and its repeat count) and literal text (field 0), so that
// writing a date needs no format parsing. "M/d/yyyy" becomes M of width 1, "/", d of width 1, "/",
// y of width 4.
std::vector<VbsLocale::Piece> VbsLocale::compile(const QString& format)
{
    std::vector<Piece> pieces;
    const int n = int(format.size());
    for (int i = 0; i < n;) {
        const QChar c = format[i];
        // Quoted text has to be taken before the field letters are tested: in "d 'de' MMMM" the d
        // of "de" would otherwise turn into a day number.
        if (c == QLatin1Char('\'')) {
            // Quoted text; '' is one quote.
            Piece text;
            ++i;
            while (i < n) {
                if (format[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && format[i + 1] == QLatin1Char('\'')) {
                        text.text += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text.text += format[i++];
            }
            pieces.push_back(text);
            continue;
        }
        const char16_t u = c.unicode();
        if (u == 'd' || u == 'M' || u == 'y' || u == 'h' || u == 'H' || u == 'm' || u == 's') {
            int j = i;
            // The run stops at a different letter, so M and m stay apart and "hhmm" gives two
            // fields of width 2.
            while (j < n && format[j] == c)
                ++j;
            pieces.push_back({char(u), std::uint8_t(j - i), {}});
            i = j;
            continue;
        }
        if (u == 'A' || u == 'a') {
            pieces.push_back({'A', 1, {}});
            // The half-day mark may be one letter or two; the P of "AP" is swallowed here, or it
            // would be written out as text.
            i += (i + 1 < n && (format[i + 1] == QLatin1Char('P') || format[i + 1] == QLatin1Char('p'))) ? 2 : 1;
            continue;
        }
        // Neighbouring literal characters share one piece. They also join a quoted piece before
        // them, which has field 0 as well.
        if (pieces.empty() || pieces.back().field != 0)
            pieces.push_back({});
        pieces.back().text += c;
        ++i;
    }
    return pieces;
}

namespace {

// Writes a decimal number padded with zeros to at least width digits and never cuts one that is
// longer: 7 at width 2 gives "07", 2024 at width 2 stays "2024".
void appendNumber(QString& out, int value, int width)
{
    char digits[12];
    int n = 0;
    unsigned v = unsigned(value < 0 ? -value : value);
    do {
        // Digits come out lowest first and are copied in reverse at the end.
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        out += QLatin1Char('-');
    for (int pad = n; pad < width; ++pad)
        out += QLatin1Char('0');
    while (n)
        out += QLatin1Char(digits[--n]);
}

} // namespace

// fields: year, month, day, hour, minute, second.
void VbsLocale::appendPieces(QString& out, const std::vector<Piece>& pieces, const int* f) const
{
    // Found in a pass of its own, because the half-day mark usually stands behind the hour that
    // depends on it.
    bool twelve = false;
    for (const Piece& p : pieces)
        twelve = twelve || p.field == 'A';
    for (const Piece& p : pieces) {
        switch (p.field) {
        case 0: out += p.text; break;
        // A wide year is padded to four digits, so the year 100 is written "0100". The reader
        // tells full years by their digit count, so the padding matters on the way back.
        case 'y': appendNumber(out, p.width == 2 ? f[0] % 100 : f[0], p.width == 2 ? 2 : 4); break;
        case 'M':
            // Three letters ask for the short name (list 1), four or more for the long one (list
            // 0); narrower fields are numbers.
            if (p.width >= 3)
                out += m_monthNames[p.width == 3 ? 1 : 0].value(f[1] - 1);
            else
                appendNumber(out, f[1], p.width);
            break;
        case 'd': appendNumber(out, f[2], p.width); break;
        // On the twelve-hour clock 0 and 12 both show as 12 and 13 shows as 1. A format with h but
        // no half-day mark keeps the 24-hour number, since the text would otherwise be ambiguous.
        case 'h': appendNumber(out, twelve ? (f[3] % 12 == 0 ? 12 : f[3] % 12) : f[3], p.width); break;
        case 'H': appendNumber(out, f[3], p.width); break;
        case 'm': appendNumber(out, f[4], p.width); break;
        case 's': appendNumber(out, f[5], p.width); break;
        case 'A': out += f[3] < 12 ? m_am : m_pm; break;
        }
    }
}

void VbsLocale::appendDate(QString& out, int year, int month, int day) const
{
    const int fields[6] = {year, month, day, 0, 0, 0};
    appendPieces(out, m_datePieces, fields);
}

void VbsLocale::appendTime(QString& out, int hour, int minute, int second) const
{
    const int fields[6] = {0, 0, 0, hour, minute, second};
    appendPieces(out, m_timePieces, fields);
}

// Gives 1 to 12, or 0 for an unknown word. The list repeats every twelve entries, so index 14, the
// third short name, gives 14 % 12 + 1 = 3. Empty entries are skipped.
int VbsLocale::monthOf(QStringView word) const
{
    for (int i = 0; i < m_months.size(); ++i)
        if (!m_months[i].isEmpty() && word.compare(m_months[i], Qt::CaseInsensitive) == 0)
            return i % 12 + 1;
    return 0;
}

// Gives 1 for a morning word, 2 for an afternoon word and 0 for any other, so the result also
// works as a yes or no.
int VbsLocale::halfDayOf(QStringView word) const
{
    for (int half = 0; half < 2; ++half)
        for (const QString& w : m_halfDays[half])
            if (!w.isEmpty() && word.compare(w, Qt::CaseInsensitive) == 0)
                return half + 1;
    return 0;
}

// ---- numbers

double VbsRoundEven(double value)
{
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Floor makes negative values
    // work the same way: -2.5 has low -3 and rest 0.5, and as -3 is odd the result is -2.
    const double low = std::floor(value);
    const double rest = value - low;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(low, 2.0) != 0))
        return low + 1;
    return low;
}

namespace {

bool isTextBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0xA0); }
bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
// Treats the plain, the no-break and the narrow no-break space alike, so a number grouped with a
// typed space is read in a locale that groups with a special one.
bool isSpaceLike(QChar c) { return c == QLatin1Char(' ') || c == QChar(0xA0) || c == QChar(0x202F); }

QStringView trimmedBlanks(QStringView text)
{
    int from = 0, to = int(text.size());
    while (from < to && isTextBlank(text[from]))
        ++from;
    while (to > from && isTextBlank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// &H / &O digits (after the "&"; digits alone are octal) as the language
// types them: up to 16 bits an Integer (&HFFFF is -1), up to 32 a Long;
// false past 32 bits or for a digit of no base.
bool radixValue(QStringView body, bool forceLong, Variant* out)
{
    int base = 8;
    if (!body.isEmpty() && (body[0] == QLatin1Char('h') || body[0] == QLatin1Char('H'))) {
        base = 16;
        body = body.mid(1);
    } else if (!body.isEmpty() && (body[0] == QLatin1Char('o') || body[0] == QLatin1Char('O'))) {
        body = body.mid(1);
    }
    if (body.isEmpty())
        return false;
    std::uint64_t value = 0;
    for (QChar c : body) {
        const char16_t u = c.unicode();
        const int d = (u >= '0' && u <= '9') ? u - '0'
                      : (u >= 'a' && u <= 'f') ? u - 'a' + 10
                      : (u >= 'A' && u <= 'F') ? u - 'A' + 10
                                               : 99;
        if (d >= base)
            return false;
        value = value * std::uint64_t(base) + std::uint64_t(d);
        // Tested after each digit, so value stays far below the 64-bit limit however many digits
        // follow. Leading zeros do no harm.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    // The bits are kept and the sign follows from the width: &H8000 is the Integer -32768, while
    // &H8000& has forceLong set and is the Long 32768.
    if (!forceLong && value <= 0xFFFF)
        *out = Variant::fromI2(std::int16_t(std::uint16_t(value)));
    else
        *out = Variant::fromInt(std::int32_t(std::uint32_t(value)));
    return true;
}

} // namespace

// Reads the whole text, apart from blanks at its ends, as one number. It copies the characters
// into C form, dropping group separators and turning the locale's decimal sign into a point, and
// lets from_chars do the exact conversion. Anything left over is a type mismatch, and out is
// written on success alone.
VbsError VbsTextToNumber(QStringView text, const VbsLocale& locale, double* out)
{
    const QStringView s = trimmedBlanks(text);
    const int n = int(s.size());
    if (n >= 2 && s[0] == QLatin1Char('&')) {
        QStringView digits = s.mid(1);
        const bool forceLong = digits.endsWith(QLatin1Char('&'));
        if (forceLong)
            digits.chop(1);
        const QChar kind = digits.isEmpty() ? QChar() : digits[0].toLower();
        Variant number;
        // A letter for the base is required in text, so "&17" is refused here although
        // VbsLiteralValue reads it as octal. The trailing & counts: "&HFFFF" gives -1 and
        // "&HFFFF&" gives 65535.
        if ((kind == QLatin1Char('h') || kind == QLatin1Char('o')) && radixValue(digits, forceLong, &number)) {
            *out = double(number.intValue());
            return {};
        }
        return VbsError::of(vbsTypeMismatch);
    }
    // The number in the C form from_chars reads.
    char small[128];
    std::string large;
    char* buffer = small;
    // At most one character is written for each one read, so n + 8 is enough room. Short texts
    // stay on the stack.
    if (n + 8 > int(sizeof small)) {
        large.resize(std::size_t(n) + 8);
        buffer = large.data();
    }
    int w = 0, i = 0, digits = 0;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        buffer[w++] = char(s[i++].unicode());
    const QChar decimal = locale.decimal(), group = locale.group();
    const bool groupSpace = isSpaceLike(group);
    while (i < n) {
        const QChar c = s[i];
        if (isAsciiDigit(c)) {
            buffer[w++] = char(c.unicode());
            // The places of the separators are not checked, so "1,2,3" reads as 123 in English.
            // One before the first digit ends the number. The decimal sign is ruled out first, in
            // case a locale uses the same character for both.
            ++digits;
        } else if (digits > 0 && c != decimal && (c == group || (groupSpace && isSpaceLike(c)))) {
            // Grouping separators inside the whole part are read over.
        } else {
            break;
        }
        ++i;
    }
    if (i < n && s[i] == decimal) {
        buffer[w++] = '.';
        ++i;
        while (i < n && isAsciiDigit(s[i])) {
            buffer[w++] = char(s[i++].unicode());
            ++digits;
        }
    }
    if (digits == 0)
        return VbsError::of(vbsTypeMismatch);
    bool negativeExponent = false;
    // D marks an exponent as E does, and is rewritten because from_chars knows only e: "1D3" is
    // 1000.
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E') || s[i] == QLatin1Char('d') ||
                  s[i] == QLatin1Char('D'))) {
        buffer[w++] = 'e';
        ++i;
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            negativeExponent = s[i] == QLatin1Char('-');
            buffer[w++] = char(s[i++].unicode());
        }
        const int start = i;
        while (i < n && isAsciiDigit(s[i]))
            buffer[w++] = char(s[i++].unicode());
        if (i == start)
            return VbsError::of(vbsTypeMismatch);
    }
    if (i != n)
        return VbsError::of(vbsTypeMismatch);
    double value = 0;
    const auto [end, ec] = std::from_chars(buffer, buffer + w, value);
    // from_chars gives the same code for too large and too small, so the sign of the exponent
    // decides: "1e999" overflows and "1e-999" becomes 0.
    if (ec == std::errc::result_out_of_range) {
        if (!negativeExponent)
            return VbsError::of(vbsOverflow);
        value = 0; // too small to hold: zero
    } else if (ec != std::errc() || end != buffer + w) {
        return VbsError::of(vbsTypeMismatch);
    }
    *out = value;
    return {};
}


// The common way to a double. Empty counts as 0 and True as -1, while Null and arrays are errors.
// Text is read under the locale, so the same string can give different numbers in different
// locales.
VbsError VbsToNumber(const Variant& value, const VbsLocale& locale, double* out)
{
    const Variant& v = value.deref();
    if (v.isArray())
        return VbsError::of(vbsTypeMismatch);
    switch (v.type()) {
    case VarType::Empty: *out = 0; return {};
    case VarType::Null: return VbsError::of(vbsInvalidUseOfNull);
    case VarType::Bool: *out = v.boolValue() ? -1 : 0; return {};
    case VarType::R4:
    case VarType::R8:
    case VarType::Date:
    case VarType::Currency: *out = v.doubleValue(); return {};
    case VarType::String: return VbsTextToNumber(v.stringValue(), locale, out);
    default:
        // An unsigned 64-bit value comes back from intValue() as a signed one, so it is cast back
        // first; otherwise values from 2^63 up would turn negative.
        if (isWholeNumberType(v.type())) {
            *out = v.type() == VarType::UI8 ? double(std::uint64_t(v.intValue())) : double(v.intValue());
            return {};
        }
        return VbsError::of(vbsTypeMismatch);
    }
}

// The words true and false are accepted in any case and with blanks around them. Everything else
// is judged as a number, so "2" is True, Empty is False, and Null or other text gives the error of
// VbsToNumber.
VbsError VbsToBoolean(const Variant& value, const VbsLocale& locale, bool* out)
{
    const Variant& v = value.deref();
    if (v.type() == VarType::Bool && !v.isArray()) {
        *out = v.boolValue();
        return {};
    }
    if (v.type() == VarType::String && !v.isArray()) {
        const QStringView s = trimmedBlanks(v.stringValue());
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            *out = true;
            return {};
        }
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            *out = false;
            return {};
        }
    }
    double d = 0;
    if (VbsError e = VbsToNumber(v, locale, &d))
        return e;
    *out = d != 0;
    return {};
}

// Writes at most significantDigits digits and no trailing zeros, with the locale's decimal sign.
// At 15 digits a third is 0.333333333333333 and 1e15 is "1E+15", because the general format
// switches to an exponent once it reaches the digit count.
QString VbsNumberText(double value, int significantDigits, const VbsLocale& locale)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Catches negative zero as well, which would otherwise be written "-0".
    if (value == 0)
        return QStringLiteral("0");
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                                         significantDigits);
    QString text(int(end - buffer), Qt::Uninitialized);
    QChar* w = text.data();
    for (const char* p = buffer; p != end; ++p)
        *w++ = *p == 'e' ? QLatin1Char('E') : *p == '.' ? locale.decimal() : QLatin1Char(*p);
    return text;
}

// Works on whole ten-thousandths, so no digit is lost to a double.
QString VbsCurrencyText(std::int64_t tenThousandths, const VbsLocale& locale)
{
    // Negated as unsigned, because the smallest 64-bit value has no positive signed counterpart.
    const std::uint64_t magnitude = tenThousandths < 0 ? 0 - std::uint64_t(tenThousandths)
                                                       : std::uint64_t(tenThousandths);
    QString text = QString::number(magnitude / 10000);
    if (std::uint64_t fraction = magnitude % 10000) {
        int places = 4;
        // Ends because fraction is not zero here. For 10500 the fraction 500 shrinks to 5 while
        // places falls from 4 to 2; padding to two digits gives "05" and the text 1.05.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        text += locale.decimal() + QString::number(fraction).rightJustified(places, QLatin1Char('0'));
    }
    return tenThousandths < 0 ? QLatin1Char('-') + text : text;
}

// ---- dates

namespace {

// Day numbers counted from kDayZero. The end bound is excluded, so the last moment of the year
// 9999 is still in range.
constexpr double kFirstDay = -657434.0;  // 1 January 100
constexpr double kEndDay = 2958466.0;    // 1 January 10000
const QDate kDayZero(1899, 12, 30);

} // namespace

// Turns a serial into a straight count of days. Before day 0 a serial's fraction runs away from
// zero although it means time after midnight: -1.25 is 6:00 on day -1, which is -0.75 on the
// straight count. Needed before any floor, comparison or addition.
double VbsDateToTime(double serial)
{
    if (serial >= 0)
        return serial;
    const double whole = std::ceil(serial);
    return whole + (whole - serial);
}

// The inverse of VbsDateToTime: -0.75 has the floor -1 and the fraction 0.25, which gives -1.25.
double VbsTimeToDate(double time)
{
    if (time >= 0)
        return time;
    const double whole = std::floor(time);
    const double fraction = time - whole;
    // A day before day 0 counts down, its time of day up.
    return whole - fraction;
}

// NaN fails both comparisons and counts as out of range.
bool VbsDateInRange(double serial)
{
    const double t = VbsDateToTime(serial);
    return t >= kFirstDay && t < kEndDay;
}

// Splits into a day relative to kDayZero and a second from 0 to 86399. The serial should be in
// range already, since the day is cast to an integer.
void VbsSplitDate(double serial, qint64* day, int* second)
{
    const double t = VbsDateToTime(serial);
    double days = std::floor(t);
    double seconds = std::round((t - days) * 86400.0);
    // Rounding can reach a full day: 86399.6 seconds become 86400, which is midnight of the next
    // day and not a valid time.
    if (seconds >= 86400) {
        days += 1;
        seconds = 0;
    }
    *day = qint64(days);
    *second = int(seconds);
}

// Leaves out the part that says nothing: a whole day is written without a time, and a serial on
// day 0 as a time alone. 0.75 is thus just 18:00:00 in the locale's form, and 0 is midnight.
QString VbsDateText(double serial, const VbsLocale& locale)
{
    qint64 days = 0;
    int secs = 0;
    VbsSplitDate(serial, &days, &secs);
    QString text;
    text.reserve(24);
    if (days != 0) {
        int y = 0, m = 0, d = 0;
        kDayZero.addDays(qint64(days)).getDate(&y, &m, &d);
        locale.appendDate(text, y, m, d);
        if (secs == 0)
            return text;
        text += QLatin1Char(' ');
    }
    locale.appendTime(text, secs / 3600, secs / 60 % 60, secs % 60);
    return text;
}

namespace {

// Keeps the digit count beside the value, since "05" and "2005" differ in what they can stand for;
// three digits or more mark a year.
struct DatePart {
    int value = 0;
    int digits = 0;
};

// Up to two digits fall between 1930 and 2029: 29 gives 2029 and 30 gives 1930. "030" has three
// digits and stays the year 30, which the caller then refuses as out of range.
int expandYear(const DatePart& y)
{
    if (y.digits <= 2)
        return y.value < 30 ? 2000 + y.value : 1900 + y.value;
    return y.value;
}

} // namespace

// Reads a date, a time or both in three steps: collect up to three numbers, a month word, a time
// and a half-day word; decide from the count, the digits and the locale which number is day, month
// or year; then check the values and build the serial. Text that is no date gives a type mismatch
// and a year out of range an overflow, a difference VbsToDate relies on.
VbsError VbsParseDate(QStringView text, const VbsLocale& locale, double* serial)
{
    const VbsError noDate = VbsError::of(vbsTypeMismatch);
    DatePart numbers[3];
    int count = 0, month = 0;
    int hms[3] = {0, 0, 0};
    int timeParts = 0, half = 0;
    bool sawTime = false;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (isAsciiDigit(c)) {
            DatePart part;
            const int start = i;
            while (i < n && isAsciiDigit(text[i])) {
                // Stops growing before an int could overflow, while digits still counts the full
                // length.
                if (part.value < 100000)
                    part.value = part.value * 10 + (text[i].unicode() - '0');
                ++i;
            }
            part.digits = i - start;
            if (i < n && text[i] == QLatin1Char(':')) {
                // A time: h:mm[:ss].
                if (sawTime)
                    return noDate;
                sawTime = true;
                hms[timeParts++] = part.value;
                while (i < n && text[i] == QLatin1Char(':') && timeParts < 3) {
                    ++i;
                    const int from = i;
                    int v = 0;
                    // Three digits are enough to make a bad minute or second fail the range check,
                    // and they keep v small.
                    while (i < n && isAsciiDigit(text[i]) && i - from < 3)
                        v = v * 10 + (text[i++].unicode() - '0');
                    if (i == from)
                        return noDate;
                    hms[timeParts++] = v;
                }
                continue;
            }
            // A number right before the morning or afternoon word is an hour.
            int j = i;
            while (j < n && isTextBlank(text[j]))
                ++j;
            int k = j;
            while (k < n && text[k].isLetter())
                ++k;
            // Only looks ahead: the word itself is read by the next turn of the loop, which needs
            // sawTime set to accept it. The whole word is compared, so "5 April" is not taken for
            // "5 a".
            if (k > j && locale.halfDayOf(text.mid(j, k - j)) && !sawTime) {
                sawTime = true;
                hms[timeParts++] = part.value;
                continue;
            }
            if (count == 3)
                return noDate;
            numbers[count++] = part;
            continue;
        }
        if (c.isLetter()) {
            const int start = i;
            while (i < n && text[i].isLetter())
                ++i;
            const QStringView word = text.mid(start, i - start);
            // The half-day word is tried first but counts only after a time and only once. Any
            // other word must be the first month name, or the text is no date.
            if (const int h = locale.halfDayOf(word); h && sawTime && !half) {
                half = h;
            } else if (const int m = locale.monthOf(word); m && !month) {
                month = m;
                if (i < n && text[i] == QLatin1Char('.'))
                    ++i;
            } else {
                return noDate;
            }
            continue;
        }
        // Separators are skipped without a check, so "3/4/2020", "3-4-2020" and "3 4 2020" read
        // alike. A minus sign is therefore never part of a number here.
        if (isSpaceLike(c) || c == QLatin1Char('\t') || c == QLatin1Char('/') || c == QLatin1Char('-') ||
            c == QLatin1Char('.') || c == QLatin1Char(',')) {
            ++i;
            continue;
        }
        return noDate;
    }

    int year = 0, day = 0;
    if (month) {
        if (count == 2) {
            // A number that can't be a day must be the year; otherwise the locale decides. In "5
            // March 40" the first number is 5, so unless the year comes first in the locale this
            // is 5 March 1940.
            const bool yearFirst = numbers[0].digits >= 3 || numbers[0].value > 31 ||
                                   locale.order() == VbsLocale::Order::YearMonthDay;
            const DatePart& y = yearFirst ? numbers[0] : numbers[1];
            day = yearFirst ? numbers[1].value : numbers[0].value;
            year = expandYear(y);
        } else if (count == 1) {
            // "March 2020" means the first of the month, while "March 5" takes the current year
            // and so depends on the day it is read.
            if (numbers[0].digits >= 3 || numbers[0].value > 31) {
                year = expandYear(numbers[0]);
                day = 1;
            } else {
                day = numbers[0].value;
                year = QDate::currentDate().year();
            }
        } else {
            return noDate;
        }
    } else if (count == 3) {
        DatePart y;
        // A leading year settles the order whatever the locale says: "2020-03-04" is 4 March
        // everywhere.
        if (numbers[0].digits >= 3) {
            y = numbers[0];
            month = numbers[1].value;
            day = numbers[2].value;
        } else {
            switch (locale.order()) {
            case VbsLocale::Order::MonthDayYear:
                month = numbers[0].value, day = numbers[1].value, y = numbers[2];
                break;
            case VbsLocale::Order::DayMonthYear:
                day = numbers[0].value, month = numbers[1].value, y = numbers[2];
                break;
            case VbsLocale::Order::YearMonthDay:
                y = numbers[0], month = numbers[1].value, day = numbers[2].value;
                break;
            }
            // A month past 12 where the day could be the month: the other order.
            if (month > 12 && day <= 12)
                std::swap(month, day);
        }
        year = expandYear(y);
    } else if (count == 2) {
        // A second number of three digits or more is a year, so "3/2020" is 1 March 2020.
        if (numbers[1].digits >= 3) {
            month = numbers[0].value;
            day = 1;
            year = expandYear(numbers[1]);
        } else {
            const bool dayFirst = locale.order() == VbsLocale::Order::DayMonthYear;
            day = dayFirst ? numbers[0].value : numbers[1].value;
            month = dayFirst ? numbers[1].value : numbers[0].value;
            if (month > 12 && day <= 12)
                std::swap(month, day);
            year = QDate::currentDate().year();
        }
    } else if (count != 0 || !sawTime) {
        // With no date in the text a time alone is enough. A single number is not a date, even
        // next to a time, and neither is empty text.
        return noDate;
    }

    double result = 0;
    if (count || month) {
        if (month < 1 || month > 12 || day < 1 || day > 31)
            return noDate;
        // Comes before the calendar check and has its own error, so that VbsToDate does not go on
        // to read the text as a plain number.
        if (year < 100 || year > 9999)
            return VbsError::of(vbsOverflow);
        const QDate date(year, month, day);
        // Refuses days that the simple ranges let through, such as 30 February.
        if (!date.isValid())
            return noDate;
        result = double(kDayZero.daysTo(date));
    }
    if (sawTime) {
        int hour = hms[0];
        if (half) {
            if (hour < 1 || hour > 12)
                return noDate;
            // 12 counts as 0 before the half day is added: 12:30 AM is hour 0, 12:30 PM is hour 12
            // and 6 PM is hour 18.
            hour = hour % 12 + (half == 2 ? 12 : 0);
        }
        if (hour > 23 || hms[1] > 59 || hms[2] > 59)
            return noDate;
        // Added on the straight count, where time runs forward on every day; the sum becomes a
        // serial afterwards. 6:00 on 29 December 1899 is -1 + 0.25 = -0.75, stored as -1.25.
        result += (hour * 3600 + hms[1] * 60 + hms[2]) / 86400.0;
    } else if (half) {
        return noDate;
    }
    *serial = VbsTimeToDate(result);
    return {};
}

VbsError VbsToDate(const Variant& value, const VbsLocale& locale, double* out)
{
    const Variant& v = value.deref();
    if (v.type() == VarType::String && !v.isArray()) {
        const VbsError e = VbsParseDate(v.stringValue(), locale, out);
        // Success and overflow both end here; only text that is no date gets a second try.
        if (e.number != vbsTypeMismatch)
            return e;
        // A number as text is a day number.
        double d = 0;
        // Keeps the error of the date reading when the number fails too. "-5" is no date, since
        // its minus is skipped and one number is left, so it becomes day number -5.
        if (VbsTextToNumber(v.stringValue(), locale, &d))
            return e;
        if (!VbsDateInRange(d))
            return VbsError::of(vbsOverflow);
        *out = d;
        return {};
    }
    double d = 0;
    if (VbsError e = VbsToNumber(v, locale, &d))
        return e;
    // The value must be a finite serial in range, because VbsSplitDate casts its day to an
    // integer.
    if (!std::isfinite(d) || !VbsDateInRange(d))
        return VbsError::of(vbsOverflow);
    *out = d;
    return {};
}

// ---- integers and Currency

VbsError VbsToInteger(const Variant& value, VbsIntegerKind kind, const VbsLocale& locale, Variant* out)
{
    const Variant& v = value.deref();
    double whole = 0;
    if (v.type() == VarType::Currency && !v.isArray()) {
        // Exact: ten-thousandths to the nearest even whole number.
        const std::int64_t c = v.currencyValue();
        // Division cuts towards zero and the remainder takes the sign of c, hence the two mirrored
        // tests. 25000 (2.5) has q 2, which is even and stays; -35000 (-3.5) has q -3, which is
        // odd and goes to -4.
        std::int64_t q = c / 10000, r = c % 10000;
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        whole = double(q);
    } else if (v.type() != VarType::String && isWholeNumberType(v.type()) && !v.isArray()) {
        whole = double(v.intValue());
    } else {
        double d = 0;
        if (VbsError e = VbsToNumber(v, locale, &d))
            return e;
        if (!std::isfinite(d))
            return VbsError::of(vbsOverflow);
        whole = VbsRoundEven(d);
    }
    // The ranges apply after rounding: for Integer 32767.4 fits, while 32767.5 rounds to 32768 and
    // overflows. For Byte -0.5 rounds to 0 and fits.
    switch (kind) {
    case VbsIntegerKind::Byte:
        if (whole < 0 || whole > 255)
            return VbsError::of(vbsOverflow);
        *out = Variant::fromUI1(std::uint8_t(whole));
        return {};
    case VbsIntegerKind::Integer:
        if (whole < -32768 || whole > 32767)
            return VbsError::of(vbsOverflow);
        *out = Variant::fromI2(std::int16_t(whole));
        return {};
    case VbsIntegerKind::Long:
        if (whole < -2147483648.0 || whole > 2147483647.0)
            return VbsError::of(vbsOverflow);
        *out = Variant::fromInt(std::int32_t(whole));
        return {};
    }
    return VbsError::of(vbsTypeMismatch);
}

// Gives the amount in ten-thousandths, so 2.5 becomes 25000. Whole numbers are multiplied as
// integers and stay exact beyond the 53 bits of a double.
VbsError VbsToCurrency(const Variant& value, const VbsLocale& locale, std::int64_t* out)
{
    const Variant& v = value.deref();
    if (v.type() == VarType::Currency && !v.isArray()) {
        *out = v.currencyValue();
        return {};
    }
    if (isWholeNumberType(v.type()) && !v.isArray() && v.type() != VarType::UI8) {
        // On overflow the builtin still stores the wrapped product, so out may be used only when
        // no error is returned.
        if (__builtin_mul_overflow(v.intValue(), std::int64_t(10000), out))
            return VbsError::of(vbsOverflow);
        return {};
    }
    double d = 0;
    if (VbsError e = VbsToNumber(v, locale, &d))
        return e;
    // Rounds half to even at the fourth decimal place. The test that follows is a negated range so
    // that NaN fails it as well.
    const double scaled = VbsRoundEven(d * 10000.0);
    // The range as doubles is [-2^63, 2^63).
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        return VbsError::of(vbsOverflow);
    *out = std::int64_t(scaled);
    return {};
}

// ---- text

VbsError VbsToString(const Variant& value, const VbsLocale& locale, QString* out)
{
    const Variant& v = value.deref();
    if (v.isArray())
        return VbsError::of(vbsTypeMismatch);
    switch (v.type()) {
    case VarType::Empty: *out = QString(); return {};
    case VarType::Null: return VbsError::of(vbsInvalidUseOfNull);
    case VarType::Bool: *out = v.boolValue() ? QStringLiteral("True") : QStringLiteral("False"); return {};
    case VarType::String: *out = v.stringValue(); return {};
    // Seven digits for Single and fifteen for Double, about what each type holds, so that 0.1 is
    // written as 0.1 and not with its binary remainder.
    case VarType::R4: *out = VbsNumberText(v.doubleValue(), 7, locale); return {};
    case VarType::R8: *out = VbsNumberText(v.doubleValue(), 15, locale); return {};
    case VarType::Currency: *out = VbsCurrencyText(v.currencyValue(), locale); return {};
    case VarType::Date:
        // Tested before the text is built, because splitting a serial that is infinite or out of
        // range would give no usable calendar day.
        if (!std::isfinite(v.doubleValue()) || !VbsDateInRange(v.doubleValue()))
            return VbsError::of(vbsOverflow);
        *out = VbsDateText(v.doubleValue(), locale);
        return {};
    default:
        if (isWholeNumberType(v.type())) {
            *out = v.type() == VarType::UI8 ? QString::number(std::uint64_t(v.intValue()))
                                            : QString::number(v.intValue());
            return {};
        }
        return VbsError::of(vbsTypeMismatch);
    }
}

// Null and Empty have names here and are not errors. An array is tested first, since its elements'
// type does not affect the name.
QString VbsTypeName(const Variant& value)
{
    const Variant& v = value.deref();
    if (v.isArray())
        return QStringLiteral("Variant()");
    switch (v.type()) {
    case VarType::Empty: return QStringLiteral("Empty");
    case VarType::Null: return QStringLiteral("Null");
    case VarType::I2: return QStringLiteral("Integer");
    case VarType::I4: return QStringLiteral("Long");
    case VarType::R4: return QStringLiteral("Single");
    case VarType::R8: return QStringLiteral("Double");
    case VarType::Currency: return QStringLiteral("Currency");
    case VarType::Date: return QStringLiteral("Date");
    case VarType::String: return QStringLiteral("String");
    // An object variable that holds no object is called Nothing, so the pointer is looked at and
    // not just the type.
    case VarType::Dispatch: return v.dispatchValue() ? QStringLiteral("Object") : QStringLiteral("Nothing");
    case VarType::Unknown: return v.unknownValue() ? QStringLiteral("Unknown") : QStringLiteral("Nothing");
    case VarType::Error: return QStringLiteral("Error");
    case VarType::Bool: return QStringLiteral("Boolean");
    case VarType::UI1: return QStringLiteral("Byte");
    default: return QStringLiteral("Unknown");
    }
}

int VbsVarType(const Variant& value)
{
    const Variant& v = value.deref();
    // Clears only the by-reference flag; the other bits of the type number stay as they are.
    return v.vt() & ~VT_BYREF_FLAG;
}

// ---- literals

bool VbsLiteralValue(std::uint32_t kind, const QString& text, Variant* out)
{
    // Returns false for text that can't be the literal its kind claims; out is then left unset.
    switch (kind) {
    case vlString: *out = Variant::fromString(text); return true;
    case vlTrue: *out = Variant::fromBool(true); return true;
    case vlFalse: *out = Variant::fromBool(false); return true;
    case vlDate: {
        double serial = 0;
        if (VbsParseDate(text, VbsLocale::literals(), &serial))
            return false;
        *out = Variant::fromDate(serial);
        return true;
    }
    case vlInteger: {
        QStringView digits(text);
        const bool forceLong = digits.endsWith(QLatin1Char('&'));
        if (forceLong)
            digits.chop(1);
        // The result is final: a radix literal past 32 bits is refused and does not fall through
        // to Double as a decimal one does.
        if (digits.startsWith(QLatin1Char('&')))
            return radixValue(digits.mid(1), forceLong, out);
        bool ok = false;
        const qlonglong whole = digits.toLongLong(&ok);
        // The smallest type that fits is chosen: 32767 is an Integer, 32768 a Long and 2147483648
        // a Double. A trailing & asks for a Long, so 5& skips the Integer.
        if (ok && !forceLong && whole <= 32767) {
            *out = Variant::fromI2(std::int16_t(whole));
            return true;
        }
        if (ok && whole <= 2147483647) {
            *out = Variant::fromInt(std::int32_t(whole));
            return true;
        }
        // A number marked as Long may not become a Double, so 2147483648& is refused.
        if (forceLong)
            return false;
        [[fallthrough]];
    }
    case vlFloat: {
        // Source code uses the point in every locale, so the text goes to from_chars without
        // VbsLocale.
        const QByteArray ascii = text.toLatin1();
        double value = 0;
        const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
        if (ec == std::errc::result_out_of_range) {
            // A negative exponent means too small, which becomes 0; otherwise the number is too
            // large and the literal is refused.
            if (!ascii.contains("e-") && !ascii.contains("E-"))
                return false;
            value = 0;
        } else if (ec != std::errc() || end != ascii.constData() + ascii.size()) {
            return false;
        }
        *out = Variant::fromDouble(value);
        return true;
    }
    default: return false;
    }
}

} // namespace tessivo::scripting::vbs
