#pragma once
// Time zones and date conversions. Local time is the system's zone (the TZ
// variable, else /etc/localtime), read through QTimeZone from the tz database,
// so every date is converted with the rules that were valid at that date.
//
// A local time that a daylight-saving change skips or repeats resolves as the
// tz database's readers do by default (Python's zoneinfo with fold 0): a
// skipped time takes the offset in force before the change, a repeated time
// its first occurrence.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <cstdint>

namespace tessivo {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0; // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// The rules of one zone for one year; UTC = local + Bias (minutes).
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;
    QString StandardName;
    SYSTEMTIME StandardDate; // month 0: no daylight time
    int32_t StandardBias = 0;
    QString DaylightName;
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias = 0;
};
using TTZI = TIME_ZONE_INFORMATION;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC; 0 means none.
using FILETIME = uint64_t;
// Days since 1899-12-30 with the time of day as the fraction (OLE Automation).
using TDateTime = double;

// ---- Plain conversions -----------------------------------------------------------

// Valid fields: year 1601..30827, an existing day, time within the day.
bool IsValidSystemTime(const SYSTEMTIME& st);
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
bool FileTimeToSystemTime(FILETIME ft, SYSTEMTIME& st);
// A date-time's fields (wall clock, no zone) and back.
SYSTEMTIME SystemTimeFromQDateTime(const QDateTime& dt);
QDateTime SystemTimeToQDateTime(const SYSTEMTIME& st, const QTimeZone& zone = QTimeZone::utc());
bool DateTimeToSystemTime(TDateTime dt, SYSTEMTIME& st);
bool SystemTimeToDateTime(const SYSTEMTIME& st, TDateTime& dt);

// ---- Zones -------------------------------------------------------------------------

QTimeZone LocalTimeZone();
// Seconds east of UTC in force at the local wall-clock time (seconds since
// 1970 of the local fields), by the rule above.
int LocalOffsetAt(const QTimeZone& zone, qint64 localSeconds);

// The zone's rules for the year as absolute dates of that year; false when
// the system zone cannot be read.
bool GetTimeZoneInfoForYear(int year, TIME_ZONE_INFORMATION& tzi);
// 0 no daylight time, 1 standard time, 2 daylight time at the local time T by
// the record's rules. Throws std::invalid_argument for an absolute date that
// names an impossible day.
int GetTimeZoneStateAt(const TIME_ZONE_INFORMATION& zone, const SYSTEMTIME& local);
// Bias in minutes (UTC = local + bias) valid at the local time; with nullptr
// or an invalid time, the bias in force now.
int GetTimeZoneBiasAt(const SYSTEMTIME* local);
// With a record, its rules; with nullptr, the system zone.
bool DynTzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local,
                                        SYSTEMTIME& utc);
bool LocalToUTCSystemTime(const SYSTEMTIME& local, SYSTEMTIME& utc);
void UTCToLocalSystemTime(const SYSTEMTIME& utc, SYSTEMTIME& local);
TDateTime FileTimeToLocalDateTime(FILETIME ft);
// 0 when a step fails.
FILETIME DateTimeToUTCFileTime(TDateTime local);

// ---- Locale texts --------------------------------------------------------------------

bool TryStrToSystemTime(const QString& text, const QLocale& locale, SYSTEMTIME& st);
bool TryStrToDateTimeW(const QString& text, TDateTime& dt);
// Pictures in the system's notation: d dd ddd dddd M MM MMM MMMM y yy yyyy g
// for dates, h hh H HH m mm s ss t tt for times, text in single quotes.
QString FormatLocaleDate(const QString& picture, TDateTime dt);
QString FormatLocaleTime(const QString& picture, TDateTime dt);
QStringList GetLocaleTimeFormats(const QLocale& locale);
enum : uint32_t { DATE_SHORTDATE = 1, DATE_LONGDATE = 2 };
QStringList GetLocaleDateFormats(const QLocale& locale, uint32_t flags);

// The parts of the user's date and time formats that typed dates are read by.
struct TDateFormatSettings {
    enum Order { MDY, DMY, YMD };
    Order DateOrder = MDY;
    QChar DateSeparator = QLatin1Char('/');
    QChar TimeSeparator = QLatin1Char(':');
    QString TimeAMString = QStringLiteral("AM");
    QString TimePMString = QStringLiteral("PM");
    // A two-digit year lies at most this many years before the current one.
    int TwoDigitYearCenturyWindow = 50;
};
// The settings of the C library's LC_TIME locale as the environment names it,
// read without changing the process's locale.
TDateFormatSettings DateFormatSettingsFromLocale();

// A date of one to three numbers at pos (0-based), advanced past it; false
// for anything else or a day the month does not have.
bool ScanDatePartsFmt(const QString& text, int& pos, int& year, int& month, int& day,
                      const TDateFormatSettings& settings);
bool ScanDateParts(const QString& text, int& pos, int& year, int& month, int& day);
// A time at pos with an AM/PM marker before or after it; 24:00:00 is valid.
bool ScanTimePartsFmt(const QString& text, int& pos, int& hour, int& minute, int& second, int& msec,
                      const TDateFormatSettings& settings);
bool ScanTimeParts(const QString& text, int& pos, int& hour, int& minute, int& second, int& msec);

} // namespace tessivo
