/*
 * Converts property values from one variant type to another, to and from text, and between
 * FILETIME and QDateTime. convertValue picks the route: a text target goes through valueToText and
 * makeText, a text source goes through fromText and the parser for the wanted type, and numbers
 * pass through a sign-and-magnitude form that storeNumber range-checks. Dates meet as milliseconds
 * counted from a fixed day, so finer ticks are lost between FILETIME and VT_DATE. Text that does
 * not parse gives DISP_E_TYPEMISMATCH, while a well-formed value too large for the target gives
 * DISP_E_OVERFLOW. Results are written over the output without freeing what it held, so callers
 * pass an empty or cleared value.
 */
#include "platform/propsys/PropVariantConvert.h"

#include "platform/propsys/PropSys.h"

#include <QRegularExpression>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessivo::platform::propsys {

namespace {

// FILETIME ticks per millisecond, and the Julian day of 1601-01-01.
constexpr qint64 kTicksPerMs = 10000;
constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kJulianDay1601 = 2305814;

// Bytes 0x80-0x9F of the narrow code page (D2: Windows-1252); the rest is Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromNarrow(const char* s)
{
    QString r;
    if (!s)
        return r;
    for (; *s; ++s) {
        // Plain char may be signed; without the cast bytes from 0x80 up would be negative and miss
        // the table. Byte 0x80 becomes U+20AC, and 0xE9 stays U+00E9.
        const auto b = static_cast<unsigned char>(*s);
        r.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
    return r;
}

bool isText(VARTYPE vt)
{
    return vt == VT_LPWSTR || vt == VT_BSTR || vt == VT_LPSTR;
}

QString textOf(const PROPVARIANT& v)
{
    switch (v.vt) {
    case VT_LPWSTR:
        return fromWide(v.pwszVal);
    case VT_BSTR:
        // The length comes from the BSTR's prefix rather than from a terminator, so a text with
        // embedded nulls is read whole.
        return v.bstrVal ? QString::fromUtf16(v.bstrVal, SysStringLen(v.bstrVal)) : QString();
    case VT_LPSTR:
        return fromNarrow(v.pszVal);
    default:
        return {};
    }
}

// A number held by a value: integers exactly, doubles as they are.
struct Number {
    // Selects the valid fields: when true the value is in d alone, otherwise in negative and u. A
    // separate sign lets one form cover both the full VT_I8 and the full VT_UI8 range.
    bool isDouble = false;
    bool negative = false;    // for integers: the value is below zero
    unsigned long long u = 0; // magnitude of an integer
    double d = 0;
};

std::optional<Number> numberOf(const PROPVARIANT& v)
{
    Number n;
    const auto fromSigned = [&](long long x) {
        n.negative = x < 0;
        // Negating in unsigned arithmetic keeps the lowest VT_I8 value defined: -2^63 gives the
        // magnitude 2^63, which a signed negation could not hold.
        n.u = x < 0 ? 0ull - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
    };
    switch (v.vt) {
    // The cast makes byte 0xFF read as -1 even where plain char is unsigned.
    case VT_I1: fromSigned(static_cast<signed char>(v.cVal)); break;
    case VT_I2: fromSigned(v.iVal); break;
    case VT_I4: fromSigned(v.lVal); break;
    case VT_I8: fromSigned(v.hVal); break;
    case VT_UI1: n.u = v.bVal; break;
    case VT_UI2: n.u = v.uiVal; break;
    case VT_UI4: n.u = v.ulVal; break;
    case VT_UI8: n.u = v.uhVal; break;
    // True counts as 1 here, as property values do (not automation's -1).
    case VT_BOOL: n.u = v.boolVal ? 1 : 0; break;
    case VT_R8:
        n.isDouble = true;
        n.d = v.dblVal;
        break;
    default:
        return std::nullopt;
    }
    return n;
}

bool isIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// Stores an integer (sign and magnitude) as the given integer type.
HRESULT storeInteger(bool negative, unsigned long long u, VARTYPE vt, PROPVARIANT& out)
{
    // The lower limit is compared as a magnitude: for lo = -128 the unsigned subtraction gives
    // 128, so -128 fits VT_I1 and -129 does not.
    const auto signedFits = [&](long long lo, long long hi) {
        if (negative)
            return u <= 0ull - static_cast<unsigned long long>(lo);
        return u <= static_cast<unsigned long long>(hi);
    };
    const auto signedValue = [&]() -> long long {
        // Called once signedFits has passed. The wrap-around turns a negative magnitude back into
        // its signed value, including 2^63 into the lowest 64-bit integer.
        return negative ? static_cast<long long>(0ull - u) : static_cast<long long>(u);
    };
    const auto unsignedFits = [&](unsigned long long hi) { return (!negative || u == 0) && u <= hi; };
    // Clears all 24 bytes first and sets vt last, so an overflow or a type that is not an integer
    // leaves out as VT_EMPTY.
    out = PROPVARIANT{};
    switch (vt) {
    case VT_I1:
        if (!signedFits(-128, 127)) return DISP_E_OVERFLOW;
        out.cVal = static_cast<char>(signedValue());
        break;
    case VT_I2:
        if (!signedFits(INT16_MIN, INT16_MAX)) return DISP_E_OVERFLOW;
        out.iVal = static_cast<std::int16_t>(signedValue());
        break;
    case VT_I4:
        if (!signedFits(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW;
        out.lVal = static_cast<LONG>(signedValue());
        break;
    case VT_I8:
        if (!signedFits(INT64_MIN, INT64_MAX)) return DISP_E_OVERFLOW;
        out.hVal = signedValue();
        break;
    case VT_UI1:
        if (!unsignedFits(UINT8_MAX)) return DISP_E_OVERFLOW;
        out.bVal = static_cast<BYTE>(u);
        break;
    case VT_UI2:
        if (!unsignedFits(UINT16_MAX)) return DISP_E_OVERFLOW;
        out.uiVal = static_cast<WORD>(u);
        break;
    case VT_UI4:
        if (!unsignedFits(UINT32_MAX)) return DISP_E_OVERFLOW;
        out.ulVal = static_cast<ULONG>(u);
        break;
    case VT_UI8:
        if (!unsignedFits(UINT64_MAX)) return DISP_E_OVERFLOW;
        out.uhVal = u;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    out.vt = vt;
    return S_OK;
}

// VT_BOOL and VT_R8 accept any Number without a range check; integer targets go on to
// storeInteger, doubles after rounding. A target outside these types is refused before out is
// touched.
HRESULT storeNumber(const Number& n, VARTYPE vt, PROPVARIANT& out)
{
    if (vt == VT_BOOL) {
        out = PROPVARIANT{};
        out.vt = VT_BOOL;
        out.boolVal = (n.isDouble ? n.d != 0 : n.u != 0) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R8) {
        out = PROPVARIANT{};
        out.vt = VT_R8;
        // Integers above 2^53 may be rounded here, since a double carries 53 significant bits.
        out.dblVal = n.isDouble ? n.d : (n.negative ? -static_cast<double>(n.u) : static_cast<double>(n.u));
        return S_OK;
    }
    if (!isIntegerType(vt))
        return DISP_E_TYPEMISMATCH;
    if (!n.isDouble)
        return storeInteger(n.negative, n.u, vt, out);
    if (!std::isfinite(n.d))
        return DISP_E_OVERFLOW;
    // Halves round to even, as automation rounds.
    const double r = std::nearbyint(n.d);
    // The limit is 2^64, the first magnitude that unsigned long long cannot hold. It must be
    // tested before the cast below, which is undefined for larger values; storeInteger then
    // applies the narrower limit of the target type. For example, 2.5 rounds to 2 and 3.5 to 4,
    // while 255.5 rounds to 256 and overflows VT_UI1.
    if (std::fabs(r) >= 18446744073709551616.0)
        return DISP_E_OVERFLOW;
    const bool negative = r < 0;
    const auto magnitude = static_cast<unsigned long long>(std::fabs(r));
    return storeInteger(negative, magnitude, vt, out);
}

// An integer written in decimal, with an optional sign.
std::optional<Number> parseInteger(const QString& text, bool& overflow)
{
    overflow = false;
    const QByteArray s = text.trimmed().toLatin1();
    if (s.isEmpty() || text.trimmed().size() != s.size())
        return std::nullopt;
    const char* p = s.constData();
    const char* end = p + s.size();
    Number n;
    // The sign is taken off by hand because from_chars accepts none for an unsigned type. The
    // magnitude can then use all 64 bits, so "-9223372036854775808" parses with u = 2^63.
    if (*p == '+' || *p == '-') {
        n.negative = *p == '-';
        ++p;
    }
    // Refuses a lone sign, a second sign and a blank after the sign.
    if (p == end || *p < '0' || *p > '9')
        return std::nullopt;
    const auto [ptr, ec] = std::from_chars(p, end, n.u, 10);
    if (ptr != end) {
        // Digits running on past what 64 bits hold are an overflow, not bad text.
        if (ec == std::errc::result_out_of_range) {
            const char* q = p;
            while (q != end && *q >= '0' && *q <= '9')
                ++q;
            overflow = q == end;
        }
        return std::nullopt;
    }
    // All digits, but beyond 64 bits: 18446744073709551615 is the last magnitude accepted, and one
    // more sets overflow. Limits of narrower types are left to storeInteger.
    if (ec == std::errc::result_out_of_range) {
        overflow = true;
        return std::nullopt;
    }
    if (ec != std::errc())
        return std::nullopt;
    // "-0" is stored as plain zero, which keeps negative meaning strictly below zero.
    if (n.u == 0)
        n.negative = false;
    return n;
}

// A decimal number as the C locale writes it ("1.5", "-2e3"); never the
// user's locale.
std::optional<double> parseDouble(const QString& text, bool& overflow)
{
    overflow = false;
    const QString trimmed = text.trimmed();
    const QByteArray s = trimmed.toLatin1();
    if (s.isEmpty() || trimmed.size() != s.size())
        return std::nullopt;
    const char* p = s.constData();
    const char* end = p + s.size();
    // One sign only: from_chars would take "+-5" as -5 once the '+' is gone.
    if (*p == '+' && ++p != end && (*p == '-' || *p == '+'))
        return std::nullopt;
    // Only digits, a point, a sign and an exponent: no "inf", "nan" or hex.
    for (const char* q = p; q != end; ++q)
        if (!((*q >= '0' && *q <= '9') || *q == '.' || *q == '-' || *q == '+' || *q == 'e' || *q == 'E'))
            return std::nullopt;
    double d = 0;
    const auto [ptr, ec] = std::from_chars(p, end, d, std::chars_format::general);
    if (ptr != end)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too small rounds to zero; too large does not fit. Which one it is
        // follows from the decimal exponent of the first significant digit.
        const char* e = p;
        // from_chars reports too large and too small with the same code and leaves d unchanged, so
        // the text itself has to be read again. The mantissa ends at e; the exponent follows it.
        while (e != end && *e != 'e' && *e != 'E')
            ++e;
        long exponent = 0;
        if (e != end) {
            const char* x = e + 1;
            const bool minus = x != end && *x == '-';
            if (x != end && (*x == '+' || *x == '-'))
                ++x;
            const auto [xp, xec] = std::from_chars(x, end, exponent);
            // An exponent that does not fit a long is capped at half the maximum, leaving room to
            // add the magnitude below without overflow. The sign is applied afterwards, so a huge
            // negative exponent still leads to zero.
            if (xec == std::errc::result_out_of_range)
                exponent = std::numeric_limits<long>::max() / 2;
            if (minus)
                exponent = -exponent;
        }
        long magnitude = 0;
        long integerDigits = 0;
        long leadingZeros = 0;
        bool seenPoint = false, seenSignificant = false;
        for (const char* q = p; q != e; ++q) {
            if (*q == '.') {
                seenPoint = true;
            } else if (*q >= '0' && *q <= '9') {
                // Zeros ahead of the first significant digit matter only after the point, where
                // each one lowers the magnitude by one.
                if (!seenSignificant && *q == '0') {
                    if (seenPoint)
                        ++leadingZeros;
                    continue;
                }
                if (!seenPoint)
                    ++integerDigits;
                seenSignificant = true;
            }
        }
        // The power of ten of the first significant digit: "123.4" gives 2, "0.001" has two
        // leading zeros and gives -3. So "1e400" adds up to 400 and overflows, while "0.001e-400"
        // adds up to -403 and becomes 0.0.
        magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1);
        if (magnitude + exponent > 0) {
            overflow = true;
            return std::nullopt;
        }
        return 0.0;
    }
    if (ec != std::errc())
        return std::nullopt;
    return d;
}

// Both patterns number their groups alike, so the code after the match serves either form. Missing
// time parts count as zero and a missing zone as UTC. Text that matches no pattern or names an
// impossible date or time gives no value with overflow false; overflow is set only for moments
// before 1601.
std::optional<FILETIME> parseDateText(const QString& text, bool& overflow)
{
    overflow = false;
    // ISO 8601 (date, optional time with seconds and fraction, optional zone)
    // and the property system's own "yyyy/mm/dd:hh:mm:ss.fff" (always UTC).
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    // The empty last group stands in for the zone, so group 8 exists here too and is always blank.
    static const QRegularExpression own(
        QStringLiteral(R"(^(\d{4})/(\d{2})/(\d{2})(?::(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?()$)"));
    const QString t = text.trimmed();
    QRegularExpressionMatch m = iso.match(t);
    if (!m.hasMatch())
        m = own.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // Second 60 and hour 24 are refused, although the patterns let them through.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The fraction is kept to the FILETIME's 100 ns.
    QString fraction = m.captured(7);
    // Padding to seven digits turns the fraction into 100 ns units: "5" becomes "5000000", half a
    // second. Digits eight and nine are cut off, not rounded.
    fraction = (fraction + QStringLiteral("0000000")).left(7);
    const qint64 ticksFraction = fraction.toLongLong();
    qint64 offsetMinutes = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != u"Z") {
        const int sign = zone[0] == u'-' ? -1 : 1;
        QString digits = zone.mid(1);
        digits.remove(u':');
        const int zh = digits.left(2).toInt();
        const int zm = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (zh > 23 || zm > 59)
            return std::nullopt;
        // Minutes ahead of UTC, subtracted below: 12:00+02:00 gives 120 and is stored as 10:00
        // UTC.
        offsetMinutes = sign * (zh * 60 + zm);
    }
    const qint64 days = date.toJulianDay() - kJulianDay1601;
    qint64 ms = days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000ll - offsetMinutes * 60000;
    // Tested after the zone is applied, because the offset can cross the limit:
    // 1601-01-01T00:30+01:00 is -1800000 ms. The conversion to unsigned below needs a value that
    // is not negative.
    if (ms < 0) {
        overflow = true;
        return std::nullopt;
    }
    const unsigned long long ticks = static_cast<unsigned long long>(ms) * kTicksPerMs + ticksFraction;
    return fileTimeFromTicks(ticks);
}

// Writes the "yyyy/mm/dd:hh:mm:ss.fff" form that parseDateText reads back as UTC. Ticks below a
// millisecond are dropped.
QString fileTimeText(const FILETIME& ft)
{
    const unsigned long long ticks = fileTimeTicks(ft);
    const unsigned long long ms = ticks / kTicksPerMs;
    const qint64 days = static_cast<qint64>(ms / kMsPerDay);
    const qint64 inDay = static_cast<qint64>(ms % kMsPerDay);
    const QDate d = QDate::fromJulianDay(kJulianDay1601 + days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d:%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                  int(inDay / 3600000), int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000));
    return QString::fromLatin1(buf);
}

// VT_DATE: days since 1899-12-30; below zero the fraction still counts
// forward from midnight (-1.25 is 1899-12-29 06:00).
constexpr qint64 kJulianDay1899 = 2415019;
// The range automation dates cover: years 100 to 9999.
constexpr double kMinOleDate = -657434.0;
// Exclusive: 2958465 is 9999-12-31, and this value is the day after it.
constexpr double kMaxOleDate = 2958466.0;

// Milliseconds since 1899-12-30 00:00 of a VT_DATE value.
std::optional<qint64> oleDateToMs(double date)
{
    if (!std::isfinite(date) || date < kMinOleDate || date >= kMaxOleDate)
        return std::nullopt;
    const double whole = std::trunc(date);
    // The fraction is made positive and added to the whole day, whatever the sign: -1.25 gives
    // -86400000 + 21600000 = -64800000 ms, which is 18 hours before the zero day.
    const double fraction = std::fabs(date - whole);
    return qint64(whole) * kMsPerDay + qint64(std::llround(fraction * kMsPerDay));
}

// The inverse of oleDateToMs. Days are rounded down, not toward zero, so that the time of day is
// never negative: -64800000 ms gives day -1 and 21600000 ms into it. Below zero the fraction is
// subtracted, which yields -1.25.
double msToOleDate(qint64 ms)
{
    const qint64 days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const qint64 inDay = ms - days * kMsPerDay;
    const double fraction = double(inDay) / double(kMsPerDay);
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// Same layout as fileTimeText, but ms may be negative, so days are rounded down as in msToOleDate.
QString msText(qint64 julianDayOfZero, qint64 ms)
{
    const qint64 days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    const qint64 inDay = ms - days * kMsPerDay;
    const QDate d = QDate::fromJulianDay(julianDayOfZero + days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d:%02d:%02d:%02d.%03d", d.year(), d.month(), d.day(),
                  int(inDay / 3600000), int(inDay / 60000 % 60), int(inDay / 1000 % 60), int(inDay % 1000));
    return QString::fromLatin1(buf);
}

// Milliseconds between 1601-01-01 and 1899-12-30.
constexpr qint64 kMs1601To1899 = (kJulianDay1899 - kJulianDay1601) * kMsPerDay;

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double, with a point in any locale; parseDouble accepts that form.
QString doubleText(double d)
{
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc())
        return {};
    return QString::fromLatin1(buf, ptr - buf);
}

// The type tag is set only once the allocation has succeeded, so on failure out stays VT_EMPTY and
// clearing it is harmless. On success the caller owns the string.
HRESULT makeText(const QString& text, VARTYPE vt, PROPVARIANT& out)
{
    out = PROPVARIANT{};
    if (vt == VT_BSTR) {
        out.bstrVal = SysAllocStringLen(reinterpret_cast<const char16_t*>(text.utf16()), UINT(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
    } else if (vt == VT_LPWSTR) {
        out.pwszVal = coTaskStrDup(text);
        if (!out.pwszVal)
            return E_OUTOFMEMORY;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    out.vt = vt;
    return S_OK;
}

HRESULT makeVector(const QStringList& items, PROPVARIANT& out)
{
    std::vector<std::u16string> copies;
    std::vector<LPCWSTR> ptrs;
    copies.reserve(items.size());
    for (const QString& s : items)
        copies.emplace_back(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
    // Pointers are collected only after all copies exist: a short string keeps its characters
    // inside the object, so a vector that grew in between would leave them dangling. The texts
    // need to live only until the call below returns, as it copies them.
    for (const auto& c : copies)
        ptrs.push_back(c.c_str());
    return InitPropVariantFromStringVector(ptrs.data(), ULONG(ptrs.size()), &out);
}

// The wanted type decides how the text is read, and the parsers' overflow flag decides which of
// the two failures is returned. VT_DATE is not handled here; convertValue reaches it by way of
// VT_FILETIME.
HRESULT fromText(const QString& text, VARTYPE vt, PROPVARIANT& out)
{
    bool overflow = false;
    switch (vt) {
    case VT_LPWSTR:
    case VT_BSTR:
        return makeText(text, vt, out);
    // Narrow text is accepted as a source but not produced from other types.
    case VT_LPSTR:
        return DISP_E_TYPEMISMATCH;
    case VT_BOOL: {
        const QString t = text.trimmed();
        Number n;
        // "false" leaves n at its zero default. Other words must be integers, so "2" becomes true
        // and "1.5" is a type mismatch.
        if (t.compare(u"true", Qt::CaseInsensitive) == 0) {
            n.u = 1;
        } else if (t.compare(u"false", Qt::CaseInsensitive) != 0) {
            const auto i = parseInteger(t, overflow);
            if (!i)
                return overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
            n = *i;
        }
        return storeNumber(n, VT_BOOL, out);
    }
    case VT_R8: {
        const auto d = parseDouble(text, overflow);
        if (!d)
            return overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        Number n;
        n.isDouble = true;
        n.d = *d;
        return storeNumber(n, VT_R8, out);
    }
    case VT_FILETIME: {
        const auto ft = parseDateText(text, overflow);
        if (!ft)
            return overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        out = PROPVARIANT{};
        out.vt = VT_FILETIME;
        out.filetime = *ft;
        return S_OK;
    }
    case VT_CLSID: {
        const auto g = guidFromString(QStringView(text).trimmed());
        if (!g)
            return DISP_E_TYPEMISMATCH;
        return InitPropVariantFromCLSID(*g, &out);
    }
    case VT_VECTOR | VT_LPWSTR: {
        QStringList items;
        // Blank items are dropped: " a; ;b " gives "a" and "b".
        for (const QString& part : text.split(u';')) {
            const QString item = part.trimmed();
            if (!item.isEmpty())
                items << item;
        }
        return makeVector(items, out);
    }
    default:
        if (isIntegerType(vt)) {
            const auto i = parseInteger(text, overflow);
            if (!i)
                return overflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
            return storeInteger(i->negative, i->u, vt, out);
        }
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

// Gives a UTC time cut to whole milliseconds, so converting back can lose up to 9999 ticks.
std::optional<QDateTime> fileTimeToDateTime(const FILETIME& ft)
{
    const unsigned long long ticks = fileTimeTicks(ft);
    const unsigned long long ms = ticks / kTicksPerMs;
    const QDate d = QDate::fromJulianDay(kJulianDay1601 + static_cast<qint64>(ms / kMsPerDay));
    if (!d.isValid())
        return std::nullopt;
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms % kMsPerDay)), Qt::UTC);
}

// The moment is taken to UTC before the days are counted; an invalid time or one before 1601 gives
// no value.
std::optional<FILETIME> dateTimeToFileTime(const QDateTime& dt)
{
    if (!dt.isValid())
        return std::nullopt;
    const QDateTime u = dt.toUTC();
    const qint64 days = u.date().toJulianDay() - kJulianDay1601;
    const qint64 ms = days * kMsPerDay + u.time().msecsSinceStartOfDay();
    if (ms < 0)
        return std::nullopt;
    return fileTimeFromTicks(static_cast<unsigned long long>(ms) * kTicksPerMs);
}

// text is emptied first, so it stays empty on failure. VT_EMPTY and VT_NULL also give an empty
// text but succeed, so the result code has to be checked to tell them apart from a failure.
HRESULT valueToText(const PROPVARIANT& v, QString& text)
{
    text.clear();
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_LPWSTR:
    case VT_BSTR:
    case VT_LPSTR:
        text = textOf(v);
        return S_OK;
    case VT_BOOL:
        text = v.boolVal ? QStringLiteral("True") : QStringLiteral("False");
        return S_OK;
    case VT_R8:
        // Infinities and NaN are refused, in step with parseDouble, which does not read them.
        if (!std::isfinite(v.dblVal))
            return DISP_E_OVERFLOW;
        text = doubleText(v.dblVal);
        return S_OK;
    case VT_FILETIME:
        text = fileTimeText(v.filetime);
        return S_OK;
    case VT_DATE: {
        const auto ms = oleDateToMs(v.date);
        if (!ms)
            return DISP_E_OVERFLOW;
        text = msText(kJulianDay1899, *ms);
        return S_OK;
    }
    case VT_CLSID:
        if (!v.puuid)
            return E_INVALIDARG;
        text = guidToString(*v.puuid);
        return S_OK;
    case VT_VECTOR | VT_LPWSTR: {
        QStringList items;
        for (ULONG i = 0; i < v.calpwstr.cElems; ++i)
            items << fromWide(v.calpwstr.pElems[i]);
        // fromText splits this form again at the semicolons, so an item that contains one comes
        // back as two.
        text = items.join(QStringLiteral("; "));
        return S_OK;
    }
    default:
        if (isIntegerType(v.vt)) {
            const auto n = numberOf(v);
            // Printing the magnitude after its sign covers the lowest VT_I8 value and the highest
            // VT_UI8 value alike.
            text = (n->negative ? QStringLiteral("-") : QString()) + QString::number(n->u);
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    }
}

// The order of the tests matters: equal types are copied before anything else, and text sources
// are dealt with before the date and number cases. Some failures leave out untouched and others
// reset it to VT_EMPTY, so only the result code tells whether it holds a value.
HRESULT convertValue(const PROPVARIANT& source, VARTYPE vt, PROPVARIANT& out)
{
    if (vt == source.vt)
        return PropVariantCopy(&out, &source);
    if (vt == VT_EMPTY) {
        out = PROPVARIANT{};
        return S_OK;
    }
    if (vt == VT_LPWSTR || vt == VT_BSTR) {
        QString text;
        const HRESULT hr = valueToText(source, text);
        if (FAILED(hr))
            return hr;
        return makeText(text, vt, out);
    }
    // The text is parsed as a FILETIME and then converted, so a text date before 1601 overflows
    // here. The intermediate value owns no memory and needs no clearing.
    if (isText(source.vt) && vt == VT_DATE) {
        PROPVARIANT ft{};
        const HRESULT hr = fromText(textOf(source), VT_FILETIME, ft);
        if (FAILED(hr))
            return hr;
        return convertValue(ft, VT_DATE, out);
    }
    if (isText(source.vt))
        return fromText(textOf(source), vt, out);
    if (source.vt == VT_FILETIME && vt == VT_DATE) {
        // Moves the zero day from 1601 to 1899: a FILETIME of 0 becomes -109205.0. Only the upper
        // limit needs a test, since 1601 lies well after the first year a VT_DATE covers.
        const qint64 ms = qint64(fileTimeTicks(source.filetime) / kTicksPerMs) - kMs1601To1899;
        if (ms >= qint64(kMaxOleDate) * kMsPerDay)
            return DISP_E_OVERFLOW;
        out = PROPVARIANT{};
        out.vt = VT_DATE;
        out.date = msToOleDate(ms);
        return S_OK;
    }
    if (source.vt == VT_DATE && vt == VT_FILETIME) {
        const auto ms = oleDateToMs(source.date);
        // Dates before 1601 are refused before the cast to unsigned, which would turn them into
        // huge tick counts.
        if (!ms || *ms + kMs1601To1899 < 0)
            return DISP_E_OVERFLOW;
        const unsigned long long ticks = static_cast<unsigned long long>(*ms + kMs1601To1899) * kTicksPerMs;
        out = PROPVARIANT{};
        out.vt = VT_FILETIME;
        out.filetime = fileTimeFromTicks(ticks);
        return S_OK;
    }
    // Only integers, VT_BOOL and VT_R8 yield a Number, so VT_EMPTY, VT_NULL, dates and GUIDs end
    // as a type mismatch here.
    if (const auto n = numberOf(source); n && (isIntegerType(vt) || vt == VT_BOOL || vt == VT_R8))
        return storeNumber(*n, vt, out);
    return DISP_E_TYPEMISMATCH;
}

QString varTypeName(VARTYPE vt)
{
    static const std::pair<VARTYPE, const char*> names[] = {
        {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"},         {VT_I2, "VT_I2"},         {VT_I4, "VT_I4"},
        {VT_R8, "VT_R8"},       {VT_DATE, "VT_DATE"},         {VT_BSTR, "VT_BSTR"},     {VT_BOOL, "VT_BOOL"},
        {VT_UNKNOWN, "VT_UNKNOWN"}, {VT_I1, "VT_I1"},         {VT_UI1, "VT_UI1"},       {VT_UI2, "VT_UI2"},
        {VT_UI4, "VT_UI4"},     {VT_I8, "VT_I8"},             {VT_UI8, "VT_UI8"},       {VT_LPSTR, "VT_LPSTR"},
        {VT_LPWSTR, "VT_LPWSTR"}, {VT_FILETIME, "VT_FILETIME"}, {VT_BLOB, "VT_BLOB"},   {VT_STREAM, "VT_STREAM"},
        {VT_CLSID, "VT_CLSID"}};
    const VARTYPE base = vt & VT_TYPEMASK;
    QString name;
    for (const auto& [t, n] : names)
        if (t == base)
            name = QString::fromLatin1(n);
    // A type without a table entry is written as its decimal number, so 9 gives "9" and, with the
    // vector flag, "VT_VECTOR|9".
    if (name.isEmpty())
        name = QString::number(base);
    return (vt & VT_VECTOR) ? QStringLiteral("VT_VECTOR|") + name : name;
}

// Reads what varTypeName writes, in any letter case and with blanks around the bar: "vt_vector |
// vt_lpwstr" gives 0x101F.
std::optional<VARTYPE> varTypeFromName(const QString& text)
{
    VARTYPE vt = 0;
    const QStringList parts = text.split(u'|');
    if (parts.size() > 2)
        return std::nullopt;
    // The vector flag alone names no element type.
    if (parts.size() == 1 && parts[0].trimmed().compare(u"VT_VECTOR", Qt::CaseInsensitive) == 0)
        return std::nullopt;
    for (const QString& raw : parts) {
        const QString part = raw.trimmed().toUpper();
        if (part == u"VT_VECTOR") {
            if (vt & VT_VECTOR)
                return std::nullopt;
            vt |= VT_VECTOR;
            continue;
        }
        bool found = false;
        // Searching through varTypeName keeps the names in one table and also accepts its plain
        // numbers, though only below 256.
        for (VARTYPE t = 0; t < 0x100; ++t) {
            if (varTypeName(t) == part) {
                vt |= t;
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return vt;
}

} // namespace tessivo::platform::propsys
