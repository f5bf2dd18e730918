// The real program on a screen of its own (run under xvfb-run), driven as a
// person uses it: the fit commands checked as chosen, the page typed into
// the page box, the current page turned with Ctrl, Save As to a new name
// (judged by qpdf and pdfinfo), and a snapshot band whose picture xclip
// reads back from the clipboard.

#include "ProgramReport.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

// The "state" events of a report, in order.
std::vector<QJsonObject> states(const QString& report)
{
    std::vector<QJsonObject> found;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("state"))
            found.push_back(event);
    }
    return found;
}

QJsonObject control(const QJsonObject& state, const char* name)
{
    return state.value(QLatin1String("controls")).toObject().value(QLatin1String(name)).toObject();
}

} // namespace

TEST(ReaderActionsScreen, ModesPageBoxTurnSaveAsAndSnapshotAsAPersonGivesThem)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (these tests run under xvfb-run)";
    for (const char* tool : {"qpdf", "pdfinfo", "xclip"})
        if (!test::haveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is not installed";
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (int i = 0; i < 5; ++i) {
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>";
        objects << test::StreamObject("1 0 0 rg 0 0 300 400 re f 0 0 1 rg 20 20 100 60 re f\n");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 5 /MediaBox [0 0 300 400] >>";
    const QString file = tempPath(QStringLiteral("screen.pdf"));
    ASSERT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    const QString saved = tempPath(QStringLiteral("saved.pdf"));

    const QString report = tempPath(QStringLiteral("run.jsonl"));
    const QString drive = tempPath(QStringLiteral("run.json"));
    const QString steps =
        QStringLiteral(R"([{"wait":"idle"},)"
                       R"({"click":"FitHeightScrollHorizontallyAction"},{"dump":true},)"
                       R"({"click":"FitToWindowAction"},{"dump":true},)"
                       R"({"point":{"on":"PageTotalsLabel"}},{"set":{"PageEdit":"3"}},{"key":"Enter","on":"PageEdit"},)"
                       R"({"dump":true},)"
                       R"({"rotate":"cw","ctrl":true},)"
                       R"({"file":"%1"},{"click":"SaveAsAction"},{"wait":"saved","count":1,"ms":60000},)"
                       R"({"menu":{"on":"DocReader","at":[150,150]}},)"
                       R"({"click":"TakeSnapshotAction"},{"dump":true},)"
                       R"({"mouse":{"on":"DocReader","press":[100,100],"moves":[[150,140]],"release":[200,180]}},)"
                       R"({"wait":"snapshot","count":1,"ms":60000},{"wait":"nothing-more","count":1,"ms":600000},)"
                       R"({"close":true}])")
            .arg(saved);
    test::writeFileBytes(drive, steps.toUtf8());
    QProcess program;
    program.setProcessEnvironment(test::drivenProgramEnvironment(report, drive));
    program.start(test::programPath(), {file});
    ASSERT_TRUE(program.waitForStarted());
    const QJsonObject snapshot = test::waitForReportEvent(program, report, QStringLiteral("snapshot"));
    // Read while the program still holds the clipboard.
    const test::ProcessResult clip = test::runProcess(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                  QStringLiteral("-t"), QStringLiteral("image/png")});
    if (program.state() == QProcess::Running)
        ::kill(pid_t(program.processId()), SIGTERM);
    program.waitForFinished(60000);
    ASSERT_FALSE(snapshot.isEmpty()) << test::readFileBytes(report).constData();

    // The page menu over a page without a picture or a selection.
    QJsonArray items;
    for (const QByteArray& line : test::readFileBytes(report).split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("menu"))
            items = event.value(QLatin1String("items")).toArray();
    }
    EXPECT_FALSE(items.isEmpty()) << test::readFileBytes(report).constData();
    for (const QJsonValue& item : items) {
        EXPECT_NE(item.toString(), QStringLiteral("View image"));
        EXPECT_FALSE(item.toString().startsWith(QStringLiteral("Search for")));
    }

    const std::vector<QJsonObject> dumps = states(report);
    ASSERT_EQ(dumps.size(), 4u) << test::readFileBytes(report).constData();
    EXPECT_TRUE(control(dumps[0], "FitHeightScrollHorizontallyAction").value(QLatin1String("checked")).toBool());
    EXPECT_FALSE(control(dumps[0], "FitToWindowAction").value(QLatin1String("checked")).toBool());
    EXPECT_TRUE(control(dumps[1], "FitToWindowAction").value(QLatin1String("checked")).toBool());
    EXPECT_FALSE(control(dumps[1], "FitHeightScrollHorizontallyAction").value(QLatin1String("checked")).toBool());
    EXPECT_EQ(control(dumps[2], "PageTotalsLabel").value(QLatin1String("text")).toString(), QStringLiteral("3 / 5"));
    EXPECT_TRUE(control(dumps[3], "TakeSnapshotAction").value(QLatin1String("checked")).toBool());

    // Saved with the third page turned.
    EXPECT_EQ(test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), saved}).exitCode, 0);
    const test::ProcessResult info = test::runProcess(
        QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("5"), saved});
    QStringList turns;
    static const QRegularExpression rot(QStringLiteral(R"(Page\s+\d+ rot:\s+(\d+))"));
    for (auto it = rot.globalMatch(QString::fromUtf8(info.out)); it.hasNext();)
        turns << it.next().captured(1);
    EXPECT_EQ(turns, QStringList({"0", "0", "90", "0", "0"})) << info.out.constData();

    // The band's picture on the clipboard: fit to width zooms in, so it has
    // the band's size (within a page unit's rounding at that zoom); it shows
    // the page's colours, not a blank.
    const QSize told(snapshot.value(QLatin1String("w")).toInt(), snapshot.value(QLatin1String("h")).toInt());
    EXPECT_NEAR(told.width(), 100, 4);
    EXPECT_NEAR(told.height(), 80, 4);
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(clip.out, "PNG")) << clip.err.constData();
    EXPECT_EQ(pasted.size(), told);
    const QRgb middle = pasted.pixel(50, 40);
    EXPECT_GT(std::max({qRed(middle), qBlue(middle)}) - qGreen(middle), 150);
}
