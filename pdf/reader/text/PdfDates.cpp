/*
 * Converts dates between typed or displayed text, PDF date strings, ISO 8601 text, file times and
 * a packed 64-bit form, and converts text to and from the byte forms of PDF strings. PDF dates are
 * cut into fields by splitPdfDate; pdfDateInstant turns those fields into a UTC file time, from
 * which the packed date is made, while the ISO form prints them unconverted. In the other
 * direction formatFields writes the fields and the caller appends the zone. Neither a packed date
 * nor a file time records its zone, so callers must know whether it holds UTC or local time. Zero
 * or an empty string means no date.
 */
#include "pdf/reader/text/PdfDates.h"

#include "core/text/Encodings.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>

namespace tessivo {

namespace {

// A file time counts units of 100 ns: 60 s times 10,000,000 per second.
constexpr FILETIME kTicksPerMinute = 600000000ULL;

// Pads to two digits but never cuts: 5 gives "05", 123 stays "123".
QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Writes no zone; the caller appends one, or leaves it off.
QString formatFields(int y, int mo, int d, int h, int mi, int s, bool pdf)
{
    const QString year = QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'));
    if (pdf)
        return QStringLiteral("D:") + year + two(mo) + two(d) + two(h) + two(mi) + two(s);
    return year + QLatin1Char('-') + two(mo) + QLatin1Char('-') + two(d) + QLatin1Char('T') + two(h) +
           QLatin1Char(':') + two(mi) + QLatin1Char(':') + two(s);
}

// A field of digits only; 0 for anything else (or nothing).
int number(const QByteArray& s)
{
    if (s.isEmpty())
        return 0;
    // There is no overflow check: the callers here pass at most four characters, so the result
    // stays within 9999 and also fits the 16-bit date fields.
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

int number(const QString& s) { return number(s.toLatin1()); }

bool allDigits(const QByteArray& s)
{
    // The empty test is needed because all_of is true for an empty range.
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct PdfDateParts {
    SYSTEMTIME fields;
    QByteArray zone;       // from the last 'Z', '+' or '-'; empty when none
    int zoneHours = 0;     // digits 2-3 of the zone
    int zoneMinutes = 0;   // digits 5-6 of the zone
    bool zoneDigits = false;
};

// Cuts the text by position and fails only when the "D:" prefix is missing. Ranges are not checked
// here: pdfDateInstant leaves that to SystemTimeToFileTime, and PDFDateToISO8601 prints the fields
// as they come.
bool splitPdfDate(const QByteArray& text, PdfDateParts& p)
{
    if (!text.startsWith("D:"))
        return false;
    // lastIndexOf gives -1 for a missing character, so the maximum is the last zone mark, or -1
    // when there is none. "D:20240131120000+01'00'" gives 16.
    const qsizetype z = std::max({text.lastIndexOf('Z'), text.lastIndexOf('+'), text.lastIndexOf('-')});
    QByteArray rest = text;
    if (z >= 0) {
        p.zone = text.mid(z);
        rest = text.left(z);
        // In "+05'30'" the hours are characters 1-2 and the minutes 4-5, the apostrophe at 3 being
        // skipped. A bare "Z" leaves both empty, which gives offset 0 and zoneDigits false.
        const QByteArray hh = p.zone.mid(1, 2), mm = p.zone.mid(4, 2);
        p.zoneHours = number(hh);
        p.zoneMinutes = number(mm);
        p.zoneDigits = hh.size() == 2 && allDigits(hh) && (mm.isEmpty() || allDigits(mm));
    }
    if (rest.size() < 16) {
        // Default month, day, hour, minute and second, of which only the missing tail is taken.
        // "D:202403" has 8 characters, so the last 8 of the completion are added:
        // "D:20240301000000".
        static const QByteArray completion = "0101000000";
        const qsizetype missing = std::min<qsizetype>(16 - rest.size(), completion.size());
        rest += completion.right(missing);
    }
    p.fields.wYear = uint16_t(number(rest.mid(2, 4)));
    p.fields.wMonth = uint16_t(number(rest.mid(6, 2)));
    p.fields.wDay = uint16_t(number(rest.mid(8, 2)));
    p.fields.wHour = uint16_t(number(rest.mid(10, 2)));
    p.fields.wMinute = uint16_t(number(rest.mid(12, 2)));
    p.fields.wSecond = uint16_t(number(rest.mid(14, 2)));
    return true;
}

// The UTC instant of a PDF date as a file time; 0 when it is none.
FILETIME pdfDateInstant(const QByteArray& text)
{
    PdfDateParts p;
    FILETIME ft = 0;
    if (!splitPdfDate(text, p) || !SystemTimeToFileTime(p.fields, ft))
        return 0;
    // Without a zone the fields are local time and go through the system's zone rules; the offset
    // arithmetic below is for an explicit zone.
    if (p.zone.isEmpty()) {
        SYSTEMTIME utc;
        if (!LocalToUTCSystemTime(p.fields, utc) || !SystemTimeToFileTime(utc, ft))
            return 0;
        return ft;
    }
    // A zone with '+' is ahead of UTC, so its offset is subtracted: 12:00 with +05'30' is 330
    // minutes and gives 06:30 UTC.
    int64_t offset = int64_t(p.zoneHours) * 60 + p.zoneMinutes;
    if (p.zone.startsWith('-'))
        offset = -offset;
    // Signed arithmetic lets an instant before the start of file times come out negative and
    // become 0, instead of wrapping to a huge unsigned value.
    const int64_t shifted = int64_t(ft) - offset * int64_t(kTicksPerMinute);
    return shifted > 0 ? FILETIME(shifted) : 0;
}

PackedDate packSystemTime(const SYSTEMTIME& st)
{
    // The packed year has 13 bits, so 8191 is the largest that DecodePackedDate can return whole.
    if (st.wYear > 8191)
        return 0;
    return EncodePackedDate(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

} // namespace

PackedDate EncodePackedDate(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute,
                            uint64_t second)
{
    // The fields are not masked, so each must fit its width or it runs into the next one: minute
    // 64 would set the lowest hour bit. The low ten bits, the milliseconds, stay 0.
    return year << 37 | month << 32 | day << 27 | hour << 22 | minute << 16 | second << 10;
}

void DecodePackedDate(PackedDate packed, int& year, int& month, int& day, int& hour, int& minute, int& second,
                      int& millisecond)
{
    // Each mask matches the field's width in bits: 10, 6, 6, 5, 5, 5 and 13. The shift binds
    // tighter than the '&', so no parentheses are needed.
    millisecond = int(packed & 0x3FF);
    second = int(packed >> 10 & 0x3F);
    minute = int(packed >> 16 & 0x3F);
    hour = int(packed >> 22 & 0x1F);
    day = int(packed >> 27 & 0x1F);
    month = int(packed >> 32 & 0x1F);
    year = int(packed >> 37 & 0x1FFF);
}

void PackedDateToSystemTime(SYSTEMTIME& st, PackedDate packed)
{
    int y, mo, d, h, mi, s, ms;
    DecodePackedDate(packed, y, mo, d, h, mi, s, ms);
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(mo);
    st.wDay = uint16_t(d);
    st.wHour = uint16_t(h);
    st.wMinute = uint16_t(mi);
    st.wSecond = uint16_t(s);
    st.wMilliseconds = uint16_t(ms);
}

QByteArray DateTextToPDFDateFmt(const QString& text, const TDateFormatSettings& settings)
{
    int pos = 0, year = 0, month = 0, day = 0;
    // The scan moves pos past the date, and what is left from there decides between a plain date
    // and a date with time.
    if (text.isEmpty() || !ScanDatePartsFmt(text, pos, year, month, day, settings))
        return {};
    QByteArray out = "D:" + QByteArray::number(year).rightJustified(4, '0') +
                     QByteArray::number(month).rightJustified(2, '0') + QByteArray::number(day).rightJustified(2, '0');
    // This result is exactly the ten characters "D:YYYYMMDD" for a four-digit year;
    // DisplayDateToPDFDate relies on that length to tell that no time was given.
    if (text.mid(pos).trimmed().isEmpty())
        return out;
    // What follows the date must be a time and nothing else: a date is never
    // stored as midnight because its time could not be read.
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (!ScanTimePartsFmt(text, pos, hour, minute, second, msec, settings) || !text.mid(pos).trimmed().isEmpty())
        return {};
    SYSTEMTIME local{};
    local.wYear = uint16_t(year);
    local.wMonth = uint16_t(month);
    local.wDay = uint16_t(day);
    // The limit of 23 applies to the offset lookup only; the hour written below is the scanned
    // one.
    local.wHour = uint16_t(std::min(hour, 23));
    local.wMinute = uint16_t(minute);
    local.wSecond = uint16_t(second);
    out += QByteArray::number(hour).rightJustified(2, '0') + QByteArray::number(minute).rightJustified(2, '0') +
           QByteArray::number(second).rightJustified(2, '0') + FormatUTCOffset(local, true).toLatin1();
    return out;
}

QByteArray DateTextToPDFDate(const QString& text)
{
    return DateTextToPDFDateFmt(text, DateFormatSettingsFromLocale());
}

namespace {

// Abbreviations the local zone goes by around that year: the one of winter,
// of summer and of today (a displayed time carries today's).
bool namesLocalZone(const QString& word, int year)
{
    // Noon on 1 January and 1 July catches standard and summer time in either hemisphere,
    // whichever comes first in the year. The comparison is exact, including case.
    const QTimeZone local = QTimeZone::systemTimeZone();
    for (const QDateTime& at : {QDateTime(QDate(year, 1, 1), QTime(12, 0), local),
                                QDateTime(QDate(year, 7, 1), QTime(12, 0), local), QDateTime::currentDateTime()})
        if (word == local.abbreviation(at))
            return true;
    return false;
}

} // namespace

QByteArray DisplayDateToPDFDate(const QString& text)
{
    const TDateFormatSettings settings = DateFormatSettingsFromLocale();
    // Text without a zone word is finished here; the last word is cut off only after this attempt
    // has failed.
    const QByteArray typed = DateTextToPDFDateFmt(text, settings);
    if (!typed.isEmpty())
        return typed;
    // The program shows a date as the locale's short date and long time,
    // which ends with the local zone's abbreviation: a text copied from
    // there reads back. Any other word after the time is still refused.
    const QString trimmed = text.trimmed();
    const qsizetype blank = trimmed.lastIndexOf(QLatin1Char(' '));
    // The text is trimmed, so no blank means a single word, which leaves nothing to cut off.
    if (blank <= 0)
        return {};
    // "31.01.2024 12:00:00 CET" is read again as "31.01.2024 12:00:00". The word is only checked:
    // the offset in the result comes from FormatUTCOffset for that local time.
    const QByteArray shown = DateTextToPDFDateFmt(trimmed.left(blank), settings);
    // A failed reading is empty and so counts as having no time. A date followed directly by a
    // zone word is refused too.
    const bool hasTime = shown.size() > 10; // more than "D:YYYYMMDD"
    if (!hasTime || !namesLocalZone(trimmed.mid(blank + 1), shown.mid(2, 4).toInt()))
        return {};
    return shown;
}

QString FormatUTCOffset(const SYSTEMTIME& local, bool pdfForm)
{
    const int bias = GetTimeZoneBiasAt(&local);
    if (bias == 0)
        return QStringLiteral("Z");
    const int a = std::abs(bias);
    // The bias is what is added to local time to reach UTC, so its sign is the opposite of the
    // written offset: -120 gives "+02'00'".
    const QString sign = bias > 0 ? QStringLiteral("-") : QStringLiteral("+");
    return pdfForm ? sign + two(a / 60) + QLatin1Char('\'') + two(a % 60) + QLatin1Char('\'')
                   : sign + two(a / 60) + QLatin1Char(':') + two(a % 60);
}

QString FormatPDFVersion(int version)
{
    QString s = QString::number(version);
    // The last digit becomes the minor version: 17 gives "1.7", and 123 gives "12.3". A single
    // digit stays as it is.
    if (version >= 10 && version <= 99)
        s.insert(1, QLatin1Char('.'));
    else if (version >= 100)
        s.insert(2, QLatin1Char('.'));
    return s;
}

QString FileTimeToDisplayString(FILETIME ft, bool useLocaleFormat, bool convertToLocal)
{
    SYSTEMTIME st;
    if (ft == 0 || !FileTimeToSystemTime(ft, st))
        return {};
    if (convertToLocal) {
        SYSTEMTIME local;
        UTCToLocalSystemTime(st, local);
        st = local;
    }
    // This is the layout DisplayDateToPDFDate must be able to read back, so the two have to change
    // together.
    if (useLocaleFormat) {
        const QLocale locale = QLocale::system();
        const QDateTime dt = SystemTimeToQDateTime(st);
        return locale.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               locale.toString(dt.time(), QLocale::LongFormat);
    }
    // The fixed form is DD-MM-YYYY HH:mm:ss, whatever the locale.
    return two(st.wDay) + QLatin1Char('-') + two(st.wMonth) + QLatin1Char('-') +
           QStringLiteral("%1").arg(st.wYear, 4, 10, QLatin1Char('0')) + QLatin1Char(' ') + two(st.wHour) +
           QLatin1Char(':') + two(st.wMinute) + QLatin1Char(':') + two(st.wSecond);
}

PackedDate DateTimeToPackedDate(bool alreadyUTC, TDateTime dt)
{
    SYSTEMTIME st;
    if (!DateTimeToSystemTime(dt, st))
        return 0;
    st.wMilliseconds = 0;
    if (!alreadyUTC) {
        SYSTEMTIME utc;
        if (LocalToUTCSystemTime(st, utc))
            st = utc;
    }
    return packSystemTime(st);
}

QByteArray DateTimeToPDFDate(TDateTime dt)
{
    // The two flags work together: true keeps the fields from being converted to UTC, and false
    // then appends the local offset to them. Local noon at two hours ahead becomes
    // "120000+02'00'". Changing just one flag would pair the fields with the wrong zone.
    return PackedDateToPDFDate(false, DateTimeToPackedDate(true, dt));
}

QByteArray PackedDateToPDFDate(bool isUTC, PackedDate packed)
{
    if (packed == 0)
        return {};
    SYSTEMTIME st;
    PackedDateToSystemTime(st, packed);
    // isUTC picks the suffix and converts nothing, so it must tell what the packed fields already
    // hold.
    const QString zone = isUTC ? QStringLiteral("Z") : FormatUTCOffset(st, true);
    return (formatFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, true) + zone).toLatin1();
}

QString PackedDateToISO8601(PackedDate packed)
{
    if (packed == 0)
        return {};
    SYSTEMTIME st;
    PackedDateToSystemTime(st, packed);
    // The local offset is appended without conversion, so the packed date must hold local time;
    // the UTC result of PDFDateToPackedDate would be labelled wrongly.
    return formatFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, false) +
           FormatUTCOffset(st, false);
}

QByteArray FileTimeToPDFDate(FILETIME ft, bool isUTC)
{
    SYSTEMTIME st;
    if (ft == 0 || !FileTimeToSystemTime(ft, st))
        return {};
    // As with packed dates, the fields are written unshifted: with isUTC false, the file time must
    // already be local.
    const QString zone = isUTC ? QStringLiteral("Z") : FormatUTCOffset(st, true);
    return (formatFields(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, true) + zone).toLatin1();
}

PackedDate PDFDateToPackedDate(const QByteArray& text)
{
    const FILETIME ft = pdfDateInstant(text);
    SYSTEMTIME utc;
    if (ft == 0 || !FileTimeToSystemTime(ft, utc))
        return 0;
    return packSystemTime(utc);
}

FILETIME PDFDateToFileTime(const QByteArray& text)
{
    return pdfDateInstant(text);
}

QString PDFDateToISO8601(const QByteArray& text)
{
    PdfDateParts p;
    if (!splitPdfDate(text, p))
        return {};
    const SYSTEMTIME& f = p.fields;
    QString out = formatFields(f.wYear, f.wMonth, f.wDay, f.wHour, f.wMinute, f.wSecond, false);
    // Whatever follows a 'Z' is ignored. A zone with bad digits or out of range, such as
    // "+25'00'", is dropped and the time stays without one, while "+05" passes with minutes 00.
    if (p.zone.startsWith('Z')) {
        out += QLatin1Char('Z');
    } else if (!p.zone.isEmpty() && p.zoneDigits && p.zoneHours <= 23 && p.zoneMinutes <= 59) {
        // Every form of the zone that names hours is kept, not only «+hh'mm'».
        out += QLatin1Char(p.zone[0]) + two(p.zoneHours) + QLatin1Char(':') + two(p.zoneMinutes);
    }
    return out;
}

FILETIME ISO8601ToFileTime(const QString& text)
{
    QString rest = text;
    QString zone;
    // Zone marks are looked for only after the 'T', since the date itself contains '-'. In
    // "2024-01-31T12:00:00+05:30" the search runs back from the end and stops at 19.
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    if (t >= 0) {
        qsizetype z = -1;
        for (qsizetype i = text.size() - 1; i > t && z < 0; --i)
            if (text[i] == QLatin1Char('Z') || text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))
                z = i;
        if (z >= 0) {
            zone = text.mid(z);
            rest = text.left(z);
        }
    }
    // Fewer than four characters cannot hold a year.
    if (rest.size() <= 3)
        return 0;
    SYSTEMTIME st;
    st.wYear = uint16_t(number(rest.mid(0, 4)));
    // A missing month or day counts as 1, so "2024-03" is 1 March 2024.
    st.wMonth = uint16_t(rest.size() >= 7 ? number(rest.mid(5, 2)) : 1);
    st.wDay = uint16_t(rest.size() >= 10 ? number(rest.mid(8, 2)) : 1);
    // Hours and minutes without seconds keep their time.
    if (rest.size() >= 16) {
        st.wHour = uint16_t(number(rest.mid(11, 2)));
        st.wMinute = uint16_t(number(rest.mid(14, 2)));
    }
    if (rest.size() >= 19)
        st.wSecond = uint16_t(number(rest.mid(17, 2)));
    if (rest.size() >= 21 && rest[19] == QLatin1Char('.')) {
        // A decimal fraction of the second: ".5" is 500 ms.
        QString digits = rest.mid(20, 3);
        // isDigit also accepts digits of other scripts, which number() cannot read, hence the
        // ASCII limit. Further decimals are cut: ".123456" gives 123 ms.
        qsizetype n = 0;
        while (n < digits.size() && digits[n].isDigit() && digits[n].unicode() < 128)
            ++n;
        digits = digits.left(n).leftJustified(3, QLatin1Char('0'));
        st.wMilliseconds = uint16_t(number(digits));
    }
    FILETIME ft = 0;
    if (!SystemTimeToFileTime(st, ft))
        return 0;
    if (!zone.isEmpty()) {
        // The positions fit "+05:30", with the colon at 3. "Z" has no digits and gives offset 0.
        int64_t offset = int64_t(number(zone.mid(1, 2))) * 60 + number(zone.mid(4, 2));
        if (zone.startsWith(QLatin1Char('-')))
            offset = -offset;
        const int64_t shifted = int64_t(ft) - offset * int64_t(kTicksPerMinute);
        ft = shifted > 0 ? FILETIME(shifted) : 0;
    }
    return ft;
}

QByteArray WideToPDFTextString(const QString& text, bool withByteOrderMark)
{
    return WideCharsToPDFTextString(text.constData(), text.size(), withByteOrderMark);
}

QByteArray WideToPDFUnicodeString(const QString& text)
{
    // Empty text stays empty instead of becoming a lone byte-order mark.
    if (text.isEmpty())
        return {};
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : text) {
        // High byte first: U+20AC becomes 20 AC. A character outside the 16-bit range goes out as
        // its two surrogates.
        out += char(c.unicode() >> 8);
        out += char(c.unicode() & 0xFF);
    }
    return out;
}

QByteArray AnsiToPDFTextString(const QByteArray& text)
{
    return WideToPDFTextString(CodePageToWideStr(text, kAnsiCodePage), false);
}

QByteArray SimplifyPDFTextString(const QByteArray& text)
{
    // Nothing can follow a byte-order mark in two bytes, so such short text is returned unchanged.
    if (text.size() <= 2)
        return text;
    if (uchar(text[0]) != 0xFE || uchar(text[1]) != 0xFF) {
        QByteArray out = text;
        out.removeIf([](char c) { return c == '\r' || c == '\n'; });
        return out;
    }
    // Language escapes: from a 00 1B pair through the next one (or just the
    // pair when it stands alone).
    QByteArray units = text.mid(2);
    // An odd last byte is half a unit and is dropped, so kept holds whole pairs and the pair
    // lookups below stay in range.
    if (units.size() & 1)
        units.chop(1);
    QByteArray kept;
    for (qsizetype i = 0; i + 1 < units.size(); i += 2) {
        if (units[i] == 0 && units[i + 1] == 0x1B) {
            qsizetype j = i + 2;
            while (j + 1 < units.size() && !(units[j] == 0 && units[j + 1] == 0x1B))
                j += 2;
            // With 00 1B 00 65 00 6E 00 1B 00 41, i moves to the closing pair, the loop steps past
            // it, and 00 41 is kept. Without a closing pair, i stays put and the text after the
            // lone 00 1B is kept.
            if (j + 1 < units.size())
                i = j; // skip through the closing pair
            continue;
        }
        kept += units[i];
        kept += units[i + 1];
    }
    // Single bytes only where each reads back as the same character.
    bool allLow = true;
    for (qsizetype i = 0; i < kept.size() && allLow; i += 2)
        allLow = kept[i] == 0 && PDFDocEncodingByte(uchar(kept[i + 1])) == uchar(kept[i + 1]);
    // One character that fails the test keeps the whole text in two-byte form, and the mark cut
    // off above must be put back.
    if (!allLow)
        return QByteArray("\xFE\xFF", 2) + kept;
    QByteArray out;
    // Starting at 1 picks the low bytes: 00 41 00 42 becomes "AB".
    for (qsizetype i = 1; i < kept.size(); i += 2)
        out += kept[i];
    return out;
}

} // namespace tessivo
