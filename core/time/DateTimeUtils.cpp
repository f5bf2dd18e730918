/*
 * Converts between calendar fields, file times in 100-nanosecond ticks, day-count date-times and
 * Qt's types, shifts them between local time and UTC, and reads and writes them as text.
 * SYSTEMTIME is the hub the other forms pass through. Wall-clock readings are computed as if they
 * were UTC, which keeps Qt's zone rules off them; the offset is then applied by hand, from
 * LocalOffsetAt or a set of rules. TryStrToSystemTime matches whole texts against locale formats,
 * while the Scan functions read parts at a position and advance it only on success.
 */
#include "core/time/DateTimeUtils.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessivo {

namespace {

constexpr qint64 kFileTimeEpochOffset = 11644473600LL; // seconds from 1601 to 1970
constexpr qint64 kTicksPerSecond = 10000000LL;
// Day 0 of TDateTime: the whole part counts days from here and the fraction is the time of day.
const QDate kDateTimeBase(1899, 12, 30);

// Treats the wall-clock fields as UTC, which gives an even scale of seconds without skipped or
// repeated hours. Milliseconds are left out; callers that need them add them back.
qint64 localSeconds(const SYSTEMTIME& st)
{
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond),
                     QTimeZone::utc())
        .toSecsSinceEpoch();
}

SYSTEMTIME fromUtcMSecs(qint64 ms)
{
    return SystemTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
}

} // namespace

// ---- Plain conversions -------------------------------------------------------------

bool IsValidSystemTime(const SYSTEMTIME& st)
{
    // The weekday is not looked at, so callers need not fill it in.
    return st.wYear >= 1601 && st.wYear <= 30827 && QDate::isValid(st.wYear, st.wMonth, st.wDay) &&
           st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

SYSTEMTIME SystemTimeFromQDateTime(const QDateTime& dt)
{
    SYSTEMTIME st;
    const QDate d = dt.date();
    const QTime t = dt.time();
    st.wYear = uint16_t(d.year());
    st.wMonth = uint16_t(d.month());
    st.wDay = uint16_t(d.day());
    // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0 and leaves the others.
    st.wDayOfWeek = uint16_t(d.dayOfWeek() % 7);
    st.wHour = uint16_t(t.hour());
    st.wMinute = uint16_t(t.minute());
    st.wSecond = uint16_t(t.second());
    st.wMilliseconds = uint16_t(t.msec());
    return st;
}

QDateTime SystemTimeToQDateTime(const SYSTEMTIME& st, const QTimeZone& zone)
{
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay),
                     QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds), zone);
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft)
{
    if (!IsValidSystemTime(st))
        return false;
    // The validity test admits no year before 1601, so this sum is not negative and fits the
    // unsigned tick count. 1970-01-01 00:00:00.005 gives 11644473600 * 10000000 + 50000.
    const qint64 secs = localSeconds(st) + kFileTimeEpochOffset;
    ft = FILETIME(secs) * kTicksPerSecond + FILETIME(st.wMilliseconds) * 10000;
    return true;
}

bool FileTimeToSystemTime(FILETIME ft, SYSTEMTIME& st)
{
    if (ft >= 0x8000000000000000ULL)
        return false;
    // Ticks below a millisecond are dropped: 19999 ticks count as 1 ms.
    const qint64 ms = qint64(ft / 10000) - kFileTimeEpochOffset * 1000;
    st = fromUtcMSecs(ms);
    // st has been written by now even when the year is over the limit and the result is false.
    return st.wYear <= 30827;
}

bool DateTimeToSystemTime(TDateTime dt, SYSTEMTIME& st)
{
    // NaN and infinities have to be refused before the conversions to integers below, which are
    // undefined for them.
    if (!std::isfinite(dt) || std::fabs(dt) > 2958466.0 + 693594.0)
        return false;
    // The day is cut toward zero and the fraction taken without its sign, so the time of day runs
    // forward before the base date too: -1.25 is day -1, 1899-12-29, at 06:00.
    const double days = std::trunc(dt);
    qint64 ms = qint64(std::llround(std::fabs(dt - days) * 86400000.0));
    // Rounding can reach a full 86400000 ms; the cap keeps the time on its own day, at
    // 23:59:59.999.
    ms = std::min<qint64>(ms, 86399999);
    const QDate d = kDateTimeBase.addDays(qint64(days));
    if (!d.isValid() || d.year() < 1 || d.year() > 9999)
        return false;
    st = SystemTimeFromQDateTime(QDateTime(d, QTime(0, 0), QTimeZone::utc()).addMSecs(ms));
    return true;
}

bool SystemTimeToDateTime(const SYSTEMTIME& st, TDateTime& dt)
{
    // Wider than IsValidSystemTime: years before 1601 pass here, since a day count can hold them.
    if (!QDate::isValid(st.wYear, st.wMonth, st.wDay) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    const qint64 days = kDateTimeBase.daysTo(QDate(st.wYear, st.wMonth, st.wDay));
    const double frac =
        (((st.wHour * 60.0 + st.wMinute) * 60.0 + st.wSecond) * 1000.0 + st.wMilliseconds) / 86400000.0;
    // The counterpart of DateTimeToSystemTime: before the base date the fraction is subtracted, so
    // 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
    dt = days >= 0 ? double(days) + frac : double(days) - frac;
    return true;
}

// ---- Zones ---------------------------------------------------------------------------

QTimeZone LocalTimeZone()
{
    QTimeZone z = QTimeZone::systemTimeZone();
    // Callers get a zone they can compute with even when the system's cannot be determined.
    return z.isValid() ? z : QTimeZone::utc();
}

// L is a wall-clock reading in seconds as localSeconds gives it. The result is in seconds east of
// UTC, so UTC is L minus the result.
int LocalOffsetAt(const QTimeZone& zone, qint64 L)
{
    // Every transition that can bear on L lies within two days of it. Walking
    // them in order, a transition counts once L is past the later of its two
    // wall-clock readings: so a skipped time keeps the offset before the
    // change and a repeated time its first occurrence.
    const QDateTime from = QDateTime::fromSecsSinceEpoch(L - 2 * 86400, QTimeZone::utc());
    const QDateTime to = QDateTime::fromSecsSinceEpoch(L + 2 * 86400, QTimeZone::utc());
    int current = zone.offsetFromUtc(from);
    // Without transition data there is nothing to walk, so the first offset serves as a guess to
    // find the UTC moment at which the offset is read again.
    if (!zone.hasTransitions())
        return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(L - current, QTimeZone::utc()));
    for (const QTimeZone::OffsetData& t : zone.transitions(from, to)) {
        const qint64 at = t.atUtc.toSecsSinceEpoch();
        if (at <= from.toSecsSinceEpoch())
            continue; // already in current
        const int after = t.offsetFromUtc;
        // Say the offset goes from 3600 to 7200: L = at + 5400 is a skipped time, lies before at +
        // 7200 and keeps 3600. Going back from 7200 to 3600, the same L is a repeated time and
        // keeps 7200, its first occurrence.
        if (at + std::max(current, after) <= L)
            current = after;
        else
            break;
    }
    return current;
}

bool GetTimeZoneInfoForYear(int year, TIME_ZONE_INFORMATION& tzi)
{
    const QTimeZone z = LocalTimeZone();
    if (!z.isValid() || year < 1601 || year > 30827)
        return false;
    tzi = TIME_ZONE_INFORMATION();
    const QDateTime begin(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime end(QDate(year + 1, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime mid(QDate(year, 7, 1), QTime(0, 0), QTimeZone::utc());
    // Bias is the number of minutes to add to local time to get UTC, hence the sign: one hour east
    // gives -60. This mid-year value stands unless both changes are found below.
    tzi.Bias = -z.standardTimeOffset(mid) / 60;
    QTimeZone::OffsetData toDaylight, toStandard;
    if (z.hasTransitions()) {
        // The last change into daylight time wins. A change to standard time replaces an earlier
        // one only after a daylight change has been seen, so a year that begins in daylight time
        // still gets its pair. The second taken off end keeps out a change at the very start of
        // the next year.
        for (const QTimeZone::OffsetData& t : z.transitions(begin, end.addSecs(-1))) {
            if (t.daylightTimeOffset > 0)
                toDaylight = t;
            else if (toDaylight.atUtc.isValid() || !toStandard.atUtc.isValid())
                toStandard = t;
        }
    }
    // With one of the two changes missing, the dates and DaylightBias keep the values of a fresh
    // TIME_ZONE_INFORMATION.
    if (!toDaylight.atUtc.isValid() || !toStandard.atUtc.isValid())
        return true; // no daylight time this year
    // Both changes as local wall-clock times read before the change.
    auto wallBefore = [&](const QDateTime& at) {
        // One second before the change, clocks still run on the old offset: a change at 01:00 UTC
        // from one hour east reads 02:00.
        const int before = z.offsetFromUtc(at.addSecs(-1));
        SYSTEMTIME st = SystemTimeFromQDateTime(
            QDateTime::fromSecsSinceEpoch(at.toSecsSinceEpoch() + before, QTimeZone::utc()));
        st.wMilliseconds = 0;
        return st;
    };
    tzi.Bias = -toStandard.standardTimeOffset / 60;
    tzi.DaylightBias = -toDaylight.daylightTimeOffset / 60;
    // These dates carry their year, so ruleStart takes them as fixed dates; the result describes
    // the requested year, not a yearly pattern.
    tzi.DaylightDate = wallBefore(toDaylight.atUtc);
    tzi.StandardDate = wallBefore(toStandard.atUtc);
    tzi.StandardName = toStandard.abbreviation;
    tzi.DaylightName = toDaylight.abbreviation;
    return true;
}

namespace {

// The start of a rule in T's year as local seconds, or false for an impossible date.
bool ruleStart(const SYSTEMTIME& rule, int year, qint64& out)
{
    // A rule with a year is one fixed date, whatever year is asked for. An impossible one throws
    // instead of returning false, and GetTimeZoneStateAt lets that exception through.
    if (rule.wYear != 0) {
        const QDate d(rule.wYear, rule.wMonth, rule.wDay);
        if (!d.isValid())
            throw std::invalid_argument("invalid date in time-zone rule");
        out = QDateTime(d, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() + rule.wHour * 3600 +
              rule.wMinute * 60;
        return true;
    }
    QDate d(year, rule.wMonth, 1);
    if (!d.isValid())
        return false;
    const int wanted = rule.wDayOfWeek % 7;
    bool withTime = true;
    // 1 to 4 pick the nth wanted weekday: the loop finds the first, then whole weeks are added. In
    // a month starting on Wednesday the first Sunday is the 5th and the third the 19th.
    if (rule.wDay >= 1 && rule.wDay <= 4) {
        while (d.dayOfWeek() % 7 != wanted)
            d = d.addDays(1);
        d = d.addDays(7 * (rule.wDay - 1));
    } else if (rule.wDay == 5) {
        // 5 means the last such weekday, sought backwards from the month's end because a month may
        // hold only four of them.
        d = d.addMonths(1).addDays(-1);
        while (d.dayOfWeek() % 7 != wanted)
            d = d.addDays(-1);
    } else {
        // With other values of wDay, the rule starts on the first of the month at midnight and its
        // time is not used.
        withTime = false;
    }
    out = QDateTime(d, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    if (withTime)
        out += rule.wHour * 3600 + rule.wMinute * 60;
    return true;
}

} // namespace

int GetTimeZoneStateAt(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& local)
{
    // The result is 0 without daylight time, 1 in standard time and 2 in daylight time; month 0 in
    // the daylight rule marks a zone that has none.
    if (zone.DaylightDate.wMonth == 0)
        return 0;
    qint64 daylightStart = 0, standardStart = 0;
    if (!ruleStart(zone.DaylightDate, local.wYear, daylightStart) ||
        !ruleStart(zone.StandardDate, local.wYear, standardStart))
        return 0;
    const qint64 t = localSeconds(local);
    // Start and end are wall-clock seconds on the same scale as t, and a start belongs to its own
    // period. When daylight time begins earlier in the year than it ends, it is the stretch in
    // between.
    if (zone.DaylightDate.wMonth < zone.StandardDate.wMonth)
        return daylightStart <= t && t < standardStart ? 2 : 1;
    // Otherwise daylight time runs across the new year and standard time is the stretch in
    // between: with daylight time from October to April, January gives 2.
    return standardStart <= t && t < daylightStart ? 1 : 2;
}

int GetTimeZoneBiasAt(const SYSTEMTIME* local)
{
    const QTimeZone z = LocalTimeZone();
    // A null or invalid time means now. The result is in minutes to add to local time, so one hour
    // east gives -60.
    if (local && IsValidSystemTime(*local))
        return -LocalOffsetAt(z, localSeconds(*local)) / 60;
    return -z.offsetFromUtc(QDateTime::currentDateTimeUtc()) / 60;
}

bool DynTzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local,
                                        SYSTEMTIME& utc)
{
    if (!IsValidSystemTime(local))
        return false;
    const qint64 ms = localSeconds(local) * 1000 + local.wMilliseconds;
    if (!zone)
        return LocalToUTCSystemTime(local, utc);
    // Minutes to add to local time, plus the share of the period in force: with Bias -60 and
    // DaylightBias -60, 12:00 in summer becomes 10:00 UTC.
    int bias = zone->Bias;
    switch (GetTimeZoneStateAt(*zone, local)) {
    case 1: bias += zone->StandardBias; break;
    case 2: bias += zone->DaylightBias; break;
    default: break;
    }
    utc = fromUtcMSecs(ms + qint64(bias) * 60000);
    // The shift can leave the valid years although the local time was inside them, so the result
    // is tested again; utc is written either way.
    return IsValidSystemTime(utc);
}

bool LocalToUTCSystemTime(const SYSTEMTIME& local, SYSTEMTIME& utc)
{
    if (!IsValidSystemTime(local))
        return false;
    const qint64 secs = localSeconds(local);
    // Qt is not asked to convert the local time itself: LocalOffsetAt settles which offset a
    // skipped or repeated time gets.
    const int offset = LocalOffsetAt(LocalTimeZone(), secs);
    utc = fromUtcMSecs((secs - offset) * 1000 + local.wMilliseconds);
    return IsValidSystemTime(utc);
}

void UTCToLocalSystemTime(const SYSTEMTIME& utc, SYSTEMTIME& local)
{
    // There is no result to report failure with, so an invalid time is passed on unchanged.
    if (!IsValidSystemTime(utc)) {
        local = utc;
        return;
    }
    const QDateTime u = SystemTimeToQDateTime(utc, QTimeZone::utc());
    // The offset is added to a UTC time that stays UTC, so its fields read as the local wall clock
    // and are not converted a second time.
    local = SystemTimeFromQDateTime(u.addSecs(LocalTimeZone().offsetFromUtc(u)).toTimeZone(QTimeZone::utc()));
}

TDateTime FileTimeToLocalDateTime(FILETIME ft)
{
    SYSTEMTIME utc, local;
    // SystemTimeToDateTime writes dt only on success, so a failure there gives 0 as well.
    TDateTime dt = 0;
    if (!FileTimeToSystemTime(ft, utc))
        return 0;
    UTCToLocalSystemTime(utc, local);
    SystemTimeToDateTime(local, dt);
    return dt;
}

FILETIME DateTimeToUTCFileTime(TDateTime localDt)
{
    SYSTEMTIME local, utc;
    FILETIME ft = 0;
    // Each step works on the result of the one before. A year before 1601 passes the first step
    // but fails the second, so the result is 0.
    if (!DateTimeToSystemTime(localDt, local) || !LocalToUTCSystemTime(local, utc) ||
        !SystemTimeToFileTime(utc, ft))
        return 0;
    return ft;
}

// ---- Locale texts ----------------------------------------------------------------------

namespace {

// Qt's picture of a locale in the system's notation.
QString fromQtPicture(const QString& qt)
{
    // Qt's h is a 24-hour field unless the picture has an AM/PM marker, while the system writes H
    // for it. The whole picture must therefore be searched before the first letter is translated:
    // "h:mm" becomes "H:mm", but "h:mm AP" becomes "h:mm tt".
    const bool twelveHour = qt.contains(QLatin1String("AP"), Qt::CaseInsensitive) ||
                            qt.contains(QLatin1Char('A')) || qt.contains(QLatin1Char('a'));
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < qt.size(); ++i) {
        const QChar c = qt[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            continue;
        }
        if (quoted) {
            out += c;
            continue;
        }
        if (c == QLatin1Char('h') && !twelveHour) {
            out += QLatin1Char('H');
        } else if ((c == QLatin1Char('A') || c == QLatin1Char('a'))) {
            // Qt writes the marker as AP or as A alone; the P belongs to it and is stepped over.
            if (i + 1 < qt.size() && (qt[i + 1] == QLatin1Char('P') || qt[i + 1] == QLatin1Char('p')))
                ++i;
            out += QLatin1String("tt");
        } else if (c == QLatin1Char('z') || c == QLatin1Char('t')) {
            // milliseconds and zone names have no place in these pictures
            while (!out.isEmpty() && (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char('.')))
                out.chop(1);
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

QString formatPicture(const QString& picture, const SYSTEMTIME& st, const QLocale& locale)
{
    QString out;
    const QDate date(st.wYear, st.wMonth, st.wDay);
    for (qsizetype i = 0; i < picture.size();) {
        const QChar c = picture[i];
        if (c == QLatin1Char('\'')) {
            // Quoted text is copied as it stands, with a doubled quote giving one: 'o''clock'
            // yields o'clock. A quote left open runs to the end of the picture.
            qsizetype j = i + 1;
            while (j < picture.size()) {
                if (picture[j] == QLatin1Char('\'')) {
                    if (j + 1 < picture.size() && picture[j + 1] == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += picture[j++];
            }
            i = j + 1;
            continue;
        }
        // A run of one letter is a single field whose length picks the form, as in d, dd, ddd and
        // dddd.
        qsizetype n = 1;
        while (i + n < picture.size() && picture[i + n] == c)
            ++n;
        // On the 12-hour clock both 0 and 12 read as 12, and 13 as 1.
        const int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        auto num = [](int v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); };
        switch (c.unicode()) {
        case 'd':
            if (n == 1) out += QString::number(st.wDay);
            else if (n == 2) out += num(st.wDay, 2);
            else if (n == 3) out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            break;
        case 'M':
            if (n == 1) out += QString::number(st.wMonth);
            else if (n == 2) out += num(st.wMonth, 2);
            else if (n == 3) out += locale.monthName(st.wMonth, QLocale::ShortFormat);
            else out += locale.monthName(st.wMonth, QLocale::LongFormat);
            break;
        case 'y':
            // For 2005, y gives 5, yy gives 05 and longer runs give 2005.
            if (n == 1) out += QString::number(st.wYear % 100);
            else if (n == 2) out += num(st.wYear % 100, 2);
            else out += num(st.wYear, 4);
            break;
        case 'g':
            out += st.wYear > 0 ? QStringLiteral("A.D.") : QStringLiteral("B.C.");
            break;
        case 'h': out += n == 1 ? QString::number(hour12) : num(hour12, 2); break;
        case 'H': out += n == 1 ? QString::number(st.wHour) : num(st.wHour, 2); break;
        case 'm': out += n == 1 ? QString::number(st.wMinute) : num(st.wMinute, 2); break;
        case 's': out += n == 1 ? QString::number(st.wSecond) : num(st.wSecond, 2); break;
        case 't': {
            const QString marker = st.wHour < 12 ? locale.amText() : locale.pmText();
            out += n == 1 ? marker.left(1) : marker;
            break;
        }
        default:
            // Separators and letters without a meaning here are copied, with the full length of
            // their run.
            out += QString(n, c);
        }
        i += n;
    }
    return out;
}

} // namespace

bool TryStrToSystemTime(const QString& text, const QLocale& locale, SYSTEMTIME& st)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // Writes st only for a valid time. Qt places two-digit years in the 1900s, so 05 is read as
    // 1905 and moved to 2005, while 30 stays 1930.
    auto accept = [&](QDateTime dt, bool twoDigitYear) {
        if (!dt.isValid())
            return false;
        // Two-digit years fall in 1930..2029, as the system's window has them.
        if (twoDigitYear && dt.date().year() < 1930)
            dt = dt.addYears(100);
        st = SystemTimeFromQDateTime(dt);
        return true;
    };
    // ISO texts come first, so that 2024-03-04 reads the same whatever order the locale prefers.
    if (accept(QDateTime::fromString(t, Qt::ISODate), false))
        return true;
    const QDate isoDate = QDate::fromString(t, Qt::ISODate);
    if (isoDate.isValid())
        return accept(QDateTime(isoDate, QTime(0, 0)), false);

    QStringList dateFormats = {locale.dateFormat(QLocale::ShortFormat),
                               locale.dateFormat(QLocale::LongFormat), QStringLiteral("dd-MM-yyyy"),
                               QStringLiteral("d-M-yyyy")};
    // A locale's two-digit year picture also reads four-digit years.
    const QString shortFormat = dateFormats[0];
    // The first format that fits wins, so the four-digit variant goes right behind the short one:
    // "dd.MM.yy" adds "dd.MM.yyyy". Years read by it are not shifted by a century.
    if (shortFormat.contains(QLatin1String("yy")) && !shortFormat.contains(QLatin1String("yyyy")))
        dateFormats.insert(1, QString(shortFormat).replace(QLatin1String("yy"), QLatin1String("yyyy")));
    const QStringList timeFormats = {QString(), locale.timeFormat(QLocale::ShortFormat),
                                     locale.timeFormat(QLocale::LongFormat), QStringLiteral("H:mm:ss"),
                                     QStringLiteral("H:mm")};
    for (const QString& df : dateFormats) {
        const bool twoDigit = df.contains(QLatin1String("yy")) && !df.contains(QLatin1String("yyyy"));
        for (const QString& tf : timeFormats) {
            // The empty entry stands for a date alone, read as midnight. The time-only loop
            // further down leaves it out with mid(1).
            if (tf.isEmpty()) {
                const QDate d = locale.toDate(t, df);
                if (d.isValid())
                    return accept(QDateTime(d, QTime(0, 0)), twoDigit);
                continue;
            }
            if (accept(locale.toDateTime(t, df + QLatin1Char(' ') + tf), twoDigit))
                return true;
        }
    }
    for (const QString& tf : timeFormats.mid(1)) {
        const QTime time = locale.toTime(t, tf);
        // A time alone is put on the base date, so its day count is 0: 18:00 becomes 0.75 in
        // TryStrToDateTimeW.
        if (time.isValid())
            return accept(QDateTime(kDateTimeBase, time), false);
    }
    return false;
}

bool TryStrToDateTimeW(const QString& text, TDateTime& dt)
{
    SYSTEMTIME st;
    return TryStrToSystemTime(text, QLocale::system(), st) && SystemTimeToDateTime(st, dt);
}

QString FormatLocaleDate(const QString& picture, TDateTime dt)
{
    SYSTEMTIME st;
    // A value that is no representable date gives an empty text.
    if (!DateTimeToSystemTime(dt, st))
        return {};
    return formatPicture(picture, st, QLocale::system());
}

QString FormatLocaleTime(const QString& picture, TDateTime dt)
{
    // Date and time letters share one picture language, so the same routine serves both.
    return FormatLocaleDate(picture, dt);
}

QStringList GetLocaleTimeFormats(const QLocale& locale)
{
    QStringList out;
    for (const QString& f : {locale.timeFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat)}) {
        const QString p = fromQtPicture(f);
        // The long and short formats can become equal once zone names are stripped, so repeats are
        // dropped; the long one stays first.
        if (!p.isEmpty() && !out.contains(p))
            out << p;
    }
    return out;
}

QStringList GetLocaleDateFormats(const QLocale& locale, uint32_t flags)
{
    const QString f = locale.dateFormat(flags & DATE_LONGDATE ? QLocale::LongFormat : QLocale::ShortFormat);
    return {fromQtPicture(f)};
}

namespace {

void skipBlanks(const QString& text, int& pos)
{
    while (pos < text.size() && text[pos] == QLatin1Char(' '))
        ++pos;
}

// Digits at pos: the number and how many there were (0: none).
int scanNumber(const QString& text, int& pos, int& digits)
{
    int value = 0;
    digits = 0;
    // Nine digits at most keep the value within an int; the digits after them stay unread at pos.
    // isDigit also accepts digits of other scripts, for which subtracting '0' gives no number, so
    // only ASCII passes.
    while (pos < text.size() && text[pos].isDigit() && text[pos].unicode() < 128 && digits < 9) {
        value = value * 10 + (text[pos].unicode() - '0');
        ++pos;
        ++digits;
    }
    return value;
}

bool scanMarker(const QString& text, int& pos, const TDateFormatSettings& s, int& marker)
{
    // An empty marker text would match at every position and is therefore passed over.
    const auto at = [&](const QString& word) {
        return !word.isEmpty() && QStringView(text).mid(pos, word.size()).compare(word, Qt::CaseInsensitive) == 0;
    };
    // The locale's own words are tried before AM and PM, which are understood in any locale.
    // marker becomes 1 for morning and 2 for afternoon, and stays untouched when nothing matches.
    for (const auto& [word, kind] : {std::pair{s.TimeAMString, 1}, std::pair{s.TimePMString, 2},
                                     std::pair{QStringLiteral("AM"), 1}, std::pair{QStringLiteral("PM"), 2}})
        if (at(word)) {
            pos += int(word.size());
            marker = kind;
            return true;
        }
    return false;
}

} // namespace

TDateFormatSettings DateFormatSettingsFromLocale()
{
    TDateFormatSettings s;
    // A locale object of its own takes LC_TIME from the environment without changing the locale of
    // the whole process. The texts are copied before freelocale, since they belong to the object.
    // If it cannot be made, the default settings are returned.
    locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(0));
    if (!loc)
        return s;
    const QString format = QString::fromLocal8Bit(nl_langinfo_l(D_FMT, loc));
    const QString am = QString::fromLocal8Bit(nl_langinfo_l(AM_STR, loc));
    const QString pm = QString::fromLocal8Bit(nl_langinfo_l(PM_STR, loc));
    freelocale(loc);
    // Reduces the format to the order of its fields: "%d.%m.%Y" gives "dmy" and the separator '.'.
    QString fields;
    for (int i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != QLatin1Char('%'))
            continue;
        const QChar c = format[++i];
        if (c == QLatin1Char('d') || c == QLatin1Char('e'))
            fields += QLatin1Char('d');
        else if (c == QLatin1Char('m'))
            fields += QLatin1Char('m');
        else if (c == QLatin1Char('y') || c == QLatin1Char('Y'))
            fields += QLatin1Char('y');
        // The separator is the character behind the first field; once a second field is known,
        // this no longer applies.
        if (fields.size() == 1 && i + 1 < format.size() && format[i + 1] != QLatin1Char('%'))
            s.DateSeparator = format[i + 1];
    }
    // A format that starts with the month or has no known field leaves the default order in place.
    if (fields.startsWith(QLatin1Char('d')))
        s.DateOrder = TDateFormatSettings::DMY;
    else if (fields.startsWith(QLatin1Char('y')))
        s.DateOrder = TDateFormatSettings::YMD;
    if (!am.isEmpty())
        s.TimeAMString = am;
    if (!pm.isEmpty())
        s.TimePMString = pm;
    return s;
}

bool ScanDatePartsFmt(const QString& text, int& pos, int& year, int& month, int& day,
                      const TDateFormatSettings& settings)
{
    // Works on a copy: pos and the three results are written only at the very end, so a failed
    // scan leaves the caller's values alone.
    int p = pos;
    skipBlanks(text, p);
    int numbers[3] = {0, 0, 0}, digits[3] = {0, 0, 0};
    int count = 0;
    while (count < 3) {
        numbers[count] = scanNumber(text, p, digits[count]);
        if (digits[count] == 0)
            return false;
        ++count;
        // A separator commits to another number: "1/2" is complete, while "1/2/" fails because no
        // digits follow.
        if (count == 3 || p >= text.size() || text[p] != settings.DateSeparator)
            break;
        ++p;
    }
    const int currentYear = QDate::currentDate().year();
    // Two numbers mean the current year; its digit count of 4 keeps the century rule below from
    // touching it.
    int y = currentYear, yDigits = 4, m = 0, d = 0;
    if (count == 3) {
        switch (settings.DateOrder) {
        case TDateFormatSettings::MDY: m = numbers[0], d = numbers[1], y = numbers[2], yDigits = digits[2]; break;
        case TDateFormatSettings::DMY: d = numbers[0], m = numbers[1], y = numbers[2], yDigits = digits[2]; break;
        case TDateFormatSettings::YMD: y = numbers[0], yDigits = digits[0], m = numbers[1], d = numbers[2]; break;
        }
    } else if (count == 2) {
        if (settings.DateOrder == TDateFormatSettings::DMY)
            d = numbers[0], m = numbers[1];
        else
            m = numbers[0], d = numbers[1];
    } else {
        return false;
    }
    if (yDigits <= 2) {
        // With a window of 50 in 2025 the threshold is 1975: 80 becomes 1980, while 30 first
        // becomes 1930 and then 2030. A window of 0 takes the threshold's century as it is.
        const int threshold = currentYear - settings.TwoDigitYearCenturyWindow;
        y += threshold / 100 * 100;
        if (settings.TwoDigitYearCenturyWindow > 0 && y < threshold)
            y += 100;
    }
    // The day is tested last, because the month's length can be asked only for a valid year and
    // month.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > QDate(y, m, 1).daysInMonth())
        return false;
    year = y, month = m, day = d;
    pos = p;
    return true;
}

bool ScanDateParts(const QString& text, int& pos, int& year, int& month, int& day)
{
    // Reads the locale settings anew on each call; with many texts they can be fetched once and
    // handed to ScanDatePartsFmt.
    return ScanDatePartsFmt(text, pos, year, month, day, DateFormatSettingsFromLocale());
}

bool ScanTimePartsFmt(const QString& text, int& pos, int& hour, int& minute, int& second, int& msec,
                      const TDateFormatSettings& settings)
{
    int p = pos, marker = 0, n = 0;
    skipBlanks(text, p);
    // The marker may stand before or after the time; the place behind is tried only when none was
    // found in front.
    if (scanMarker(text, p, settings, marker))
        skipBlanks(text, p);
    int h = scanNumber(text, p, n), mi = 0, s = 0, ms = 0;
    if (n == 0)
        return false;
    // The parts after the hour are optional from the right, but a separator must be followed by
    // digits: "9" is 09:00, while "9:" fails.
    if (p < text.size() && text[p] == settings.TimeSeparator) {
        ++p;
        mi = scanNumber(text, p, n);
        if (n == 0)
            return false;
        if (p < text.size() && text[p] == settings.TimeSeparator) {
            ++p;
            s = scanNumber(text, p, n);
            if (n == 0)
                return false;
            if (p < text.size() && text[p] == QLatin1Char('.')) {
                ++p;
                ms = scanNumber(text, p, n);
                if (n == 0)
                    return false;
            }
        }
    }
    if (marker == 0) {
        // A second position is used so that blanks with no marker behind them stay unread.
        int q = p;
        skipBlanks(text, q);
        if (scanMarker(text, q, settings, marker))
            p = q;
    }
    if (marker != 0) {
        // With a marker the hour must be 1 to 12. 12 counts as 0 before the afternoon adds 12: 12
        // AM is 0, 12 PM is 12 and 1 PM is 13.
        if (h < 1 || h > 12)
            return false;
        if (h == 12)
            h = 0;
        if (marker == 2)
            h += 12;
    }
    // 24:00:00.000 is accepted as the end of a day and handed back as hour 24, so callers must be
    // ready for it.
    const bool valid = (h < 24 && mi < 60 && s < 60 && ms < 1000) || (h == 24 && mi == 0 && s == 0 && ms == 0);
    if (!valid)
        return false;
    hour = h, minute = mi, second = s, msec = ms;
    pos = p;
    return true;
}

bool ScanTimeParts(const QString& text, int& pos, int& hour, int& minute, int& second, int& msec)
{
    return ScanTimePartsFmt(text, pos, hour, minute, second, msec, DateFormatSettingsFromLocale());
}

} // namespace tessivo
