// Time zones and date conversions under several TZ values, against Python's
// zoneinfo (run as a process) as the oracle. Both read the system's tz database.

#include "core/time/DateTimeUtils.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

#include <QDate>
#include <cstdlib>
#include <ctime>

using namespace tessivo;
using tessivo::test::runProcess;
using tessivo::test::ZoneScope;

namespace {

// Checks the time zone and date functions, first against Python's zoneinfo and then against fixed
// values worked out by hand. For the oracle tests a list of times is turned into text lines,
// runOracle sends them through one Python process per zone, and the answers are matched to the
// inputs by index. ZoneScope sets the zone for the code under test, while Python gets it as an
// argument. The zones cover northern and southern daylight time and, with Asia/Kolkata, an offset
// that is not a whole hour.
const char* const kZones[] = {"America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"};

// L y m d H M S  -> utc-seconds offset   (fold 0)
// U seconds      -> y m d H M S offset dst-seconds
const char* const kOracle = R"(
import sys
from zoneinfo import ZoneInfo
from datetime import datetime, timezone
z = ZoneInfo(sys.argv[1])
out = []
for line in sys.stdin:
    p = line.split()
    if not p:
        continue
    if p[0] == 'L':
        d = datetime(*map(int, p[1:7]), tzinfo=z)
        out.append('%d %d' % (int(d.timestamp()), int(d.utcoffset().total_seconds())))
    else:
        d = datetime.fromtimestamp(int(p[1]), z)
        out.append('%s %d %d' % (d.strftime('%Y %m %d %H %M %S'), int(d.utcoffset().total_seconds()),
                                 int(d.dst().total_seconds())))
print('\n'.join(out))
)";

// Returns one line per input line in the same order, so callers compare the count before they
// index into the result. Skipping empty parts drops the piece after the final line break.
QStringList runOracle(const char* zone, const QByteArray& input)
{
    const auto r = runProcess("python3", {"-c", kOracle, zone}, 120000, input);
    // This has to be an EXPECT, since the ASSERT macros can only be used in functions returning
    // void. After a failure the callers stop at their size check.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromLatin1(r.out).split('\n', Qt::SkipEmptyParts);
}

// Days that hold transitions in some of the zones, in years whose rules
// changed, before 1970 and past 2038, every half hour.
std::vector<SYSTEMTIME> interestingLocalTimes()
{
    // 27 days of 48 half hours give 1296 times for each zone, with both the hours that a change
    // skips and those it repeats among them.
    const QDate days[] = {
        {1850, 6, 1},   {1916, 4, 30}, {1942, 9, 1},   {1945, 10, 15}, {1950, 3, 1},  {1960, 1, 15},
        {1969, 12, 31}, {1970, 1, 1},  {1971, 10, 31}, {1980, 4, 6},   {2006, 4, 2},  {2006, 10, 29},
        {2007, 3, 11},  {2007, 3, 25}, {2007, 11, 4},  {2008, 4, 6},   {2008, 10, 5}, {2024, 3, 10},
        {2024, 3, 31},  {2024, 4, 7},  {2024, 10, 6},  {2024, 10, 27}, {2024, 11, 3}, {2040, 3, 11},
        {2040, 11, 4},  {2100, 3, 28}, {2100, 10, 31}};
    std::vector<SYSTEMTIME> out;
    for (const QDate& d : days)
        for (int half = 0; half < 48; ++half) {
            SYSTEMTIME st;
            st.wYear = uint16_t(d.year());
            st.wMonth = uint16_t(d.month());
            st.wDay = uint16_t(d.day());
            st.wHour = uint16_t(half / 2);
            // Evaluates as (half % 2) * 30: half 5 gives hour 2, minute 30.
            st.wMinute = uint16_t(half % 2 * 30);
            // A second other than 0 shows whether seconds survive the conversion.
            st.wSecond = 7;
            out.push_back(st);
        }
    return out;
}

// Reads the fields as UTC whatever they stand for, so the result does not depend on TZ. Below it
// also turns two local times into numbers that can be compared.
qint64 utcSeconds(const SYSTEMTIME& st)
{
    return SystemTimeToQDateTime(st, QTimeZone::utc()).toSecsSinceEpoch();
}

} // namespace

TEST(TimeZones, LocalToUtcMatchesZoneinfo)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const std::vector<SYSTEMTIME> times = interestingLocalTimes();
    // The lines are the same for each zone, because the zone is not part of them; so they are
    // built once.
    QByteArray input;
    for (const SYSTEMTIME& st : times)
        input += QStringLiteral("L %1 %2 %3 %4 %5 %6\n")
                     .arg(st.wYear).arg(st.wMonth).arg(st.wDay).arg(st.wHour).arg(st.wMinute).arg(st.wSecond)
                     .toLatin1();
    for (const char* zone : kZones) {
        const QStringList expected = runOracle(zone, input);
        // Stops before the loop indexes into a list that is too short.
        ASSERT_EQ(expected.size(), qsizetype(times.size())) << zone;
        ZoneScope scope(zone);
        int mismatches = 0;
        // After ten wrong times in a zone the rest is skipped, as one wrong rule would otherwise
        // report hundreds.
        for (size_t i = 0; i < times.size() && mismatches < 10; ++i) {
            const QStringList e = expected[qsizetype(i)].split(' ');
            SYSTEMTIME utc;
            // Times that do not exist or exist twice must convert as well. The oracle runs with
            // fold 0: a repeated time means its first occurrence, and a skipped one uses the
            // offset from before the change. In New York 2024-03-10 02:30 is therefore 07:30 UTC,
            // and 2024-11-03 01:30 is 05:30 UTC.
            ASSERT_TRUE(LocalToUTCSystemTime(times[i], utc));
            const SYSTEMTIME& l = times[i];
            const QString what = QStringLiteral("%1 %2-%3-%4 %5:%6")
                                     .arg(zone).arg(l.wYear).arg(l.wMonth).arg(l.wDay).arg(l.wHour).arg(l.wMinute);
            if (utcSeconds(utc) != e[0].toLongLong()) {
                ++mismatches;
                ADD_FAILURE() << what.toStdString() << ": got " << utcSeconds(utc) << " expected " << e[0].toStdString();
            }
            const int offset = e[1].toInt();
            // The bias is in whole minutes and has the opposite sign: an offset of -18000 s is a
            // bias of 300. Local mean time, as in New York in 1850, has odd seconds that no bias
            // can express, so such times are left out here.
            if (offset % 60 == 0)
                EXPECT_EQ(GetTimeZoneBiasAt(&times[i]), -offset / 60) << what.toStdString();
        }
    }
}

TEST(TimeZones, UtcToLocalMatchesZoneinfo)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // Instants from 1900 to 2100, spread without a pattern, plus a second on
    // either side of the 2024 changes.
    std::vector<qint64> instants;
    // 1900-01-01 00:00 UTC. Each step is about 122 days plus a varying part of a day, so date,
    // hour and second all shift, and 600 steps reach the year 2100.
    qint64 t = -2208988800LL;
    for (int i = 0; i < 600; ++i) {
        instants.push_back(t);
        t += 10518401LL + (i * 7919LL) % 86400;
    }
    // The spring and autumn changes of 2024 for New York, Berlin and Sydney, in that order. The
    // second before, the change itself and the second after show an error of a single second at
    // the boundary.
    for (qint64 change : {1710054000LL, 1730613600LL, 1711846800LL, 1729990800LL, 1712419200LL, 1728144000LL})
        for (qint64 d : {-1LL, 0LL, 1LL})
            instants.push_back(change + d);
    QByteArray input;
    for (qint64 s : instants)
        input += "U " + QByteArray::number(s) + "\n";
    for (const char* zone : kZones) {
        const QStringList expected = runOracle(zone, input);
        ASSERT_EQ(expected.size(), qsizetype(instants.size())) << zone;
        ZoneScope scope(zone);
        for (size_t i = 0; i < instants.size(); ++i) {
            SYSTEMTIME utc = SystemTimeFromQDateTime(QDateTime::fromSecsSinceEpoch(instants[i], QTimeZone::utc()));
            SYSTEMTIME local;
            UTCToLocalSystemTime(utc, local);
            // Padded to the widths strftime writes, so that the texts can be compared directly.
            const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6")
                                    .arg(local.wYear, 4, 10, QLatin1Char('0')).arg(local.wMonth, 2, 10, QLatin1Char('0'))
                                    .arg(local.wDay, 2, 10, QLatin1Char('0')).arg(local.wHour, 2, 10, QLatin1Char('0'))
                                    .arg(local.wMinute, 2, 10, QLatin1Char('0')).arg(local.wSecond, 2, 10, QLatin1Char('0'));
            // An oracle line holds the six date fields, then the offset and the daylight seconds;
            // only fields 0 to 5 are compared here.
            ASSERT_EQ(got, expected[qsizetype(i)].section(' ', 0, 5)) << zone << " at " << instants[i];

            // A file time of the instant reads back as the same local time.
            FILETIME ft = 0;
            ASSERT_TRUE(SystemTimeToFileTime(utc, ft));
            SYSTEMTIME viaDateTime;
            // The second route goes through a file time and a floating-point date, so this also
            // shows that rounding does not move the second.
            ASSERT_TRUE(DateTimeToSystemTime(FileTimeToLocalDateTime(ft), viaDateTime));
            // Both sides are local times; utcSeconds only serves to compare their fields in one
            // number.
            EXPECT_EQ(utcSeconds(viaDateTime), utcSeconds(local)) << zone << " at " << instants[i];
        }
    }
}

TEST(TimeZones, YearRulesFollowTheDatabase)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // Noon on the 1st and 15th of every month, in years before and after rule changes.
    std::vector<SYSTEMTIME> times;
    // Noon on these days stays clear of the hours at which clocks change, so each time has one
    // clear state. Six years with 24 days each make 144 times.
    for (int year : {1975, 2006, 2007, 2008, 2024, 2040})
        for (int month = 1; month <= 12; ++month)
            for (int day : {1, 15}) {
                SYSTEMTIME st;
                st.wYear = uint16_t(year);
                st.wMonth = uint16_t(month);
                st.wDay = uint16_t(day);
                st.wHour = 12;
                times.push_back(st);
            }
    for (const char* zone : kZones) {
        ZoneScope scope(zone);
        QByteArray input;
        for (const SYSTEMTIME& st : times) {
            SYSTEMTIME utc;
            ASSERT_TRUE(LocalToUTCSystemTime(st, utc));
            // Only the oracle's U lines return the daylight seconds, so the local time is first
            // converted with LocalToUTCSystemTime, which the first test checks by itself.
            input += "U " + QByteArray::number(utcSeconds(utc)) + "\n";
        }
        const QStringList expected = runOracle(zone, input);
        ASSERT_EQ(expected.size(), qsizetype(times.size()));
        for (size_t i = 0; i < times.size(); ++i) {
            TIME_ZONE_INFORMATION tzi;
            ASSERT_TRUE(GetTimeZoneInfoForYear(times[i].wYear, tzi));
            // Field 7 is the daylight part of the offset in seconds; anything but 0 means daylight
            // time.
            const bool daylight = expected[qsizetype(i)].section(' ', 7, 7).toInt() != 0;
            const int state = GetTimeZoneStateAt(tzi, times[i]);
            // State 2 is daylight time. States 0 and 1 both count as not daylight here, since a
            // zone without changes has no standard period to tell apart.
            EXPECT_EQ(state == 2, daylight) << zone << " " << times[i].wYear << "-" << times[i].wMonth << "-"
                                            << times[i].wDay << " state " << state;
            // The record's rules give the same UTC time as the database.
            SYSTEMTIME viaRecord, viaDatabase;
            ASSERT_TRUE(DynTzSpecificLocalTimeToSystemTime(&tzi, times[i], viaRecord));
            // Without a record the function takes the rules from the zone now set, so the two
            // calls reach the result from different sources.
            ASSERT_TRUE(DynTzSpecificLocalTimeToSystemTime(nullptr, times[i], viaDatabase));
            EXPECT_EQ(utcSeconds(viaRecord), utcSeconds(viaDatabase)) << zone << " " << times[i].wYear;
        }
    }
}

TEST(TimeZones, StateOfHandMadeRules)
{
    // Northern: second Sunday of March 02:00 to first Sunday of November 02:00.
    TIME_ZONE_INFORMATION north;
    // Biases are minutes to add to local time to get UTC. In summer 300 - 60 = 240, so 12:00
    // becomes 16:00; in winter 300 makes it 17:00, as checked below.
    north.Bias = 300;
    north.DaylightBias = -60;
    // The fields are year, month, weekday, day, hour and so on. Year 0 marks a rule that recurs
    // every year: weekday 0 is Sunday, and the day field then holds which one in the month, here
    // the second.
    north.DaylightDate = SYSTEMTIME{0, 3, 0, 2, 2, 0, 0, 0};
    north.StandardDate = SYSTEMTIME{0, 11, 0, 1, 2, 0, 0, 0};
    auto at = [](int y, int m, int d, int h, int mi = 0) {
        return SYSTEMTIME{uint16_t(y), uint16_t(m), 0, uint16_t(d), uint16_t(h), uint16_t(mi), 0, 0};
    };
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 7, 1, 0)), 2);
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 12, 1, 0)), 1);
    // 8 March 2015 is the second Sunday. The boundary minute itself already belongs to the new
    // state, here and in November.
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 3, 8, 1, 59)), 1);
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 3, 8, 2, 0)), 2);
    // 01:59 occurs twice on this day; the rule is read in daylight time, so it still counts as
    // state 2.
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 11, 1, 1, 59)), 2);
    EXPECT_EQ(GetTimeZoneStateAt(north, at(2015, 11, 1, 2, 0)), 1);
    SYSTEMTIME utc;
    ASSERT_TRUE(DynTzSpecificLocalTimeToSystemTime(&north, at(2015, 7, 1, 12), utc));
    EXPECT_EQ(utc.wHour, 16);
    ASSERT_TRUE(DynTzSpecificLocalTimeToSystemTime(&north, at(2015, 12, 1, 12), utc));
    EXPECT_EQ(utc.wHour, 17);

    // Southern, last Sunday (day 5) rules: daylight from the last Sunday of
    // October to the last Sunday of March.
    TIME_ZONE_INFORMATION south;
    south.Bias = -600;
    south.DaylightBias = -60;
    // Daylight time starts later in the year than it ends, so the period runs across New Year and
    // January has to come out as state 2.
    south.DaylightDate = SYSTEMTIME{0, 10, 0, 5, 2, 0, 0, 0};
    south.StandardDate = SYSTEMTIME{0, 3, 0, 5, 3, 0, 0, 0};
    EXPECT_EQ(GetTimeZoneStateAt(south, at(2023, 1, 10, 12)), 2);
    EXPECT_EQ(GetTimeZoneStateAt(south, at(2023, 3, 26, 2, 59)), 2); // last Sunday of March 2023 is the 26th
    EXPECT_EQ(GetTimeZoneStateAt(south, at(2023, 3, 26, 3, 0)), 1);
    EXPECT_EQ(GetTimeZoneStateAt(south, at(2023, 10, 29, 2, 0)), 2);
    EXPECT_EQ(GetTimeZoneStateAt(south, at(2023, 10, 28, 12)), 1);

    // Only the bias is set; without change dates the state is 0, meaning the zone has no daylight
    // rule.
    TIME_ZONE_INFORMATION none;
    none.Bias = -330;
    EXPECT_EQ(GetTimeZoneStateAt(none, at(2023, 6, 1, 0)), 0);

    TIME_ZONE_INFORMATION absolute = north;
    // With a year given, the day field is a plain day of the month. 31 March 2015 was a Tuesday
    // although the weekday field says 0, so the weekday plays no part.
    absolute.DaylightDate = SYSTEMTIME{2015, 3, 0, 31, 2, 0, 0, 0};
    absolute.StandardDate = SYSTEMTIME{2015, 10, 0, 25, 3, 0, 0, 0};
    EXPECT_EQ(GetTimeZoneStateAt(absolute, at(2015, 4, 1, 0)), 2);
    EXPECT_EQ(GetTimeZoneStateAt(absolute, at(2015, 3, 30, 0)), 1);
    // No month has a day 32; such a record must throw and not yield some state.
    absolute.StandardDate.wDay = 32;
    EXPECT_THROW(GetTimeZoneStateAt(absolute, at(2015, 4, 1, 0)), std::invalid_argument);
}

TEST(DateConversions, DateTimeValuesAndFileTimes)
{
    // The whole part counts days from 1899-12-30, and the fraction is the time of day counted
    // forward even below zero: -1.25 is one day back, at 06:00, not 18:00 two days back.
    const struct { TDateTime v; const char* iso; } cases[] = {
        {0.0, "1899-12-30T00:00:00.000"},
        {2.75, "1900-01-01T18:00:00.000"},
        {-1.25, "1899-12-29T06:00:00.000"},
        {45352.5, "2024-03-01T12:00:00.000"},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st;
        ASSERT_TRUE(DateTimeToSystemTime(c.v, st));
        // 23 characters reach exactly to the milliseconds; a zone suffix after them is cut off.
        EXPECT_EQ(SystemTimeToQDateTime(st).toString(Qt::ISODateWithMs).left(23), QString(c.iso));
        TDateTime back = 0;
        ASSERT_TRUE(SystemTimeToDateTime(st, back));
        EXPECT_DOUBLE_EQ(back, c.v);
    }
    SYSTEMTIME st;
    // NaN stands for no date, so the conversion has to report failure.
    EXPECT_FALSE(DateTimeToSystemTime(std::nan(""), st));

    SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    FILETIME ft = 0;
    ASSERT_TRUE(SystemTimeToFileTime(epoch, ft));
    // File times count steps of 100 ns from 1601-01-01. The 134774 days to 1970 times 86400 s
    // times 10000000 give this number, and the start date itself gives 0.
    EXPECT_EQ(ft, 116444736000000000ULL);
    SYSTEMTIME first{1601, 1, 1, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(first, ft));
    EXPECT_EQ(ft, 0u);
    // 2023 was not a leap year, so 29 February must be refused and not carried over into March.
    SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(bad, ft));

    ZoneScope scope("Europe/Berlin");
    // 2024-07-01 12:00 local is 10:00 UTC.
    const FILETIME summer = DateTimeToUTCFileTime(45474.5);
    SYSTEMTIME u;
    ASSERT_TRUE(FileTimeToSystemTime(summer, u));
    EXPECT_EQ(u.wHour, 10);
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(summer), 45474.5);
}

TEST(DateConversions, LocaleTexts)
{
    TDateTime dt = 0;
    EXPECT_FALSE(TryStrToDateTimeW("", dt));
    EXPECT_FALSE(TryStrToDateTimeW("no date at all", dt));
    // The shape is right but the day does not exist; it must fail like text that is no date.
    EXPECT_FALSE(TryStrToDateTimeW("2024-02-30", dt));
    ASSERT_TRUE(TryStrToDateTimeW("2024-05-06", dt));
    EXPECT_EQ(FormatLocaleDate("yyyy-MM-dd", dt), "2024-05-06");
    // Read with the day first: the formats below show day 6 and month 5.
    ASSERT_TRUE(TryStrToDateTimeW("06-05-2024 10:20:30", dt));
    // Text in single quotes is copied as it stands, so the letters of "at" are not taken for
    // format letters.
    EXPECT_EQ(FormatLocaleDate("dd.MM.yy 'at' HH:mm:ss", dt), "06.05.24 at 10:20:30");
    // Only the first five characters are compared, as the text written for tt depends on the
    // locale.
    EXPECT_EQ(FormatLocaleTime("h:mm tt", dt).left(5), "10:20");
    EXPECT_EQ(FormatLocaleDate("d/M/yyyy", dt), "6/5/2024");
    SYSTEMTIME st;
    // The locale decides the order: here the month comes first, in the German text below the day.
    // The two-digit year 24 must become 2024.
    ASSERT_TRUE(TryStrToSystemTime("5/6/24", QLocale(QLocale::English, QLocale::UnitedStates), st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 5);
    EXPECT_EQ(st.wDay, 6);
    ASSERT_TRUE(TryStrToSystemTime("06.05.2024", QLocale(QLocale::German, QLocale::Germany), st));
    EXPECT_EQ(st.wMonth, 5);

    const QStringList us = GetLocaleTimeFormats(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_FALSE(us.isEmpty());
    // The formats come back in Windows notation, where tt stands for the AM/PM text that the US
    // locale needs; the German ones start with the 24-hour HH.
    EXPECT_TRUE(us.join(' ').contains("tt"));
    const QStringList de = GetLocaleTimeFormats(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_FALSE(de.isEmpty());
    EXPECT_TRUE(de[0].startsWith("HH:mm"));
    EXPECT_EQ(GetLocaleDateFormats(QLocale(QLocale::German, QLocale::Germany), DATE_SHORTDATE),
              QStringList{"dd.MM.yy"});
}
