// PDF dates and text strings: tables of dates with and without zones under
// several TZ values (Python's zoneinfo as the oracle for local times), the
// corpus's Info dates against pdfinfo, and the probe's date command.

#include "core/text/Encodings.h"
#include "pdf/reader/text/PdfDates.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <ctime>

using namespace tessivo;
using tessivo::test::runProcess;
using tessivo::test::runProbe;
using tessivo::test::ZoneScope;

namespace {

// Reads the packed fields as UTC, so a match with an expected instant also shows that the packed
// form holds UTC and not local time. Milliseconds are decoded but left out of the result.
qint64 packedToEpoch(PackedDate p)
{
    int y, mo, d, h, mi, s, ms;
    DecodePackedDate(p, y, mo, d, h, mi, s, ms);
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

qint64 fileTimeToEpoch(FILETIME ft)
{
    // A FILETIME counts 100 ns ticks from 1601-01-01 UTC. Ten million ticks make a second, and
    // 11644473600 seconds lie between 1601 and 1970, so 116444736000000000 gives 0. A fraction of
    // a second is cut off.
    return qint64(ft / 10000000ULL) - 11644473600LL;
}

// A PDF date and what it says: its wall-clock fields and its zone in minutes
// east of UTC, or local time ("local"), or no date at all.
struct DateCase {
    const char* text;
    bool valid;
    int y, mo, d, h, mi, s;
    // When set, the instant depends on the zone under test and offsetMinutes is ignored.
    bool local;
    int offsetMinutes;
};

// Fields left out of the text take their lowest value: "D:2024" means 1 January at midnight. The
// oracle's output is matched to this table by index, so each row must yield exactly one line
// there, refused dates included.
const DateCase kDates[] = {
    {"D:20240229103000+05'30'", true, 2024, 2, 29, 10, 30, 0, false, 330},
    {"D:20240101120000-08'00", true, 2024, 1, 1, 12, 0, 0, false, -480},
    {"D:20240101120000Z", true, 2024, 1, 1, 12, 0, 0, false, 0},
    {"D:20181224003244Z00'00", true, 2018, 12, 24, 0, 32, 44, false, 0},
    {"D:20190103125434-05'00'", true, 2019, 1, 3, 12, 54, 34, false, -300},
    {"D:20240615120000+05", true, 2024, 6, 15, 12, 0, 0, false, 300},
    {"D:2024", true, 2024, 1, 1, 0, 0, 0, true, 0},
    {"D:202407", true, 2024, 7, 1, 0, 0, 0, true, 0},
    {"D:199108171410", true, 1991, 8, 17, 14, 10, 0, true, 0},
    {"D:19600615120000", true, 1960, 6, 15, 12, 0, 0, true, 0},
    {"D:19450801120000", true, 1945, 8, 1, 12, 0, 0, true, 0},
    // Inside the spring-forward gap and the autumn repeat of each zone.
    {"D:20240310023000", true, 2024, 3, 10, 2, 30, 0, true, 0},   // New York gap
    {"D:20241103013000", true, 2024, 11, 3, 1, 30, 0, true, 0},   // New York repeat
    {"D:20240331023000", true, 2024, 3, 31, 2, 30, 0, true, 0},   // Berlin gap
    {"D:20241027023000", true, 2024, 10, 27, 2, 30, 0, true, 0},  // Berlin repeat
    {"D:20241006023000", true, 2024, 10, 6, 2, 30, 0, true, 0},   // Sydney gap
    {"D:20240407023000", true, 2024, 4, 7, 2, 30, 0, true, 0},    // Sydney repeat
    {"D:20241301", false, 0, 0, 0, 0, 0, 0, false, 0},            // month 13
    {"D:20230229120000Z", false, 0, 0, 0, 0, 0, 0, false, 0},     // no 29 February
    {"D:20240101250000Z", false, 0, 0, 0, 0, 0, 0, false, 0},     // hour 25
    {"20240101", false, 0, 0, 0, 0, 0, 0, false, 0},              // no "D:"
    {"", false, 0, 0, 0, 0, 0, 0, false, 0},
};

// The set covers daylight time in both hemispheres, where the clocks change in opposite seasons,
// and an offset that is not a whole hour.
const char* const kZones[] = {"UTC", "America/New_York", "Europe/Berlin", "Australia/Sydney", "Asia/Kolkata"};

// The expected instant of every valid case in the zone, from zoneinfo.
std::vector<qint64> oracleInstants(const char* zone)
{
    QByteArray input;
    // Refused rows are sent as 2000-01-01, because their zero month and day would make Python's
    // datetime raise and end the script. Their results only hold the place in the list.
    for (const DateCase& c : kDates)
        input += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                     .arg(c.valid ? c.y : 2000).arg(c.valid ? c.mo : 1).arg(c.valid ? c.d : 1)
                     .arg(c.h).arg(c.mi).arg(c.s).arg(c.local ? 1 : 0).arg(c.offsetMinutes)
                     .toLatin1();
    // datetime defaults to fold=0, which settles the doubtful local times: a repeated time means
    // its first pass, and a time in the gap takes the offset from before the change. In New York
    // 2024-03-10 02:30 is read at -05:00, giving 07:30 UTC, and 2024-11-03 01:30 at -04:00, giving
    // 05:30 UTC.
    const char* script = R"(
import sys
from zoneinfo import ZoneInfo
from datetime import datetime, timezone, timedelta
z = ZoneInfo(sys.argv[1])
for line in sys.stdin:
    y, mo, d, h, mi, s, local, off = map(int, line.split())
    tz = z if local else timezone(timedelta(minutes=off))
    print(int(datetime(y, mo, d, h, mi, s, tzinfo=tz).timestamp()))
)";
    const auto r = runProcess("python3", {"-c", script, zone}, 60000, input);
    // ASSERT macros work only in functions that return void, so a failed script is recorded here
    // and the function still returns what it read.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<qint64> out;
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.isEmpty())
            out.push_back(l.toLongLong());
    return out;
}

} // namespace

// Runs both conversions inside this process under each zone and holds them to the same instant, so
// an error in just one of the two forms shows up.
TEST(PdfDates, TableUnderSeveralZones)
{
    TESSIVO_REQUIRE_TOOL("python3");
    for (const char* zone : kZones) {
        const std::vector<qint64> expected = oracleInstants(zone);
        // Stops the test before expected[i] could run past a short list.
        ASSERT_EQ(expected.size(), std::size(kDates));
        ZoneScope scope(zone);
        for (size_t i = 0; i < std::size(kDates); ++i) {
            const DateCase& c = kDates[i];
            const PackedDate packed = PDFDateToPackedDate(c.text);
            const FILETIME ft = PDFDateToFileTime(c.text);
            // Zero is the mark for "no date" in both forms.
            if (!c.valid) {
                EXPECT_EQ(packed, 0u) << zone << " " << c.text;
                EXPECT_EQ(ft, 0u) << zone << " " << c.text;
                continue;
            }
            ASSERT_NE(packed, 0u) << zone << " " << c.text;
            EXPECT_EQ(packedToEpoch(packed), expected[i]) << zone << " " << c.text;
            EXPECT_EQ(fileTimeToEpoch(ft), expected[i]) << zone << " " << c.text;
            // The low ten bits hold the milliseconds, and the dates in the table carry no fraction
            // of a second.
            EXPECT_EQ(packed & 0x3FF, 0u);
        }
    }
}

// Checks the same table through the command line. The zone goes into the child's environment, so
// this process keeps its own TZ.
TEST(PdfDates, ProbePrintsTheInstantAndThePackedValue)
{
    TESSIVO_REQUIRE_TOOL("python3");
    // Every case in a zone with daylight time; in UTC the dates without a zone,
    // as poppler reads those.
    for (const char* zone : {"America/New_York", "UTC"}) {
        const std::vector<qint64> expected = oracleInstants(zone);
        for (size_t i = 0; i < std::size(kDates); ++i) {
            const DateCase& c = kDates[i];
            // The QByteArray makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (QByteArray(zone) == "UTC" && !(c.valid && c.local))
                continue;
            const auto r = runProcess(tessivo::test::probePath(), {"date", c.text}, 60000, {},
                                      {QStringLiteral("TZ=") + zone});
            if (!c.valid) {
                // A refused date must show in the exit code and leave standard output empty, so a
                // caller cannot take a partial line for a result.
                EXPECT_NE(r.exitCode, 0) << c.text;
                EXPECT_TRUE(r.out.isEmpty()) << c.text;
                continue;
            }
            ASSERT_EQ(r.exitCode, 0) << zone << " " << c.text << r.err.toStdString();
            const QList<QByteArray> lines = r.out.split('\n');
            ASSERT_EQ(lines.size(), 3) << r.out.toStdString(); // two lines and the final newline
            // The probe's first line is the instant in UTC whatever its TZ; the second is the
            // packed value in decimal.
            const QDateTime instant = QDateTime::fromSecsSinceEpoch(expected[i], QTimeZone::utc());
            EXPECT_EQ(QString::fromLatin1(lines[0]), instant.toString("yyyy-MM-ddTHH:mm:ssZ")) << zone << " " << c.text;
            EXPECT_EQ(packedToEpoch(lines[1].toULongLong()), expected[i]);
        }
    }
}

// pdfinfo runs twice on each file: -rawdates gives the string to feed to the parser, -isodates
// gives pdfinfo's own reading of it as the expected value.
TEST(PdfDates, CorpusInfoDatesAgreeWithPdfinfo)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    // The smallest files that hold a date in plain sight; pdfinfo is slow on
    // some of the damaged ones, so the choice stays lean.
    QDir dir(tessivo::test::qpdfCorpusDir());
    // QDir::Size alone sorts the largest first, so Reversed is needed to start with the smallest.
    QList<QFileInfo> files = dir.entryInfoList({"*.pdf"}, QDir::Files, QDir::Size | QDir::Reversed);
    QStringList chosen;
    for (const QFileInfo& fi : files) {
        if (chosen.size() >= 40)
            break;
        const QByteArray bytes = tessivo::test::readFileBytes(fi.filePath());
        // A plain byte search misses dates inside compressed streams, and the key may belong to
        // something other than the Info dictionary. A chosen file can therefore still give nothing
        // to compare.
        if (bytes.contains("/CreationDate") || bytes.contains("/ModDate"))
            chosen << fi.filePath();
    }
    ASSERT_FALSE(chosen.isEmpty());
    // Dates without a zone are read as local time, so this process must use the same zone as the
    // pdfinfo runs below.
    ZoneScope scope("UTC");
    // Groups 1 to 6 are the date and time, 7 the whole zone, 8 its sign, 9 the hours and 10 the
    // minutes, which may be absent. Group 8 stays empty for "Z" and for no zone.
    const QRegularExpression iso(
        R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d)(?::?(\d\d))?)?$)");
    int compared = 0;
    for (const QString& f : chosen) {
        const QStringList env{"TZ=UTC"};
        const auto raw = runProcess("pdfinfo", {"-rawdates", f}, 10000, {}, env);
        const auto isoOut = runProcess("pdfinfo", {"-isodates", f}, 10000, {}, env);
        // A file that pdfinfo cannot handle gives no expected value, so it is passed over and not
        // counted as a failure.
        if (raw.exitCode != 0 || isoOut.exitCode != 0)
            continue;
        for (const char* key : {"CreationDate:", "ModDate:"}) {
            // Returns the rest of the first line that starts with the current key, or an empty
            // array if there is none.
            auto value = [&](const QByteArray& out) {
                for (const QByteArray& l : out.split('\n'))
                    if (l.startsWith(key))
                        return l.mid(qstrlen(key)).trimmed();
                return QByteArray();
            };
            const QByteArray rawDate = value(raw.out);
            const QRegularExpressionMatch m = iso.match(QString::fromLatin1(value(isoOut.out)));
            // A date that pdfinfo does not print in ISO form has nothing to be checked against.
            if (rawDate.isEmpty() || !m.hasMatch())
                continue;
            QDateTime expected(QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
                               QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()),
                               QTimeZone::utc());
            if (!m.captured(8).isEmpty()) {
                const int off = m.captured(9).toInt() * 3600 + m.captured(10).toInt() * 60;
                // A zone east of UTC is ahead of it, so its offset is subtracted: 12:00+05:30
                // becomes 06:30 UTC. No capture for the minutes converts to 0.
                expected = expected.addSecs(m.captured(8) == "+" ? -off : off);
            }
            const PackedDate packed = PDFDateToPackedDate(rawDate);
            ASSERT_NE(packed, 0u) << f.toStdString() << " " << rawDate.toStdString();
            EXPECT_EQ(packedToEpoch(packed), expected.toSecsSinceEpoch())
                << f.toStdString() << " " << key << " " << rawDate.toStdString();
            ++compared;
        }
    }
    // The loop skips files and keys in several places; without a minimum the test could pass
    // having compared nothing.
    EXPECT_GT(compared, 10);
}

TEST(PdfDates, IsoFormsKeepTheirZone)
{
    // This conversion works on the text and does not move the time to UTC. The zone is kept as
    // written, "-08" gains its minutes, an impossible zone such as +99 is dropped, and a missing
    // "D:" gives an empty string.
    const struct { const char* pdf; const char* iso; } cases[] = {
        {"D:20240229103000+05'30'", "2024-02-29T10:30:00+05:30"},
        {"D:20240101120000-08'00", "2024-01-01T12:00:00-08:00"},
        {"D:20240101120000-08", "2024-01-01T12:00:00-08:00"},
        {"D:20240101120000Z", "2024-01-01T12:00:00Z"},
        {"D:20181224003244Z00'00", "2018-12-24T00:32:44Z"},
        {"D:2024", "2024-01-01T00:00:00"},
        {"D:20241301", "2024-13-01T00:00:00"}, // the fields as they stand, unchecked
        {"D:20240101120000+99'00'", "2024-01-01T12:00:00"},
        {"20240101", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFDateToISO8601(c.pdf), QString(c.iso)) << c.pdf;

    // The expected values are milliseconds since 1970 in UTC. 10:20:30.250+02:00 is 08:20:30.250
    // UTC, ".5" means 500 ms, and missing parts fall back to the start of the year or day. Zero
    // stands for refused text.
    const struct { const char* iso; qint64 epochMs; } isoCases[] = {
        {"2024-05-06T10:20:30.250+02:00", 1714983630250LL},
        {"2024-05-06T10:20:30.5Z", 1714990830500LL},
        {"2024-05-06T10:20Z", 1714990800000LL},          // hours and minutes keep their time
        {"2024-05-06T10:20-05:00", 1715008800000LL},
        {"2024-05-06", 1714953600000LL},
        {"2024", 1704067200000LL},
        {"2024-13-01", 0},
        {"202", 0},
        {"", 0},
    };
    for (const auto& c : isoCases) {
        const FILETIME ft = ISO8601ToFileTime(c.iso);
        // Ticks divided by 10000 are milliseconds. A refused date is tested first, since shifting
        // its 0 to the 1970 epoch would give a large negative number.
        const qint64 ms = ft == 0 ? 0 : qint64(ft / 10000) - 11644473600000LL;
        EXPECT_EQ(ms, c.epochMs) << c.iso;
    }
}

// The same packed value is written under several zones. The clock fields stay as they are, and the
// flag and the zone decide only the suffix: "Z", or the local offset for that date.
TEST(PdfDates, WritingDatesWithTheLocalOffset)
{
    const PackedDate p = EncodePackedDate(2024, 7, 1, 9, 8, 7);
    int y, mo, d, h, mi, s, ms;
    DecodePackedDate(p, y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}), (std::vector<int>{2024, 7, 1, 9, 8, 7, 0}));
    EXPECT_EQ(PackedDateToPDFDate(true, p), QByteArray("D:20240701090807Z"));
    EXPECT_EQ(PackedDateToPDFDate(true, 0), QByteArray());
    SYSTEMTIME st;
    // EncodePackedDate leaves the millisecond bits at zero, so OR puts 999 there without touching
    // the other fields.
    PackedDateToSystemTime(st, p | 999);
    EXPECT_EQ(st.wMilliseconds, 999);
    {
        ZoneScope z("Asia/Kolkata");
        EXPECT_EQ(PackedDateToPDFDate(false, p), QByteArray("D:20240701090807+05'30'"));
        EXPECT_EQ(PackedDateToISO8601(p), "2024-07-01T09:08:07+05:30");
        // 2024-07-01 09:08:07 local is 03:38:07 UTC.
        EXPECT_EQ(DateTimeToPackedDate(false, 45474 + (9 * 3600 + 8 * 60 + 7) / 86400.0),
                  EncodePackedDate(2024, 7, 1, 3, 38, 7));
    }
    {
        ZoneScope z("America/New_York");
        EXPECT_EQ(PackedDateToPDFDate(false, p), QByteArray("D:20240701090807-04'00'"));
        // The offset follows the date being written and not today's: New York gives -04'00' for
        // July above and -05'00' for January here.
        EXPECT_EQ(PackedDateToPDFDate(false, EncodePackedDate(2024, 1, 1, 0, 0, 0)),
                  QByteArray("D:20240101000000-05'00'"));
        // The whole part counts days from 1899-12-30 and the fraction is the time of day, so
        // 45292.5 is noon on 2024-01-01.
        EXPECT_EQ(DateTimeToPDFDate(45292.5), QByteArray("D:20240101120000-05'00'"));
        EXPECT_EQ(FileTimeToPDFDate(PDFDateToFileTime("D:20240101120000Z"), false),
                  QByteArray("D:20240101120000-05'00'"));
        EXPECT_EQ(FileTimeToPDFDate(PDFDateToFileTime("D:20240101120000Z"), true),
                  QByteArray("D:20240101120000Z"));
        // The last argument asks for local time: noon UTC is 07:00 in New York in January. With
        // false, below, the UTC time is shown.
        EXPECT_EQ(FileTimeToDisplayString(PDFDateToFileTime("D:20240101120000Z"), false, true),
                  "01-01-2024 07:00:00");
        EXPECT_EQ(FileTimeToDisplayString(PDFDateToFileTime("D:20240101120000Z"), false, false),
                  "01-01-2024 12:00:00");
        EXPECT_EQ(FileTimeToDisplayString(0, false, false), "");
    }
    {
        ZoneScope z("UTC");
        EXPECT_EQ(PackedDateToISO8601(p), "2024-07-01T09:08:07Z");
    }
    EXPECT_EQ(DateTimeToPackedDate(true, std::nan("")), 0u);
    // The last digit is the minor version and what precedes it the major. A number below 10 has no
    // major part and is printed as it stands.
    EXPECT_EQ(FormatPDFVersion(17), "1.7");
    EXPECT_EQ(FormatPDFVersion(20), "2.0");
    EXPECT_EQ(FormatPDFVersion(5), "5");
    EXPECT_EQ(FormatPDFVersion(100), "10.0");
}

TEST(PdfTextStrings, WriteReadsBackAndSimplify)
{
    // The samples mix characters whose PDFDocEncoding byte differs from their Unicode value (euro,
    // bullet, breve), ones that need UTF-16 (no-break space, soft hyphen, Japanese) and one stored
    // as a surrogate pair.
    const QString samples[] = {
        "Größe", "plain ASCII", QString(QChar(0x20AC)) + "5", QString(QChar(0x2022)) + " item",
        QString("a") + QChar(0x00A0) + "b", QString("soft") + QChar(0x00AD) + "hyphen", "tab\there",
        QStringLiteral("日本語"), QString::fromUcs4(U"\U0001F600 smile"), QString(QChar(0x02D8)) + "breve",
    };
    for (const QString& s : samples) {
        for (bool bom : {true, false}) {
            const QByteArray bytes = WideToPDFTextString(s, bom);
            // Without a byte order mark only the one-byte form can be read back, because bare
            // UTF-16 looks like one-byte text. One byte for each UTF-16 unit shows that the
            // one-byte form was chosen.
            if (bom || bytes.size() == s.size())
                EXPECT_EQ(PDFTextStringToWide(bytes), s) << s.toStdString();
        }
    }
    // The literal is split after \xDF because the "e" would otherwise be taken as another hex
    // digit.
    EXPECT_EQ(WideToPDFTextString("Größe", true), QByteArray("Gr\xF6\xDF" "e"));
    EXPECT_EQ(WideToPDFTextString(QString("A") + QChar(0x20AC), true), QByteArray("A\xA0"));
    // One character outside PDFDocEncoding turns the whole string into big-endian UTF-16, so "A"
    // becomes 00 41. The explicit length keeps the zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(WideToPDFTextString(QString("A") + QChar(0x4E00), true), QByteArray("\xFE\xFF\x00\x41\x4E\x00", 6));
    EXPECT_EQ(WideToPDFTextString(QString("A") + QChar(0x4E00), false), QByteArray("\x00\x41\x4E\x00", 4));
    // Byte A0 is the euro sign in PDFDocEncoding, so a no-break space has to be written as UTF-16.
    EXPECT_EQ(WideToPDFTextString(QString(QChar(0xA0)), true), QByteArray("\xFE\xFF\x00\xA0", 4));
    EXPECT_EQ(WideToPDFTextString("", true), QByteArray());
    // Even plain ASCII gets the mark and two bytes a character here, unlike in
    // WideToPDFTextString.
    EXPECT_EQ(WideToPDFUnicodeString("AB"), QByteArray("\xFE\xFF\x00\x41\x00\x42", 6));
    EXPECT_EQ(WideToPDFUnicodeString(""), QByteArray());
    EXPECT_EQ(AnsiToPDFTextString("caf\xE9 \x80"), QByteArray("caf\xE9 \xA0")); // é, € from Windows-1252

    // UTF-16 text goes to one byte a character where every character allows it and otherwise stays
    // as it is. A language escape (1B, code, 1B) is removed, as is an unpaired 1B. Line breaks are
    // dropped within text, but a string of nothing else is kept.
    const struct { QByteArray in, out; } simplify[] = {
        {QByteArray("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
        {QByteArray("\xFE\xFF\x00\x1B\x65\x6E\x00\x1B\x00\x41", 10), "A"},
        {QByteArray("\xFE\xFF\x00\x1B\x00\x41", 6), "A"},
        {QByteArray("\xFE\xFF\x4E\x00\x00\x41", 6), QByteArray("\xFE\xFF\x4E\x00\x00\x41", 6)},
        {QByteArray("\xFE\xFF\x00\xA0", 4), QByteArray("\xFE\xFF\x00\xA0", 4)}, // would read back as a euro sign
        {"a\r\nb", "ab"},
        {"\r\n", "\r\n"},
    };
    for (const auto& c : simplify)
        EXPECT_EQ(SimplifyPDFTextString(c.in), c.out);
}

namespace {

// The offset of a local day and time in PDF form, from the C library.
QByteArray localOffset(int y, int mo, int d, int h, int mi)
{
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
    // itself whether daylight time applies on that day.
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_isdst = -1;
    mktime(&t);
    // mktime fills in this field: seconds east of UTC, negative to the west.
    const long off = t.tm_gmtoff;
    if (off == 0)
        return "Z";
    // The sign is written separately, so hours and minutes come from the absolute value: -12600
    // seconds is 210 minutes, written -03'30'.
    const long a = std::labs(off) / 60;
    return QByteArray(off < 0 ? "-" : "+") + QByteArray::number(a / 60).rightJustified(2, '0') + "'" +
           QByteArray::number(a % 60).rightJustified(2, '0') + "'";
}

} // namespace

// Runs in whatever zone the machine has, so the expected offsets are computed for each day and
// time.
TEST(PdfDates, TypedDatesInTheUsersFormats)
{
    TDateFormatSettings dmy;
    dmy.DateOrder = TDateFormatSettings::DMY;
    dmy.DateSeparator = QLatin1Char('.');
    TDateFormatSettings mdy; // month/day/year, AM and PM
    TDateFormatSettings ymd;
    ymd.DateOrder = TDateFormatSettings::YMD;
    ymd.DateSeparator = QLatin1Char('-');
    // Typed text without a year takes the current one.
    const QByteArray year = QByteArray::number(QDate::currentDate().year());
    struct Case {
        const char* text;
        const TDateFormatSettings* settings;
        QByteArray pdf; // empty: refused
    };
    // A date alone gives eight digits with no zone; a time adds seconds and the local offset.
    // 12:05 AM becomes hour 00, and 13:00 with PM is refused. 24:00:00 is the one time allowed
    // past 23:59:59: it keeps its hour 24 and takes the offset of 23:00. Milliseconds are dropped,
    // and unknown trailing text refuses the whole entry.
    const std::vector<Case> cases = {
        {"13.05.2021 14:30", &dmy, "D:20210513143000" + localOffset(2021, 5, 13, 14, 30)},
        {"13.05.2021", &dmy, "D:20210513"},
        {"31.02.2021", &dmy, ""},
        {"13.05", &dmy, "D:" + year + "0513"},
        {"13.05.2021 xyz", &dmy, ""},
        {"13.05.2021 14:30 xyz", &dmy, ""},
        {"05/13/2021 12:05 AM", &mdy, "D:20210513000500" + localOffset(2021, 5, 13, 0, 5)},
        {"05/13/2021 12:05 PM", &mdy, "D:20210513120500" + localOffset(2021, 5, 13, 12, 5)},
        {"05/13/2021 pm 1:00", &mdy, "D:20210513130000" + localOffset(2021, 5, 13, 13, 0)},
        {"05/13/2021 13:00 PM", &mdy, ""},
        {"05/13/2021 24:00:00", &mdy, "D:20210513240000" + localOffset(2021, 5, 13, 23, 0)},
        {"05/13/2021 24:00:01", &mdy, ""},
        {"13/05/2021", &mdy, ""},
        {"2021-05-13 07:08:09.250", &ymd, "D:20210513070809" + localOffset(2021, 5, 13, 7, 8)},
        {"", &ymd, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTextToPDFDateFmt(QString::fromUtf8(c.text), *c.settings), c.pdf) << c.text;

    // Two-digit years fall within the fifty years before the current one.
    const int now = QDate::currentDate().year();
    int pos = 0, y = 0, m = 0, d = 0;
    // If the current year is 2025, this writes 1976 as "76", which must be read as 1976. The zero
    // padding keeps years such as 05 at two digits.
    const QString late = QStringLiteral("01.01.%1").arg((now - 49) % 100, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(ScanDatePartsFmt(late, pos, y, m, d, dmy));
    EXPECT_EQ(y, now - 49);
    pos = 0;
    // Two years earlier falls outside the window: in 2025, 1974 is written "74" and must be read
    // as 2074.
    const QString early = QStringLiteral("01.01.%1").arg((now - 51) % 100, 2, 10, QLatin1Char('0'));
    ASSERT_TRUE(ScanDatePartsFmt(early, pos, y, m, d, dmy));
    EXPECT_EQ(y, now - 51 + 100);
}

// DateTextToPDFDate takes no settings, so the order of day and month must follow LC_ALL as it
// stands at each call.
TEST(PdfDates, FormatSettingsComeFromTheLocaleOfTheEnvironment)
{
    struct Case {
        const char* locale;
        const char* text;
        const char* date;
    };
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", "13.05.2021", "D:20210513"},
        {"fr_FR.UTF-8", "13/05/2021", "D:20210513"},
        {"en_US.UTF-8", "05/13/2021", "D:20210513"},
    };
    // A null array means the variable was unset, which differs from set but empty; the restore
    // below relies on that.
    const QByteArray saved = qgetenv("LC_ALL");
    int run = 0;
    for (const Case& c : cases) {
        qputenv("LC_ALL", c.locale);
        // An empty name makes newlocale read the environment, where LC_ALL overrides the other
        // variables. It returns null when that locale is not installed, and the object serves only
        // for this check.
        locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(0));
        if (!loc)
            continue;
        freelocale(loc);
        ++run;
        // EXPECT and not ASSERT: an early return would leave LC_ALL changed for the tests that
        // follow.
        EXPECT_EQ(DateTextToPDFDate(QString::fromLatin1(c.text)), QByteArray(c.date)) << c.locale;
    }
    if (saved.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", saved);
    // Comes after the restore because GTEST_SKIP returns from the test at once.
    if (run == 0)
        GTEST_SKIP() << "none of de_DE, fr_FR, en_US is installed (locales-all); test skipped";
}
