// The busy layer on a screen (run under xvfb-run): the probe's list, grabbed
// as a person sees it without the layer and under it. Under it the list is
// darker, and its rows still show through.

#include "PixelCompare.h"
#include "TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

struct Shown {
    QProcess probe;
    QRect list;
};

// Starts the probe on the display and waits for its window.
bool startProbe(Shown& s, const QStringList& args)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the display's own platform
    s.probe.setProcessEnvironment(environment);
    s.probe.start(test::probePath(), QStringList{QStringLiteral("busy-overlay"), QStringLiteral("--size"),
                                                 QStringLiteral("400x300")} + args);
    if (!s.probe.waitForStarted())
        return false;
    std::vector<QJsonObject> records;
    if (!test::readRecordsUntil(s.probe, [](const QJsonObject& r) { return r.value("event").toString() == "shown"; },
                                records))
        return false;
    const QJsonArray r = records.back().value("list").toArray();
    s.list = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
    return true;
}

// The screen's list rectangle, grabbed again until it answers ok (its
// window drawn): the last grab.
QImage grabListUntil(const QRect& list, const QString& file, const std::function<bool(const QImage&)>& ok)
{
    QImage image;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const test::ProcessResult grab = test::runProcess(
            QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                       QStringLiteral("%1x%2+%3+%4").arg(list.width()).arg(list.height()).arg(list.x()).arg(list.y()),
                                       QStringLiteral("+repage"), file});
        EXPECT_EQ(grab.exitCode, 0) << grab.err.toStdString();
        image = QImage(file).convertToFormat(QImage::Format_RGB32);
        if (!image.isNull() && ok(image))
            break;
    }
    return image;
}

int darkPixels(const QImage& image, int below)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < below ? 1 : 0;
    return n;
}

TEST(BusyOverlayScreen, TheCoveredListIsDarkerAndItsTextStillShows)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (these tests run under xvfb-run)";
    for (const char* tool : {"import", "compare"})
        if (!test::haveTool(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is not installed";
    const QString dir = test::testTempDir();

    // Without the layer: a task that ends at once, the window held.
    Shown plain;
    ASSERT_TRUE(startProbe(plain, {QStringLiteral("--task-ms"), QStringLiteral("0"), QStringLiteral("--hold"),
                                   QStringLiteral("120000")}));
    const QString before = dir + QStringLiteral("/before.png");
    // Drawn: dark rows on a mostly white list (a screen not yet drawn is
    // black).
    const auto drawn = [](const QImage& i) {
        return darkPixels(i, 100) > 200 && darkPixels(i, 252) < i.width() * i.height() / 2;
    };
    const QImage a = grabListUntil(plain.list, before, drawn);
    plain.probe.kill();
    plain.probe.waitForFinished();
    ASSERT_TRUE(drawn(a)) << "the list's rows were never drawn";

    // Under the layer: a task of a minute, grabbed once the layer is there.
    Shown covered;
    ASSERT_TRUE(startProbe(covered, {QStringLiteral("--task-ms"), QStringLiteral("60000")}));
    std::vector<QJsonObject> records;
    ASSERT_TRUE(test::readRecordsUntil(
        covered.probe, [](const QJsonObject& r) { return r.value("event").toString() == "overlay" && r.value("shown").toBool(); },
        records));
    EXPECT_GE(records.back().value("ms").toInt(), 500);
    ASSERT_EQ(covered.list.size(), plain.list.size());
    const QString after = dir + QStringLiteral("/after.png");
    // The list's white background under the shade (the window colour at
    // half opacity) tells when the layer is on the screen.
    const QPoint blank(covered.list.width() - 30, covered.list.height() - 4);
    const QImage b = grabListUntil(covered.list, after, [&](const QImage& i) {
        const int g = qGray(i.pixel(blank));
        return g >= 200 && g < 251;
    });
    covered.probe.kill();
    covered.probe.waitForFinished();

    // Darker: compare finds most of the list changed, and every pixel of the
    // plain list's white background is darker.
    EXPECT_GT(test::differingShare(before, after), 0.5);
    int white = 0, darker = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (qGray(a.pixel(x, y)) >= 252) {
                ++white;
                darker += qGray(b.pixel(x, y)) <= qGray(a.pixel(x, y)) - 4 ? 1 : 0;
            }
    ASSERT_GT(white, a.width() * a.height() / 2);
    EXPECT_GT(darker, white * 95 / 100);
    // The rows still show: where the plain list has text, the shaded one is
    // clearly darker than its own background.
    const QRgb background = b.pixel(blank);
    int textPixels = 0, showing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() / 2; ++x)
            if (qGray(a.pixel(x, y)) < 80) {
                ++textPixels;
                showing += qGray(b.pixel(x, y)) < qGray(background) - 40 ? 1 : 0;
            }
    ASSERT_GT(textPixels, 200);
    EXPECT_GT(showing, textPixels * 8 / 10);
}

} // namespace
