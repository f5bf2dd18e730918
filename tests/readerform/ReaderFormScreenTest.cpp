// The reader form on a screen (run under xvfb-run): the probe docks the
// form in a window and opens a corpus document as a person would; once the
// driver reports the page drawn sharp, the screen, grabbed as a person sees
// it, shows in the reported rectangle what mutool draws of the page at that
// size.

#include "PixelCompare.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tessivo;

TEST(ReaderFormScreen, MainModePageEqualsMutoolsRendering)
{
    const QString file = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("encrypted-with-images.pdf"));
    if (const QString why = test::screenCheckUnavailable(file); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("TESSIVO_UI_REPORT"), QDir(test::testTempDir()).filePath(QStringLiteral("r.jsonl")));
    environment.insert(QStringLiteral("TESSIVO_CONFIG_ROOT"), test::testTempDir());
    probe.setProcessEnvironment(environment);
    probe.start(test::probePath(), {QStringLiteral("reader-form"), QStringLiteral("--mode"), QStringLiteral("main"),
                                    QStringLiteral("--size"), QStringLiteral("900x700"), QStringLiteral("--open"), file,
                                    QStringLiteral("--hold"), QStringLiteral("120000")});
    ASSERT_TRUE(probe.waitForStarted());
    std::vector<QJsonObject> records;
    const bool drawn = test::readRecordsUntil(
        probe, [](const QJsonObject& r) { return r.value(QLatin1String("event")) == QLatin1String("rendered"); },
        records);
    const QJsonObject rendered = drawn ? records.back() : QJsonObject();
    const QString shot = QDir(test::testTempDir()).filePath(QStringLiteral("screen.png"));
    const test::ProcessResult grab =
        drawn ? test::runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot})
              : test::ProcessResult{};
    probe.kill();
    probe.waitForFinished();
    ASSERT_TRUE(drawn) << probe.readAllStandardError().toStdString();
    ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();

    const QJsonArray rects = rendered.value(QLatin1String("rects")).toArray();
    ASSERT_FALSE(rects.isEmpty());
    const QJsonArray first = rects[0].toArray();
    const QRect rect(first[0].toInt(), first[1].toInt(), first[2].toInt() - first[0].toInt(),
                     first[3].toInt() - first[1].toInt());
    const QJsonArray global = rendered.value(QLatin1String("global")).toArray();
    const QPoint origin(global[0].toInt(), global[1].toInt());
    // Fitted to the page inside the form, below its toolbar and tabs.
    EXPECT_GT(rect.height(), 500);
    EXPECT_GT(origin.y(), 0);
    const QRect onScreen = rect.translated(origin);
    // As the page view's own screen check: the engines differ by about
    // 1.2 % at the pictures' edges; blank or shifted grabs by far more.
    EXPECT_LT(test::screenPageDifference(file, 1, onScreen, onScreen, shot, test::testTempDir()), 0.025);
}
