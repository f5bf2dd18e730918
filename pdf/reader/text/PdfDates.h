#pragma once
// PDF dates ("D:YYYYMMDDHHmmSSOHH'mm'"), XMP/ISO 8601 dates, file times,
// date-time values, the packed 64-bit date of the metadata code, and PDF text
// strings. PDF dates and text strings are bytes; ISO dates are text.

#include "core/time/DateTimeUtils.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tessivo {

// 0 means no date. Bits 0-9 milliseconds, 10-15 seconds, 16-21 minutes,
// 22-26 hours, 27-31 day, 32-36 month, 37-49 year.
using PackedDate = uint64_t;

PackedDate EncodePackedDate(uint64_t year, uint64_t month, uint64_t day, uint64_t hour, uint64_t minute,
                            uint64_t second);
void DecodePackedDate(PackedDate packed, int& year, int& month, int& day, int& hour, int& minute,
                      int& second, int& millisecond);
// wDayOfWeek is left as it is.
void PackedDateToSystemTime(SYSTEMTIME& st, PackedDate packed);

// The local offset valid at the local time: "Z", or "+02'00'" (PDF form) /
// "+02:00" (ISO form).
QString FormatUTCOffset(const SYSTEMTIME& local, bool pdfForm);
// A date typed in the user's formats as a PDF date ("D:YYYYMMDD", then
// "HHmmSS" and the local offset of that day when a time follows); empty for
// a text that is no date, or a date followed by anything but a time.
QByteArray DateTextToPDFDateFmt(const QString& text, const TDateFormatSettings& settings);
QByteArray DateTextToPDFDate(const QString& text);
// The same for a date the user typed or copied from the program's display
// (the locale's short date and long time): the local zone's abbreviation
// may follow the time.
QByteArray DisplayDateToPDFDate(const QString& text);
QString FormatPDFVersion(int version);
QString FileTimeToDisplayString(FILETIME ft, bool useLocaleFormat, bool convertToLocal);

// Unless alreadyUTC, the local fields become UTC by the rules valid at that
// date (kept when that fails); 0 when the value has no date.
PackedDate DateTimeToPackedDate(bool alreadyUTC, TDateTime dt);
QByteArray DateTimeToPDFDate(TDateTime dt);
QByteArray PackedDateToPDFDate(bool isUTC, PackedDate packed);
QString PackedDateToISO8601(PackedDate packed);
QByteArray FileTimeToPDFDate(FILETIME ft, bool isUTC);

// The instant of a PDF date, in UTC; a date without a zone is local time at
// that date. 0 for a text that is no valid PDF date.
PackedDate PDFDateToPackedDate(const QByteArray& text);
FILETIME PDFDateToFileTime(const QByteArray& text);
// The date's own fields and zone ("+05'30'" becomes "+05:30", "-08'00" "-08:00").
QString PDFDateToISO8601(const QByteArray& text);
// Without a zone the time counts as UTC; 0 for a text that is no valid date.
FILETIME ISO8601ToFileTime(const QString& text);

// Single bytes when every character has a PDFDocEncoding byte that reads
// back as itself, else UTF-16BE (with FE FF when asked).
QByteArray WideToPDFTextString(const QString& text, bool withByteOrderMark);
QByteArray WideToPDFUnicodeString(const QString& text);
// Windows-1252 text; used for name-tree keys, so no byte-order mark.
QByteArray AnsiToPDFTextString(const QByteArray& text);
// Drops language escapes and needless high bytes of UTF-16BE text, and CR and
// LF bytes of any other text.
QByteArray SimplifyPDFTextString(const QByteArray& text);

} // namespace tessivo
