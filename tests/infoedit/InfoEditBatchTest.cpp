// The program's "InfoEdit" batch update, run for real: a block written by
// the shared writer is handed to PDF-Tessivo, which evaluates expressions
// per file and writes every file; pdfinfo, exiftool and qpdf judge the
// files, and the answer must name each file that was not written.

#include "InfoEditFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>
#include <unistd.h>

namespace {

using namespace tessivo::test;

QStringList outLines(const QByteArray& out)
{
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// exiftool's value of one PDF tag, as written (no trimming).
QString exifTag(const QString& file, const QString& tag)
{
    // The PDF group keeps exiftool to the document's own PDF tags, so an XMP value of the same
    // name is not returned. The s3 option prints the bare value without its tag name, and the
    // charset option keeps letters such as ü intact for fromUtf8.
    const ProcessResult r = runProcess("exiftool", {"-s3", "-charset", "utf8", "-PDF:" + tag, file});
    QString v = QString::fromUtf8(r.out);
    // Only the single newline that ends exiftool's output is removed, so blanks at the end of a
    // value still count in a comparison. A tag the file lacks gives an empty string.
    if (v.endsWith(QLatin1Char('\n')))
        v.chop(1);
    return v;
}

// An ISO date as pdfinfo prints it, as an instant.
QDateTime instant(const QString& iso)
{
    // Converting to UTC lets results be compared with utc() whatever offset the text carries. Text
    // that cannot be parsed gives an invalid QDateTime.
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

// The order here is year, month, day, while the fixed text form in these tests puts the day first:
// "01-02-2024 10:00:00" is matched by utc(2024, 2, 1, 10, 0, 0).
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

void expectQpdfCheckPasses(const QString& file)
{
    const ProcessResult q = runProcess("qpdf", {"--check", file});
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file it merely warns
    // about fails here too.
    EXPECT_EQ(q.exitCode, 0) << file.toStdString() << "\n" << q.out.toStdString() << q.err.toStdString();
}

// The -1 defaults differ from the 0 and 1 the program answers with. As long as answered is false,
// result and failures say nothing about the run, so each test asserts answered first and prints
// err when it is not set.
struct BatchRun {
    int exitCode = -1;
    bool answered = false;
    int result = -1;
    QStringList failures;
    QByteArray err;
};

// Runs the batch update through the probe, which writes the block as the
// shell libraries do and waits for the program's end.
BatchRun runBatch(const QStringList& files, const std::vector<std::pair<int, QString>>& fields,
                  const QStringList& env = {})
{
    QStringList args {"x64", "infoedit", "1"};
    args += files;
    // Number and value travel as one argument. An explicit empty value becomes "7=", which stays
    // distinct from a field that is not passed at all.
    for (const auto& [n, value] : fields)
        args << "--field" << QString::number(n) + '=' + value;
    args << "--folder" << QFileInfo(programPath()).absolutePath();
    const ProcessResult r = runProcess(probePath(), args, 300000, {}, env);
    BatchRun b;
    b.exitCode = r.exitCode;
    b.err = r.err;
    const auto lines = probeJsonLines(r.out);
    // Exactly one JSON line holding an "answer" object counts as an answer. No output, extra lines
    // or another shape leave answered false.
    if (lines.size() == 1 && lines[0].value("answer").isObject()) {
        const QJsonObject a = lines[0].value("answer").toObject();
        b.answered = true;
        b.result = a.value("result").toInt(-1);
        for (const auto& v : a.value("failures").toArray())
            b.failures << v.toString();
    }
    return b;
}

// The name may hold a subfolder, as in "now/a.pdf", which is created first. A failed write is
// reported with EXPECT, because ASSERT cannot be used in a function that returns a value.
QString put(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + '/' + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// SetUp runs before each test of this fixture, so the three external tools are required in one
// place and not in each test body.
class InfoEditBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("pdfinfo");
        TESSIVO_REQUIRE_TOOL("qpdf");
        TESSIVO_REQUIRE_TOOL("exiftool");
    }
};

TEST_F(InfoEditBatch, ExpressionsAreEvaluatedPerFileAndWideTextArrives)
{
    const QString a = put("a.pdf", pdfWithInfo("/Title (Report A)/Author (Old)"));
    // A blank and a non-ASCII letter in the path must survive the way to the program. The title is
    // a UTF-16 hex string with a byte order mark and reads "Bär B", so the expression has to
    // decode it before adding to it.
    const QString b = put(QString::fromUtf8("b \xc3\xbc.pdf"), pdfWithInfo("/Title <FEFF004200E4007200200042>"));
    const QByteArray beforeA = readFileBytes(a);
    const QString cjk = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87\xe6\xa0\x87\xe9\xa2\x98");
    // By the checks below, 1 is Title, 2 is Subject and 3 is Author. One set of expressions serves
    // both files, yet [Title] gives "Report A" for the first and "Bär B" for the second.
    const BatchRun r = runBatch({a, b}, {{1, "[Title] (rev)"}, {2, cjk}, {3, QString::fromUtf8("M\xc3\xbcller [Counter:1|1|0|A]")}});
    ASSERT_TRUE(r.answered) << r.err.toStdString();
    EXPECT_EQ(r.result, 1) << r.failures.join(" / ").toStdString();
    EXPECT_TRUE(r.failures.isEmpty());

    EXPECT_EQ(pdfinfoOf(a).at("Title"), "Report A (rev)");
    EXPECT_EQ(exifTag(b, "Title"), QString::fromUtf8("B\xc3\xa4r B (rev)"));
    // The counter runs on from file to file.
    EXPECT_EQ(exifTag(a, "Author"), QString::fromUtf8("M\xc3\xbcller 1"));
    EXPECT_EQ(exifTag(b, "Author"), QString::fromUtf8("M\xc3\xbcller 2"));
    for (const QString& f : {a, b}) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(exifTag(f, "Subject"), cjk);
        expectQpdfCheckPasses(f);
    }
    // An incremental update: the old bytes stay in front.
    EXPECT_TRUE(readFileBytes(a).startsWith(beforeA));
}

TEST_F(InfoEditBatch, DatesAreTakenOrRefusedAsAWhole)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    // The same zone goes to the program and to pdfinfo, so a date written without a zone can be
    // compared with utc().
    const QStringList env {"TZ=UTC"};
    // The title is itself a date in the fixed form, for the expression case further down. The
    // creation date of 2020 is the old value that a new or kept date is told apart from.
    const QByteArray info = "/Title (01-02-2023 04:05:06)/CreationDate (D:20200102030405Z)";

    // " [Now] " with blanks around: the run's time.
    {
        const QString f = put("now/a.pdf", pdfWithInfo(info));
        // A PDF date holds whole seconds, so the written time can lie just before the measured
        // start. With the 60 seconds allowed below, the window is 61 seconds wider on each side,
        // still far from the old date of 2020.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const BatchRun r = runBatch({f}, {{7, " [Now] "}}, env);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        ASSERT_TRUE(r.answered) << r.err.toStdString();
        EXPECT_EQ(r.result, 1);
        const QDateTime written = instant(pdfinfoOf(f, env).at("CreationDate"));
        ASSERT_TRUE(written.isValid());
        EXPECT_GE(written, before.addSecs(-60));
        EXPECT_LE(written, after.addSecs(60));
        expectQpdfCheckPasses(f);
    }
    // The fixed form and a "D:" date are written as they say.
    {
        const QString f = put("fixed/a.pdf", pdfWithInfo(info));
        // Field 7 is checked as CreationDate and field 8 as ModDate.
        const BatchRun r = runBatch({f}, {{7, "01-02-2024 10:00:00"}, {8, "D:20230405060708Z"}}, env);
        ASSERT_TRUE(r.answered) << r.err.toStdString();
        EXPECT_EQ(r.result, 1);
        const auto got = pdfinfoOf(f, env);
        EXPECT_EQ(instant(got.at("CreationDate")), utc(2024, 2, 1, 10, 0, 0));
        EXPECT_EQ(instant(got.at("ModDate")), utc(2023, 4, 5, 6, 7, 8));
    }
    // No such day: no file is touched, every file is named.
    {
        const QString f = put("bad/a.pdf", pdfWithInfo(info));
        const QString g = put("bad/b.pdf", pdfWithInfo(info));
        const QByteArray beforeF = readFileBytes(f), beforeG = readFileBytes(g);
        // The title alone would be valid, but the impossible fixed date must stop the whole batch
        // before the first file is written.
        const BatchRun r = runBatch({f, g}, {{1, "New"}, {7, "31-02-2024 10:00:00"}}, env);
        ASSERT_TRUE(r.answered) << r.err.toStdString();
        EXPECT_EQ(r.result, 0);
        // The count is asserted because the next lines index both entries. Each entry has the form
        // "path: reason", in the order the files were passed.
        ASSERT_EQ(r.failures.size(), 2) << r.failures.join(" / ").toStdString();
        EXPECT_TRUE(r.failures[0].startsWith(f + ": ")) << r.failures[0].toStdString();
        EXPECT_TRUE(r.failures[1].startsWith(g + ": "));
        EXPECT_TRUE(r.failures[0].contains("31-02-2024 10:00:00"));
        EXPECT_EQ(readFileBytes(f), beforeF);
        EXPECT_EQ(readFileBytes(g), beforeG);
    }
    // An expression that gives no date keeps the file's date and names the
    // file; the other field is written. One that gives a date is taken.
    {
        const QString f = put("expr/a.pdf", pdfWithInfo("/Title (no date here)/CreationDate (D:20200102030405Z)"));
        const QString g = put("expr/b.pdf", pdfWithInfo(info));
        // [Title] gives "no date here" for the first file and "01-02-2023 04:05:06" for the
        // second, so the same expression fails once and succeeds once.
        const BatchRun r = runBatch({f, g}, {{3, "X"}, {7, "[Title]"}}, env);
        ASSERT_TRUE(r.answered) << r.err.toStdString();
        // A result of 0 means that something failed, not that nothing was written: both files get
        // their new author.
        EXPECT_EQ(r.result, 0);
        ASSERT_EQ(r.failures.size(), 1) << r.failures.join(" / ").toStdString();
        EXPECT_TRUE(r.failures[0].startsWith(f + ": "));
        const auto gotF = pdfinfoOf(f, env), gotG = pdfinfoOf(g, env);
        EXPECT_EQ(instant(gotF.at("CreationDate")), utc(2020, 1, 2, 3, 4, 5));
        EXPECT_EQ(gotF.at("Author"), "X");
        EXPECT_EQ(instant(gotG.at("CreationDate")), utc(2023, 2, 1, 4, 5, 6));
        EXPECT_EQ(gotG.at("Author"), "X");
    }
    // An explicit empty value clears the field.
    {
        const QString f = put("clear/a.pdf", pdfWithInfo(info));
        const BatchRun r = runBatch({f}, {{7, ""}}, env);
        ASSERT_TRUE(r.answered) << r.err.toStdString();
        EXPECT_EQ(r.result, 1);
        // Clearing removes the key altogether. The title stays, since only field 7 was passed.
        EXPECT_EQ(pdfinfoOf(f, env).count("CreationDate"), 0u);
        EXPECT_EQ(pdfinfoOf(f, env).at("Title"), "01-02-2023 04:05:06");
    }
}

TEST_F(InfoEditBatch, FilesThatCannotBeWrittenAreNamedAndKept)
{
    const QString good = put("good.pdf", pdfWithInfo("/Title (G)"));
    QStringList files {good};
    // Holds the files expected to fail, added in the same order as in files, because the two lists
    // are compared entry by entry later.
    QStringList named;
    std::map<QString, QByteArray> before;

    const QString junk = put("junk.pdf", "no PDF at all");
    files << junk;
    named << junk;
    // Root is not bound by permission bits, so the locked folder would prove nothing there.
    if (::geteuid() != 0) {
        const QString ro = put("locked/ro.pdf", pdfWithInfo("/Title (R)"));
        // The folder loses its write permission, not the file: nothing can be created or renamed
        // inside it. The execute bit stays so that ro.pdf can still be reached and read.
        ASSERT_TRUE(QFile::setPermissions(testTempDir() + "/locked", QFile::ReadOwner | QFile::ExeOwner));
        files << ro;
        named << ro;
    }
    QString signedCopy, encrypted;
    const QString corpus = qpdfCorpusDir();
    if (!corpus.isEmpty()) {
        encrypted = put("enc.pdf", readFileBytes(corpus + "/enc-R2,V1,U=view,O=master.pdf"));
        files << encrypted;
        named << encrypted;
        signedCopy = put("signed.pdf", readFileBytes(corpus + "/digitally-signed.pdf"));
        // The signed file is not added to named, since it is expected to be updated.
        files << signedCopy;
    }
    for (const QString& f : files)
        before[f] = readFileBytes(f);

    const BatchRun r = runBatch(files, {{1, "[Title] (rev)"}, {3, "Ana"}});
    ASSERT_TRUE(r.answered) << r.err.toStdString();
    EXPECT_EQ(r.result, 0);
    QStringList failedFiles;
    // The path ends at the first ": ", so the test paths must not contain that pair themselves.
    for (const QString& line : r.failures)
        failedFiles << line.left(line.indexOf(QStringLiteral(": ")));
    // Comparing whole lists also catches a wrong order, a file named twice and a good file named
    // by mistake.
    EXPECT_EQ(failedFiles, named) << r.failures.join(" / ").toStdString();
    for (const QString& f : named)
        EXPECT_EQ(readFileBytes(f), before[f]) << f.toStdString();

    EXPECT_EQ(pdfinfoOf(good).at("Title"), "G (rev)");
    expectQpdfCheckPasses(good);
    if (!signedCopy.isEmpty()) {
        // A signed file gets an appended update: every old byte stays.
        EXPECT_TRUE(readFileBytes(signedCopy).startsWith(before[signedCopy]));
        EXPECT_EQ(pdfinfoOf(signedCopy).at("Author"), "Ana");
        expectQpdfCheckPasses(signedCopy);
    } else {
        std::fprintf(stderr, "corpus folder absent: encrypted and signed files not tried\n");
    }
    // Write permission must return before the folder's content can be deleted. When the locked
    // case was left out the folder does not exist and the call changes nothing.
    QFile::setPermissions(testTempDir() + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
