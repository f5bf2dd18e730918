// The page view on a screen (run under xvfb-run): the probe shows a corpus
// document fitted to the page in a window; the screen, grabbed as a person
// sees it, shows in the laid-out rectangle what mutool draws of the page at
// the laid-out size.

#include "PixelCompare.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

TEST(ReaderViewScreen, FittedPageEqualsMutoolsRendering)
{
    // A page of coloured pictures on white; opened with the empty password.
    const QString file = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("encrypted-with-images.pdf"));
    if (const QString why = test::screenCheckUnavailable(file); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the display's own platform
    const QString report = tempPath(QStringLiteral("ui-report.jsonl"));
    QFile::remove(report);
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), report);
    probe.setProcessEnvironment(environment);
    probe.start(test::probePath(), {QStringLiteral("page-view"), file, QStringLiteral("--size"), QStringLiteral("520x430"),
                                    QStringLiteral("--fit"), QStringLiteral("page"), QStringLiteral("--window"),
                                    QStringLiteral("--hold"), QStringLiteral("120000")});
    ASSERT_TRUE(probe.waitForStarted());
    std::vector<QJsonObject> records;
    const bool shown =
        test::readRecordsUntil(probe, [](const QJsonObject& r) { return r.contains(QLatin1String("global")); }, records);
    const QString shot = tempPath(QStringLiteral("screen.png"));
    const test::ProcessResult grab =
        shown ? test::runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot})
              : test::ProcessResult{};
    probe.kill();
    probe.waitForFinished();
    ASSERT_TRUE(shown) << probe.readAllStandardError().toStdString();
    ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();

    // The layout: fitted to the page, page 0 visible.
    const QJsonObject view = records.front();
    const double zoom = view.value(QLatin1String("zoom")).toDouble();
    EXPECT_NEAR(zoom, std::min((430 - 8) / 792.0, (520 - 8) / 612.0), 1e-9);
    QRect rect;
    for (const QJsonObject& r : records)
        if (r.value(QLatin1String("page")).toInt(-1) == 0 && r.value(QLatin1String("visible")).toBool()) {
            const QJsonArray e = r.value(QLatin1String("rect")).toArray();
            rect = QRect(e[0].toInt(), e[1].toInt(), e[2].toInt() - e[0].toInt(), e[3].toInt() - e[1].toInt());
        }
    ASSERT_FALSE(rect.isEmpty());
    EXPECT_EQ(rect.size(), QSize(int(std::lround(612 * zoom)), int(std::lround(792 * zoom))));
    const QJsonArray global = records.back().value(QLatin1String("global")).toArray();
    const QPoint origin(global[0].toInt(), global[1].toInt());

    // The window driver saw the view shown, at the zoom laid out.
    QFile reportFile(report);
    ASSERT_TRUE(reportFile.open(QIODevice::ReadOnly));
    bool reported = false;
    for (const QByteArray& line : reportFile.readAll().split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QLatin1String("event")).toString() == QLatin1String("shown") &&
            event.value(QLatin1String("window")).toString() == QLatin1String("DocReader")) {
            reported = true;
            EXPECT_EQ(event.value(QLatin1String("zoom")).toDouble(), zoom);
            EXPECT_EQ(event.value(QLatin1String("pages")).toInt(), 2);
        }
    }
    EXPECT_TRUE(reported);

    // mutool's page at the laid-out size; the part of it the client shows.
    // The engines scale the pictures a little differently at their edges
    // (about 1.2 % of the pixels here); a blank grab differs by the page's
    // ink (above 4 %), a grab one pixel off by 7 %.
    const QRect client(origin, QSize(520, 430));
    ASSERT_GT(client.intersected(rect.translated(origin)).height(), 300);
    EXPECT_LT(test::screenPageDifference(file, 1, rect.translated(origin), client, shot, test::testTempDir()), 0.025);
}

} // namespace
