// The real program on a screen of its own (run under xvfb-run): Ctrl+F, a
// word and Enter find as many hits as pdftotext and grep count, the hit
// shown lying over pdftotext's box of it; a drag over the page and Ctrl+C
// put exactly the words between on the clipboard, as xclip reads it.

#include "ProgramReport.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo;

namespace {

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

// The report holds a rectangle as left, top, width and height. A missing key yields an empty array
// whose elements read as 0, so the result is an empty rectangle; for the page's rectangle the
// width check in the test then fails.
QRectF rectOf(const QJsonObject& event, const char* key)
{
    const QJsonArray a = event.value(QLatin1String(key)).toArray();
    return QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
}

// One text line of a content stream. x and y are points from the page's bottom-left corner, with y
// as the baseline. The text goes into the PDF string unescaped, so it must hold no lone
// parenthesis and no backslash.
QByteArray line(int size, int x, int y, const QByteArray& text)
{
    return "BT /F1 " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " + QByteArray::number(y) +
           " Td (" + text + ") Tj ET\n";
}

// pdftotext's word boxes of the one page, in points from its top-left.
std::map<QString, QRectF> popplerBoxes(const QString& file)
{
    const test::ProcessResult r = test::runProcess(QStringLiteral("pdftotext"),
                                                   {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    std::map<QString, QRectF> boxes;
    // The first four captures are left, top, right and bottom, which is why the rectangle below is
    // built from two corners and not from a size. Entities in a word would stay escaped; the
    // fixture's words are plain letters.
    static const QRegularExpression word(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (auto it = word.globalMatch(QString::fromUtf8(r.out)); it.hasNext();) {
        const auto m = it.next();
        // The first of a word that comes twice.
        boxes.emplace(m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                      QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
    }
    return boxes;
}

// The program on the file, driven by the steps; the report's events once
// the wanted one came (then at runs, while the program still shows it).
struct DrivenRun {
    QProcess program;
    QString report;

    bool start(const QString& file, const QString& steps, const QString& name)
    {
        // Both files take the run's name, so two runs in one test need different names to keep
        // their events apart.
        report = tempPath(name + QStringLiteral(".jsonl"));
        const QString drive = tempPath(name + QStringLiteral(".json"));
        test::writeFileBytes(drive, steps.toUtf8());
        // QProcess hands over the environment at launch, so it has to be set before start. A true
        // result means that the process was launched, not that the document is shown; the steps
        // therefore begin with a wait.
        program.setProcessEnvironment(test::drivenProgramEnvironment(report, drive));
        program.start(test::programPath(), {file});
        return program.waitForStarted();
    }
    QJsonObject waitFor(const QString& kind) { return test::waitForReportEvent(program, report, kind); }
    void end()
    {
        // Without a running process processId() is 0, and kill(0, ...) would signal the test's own
        // process group. The check also lets the destructor come here again after an explicit
        // end().
        if (program.state() == QProcess::Running)
            ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(60000);
    }
    // A failing ASSERT returns from the test early; the program is then ended here and does not
    // stay on the screen.
    ~DrivenRun() { end(); }
};

} // namespace

// The program runs twice on one file. The first run gives the page's place on the screen together
// with the hit, and the second aims its drag by that place, so the window has to come up with the
// same layout both times.
TEST(ReaderTextScreen, FindBarCountsAndShowsHitsAndADragIsCopiedToTheClipboard)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (these tests run under xvfb-run)";
    for (const char* tool : {"qpdf", "pdftotext", "xclip", "grep"})
        if (!test::haveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is not installed";
    const QByteArray content = line(14, 40, 330, "alpha bravo needle charlie") +
                               line(14, 40, 300, "delta needle echo foxtrot") + line(14, 40, 270, "golf hotel Needle");
    const QString file = tempPath(QStringLiteral("screen.pdf"));
    ASSERT_TRUE(test::writeFileBytes(
        file, test::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >>",
                              "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
                              test::StreamObject(content),
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"})));
    ASSERT_EQ(test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).exitCode, 0);
    const auto boxes = popplerBoxes(file);
    // Four, four and three words make eleven, but the map keeps one "needle" of two. "Needle" is a
    // key of its own, as keys differ by case.
    ASSERT_EQ(boxes.size(), 10u);
    const test::ProcessResult text = test::runProcess(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    // With -o grep prints each match on its own line, so the newlines count matches and not
    // matching lines. -i takes in "Needle", which gives 1 + 1 + 1 = 3.
    const int expected = int(test::runProcess(QStringLiteral("grep"), {QStringLiteral("-o"), QStringLiteral("-i"),
                                                                       QStringLiteral("needle")},
                                              120000, text.out)
                                 .out.count('\n'));
    ASSERT_EQ(expected, 3);

    // The find bar: Ctrl+F, the word, Enter.
    QRectF pageRect, hitRect;
    {
        DrivenRun run;
        ASSERT_TRUE(run.start(file,
                              QStringLiteral(R"([{"wait":"idle"},{"key":"Ctrl+F","on":"DocReader"},)"
                                             R"({"set":{"SearchFindEdit":"needle"}},{"key":"Enter","on":"SearchFindEdit"},)"
                                             R"({"wait":"searchdone","count":1,"ms":60000},{"close":true}])"),
                              QStringLiteral("find")));
        const QJsonObject done = run.waitFor(QStringLiteral("searchdone"));
        const QJsonObject hit = run.waitFor(QStringLiteral("searchresult"));
        run.end();
        ASSERT_FALSE(done.isEmpty()) << test::readFileBytes(run.report).constData();
        EXPECT_EQ(done.value(QLatin1String("count")).toInt(), expected);
        ASSERT_FALSE(hit.isEmpty()) << test::readFileBytes(run.report).constData();
        EXPECT_EQ(hit.value(QLatin1String("index")).toInt(), 0);
        EXPECT_EQ(hit.value(QLatin1String("page")).toInt(), 1);
        pageRect = rectOf(hit, "pagerect");
        hitRect = rectOf(hit, "rect");
    }
    ASSERT_GT(pageRect.width(), 50);
    const double scale = pageRect.width() / 300.0;
    // Points to screen pixels. pdftotext's boxes and the screen both run down from the top-left
    // corner, so a scale and an offset are enough: on a page drawn 600 pixels wide the scale is 2,
    // and a box 40 points in starts 80 pixels from the page's left edge.
    const auto onScreen = [&](const QRectF& box) {
        return QRectF(pageRect.left() + box.left() * scale, pageRect.top() + box.top() * scale, box.width() * scale,
                      box.height() * scale);
    };
    // The first hit is the first line's "needle": the orange box covers
    // pdftotext's box of it (within the engines' difference of a point).
    const QRectF want = onScreen(boxes.at(QStringLiteral("needle")));
    // One and a half points of the page plus a pixel for rounding: 4 pixels at a scale of 2.
    const double slack = 1.5 * scale + 1;
    EXPECT_LE(hitRect.left(), want.left() + slack);
    EXPECT_GE(hitRect.right(), want.right() - slack);
    EXPECT_LE(hitRect.top(), want.center().y());
    EXPECT_GE(hitRect.bottom(), want.center().y());
    // The checks above set no upper limit; without this one a box over the whole line would pass.
    EXPECT_LT(hitRect.width(), want.width() * 1.5);

    // A drag from "bravo"'s first character to "echo"'s last, then Ctrl+C.
    const QRectF from = onScreen(boxes.at(QStringLiteral("bravo")));
    const QRectF to = onScreen(boxes.at(QStringLiteral("echo")));
    // A tenth of a five-letter word lies within its first letter, and an eighth back from the end
    // of a four-letter word within its last, so both end letters belong to the drag.
    const QPointF press(from.left() + from.width() / 10, from.center().y());
    const QPointF release(to.right() - to.width() / 8, to.center().y());
    const QPointF middle = (press + release) / 2;
    DrivenRun run;
    // The last move and the release share %5 and %6, so the button comes up exactly where the drag
    // ended.
    ASSERT_TRUE(run.start(
        file,
        QStringLiteral(R"([{"wait":"idle"},{"mouse":{"on":"DocReader","press":[%1,%2],"moves":[[%3,%4],[%5,%6]],)"
                       R"("release":[%5,%6],"clicks":1,"shift":false}},{"key":"Ctrl+C","on":"DocReader"},)"
                       R"({"wait":"nothing-more","count":1,"ms":60000},{"close":true}])")
            .arg(press.x()).arg(press.y()).arg(middle.x()).arg(middle.y()).arg(release.x()).arg(release.y()),
        QStringLiteral("drag")));
    const QJsonObject copied = run.waitFor(QStringLiteral("copied"));
    ASSERT_FALSE(copied.isEmpty()) << test::readFileBytes(run.report).constData();
    // Under X11 the clipboard's content is served by the program that owns it, so xclip has to ask
    // while the program runs; end() must stay below this call.
    const test::ProcessResult clip =
        test::runProcess(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                   QStringLiteral("clipboard")});
    run.end();
    const QString pasted = QString::fromUtf8(clip.out);
    EXPECT_EQ(pasted.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("bravo"), QStringLiteral("needle"), QStringLiteral("charlie"),
                           QStringLiteral("delta"), QStringLiteral("needle"), QStringLiteral("echo")}))
        << pasted.toStdString();
    // The reported length counts the line break as well, so it is compared with the unsplit text.
    EXPECT_EQ(copied.value(QLatin1String("chars")).toInt(), pasted.size());
}
