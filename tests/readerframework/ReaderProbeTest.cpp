// The probe's reader commands, as a developer or an outside check runs them.

#include "ReaderTestSupport.h"
#include "TestSupport.h"

#include "imaging/pictures/ImageFileDialogFilter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;

namespace {

// Drives the probe program from outside, with command-line arguments going in and an exit code,
// standard output and standard error coming back. The reader commands answer with one JSON object
// per line, which this helper turns into a list that the cases index or sort by key. The exit code
// is checked before output is parsed, so a failed run stops the case and shows the probe's own
// error text. The filter command prints plain text and is compared with the same function called
// in this process.
std::vector<QJsonObject> jsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n')) {
        // Splitting at newlines leaves an empty piece after the final one, and that piece is no
        // record.
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // A fatal assertion can't be used in a function that returns a value, so a bad line is
        // reported and still added as an empty object. Later lines keep their index that way.
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

TEST(ReaderFrameworkProbe, ReaderHandlerNamesEachFilesKindAndWhatOpeningItSays)
{
    const QString folder = test::testTempDir();
    // The name says PNG while the bytes written below begin like a PDF, so the expected "pdf" can
    // only come from reading the content. The other two names are never created here and are
    // answered without a file of the test's making.
    QFile disguised(QDir(folder).filePath(QStringLiteral("disguised.png")));
    ASSERT_TRUE(disguised.open(QIODevice::WriteOnly));
    disguised.write("%PDF-1.4\n");
    // Closing flushes the bytes to disk, which has to happen before another process reads them.
    disguised.close();
    const test::ProcessResult r = test::runProbe(
        {QStringLiteral("reader-handler"), disguised.fileName(), QStringLiteral("a.cbz"), QStringLiteral("b.xyz")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    // Fatal because the checks below index three entries, one per argument in the order given.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kind"].toString(), QStringLiteral("pdf"));
    EXPECT_EQ(lines[0]["error"].toString(), QString());
    EXPECT_EQ(lines[1]["kind"].toString(), QStringLiteral("comic"));
    // Comic books have their viewer in this build.
    EXPECT_EQ(lines[1]["error"].toString(), QString());
    EXPECT_EQ(lines[2]["kind"].toString(), QStringLiteral("none"));
    EXPECT_EQ(lines[2]["error"].toString(), QStringLiteral("No viewer for files of type .xyz"));
}

TEST(ReaderFrameworkProbe, ReaderQueueReportsRunsBatchesAndTheBudget)
{
    // Held while every page is asked for (page 1 twice at two sizes, page 3
    // failing), then let go: each page runs once.
    const test::ProcessResult r = test::runProbe({QStringLiteral("reader-queue"), QStringLiteral("--fail"),
                                                  QStringLiteral("3"), QStringLiteral("--budget-mb"),
                                                  QStringLiteral("1"), QStringLiteral("--visible"), QStringLiteral("0"),
                                                  QStringLiteral("hold"), QStringLiteral("r:0:300"),
                                                  QStringLiteral("r:1"), QStringLiteral("r:1:200"),
                                                  QStringLiteral("r:2:300"), QStringLiteral("r:3"),
                                                  QStringLiteral("r:4:300"), QStringLiteral("go"),
                                                  QStringLiteral("s:60000"), QStringLiteral("rot:-1:90"),
                                                  QStringLiteral("rot:-1:450"), QStringLiteral("c")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    std::map<int, QString> status;
    std::map<int, int> width;
    std::vector<int> evicted;
    std::vector<QJsonObject> rotations;
    for (const QJsonObject& line : lines) {
        if (line.contains("status")) {
            // A later line for the same page overwrites the earlier one, so the map holds each
            // page's last status. Repeated runs don't show here; the summary's run counts reveal
            // them.
            status[line["page"].toInt()] = line["status"].toString();
            width[line["page"].toInt()] = line["width"].toInt();
            // A missing number reads as 0, so this also fails when the key is absent.
            EXPECT_GE(line["batch"].toInt(), 1);
        } else if (line.contains("evicted")) {
            evicted.push_back(line["evicted"].toInt());
        } else if (line.contains("effective")) {
            rotations.push_back(line);
        }
    }
    EXPECT_EQ(status, (std::map<int, QString>{{0, "shown"}, {1, "shown"}, {2, "shown"}, {3, "failed"}, {4, "shown"}}));
    // Page 1 was asked for without a size and then at 200 while the queue was held; the later
    // request decides the width.
    EXPECT_EQ(width[1], 200);
    // 300 x 390 x 4 bytes: a 1 MiB budget keeps two such renderings; page 0
    // is visible, so the oldest others go.
    EXPECT_EQ(std::count(evicted.begin(), evicted.end(), 0), 0);
    // Pages 0, 2 and 4 at width 300 take 1,404,000 bytes together, above the 1,048,576 of the
    // budget, so something has to go.
    EXPECT_FALSE(evicted.empty());
    ASSERT_EQ(rotations.size(), 2u);
    EXPECT_TRUE(rotations[0]["changed"].toBool());
    EXPECT_EQ(rotations[0]["effective"].toInt(), 90);
    // 450 degrees is one full turn plus 90, the rotation already in effect, so the second request
    // changes nothing.
    EXPECT_FALSE(rotations[1]["changed"].toBool());

    // The summary is the last line printed, after the close.
    const QJsonObject summary = lines.back();
    // JSON object keys are strings, hence the quoted page numbers. The comparison is exact: a
    // second run of page 1 or an unrequested page would fail it, and failing page 3 still counts
    // as one run.
    EXPECT_EQ(summary["runs"].toObject(),
              (QJsonObject{{"0", 1}, {"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}}));
    EXPECT_EQ(summary["shown"].toInt(), 4);
    EXPECT_GE(summary["batches"].toInt(), 1);
    EXPECT_EQ(summary["keptBytes"].toInt(), 0);  // Close gave everything back
    EXPECT_TRUE(summary.contains("closeMs"));
}

TEST(ReaderFrameworkProbe, ReaderQueueEndsAWorkerInTheMiddleOfALongRendering)
{
    // A rendering of a minute is under way when the document goes: ending
    // the worker cancels it instead of waiting for it.
    const test::ProcessResult r =
        test::runProbe({QStringLiteral("reader-queue"), QStringLiteral("--work"), QStringLiteral("60000"),
                        QStringLiteral("r:5"), QStringLiteral("s:50")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject summary = jsonLines(r.out).back();
    // Waiting the rendering out would take nearly 60,000 ms, so half of that separates a cancel
    // from a wait while leaving room for a slow machine.
    EXPECT_LT(summary["closeMs"].toInt(), 30000);
    EXPECT_EQ(summary["shown"].toInt(), 0);
}

TEST(ReaderFrameworkProbe, BadArgumentsExitWithOneAndTheFilterPrintsOneLine)
{
    // In turn: a page number the command refuses, an unknown step, a word where a number belongs,
    // and a rotation lacking its second value.
    for (const QStringList& args : {QStringList{"reader-queue", "r:99"}, QStringList{"reader-queue", "z"},
                                    QStringList{"reader-queue", "--fail", "x", "go"},
                                    QStringList{"reader-queue", "rot:1"}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const test::ProcessResult r = test::runProbe(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_FALSE(r.err.isEmpty());
        // Nothing may reach standard output before the arguments are refused, so a reader of the
        // output never sees half a result.
        EXPECT_TRUE(r.out.isEmpty());
    }
    // The expected filter is built in this process below, so the application object is set up
    // first.
    test::ensureReaderApplication();
    const test::ProcessResult r = test::runProbe({QStringLiteral("dialog-filter"), QStringLiteral(".pdf")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, imaging::BuildImageFileDialogFilter(QStringLiteral(".pdf")).toUtf8() + '\n');
}

TEST(ReaderFrameworkProbe, ReaderControlsAnswerTheEdgeCasesOfTheControls)
{
    struct Case {
        QStringList args;
        std::vector<QJsonObject> lines;
    };
    // Clicking button 0 twice leaves it checked, and clicking 2 moves the check there. On a track
    // 300 long the positions run from 0 to 299, so 299 must give the full maximum of 1280.
    const Case cases[] = {
        {{"toggle", "3", "0", "0", "2"},
         {QJsonObject{{"click", 0}, {"checked", QJsonArray{true, false, false}}},
          QJsonObject{{"click", 0}, {"checked", QJsonArray{true, false, false}}},
          QJsonObject{{"click", 2}, {"checked", QJsonArray{false, false, true}}}}},
        {{"item", "256", "256", "600", "400"}, {QJsonObject{{"left", 8}, {"top", 40}, {"width", 226}, {"height", 152}}}},
        {{"track", "128", "1280", "300", "0"}, {QJsonObject{{"position", 128}}}},
        {{"track", "128", "1280", "300", "299"}, {QJsonObject{{"position", 1280}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const test::ProcessResult r = test::runProbe(QStringList{QStringLiteral("reader-controls")} + c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Compares the number of lines, their order and every key, so an extra field in the output
        // fails too.
        EXPECT_EQ(jsonLines(r.out), c.lines);
    }
    // Two buttons have indexes 0 and 1, so a click on 5 is refused.
    const test::ProcessResult bad = test::runProbe({QStringLiteral("reader-controls"), QStringLiteral("toggle"),
                                                    QStringLiteral("2"), QStringLiteral("5")});
    EXPECT_EQ(bad.exitCode, 1);
}

} // namespace
