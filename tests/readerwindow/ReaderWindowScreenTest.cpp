// The real program on a screen (run under xvfb-run): "PDF-Tessivo FILE"
// shows the first page of the file as mutool draws it, and SIGTERM closes
// the window as its close button does, its place kept.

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
