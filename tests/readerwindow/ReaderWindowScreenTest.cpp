// The real program on a screen (run under xvfb-run): "PDF-Tessivo FILE"
// shows the first page of the file as mutool draws it, and SIGTERM closes
// the window as its close button does, its place kept; its tool buttons
// show their pictures, not their captions.

#include "PixelCompare.h"
#include "ProgramReport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

QRect rectOf(const QJsonObject& event, const char* key)
{
    const QJsonArray a = event.value(QLatin1String(key)).toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

} // namespace

TEST(ReaderWindowScreen, FirstPageAsMutoolDrawsItAndSigtermKeepsThePlace)
{
    const QString file = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("encrypted-with-images.pdf"));
    if (const QString why = test::screenCheckUnavailable(file); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A person's run: the window stays until it is closed.
    environment.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    const QString report = tempPath(QStringLiteral("report.jsonl"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    // Its own window, whatever else runs on the session's bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    program.setProcessEnvironment(environment);
    program.start(test::programPath(), {file});
    ASSERT_TRUE(program.waitForStarted());
    const QJsonObject rendered = test::waitForReportEvent(program, report, QStringLiteral("pageshown"));
    const QString shot = tempPath(QStringLiteral("screen.png"));
    const test::ProcessResult grab =
        rendered.isEmpty() ? test::ProcessResult{}
                           : test::runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    ASSERT_FALSE(rendered.isEmpty()) << test::readFileBytes(report).constData();
    ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();
    EXPECT_EQ(rendered.value(QLatin1String("page")).toInt(-1), 0);

    // mutool's page at the size laid out; the part the window shows.
    const QRect page = rectOf(rendered, "rect");
    const QRect shown = rectOf(rendered, "shown");
    ASSERT_GT(shown.height(), 200);
    // The engines scale pictures a little differently at their edges.
    EXPECT_LT(test::screenPageDifference(file, 1, page, shown, shot, test::testTempDir()), 0.025);

    // Closed by the signal as by its close button: the place is kept,
    const test::ProcessResult dump = test::runProcess(
        test::probePath(), {QStringLiteral("settings-dump"), QStringLiteral("Software\\PDFTessivo\\Options\\TheReader\\Window")});
    EXPECT_TRUE(dump.out.contains("Width\t")) << dump.out.constData() << dump.err.constData();
    // and the document is on the recent list.
    const test::ProcessResult recent = test::runProcess(
        test::probePath(), {QStringLiteral("settings-dump"), QStringLiteral("Software\\PDFTessivo\\Options\\TheReader\\MRU")});
    EXPECT_TRUE(recent.out.contains(file.toUtf8())) << recent.out.constData() << recent.err.constData();
}

namespace {

// How far two colours lie apart: the largest difference of a channel.
int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// The toolbar as a person sees it, grabbed from the screen: each tool
// button tells its caption as a tooltip and shows its picture alone, within
// the icon's square in the middle of the button; outside that square the
// button is the bar's own background (a caption, whole or cut, would be
// drawn there), and inside it something is drawn. The buttons do not
// overlap. Nothing here reads text, so the fonts installed do not matter.
TEST(ReaderWindowScreen, ToolButtonsShowTheirPicturesAndTellTheirCaptions)
{
    const QString file = tempPath(QStringLiteral("toolbar.pdf"));
    ASSERT_TRUE(test::writeFileBytes(file, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                           "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 400]>>endobj\n"
                                           "trailer<</Root 1 0 R>>\n%%EOF\n"));
    if (const QString why = test::screenCheckUnavailable(file); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("TESSIVO_NONINTERACTIVE"));
    const QString report = tempPath(QStringLiteral("toolbar-report.jsonl"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    program.setProcessEnvironment(environment);
    program.start(test::programPath(), {file});
    ASSERT_TRUE(program.waitForStarted());
    const QJsonObject shown = test::waitForReportEvent(program, report, QStringLiteral("pageshown"));
    const QJsonObject toolbar = test::waitForReportEvent(program, report, QStringLiteral("toolbar"));
    const QString shot = tempPath(QStringLiteral("toolbar.png"));
    const test::ProcessResult grab =
        shown.isEmpty() ? test::ProcessResult{}
                        : test::runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    ASSERT_FALSE(shown.isEmpty()) << test::readFileBytes(report).constData();
    ASSERT_FALSE(toolbar.isEmpty()) << test::readFileBytes(report).constData();
    ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();
    const QImage screen = QImage(shot).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());

    const QJsonArray buttons = toolbar.value(QLatin1String("buttons")).toArray();
    // The side panel, open, save as, favourites, the three fits, the
    // multi-page drop-down, the turn drop-down, snapshot, the magnifier and
    // the two search steps.
    ASSERT_EQ(buttons.size(), 13) << QJsonDocument(toolbar).toJson().constData();
    std::vector<QRect> placed;
    for (const QJsonValue& value : buttons) {
        const QJsonObject button = value.toObject();
        const QString name = button.value(QLatin1String("name")).toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(button.value(QLatin1String("toolTip")).toString().trimmed().isEmpty());
        const QRect rect = rectOf(button, "rect");
        const QJsonArray iconSize = button.value(QLatin1String("iconSize")).toArray();
        const QSize icon(iconSize[0].toInt(), iconSize[1].toInt());
        ASSERT_TRUE(screen.rect().contains(rect)) << rect.x() << ',' << rect.y();
        ASSERT_FALSE(icon.isEmpty());
        for (const QRect& other : placed)
            EXPECT_FALSE(other.intersects(rect)) << "buttons overlap";
        placed.push_back(rect);
        // The picture's square in the middle, a pixel wider for its edges.
        const QRect square(rect.x() + (rect.width() - icon.width()) / 2 - 1,
                           rect.y() + (rect.height() - icon.height()) / 2 - 1, icon.width() + 2, icon.height() + 2);
        int outside = 0, drawn = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            // The bar's background in this row, at the button's left edge.
            const QRgb background = screen.pixel(rect.left(), y);
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const bool far = colourDistance(screen.pixel(x, y), background) > 24;
                if (square.contains(x, y))
                    drawn += far ? 1 : 0;
                else
                    outside += far ? 1 : 0;
            }
        }
        // A checked mode's button is drawn pressed, and a drop-down button
        // draws its arrow beside the picture.
        const bool framed = name == QLatin1String("FitFullPageAction") ||
                            name == QLatin1String("ViewMultipleModeToolButton") ||
                            name == QLatin1String("RotateToolButton");
        if (!framed)
            EXPECT_EQ(outside, 0) << "drawn outside the picture's square";
        EXPECT_GE(drawn, icon.width() * icon.height() / 12) << "the picture is blank";
    }
}
