// File properties through structured storage: OLE2 files made by the tests'
// own writer (python3-olefile reads them back as the oracle), read by the
// library's reader through the probe and in process: every field, the code
// pages of narrow texts, user-defined properties, the file's size and dates,
// files that are no compound files and damaged containers.

#include "OleWriter.h"
#include "ShellExtTestSupport.h"

#include "core/text/Encodings.h"
#include "shell/props/FileProperties.h"
#include "shell/props/OleStorage.h"
#include "shell/props/PropertySets.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <sys/stat.h>
#include <fcntl.h>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Writes OLE2 documents with known properties, reads them back and compares each field with what
// was written. A Document holds the texts and the code page; summaryStream and docSummaryStream
// turn it into property sets, documentBytes packs those into a compound file, and expected gives
// the matching JSON. The files are read by the probe in a child process, by the library in process
// and, where installed, by olefile as an independent check of the writer. Further tests cover
// plain and missing files, local dates, damaged containers, and property set streams parsed
// straight from bytes.
constexpr const char* kSummary = "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}";
constexpr const char* kDocSummary = "{D5CDD502-2E9C-101B-9397-08002B2CF9AE}";
// This set has no stream of its own: docSummaryStream appends it as a second section to the
// document summary stream, and PropertySetStreamName gives both sets the same name.
constexpr const char* kUserDefined = "{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";
constexpr const char* kSourceSet = "{6444048F-4C8B-11D1-8B70-080036B11A03}";
// The stream of that set, worked out by hand from the identifier's bits.
const QString kSourceStream = QStringLiteral("\x05PEBIESNRMKUDRFCOIAAMTYKDDA");

// Turns an ISO date into a FILETIME, which counts 100-nanosecond steps from 1601. 11644473600 is
// the number of seconds from 1601 to 1970, so 1970-01-01T00:00:00Z becomes 116444736000000000. The
// trailing Z matters, because without it Qt would read the date as local time.
uint64_t fileTime(const char* isoUtc)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate);
    return uint64_t(t.toSecsSinceEpoch() + 11644473600LL) * 10000000ull;
}

// textsFor fills this by position, so a field that is moved or inserted here has to move in its
// three initialisers as well. All members are strings, and the compiler would not notice a swap.
struct Texts {
    QString title, subject, author, keywords, comments, templ, lastAuthor, revision, application;
    QString category, manager, company, source, client;
};

// Picks texts that the given code page can hold, since a character outside it would not survive
// the trip through narrow. Any page without a case of its own gets the Western texts, which suit
// 1252.
Texts textsFor(int codePage)
{
    Texts t;
    switch (codePage) {
    case 1251:
        t = {QString::fromUtf8("Отчёт о продажах"), QString::fromUtf8("Квартал"), QString::fromUtf8("Иван Петров"),
             QString::fromUtf8("продажи; отчёт"), QString::fromUtf8("Черновик"), QString::fromUtf8("Шаблон.dot"),
             QString::fromUtf8("Ольга"), "7", QString::fromUtf8("Редактор"), QString::fromUtf8("Финансы"),
             QString::fromUtf8("Сергей"), QString::fromUtf8("ООО «Ромашка»"), QString::fromUtf8("Сканер"),
             QString::fromUtf8("Клиент")};
        break;
    case 65001:
    case CP_WINUNICODE:
        // Shared by UTF-8 and the UTF-16 set. The emoji lies outside the basic plane, so it takes
        // four bytes in UTF-8 and a surrogate pair in UTF-16.
        t = {QString::fromUtf8("日本語のタイトル ✓"), QString::fromUtf8("件名 €"), QString::fromUtf8("山田 太郎"),
             QString::fromUtf8("キー; ワード"), QString::fromUtf8("コメント 😀"), QString::fromUtf8("テンプレート.dot"),
             QString::fromUtf8("鈴木"), "12", QString::fromUtf8("編集者"), QString::fromUtf8("分類"),
             QString::fromUtf8("部長"), QString::fromUtf8("会社 Ω"), QString::fromUtf8("出典"),
             QString::fromUtf8("顧客")};
        break;
    default:
        t = {QString::fromUtf8("Café Müller – Grüße"), QString::fromUtf8("Façade"), QString::fromUtf8("Zoë Ærø"),
             QString::fromUtf8("naïve; résumé"), QString::fromUtf8("“quoted” … ½"), QString::fromUtf8("Normal.dot"),
             QString::fromUtf8("Søren"), "3", QString::fromUtf8("Wörd"), QString::fromUtf8("Catégorie"),
             QString::fromUtf8("Señor"), QString::fromUtf8("Société €"), QString::fromUtf8("Scanner ©"),
             QString::fromUtf8("Client ß")};
    }
    return t;
}

// Encodes a text as the bytes a narrow property of that code page stores.
QByteArray narrow(const QString& s, int codePage)
{
    if (codePage == CP_WINUNICODE) {
        QByteArray b;
        // Low byte first, one UTF-16 unit at a time: the euro sign U+20AC becomes AC 20. A
        // surrogate pair goes out as its two units in order.
        for (QChar c : s) {
            b.append(char(c.unicode() & 0xFF));
            b.append(char(c.unicode() >> 8));
        }
        return b;
    }
    return codePage == 65001 ? s.toUtf8() : WideToCodePageStr(s, codePage);
}

// Narrow texts in a set of that code page; codePage -1 writes wide texts and
// no code page.
OleValue textValue(uint32_t id, const QString& s, int codePage)
{
    if (codePage < 0)
        return OleValue::lpwstr(id, s);
    // The UTF-16 set stores two-byte units under the narrow type, hence the 2; the other code
    // pages pass 1.
    return OleValue::lpstr(id, narrow(s, codePage), codePage == CP_WINUNICODE ? 2 : 1);
}

// codePage and texts belong together: set both, or the texts may not fit the page they are encoded
// in. With codePage -1 the texts are written wide, so any characters will do. One test initialises
// the first two members by position.
struct Document {
    int codePage = 1252;
    Texts texts;
    bool withSource = true;
    bool withUserDefined = true;
    int commentsPadding = 0; // characters added to the comments (a large summary stream)
};

// Used by the writer and by the expected values alike, so a padded document still compares equal.
QString comments(const Document& d)
{
    return d.texts.comments + QString(d.commentsPadding, QLatin1Char('x'));
}

QByteArray summaryStream(const Document& d)
{
    const int cp = d.codePage;
    OleSection s;
    s.fmtid = fmtidBytes(kSummary);
    s.codePage = cp < 0 ? -1 : cp;
    const Texts& t = d.texts;
    // The ids are those of the standard summary set. Id 10, the edit time, has the type of a date
    // but holds a duration: 36000000000 steps of 100 nanoseconds are 3600 seconds, one hour.
    s.values = {textValue(2, t.title, cp),        textValue(3, t.subject, cp),    textValue(4, t.author, cp),
                textValue(5, t.keywords, cp),     textValue(6, comments(d), cp),  textValue(7, t.templ, cp),
                textValue(8, t.lastAuthor, cp),   textValue(9, t.revision, cp),   OleValue::filetime(10, 36000000000ull),
                OleValue::filetime(11, fileTime("2020-01-02T03:04:05Z")),
                OleValue::filetime(12, fileTime("2021-03-04T05:06:07Z")),
                OleValue::filetime(13, fileTime("2022-12-31T23:59:59Z")),
                OleValue::i4(14, 42),              OleValue::i4(15, 1234),          OleValue::i4(16, 56789),
                textValue(18, t.application, cp), OleValue::i4(19, 8)};
    return propertySetStream({s});
}

QByteArray docSummaryStream(const Document& d)
{
    const int cp = d.codePage;
    OleSection s;
    s.fmtid = fmtidBytes(kDocSummary);
    s.codePage = cp < 0 ? -1 : cp;
    const Texts& t = d.texts;
    s.values = {textValue(2, t.category, cp), OleValue::i4(4, 2048),   OleValue::i4(5, 77),
                OleValue::i4(6, 9),           OleValue::i4(8, 4),      textValue(14, t.manager, cp),
                textValue(15, t.company, cp)};
    // The document summary section comes first and the user-defined one follows it in the same
    // stream.
    QList<OleSection> sections{s};
    if (d.withUserDefined) {
        OleSection u;
        u.fmtid = fmtidBytes(kUserDefined);
        // The names in the dictionary are written as narrow bytes and need a code page, so a
        // document of wide texts uses UTF-8 for this section.
        const int ucp = cp < 0 ? 65001 : cp;
        u.codePage = ucp;
        // The dictionary gives ids 2 to 5 their names, and the values below are tied to them by
        // id. They have four different types (text, number, date, boolean) to show how the reader
        // lists each.
        u.dictionary = {{2, narrow(t.client, ucp)}, {3, narrow(QStringLiteral("Pages checked"), ucp)},
                        {4, narrow(QStringLiteral("Due"), ucp)}, {5, narrow(QStringLiteral("Approved"), ucp)}};
        u.values = {textValue(2, QStringLiteral("ACME ") + t.client, ucp), OleValue::i4(3, 12),
                    OleValue::filetime(4, fileTime("2023-05-06T07:08:09Z")), OleValue::boolean(5, true)};
        sections << u;
    }
    return propertySetStream(sections);
}

// Builds the whole file. With writerOut the caller also gets a copy of the filled writer, taken
// before build, so that it can damage the container and build it again.
QByteArray documentBytes(const Document& d, CompoundFileWriter* writerOut = nullptr)
{
    CompoundFileWriter w;
    w.addStream(QStringLiteral("\x05SummaryInformation"), summaryStream(d));
    // The literal is in two parts because D is a hex digit: "\x05D" would be read as the single
    // character 5D. The S of the name above is no hex digit, so that one can stay whole.
    w.addStream(QStringLiteral("\x05") + "DocumentSummaryInformation", docSummaryStream(d));
    if (d.withSource) {
        OleSection s;
        s.fmtid = fmtidBytes(kSourceSet);
        s.codePage = d.codePage < 0 ? -1 : d.codePage;
        s.values = {OleValue::i4(3, 600), textValue(4, d.texts.source, d.codePage)};
        w.addStream(kSourceStream, propertySetStream({s}));
    }
    // Compound files keep streams shorter than 4096 bytes in the mini stream. At 5000 bytes this
    // one gets sectors of its own, so the file uses both kinds of storage.
    w.addStream(QStringLiteral("WordDocument"), QByteArray(5000, 'w'));
    if (writerOut)
        *writerOut = w;
    return w.build();
}

// The fields the probe shows for the document, as written.
QJsonObject expected(const Document& d)
{
    const Texts& t = d.texts;
    // JSON numbers are doubles, and the edit time of 36000000000 does not fit in 32 bits, so it is
    // written as a double. The other counts are small integers. The revision number is a text, not
    // a number.
    QJsonObject o{{"title", t.title},
                  {"subject", t.subject},
                  {"author", t.author},
                  {"keywords", t.keywords},
                  {"comments", comments(d)},
                  {"template", t.templ},
                  {"lastAuthor", t.lastAuthor},
                  {"revisionNumber", t.revision},
                  {"editTime", 36000000000.0},
                  {"lastPrinted", "2020-01-02T03:04:05Z"},
                  {"creationTime", "2021-03-04T05:06:07Z"},
                  {"lastSaveTime", "2022-12-31T23:59:59Z"},
                  {"pageCount", 42},
                  {"wordCount", 1234},
                  {"characterCount", 56789},
                  {"applicationName", t.application},
                  {"security", 8},
                  {"category", t.category},
                  {"byteCount", 2048},
                  {"lineCount", 77},
                  {"paragraphCount", 9},
                  {"noteCount", 4},
                  {"manager", t.manager},
                  {"company", t.company},
                  {"source", d.withSource ? t.source : QString()}};
    return o;
}

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + QLatin1Char('/') + name;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. The same holds for oracle and probeProps.
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// The system's Python, where the Debian package puts olefile.
QString python()
{
    // The full path comes first so that another python3 found earlier in PATH, perhaps without
    // olefile, is not taken instead.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

bool haveOlefile()
{
    // The static keeps the answer, so Python is started once for this question however many rows
    // ask.
    static const bool have = runProcess(python(), {"-c", "import olefile"}).exitCode == 0;
    return have;
}

// Reads the file with olefile through the dump script. The name of the source stream is passed
// only if the document has one.
QJsonObject oracle(const QString& file, bool withSource)
{
    QStringList args{QStringLiteral(TESSIVO_SHELLEXT32_TEST_DIR "/olefile_dump.py"), file};
    if (withSource)
        args << kSourceStream;
    const ProcessResult r = runProcess(python(), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return jsonOf(r);
}

// env takes NAME=value entries for the child process, which lets the date test change zone and
// locale without touching its own.
QJsonObject probeProps(const QString& file, const QStringList& env = {})
{
    const ProcessResult r = runProbeWith({"oleprops", file}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return jsonOf(r);
}

std::string shown(const QJsonValue& v)
{
    // A JSON document needs an array or object at its top, so the value is wrapped in an array.
    // Comparing the text keeps types apart: the number 7 gives [7], the string gives ["7"].
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

void expectFields(const QJsonObject& got, const QJsonObject& want, const char* who)
{
    // Walks the wanted keys alone, so fields that only the reader reports are ignored. EXPECT lets
    // one run show all fields that differ.
    for (auto it = want.begin(); it != want.end(); ++it)
        EXPECT_EQ(shown(got.value(it.key())), shown(it.value())) << who << " " << it.key().toStdString();
}

// Each row writes one document, has olefile check the writer where it can, and then checks the
// probe against the same values. A fault in the writer thus shows up apart from one in the reader.
TEST(FileProperties, EveryFieldInEachCodePage)
{
    struct Row {
        const char* what;
        int codePage;
    };
    const Row rows[] = {
        {"Windows-1252", 1252}, {"Windows-1251", 1251}, {"UTF-8", 65001}, {"UTF-16 set", CP_WINUNICODE},
        {"wide texts, no code page", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Document d;
        d.codePage = row.codePage;
        // Wide texts are not bound to a code page, so the row with -1 borrows the UTF-8 texts.
        d.texts = textsFor(row.codePage < 0 ? 65001 : row.codePage);
        const QString file = writeFile(QStringLiteral("doc%1.doc").arg(row.codePage), documentBytes(d));
        const QJsonObject want = expected(d);
        // olefile drops every zero byte of a narrow text, and so cannot read
        // those of UTF-16 sets.
        if (haveOlefile() && row.codePage != CP_WINUNICODE) {
            // olefile gives the edit time in whole seconds.
            QJsonObject oracleWant = want;
            oracleWant.remove("editTime");
            // The hour again, in olefile's unit: 36000000000 / 10000000 = 3600.
            oracleWant["editTimeSeconds"] = 3600;
            expectFields(oracle(file, d.withSource), oracleWant, "olefile");
        }
        const QJsonObject got = probeProps(file);
        EXPECT_EQ(got.value("result"), true);
        EXPECT_EQ(got.value("hasSummary"), true);
        expectFields(got, want, "probe");
        const QString client = d.codePage < 0 ? textsFor(65001).client : d.texts.client;
        // One line per property, name and value split by a colon. The text value appears after its
        // name, while the number, the date and the boolean leave the name with nothing behind it.
        EXPECT_EQ(got.value("userProperties").toString(),
                  client + ":ACME " + client + "\r\nPages checked:\r\nDue:\r\nApproved:\r\n");
    }
    // Stands after the loop so that the probe's checks have run by the time the test is marked as
    // skipped.
    if (!haveOlefile())
        GTEST_SKIP() << "python3-olefile is not installed: the writer's files were not checked by it";
}

// A file that is no compound file still counts as a success: the call returns true with size and
// dates, and hasSummary tells that there were no properties.
TEST(FileProperties, NoCompoundFileGivesSizeAndDatesOnly)
{
    struct Row {
        const char* what;
        QByteArray bytes;
        const char* size;
    };
    // Sizes are rounded to the nearest KB, with halves going up: 1535 bytes are just under 1.5 KB
    // and give 1, 1536 are exactly 1.5 and give 2. The signature row has 8 + 3000 = 3008 bytes,
    // about 2.94 KB, so 3.
    const Row rows[] = {
        {"empty", {}, "0 KB"},
        {"511 bytes", QByteArray(511, 'a'), "0 KB"},
        {"512 bytes, half a KB rounds up", QByteArray(512, 'a'), "1 KB"},
        {"1535 bytes", QByteArray(1535, 'a'), "1 KB"},
        {"1536 bytes", QByteArray(1536, 'a'), "2 KB"},
        {"a PDF", QByteArray("%PDF-1.4\n%%EOF\n"), "0 KB"},
        {"the signature and nothing else", QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(3000, '\0'), "3 KB"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString file = writeFile(QStringLiteral("plain%1.bin").arg(n++), row.bytes);
        TExtendedFileInformationRec rec;
        // The record and the flag start with wrong values, so the checks below show that the call
        // resets them and does not merely leave them alone.
        rec.Title = "left over";
        bool hasSummary = true;
        ASSERT_TRUE(GetExtendedFileInformation(file, rec, hasSummary));
        EXPECT_FALSE(hasSummary);
        EXPECT_EQ(rec.Size, QString::fromLatin1(row.size));
        EXPECT_TRUE(rec.Title.isEmpty());
        EXPECT_FALSE(rec.Modified.isEmpty());
        EXPECT_FALSE(rec.Accessed.isEmpty());
    }
    EXPECT_EQ(FileSizeText(1535), "1 KB");
    EXPECT_EQ(FileSizeText(1536), "2 KB");
    // The cast comes before the shift, as 5 << 30 overflows a 32-bit int. It is 5 GB, or 5 *
    // 1048576 KB.
    EXPECT_EQ(FileSizeText(qint64(5) << 30), "5242880 KB");
}

TEST(FileProperties, MissingFileAndNamesOutsideAnyCodePage)
{
    const QString missing = testTempDir() + "/no such file.doc";
    TExtendedFileInformationRec rec;
    bool hasSummary = true;
    EXPECT_FALSE(GetExtendedFileInformation(missing, rec, hasSummary));
    QString size, created, modified, accessed;
    EXPECT_FALSE(GetFileSizeAndDates(missing, size, created, modified, accessed));
    // Called directly and not through probeProps, which expects exit code 0. A missing file gives
    // 2 and no output.
    const ProcessResult r = runProbeWith({"oleprops", missing});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());

    // A name no narrow code page holds is read by that name.
    Document d;
    // Texts and code page are set together, since the default of 1252 cannot hold the Cyrillic
    // texts.
    d.texts = textsFor(1251);
    d.codePage = 1251;
    const QString file = writeFile(QString::fromUtf8("Отчёт ✓ 日本 ½.doc"), documentBytes(d));
    ASSERT_TRUE(GetExtendedFileInformation(file, rec, hasSummary));
    EXPECT_TRUE(hasSummary);
    EXPECT_EQ(rec.Title, d.texts.title);
    EXPECT_EQ(probeProps(file).value("title").toString(), d.texts.title);
}

TEST(FileProperties, DatesInLocalTimeAndTheUsersShortFormat)
{
    const QString file = writeFile("dated.doc", documentBytes(Document{1252, textsFor(1252)}));
    // Modified 2021-03-04 05:06:07 UTC, last read a day later.
    const QDateTime modifiedUtc(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // A day apart, so that a mix-up of the two dates cannot pass.
    const QDateTime accessedUtc = modifiedUtc.addDays(1);
    // utimensat takes the access time first and the modification time second.
    const struct timespec times[2] = {{time_t(accessedUtc.toSecsSinceEpoch()), 0},
                                      {time_t(modifiedUtc.toSecsSinceEpoch()), 0}};
    struct Row {
        const char* zone;
        const char* locale;
    };
    // The zones lie on both sides of UTC. 05:06 UTC is 10:36 in Kolkata (+5:30) and 00:06 of the
    // same day in New York, which is at -5 in early March.
    const Row rows[] = {{"Asia/Kolkata", "C"}, {"America/New_York", "de_DE.UTF-8"}, {"UTC", "en_US.UTF-8"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + row.locale);
        // Each run reads the file, which may move its access time on.
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        const QJsonObject got = probeProps(file, {QStringLiteral("TZ=") + row.zone, QStringLiteral("LC_ALL=") + row.locale,
                                                  QStringLiteral("LANG=") + row.locale});
        const QTimeZone zone(QByteArray(row.zone));
        // QLocale gets the name without its encoding: "de_DE.UTF-8" becomes "de_DE", and "C" has
        // no dot and stays as it is.
        const QLocale locale(QString::fromLatin1(row.locale).section('.', 0, 0));
        auto shown = [&](const QDateTime& utc) {
            const QDateTime local = utc.toTimeZone(zone);
            // Rebuilt from date and time alone, so the clock reading of the row's zone is
            // formatted as a plain date without that zone attached.
            return locale.toString(QDateTime(local.date(), local.time()), QLocale::ShortFormat);
        };
        EXPECT_EQ(got.value("modified").toString(), shown(modifiedUtc));
        EXPECT_EQ(got.value("accessed").toString(), shown(accessedUtc));
        const QDateTime born = QFileInfo(file).birthTime();
        // Not every file system records a birth time. Where there is none, the field is expected
        // to be empty.
        EXPECT_EQ(got.value("created").toString(), born.isValid() ? shown(born.toUTC()) : QString());
        EXPECT_EQ(got.value("size").toString(), FileSizeText(QFileInfo(file).size()));
    }
}

// A damage of the container, and the fields that must survive it.
TEST(FileProperties, DamagedContainersEndWithWhatWasRead)
{
    const QString summary = QStringLiteral("\x05SummaryInformation");
    Document small;
    small.texts = textsFor(1252);
    Document big = small;
    big.commentsPadding = 6000; // the summary stream outside the mini stream
    // damage changes the writer before the file is built, cut shortens the finished bytes. The two
    // flags say which property set must still be readable. doc points at the locals above, which
    // have to outlive the rows.
    struct Row {
        const char* what;
        const Document* doc;
        std::function<void(CompoundFileWriter&)> damage;
        std::function<QByteArray(const QByteArray&)> cut;
        bool summaryKept;
        bool docSummaryKept;
    };
    const auto none = [](const QByteArray& b) { return b; };
    // Loops cost nothing, as both sets are still expected in full. A false size loses the summary
    // stream but leaves the document summary alone, and a file cut short loses both. 0x7FFFFF00 is
    // just below 2 GB, far past these files. 4000 stays under the 4096 limit of the mini stream,
    // so there the claim exceeds the chain and not the kind of storage.
    const Row rows[] = {
        {"mini stream chain loops", &small, [&](CompoundFileWriter& w) { w.loopChainOf(summary); }, none, true, true},
        {"sector chain loops", &big, [&](CompoundFileWriter& w) { w.loopChainOf(summary); }, none, true, true},
        {"directory loops", &small, [](CompoundFileWriter& w) { w.loopDirectory(); }, none, true, true},
        {"size past the file (mini)", &small, [&](CompoundFileWriter& w) { w.claimSize(summary, 0x7FFFFF00u); }, none,
         false, true},
        {"size past the file (sectors)", &big, [&](CompoundFileWriter& w) { w.claimSize(summary, 0x7FFFFF00u); }, none,
         false, true},
        {"size past the stream's chain", &small, [&](CompoundFileWriter& w) { w.claimSize(summary, 4000); }, none,
         false, true},
        {"allocation table cut off", &small, [](CompoundFileWriter&) {},
         [](const QByteArray& b) { return b.left(b.size() - 700); }, false, false},
        {"cut inside the header", &small, [](CompoundFileWriter&) {}, [](const QByteArray& b) { return b.left(300); },
         false, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CompoundFileWriter w;
        // Called for the filled writer; the undamaged bytes it returns are dropped.
        documentBytes(*row.doc, &w);
        row.damage(w);
        const QString file = writeFile(QStringLiteral("damaged%1.doc").arg(n++), row.cut(w.build()));
        TExtendedFileInformationRec rec;
        bool hasSummary = false;
        // Damage is not a failure of the call. It still returns true, and the size is filled in
        // even if no property could be read.
        ASSERT_TRUE(GetExtendedFileInformation(file, rec, hasSummary));
        EXPECT_EQ(hasSummary, row.summaryKept);
        EXPECT_EQ(rec.Title, row.summaryKept ? row.doc->texts.title : QString());
        EXPECT_EQ(rec.Comments, row.summaryKept ? comments(*row.doc) : QString());
        // Fields of a lost set are expected empty or 0, not half read.
        EXPECT_EQ(rec.Company, row.docSummaryKept ? row.doc->texts.company : QString());
        EXPECT_EQ(rec.ByteCount, row.docSummaryKept ? 2048 : 0);
        EXPECT_FALSE(rec.Size.isEmpty());
    }
}

TEST(PropertySets, StreamNamesOfTheSets)
{
    EXPECT_EQ(PropertySetStreamName(FMTID_SummaryInformation), QStringLiteral("\x05SummaryInformation"));
    EXPECT_EQ(PropertySetStreamName(FMTID_DocSummaryInformation), QStringLiteral("\x05") + "DocumentSummaryInformation");
    EXPECT_EQ(PropertySetStreamName(FMTID_UserDefinedProperties), QStringLiteral("\x05") + "DocumentSummaryInformation");
    EXPECT_EQ(PropertySetStreamName(platform::guidLiteral("{6444048F-4C8B-11D1-8B70-080036B11A03}")), kSourceStream);
    // All bits set and none: the last character holds the last 3 bits.
    EXPECT_EQ(PropertySetStreamName(platform::guidLiteral("{00000000-0000-0000-0000-000000000000}")),
              QStringLiteral("\x05") + QString(26, QLatin1Char('A')));
    // The identifier's 128 bits are cut into groups of five, one character each: 25 characters
    // take 125 bits and a 26th takes the last 3. The digits follow the letters, so five set bits
    // (31) give '5', and three set bits (7) give 'H'.
    EXPECT_EQ(PropertySetStreamName(platform::guidLiteral("{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}")),
              QStringLiteral("\x05") + QString(25, QLatin1Char('5')) + QLatin1Char('H'));
}

// Streams that lie about their own sizes keep what fits.
TEST(PropertySets, BoundedByTheBytesGiven)
{
    OleSection s;
    s.fmtid = fmtidBytes(kSummary);
    s.codePage = 1252;
    // The number stands between the two texts, so a damaged title can be seen not to harm the
    // properties after it.
    s.values = {OleValue::lpstr(2, "Title text"), OleValue::i4(14, 7), OleValue::lpstr(3, "Subject")};
    const QByteArray good = propertySetStream({s});
    // Offsets within the stream: header 28 + 20, section at 48: size, count,
    // then (id, offset) pairs of the code page, 2, 14, 3.
    constexpr int section = 48;
    // Returns a copy with four bytes at that offset overwritten, low byte first; good itself stays
    // intact for the next row.
    auto with = [&](int at, uint32_t v) {
        QByteArray b = good;
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
        return b;
    };
    struct Row {
        const char* what;
        QByteArray bytes;
        bool ok;
        int sections;
        QString title;
        int pages;
        QString subject;
    };
    // The values follow the table: the code page (8 bytes), then the title
    // (type, padding, size, text).
    const int titleSize = section + 8 + 8 * 4 + 8 + 4;
    // Offset 24 holds the number of sections, and 44 the first section's offset, after its 16-byte
    // identifier. Counts and sizes that are too large are cut down to what the bytes hold, while
    // an offset past the end loses just the item it points to. The subject and its terminator take
    // the last 8 bytes, so cutting 4 leaves "Subj". Only a wrong byte order mark or an empty input
    // makes the read fail.
    const Row rows[] = {
        {"as written", good, true, 1, "Title text", 7, "Subject"},
        {"wrong byte order", with(0, 0xFEFF), false, 0, {}, 0, {}},
        {"a billion sections", with(24, 1000000000u), true, 1, "Title text", 7, "Subject"},
        {"section past the end", with(44, 1u << 30), true, 0, {}, 0, {}},
        {"a billion properties", with(section + 4, 0x7FFFFFFFu), true, 1, "Title text", 7, "Subject"},
        {"section size past the end", with(section, 0xFFFFFFF0u), true, 1, "Title text", 7, "Subject"},
        {"title offset past the end", with(section + 8 + 8 + 4, 1u << 28), true, 1, {}, 7, "Subject"},
        {"text size past the end", with(titleSize, 0x7FFFFFFFu), true, 1, "Title text", 7, "Subject"},
        {"cut in the middle of the subject", good.left(good.size() - 4), true, 1, "Title text", 7, "Subj"},
        {"cut in the table", good.left(section + 12), true, 1, {}, 0, {}},
        {"header only", good.left(28), true, 0, {}, 0, {}},
        {"nothing", QByteArray(), false, 0, {}, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TOlePropertySetStream set;
        EXPECT_EQ(ReadPropertySetStream(row.bytes, set), row.ok);
        EXPECT_EQ(int(set.Sections.size()), row.sections);
        // Null in the rows that leave no section, so the lookups below test sec before using it
        // and fall back to an empty text or 0.
        const TOlePropertySection* sec = set.Find(FMTID_SummaryInformation);
        auto text = [&](uint32_t id) {
            const TOleProperty* p = sec ? sec->Find(id) : nullptr;
            return p && p->IsText ? p->Text : QString();
        };
        EXPECT_EQ(text(2), row.title);
        EXPECT_EQ(text(3), row.subject);
        const TOleProperty* pages = sec ? sec->Find(14) : nullptr;
        EXPECT_EQ(pages && pages->IsInteger ? int(pages->Integer) : 0, row.pages);
    }
}

// The bytes are given raw, so the decoding is tested without the encoder that narrow uses. The
// same byte E9 must come out as é under 1252 and under both fallbacks to the ANSI code page.
TEST(PropertySets, CodePagesOfNarrowTexts)
{
    struct Row {
        const char* what;
        int codePage; // -1: the set names none
        QByteArray bytes;
        QString text;
    };
    // The last row passes its length of 5, because QByteArray would otherwise stop at the NUL and
    // the bytes after it would not reach the reader.
    const Row rows[] = {
        {"Windows-1252", 1252, QByteArray("Caf\xe9 \x80 \x97"), QString::fromUtf8("Café € —")},
        {"Windows-1251", 1251, QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"), QString::fromUtf8("Привет")},
        {"UTF-8", 65001, QByteArray("\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93"), QString::fromUtf8("日本 ✓")},
        {"none: the ANSI code page", -1, QByteArray("Caf\xe9"), QString::fromUtf8("Café")},
        {"one this build lacks: the ANSI code page", 10000, QByteArray("Caf\xe9"), QString::fromUtf8("Café")},
        {"text ends at its NUL", 1252, QByteArray("ab\0cd", 5), QStringLiteral("ab")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OleSection s;
        s.fmtid = fmtidBytes(kSummary);
        s.codePage = row.codePage;
        s.values = {OleValue::lpstr(2, row.bytes)};
        TOlePropertySetStream set;
        ASSERT_TRUE(ReadPropertySetStream(propertySetStream({s}), set));
        ASSERT_EQ(set.Sections.size(), 1u);
        // CodePage reports what the set says, not what was used for decoding: 0 if it names none,
        // and 10000 is kept even though the text was read in the ANSI code page.
        EXPECT_EQ(set.Sections[0].CodePage, row.codePage < 0 ? 0 : row.codePage);
        const TOleProperty* p = set.Sections[0].Find(2);
        ASSERT_TRUE(p && p->IsText);
        EXPECT_EQ(p->Text, row.text);
    }
}

} // namespace
