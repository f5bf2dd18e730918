// The page view's input from outside (run under xvfb-run): the probe shows
// a document in a window and reports what changed after each input, while
// xdotool turns the wheel, holds Ctrl, presses keys and drags as a person
// does; the magnifier follows the pointer and hides while a window covers
// the reader.

#include "PixelCompare.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// Owns a probe process that shows the document in a real window and writes a record after each
// input. Start must succeed before Origin and Last mean anything; after that WaitFor keeps Last up
// to date.
class TWatchedView {
public:
    bool Start(const QStringList& steps, QString& why)
    {
        const QString file = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("uo-1.pdf"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A platform plugin named in the environment, such as offscreen, would keep the window off
        // the X display, where xdotool could not reach it.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        Probe.setProcessEnvironment(environment);
        Probe.start(test::probePath(), QStringList{QStringLiteral("page-input"), file, QStringLiteral("--size"),
                                                   QStringLiteral("600x500"), QStringLiteral("--zoom"),
                                                   QStringLiteral("2"), QStringLiteral("--window"),
                                                   QStringLiteral("--watch"), QStringLiteral("--hold"),
                                                   QStringLiteral("120000")} +
                                           steps);
        if (!Probe.waitForStarted()) {
            why = QStringLiteral("the probe did not start");
            return false;
        }
        std::vector<QJsonObject> records;
        // The record with "global" tells that the window is up and where it lies. Without it the
        // probe's error output becomes the reason given to the caller.
        if (!test::readRecordsUntil(Probe, [](const QJsonObject& r) { return r.contains(QLatin1String("global")); },
                                    records)) {
            why = QString::fromLocal8Bit(Probe.readAllStandardError());
            return false;
        }
        const QJsonArray g = records.back().value(QLatin1String("global")).toArray();
        // The origin in screen coordinates: a point of the view plus Origin is where xdotool has
        // to put the pointer.
        Origin = QPoint(g[0].toInt(), g[1].toInt());
        // Step records read on the way to "global" would otherwise be lost, and the tests take
        // their starting values from Last.
        for (const QJsonObject& r : records)
            if (r.contains(QLatin1String("step")))
                Last = r;
        return true;
    }
    ~TWatchedView()
    {
        // The process is killed and waited for, so its window is gone before the next test opens
        // another on the same display.
        Probe.kill();
        Probe.waitForFinished();
    }
    // The next record that done accepts, within ms; the last one seen
    // stays in Last.
    bool WaitFor(const std::function<bool(const QJsonObject&)>& done, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            // A line may already be buffered, and waiting for new data would then only lose time.
            // The short wait lets the loop look at the clock about every 50 ms.
            if (!Probe.canReadLine())
                Probe.waitForReadyRead(50);
            while (Probe.canReadLine()) {
                const QJsonObject r = QJsonDocument::fromJson(Probe.readLine()).object();
                // Records of other kinds say nothing of the view's state after an input and must
                // not replace Last.
                if (!r.contains(QLatin1String("step")))
                    continue;
                Last = r;
                if (done(r))
                    return true;
            }
        }
        // No new record comes if the state asked for was reached before the call, so Last gets a
        // final look once the time is up.
        return done(Last);
    }
    QProcess Probe;
    QPoint Origin;
    QJsonObject Last;
};

// True when xdotool ran and exited with 0. That means the input was sent, not that the reader has
// handled it, so callers follow up with WaitFor.
bool xdo(const QStringList& args)
{
    return test::runProcess(QStringLiteral("xdotool"), args, 20000).exitCode == 0;
}

// Gives the reason why these tests cannot run here, or an empty string when they can; the tests
// then skip instead of failing.
QString unavailable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no X display (these tests run under xvfb-run)");
    for (const char* tool : {"xdotool", "display"})
        if (!test::haveTool(QString::fromLatin1(tool)))
            return QString::fromLatin1(tool) + QStringLiteral(" is not installed");
    if (test::qpdfCorpusDir().isEmpty())
        return QStringLiteral("corpus folder absent");
    return {};
}

int intOf(const QJsonObject& r, const char* key) { return r.value(QLatin1String(key)).toInt(); }

TEST(ReaderInputScreen, WheelKeysAndDragFromOutside)
{
    if (const QString why = unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TWatchedView view;
    QString why;
    ASSERT_TRUE(view.Start({QStringLiteral("key:Home")}, why)) << why.toStdString();
    // The middle of the 600 x 500 view. X sends wheel and button events to the window under the
    // pointer, so the pointer has to be there first.
    const QPoint middle = view.Origin + QPoint(300, 250);
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())}));
    const int y0 = intOf(view.Last, "scrollY");
    // A notch down.
    ASSERT_TRUE(xdo({QStringLiteral("click"), QStringLiteral("5")}));
    // X reports the wheel as buttons: 5 is a notch down and 4 a notch up.
    EXPECT_TRUE(view.WaitFor([&](const QJsonObject& r) { return intOf(r, "scrollY") == y0 + 120; }))
        << intOf(view.Last, "scrollY");
    // Page Down: a client height less the bar's.
    const int y1 = intOf(view.Last, "scrollY");
    // Next is X's name for the Page Down key.
    ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("Next")}));
    EXPECT_TRUE(view.WaitFor([&](const QJsonObject& r) { return intOf(r, "scrollY") > y1 + 400; }))
        << intOf(view.Last, "scrollY");
    // A drag by (-120, -80) moves the document by (120, 80).
    const int x2 = intOf(view.Last, "scrollX"), y2 = intOf(view.Last, "scrollY");
    ASSERT_TRUE(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
    // Four moves of (-30, -20) add up to (-120, -80), as a hand would drag instead of jumping.
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(middle.x() - 30 * i),
                         QString::number(middle.y() - 20 * i)}));
    // Records also come for the moves in between, so the wait is for the final offset with the
    // button still held.
    EXPECT_TRUE(view.WaitFor([&](const QJsonObject& r) {
        return r.value(QLatin1String("panning")).toBool() && intOf(r, "scrollY") == y2 + 80;
    })) << intOf(view.Last, "scrollY");
    EXPECT_EQ(view.Last.value(QLatin1String("cursor")).toString(), QStringLiteral("closedhand"));
    ASSERT_TRUE(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
    EXPECT_TRUE(view.WaitFor([](const QJsonObject& r) { return !r.value(QLatin1String("panning")).toBool(); }));
    // Letting go must not move the view any further, so both offsets are checked again after the
    // release.
    EXPECT_EQ(intOf(view.Last, "scrollX"), x2 + 120);
    EXPECT_EQ(intOf(view.Last, "scrollY"), y2 + 80);
    // Ctrl and a notch up zoom by a tenth round the pointer.
    ASSERT_TRUE(xdo({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("4"),
                     QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    // From 2.0 one notch leads to 2.1; the small tolerance is for floating-point sums.
    EXPECT_TRUE(view.WaitFor(
        [](const QJsonObject& r) { return std::abs(r.value(QLatin1String("zoom")).toDouble() - 2.1) < 1e-9; }));
}

TEST(ReaderInputScreen, MagnifierFollowsThePointerAndHidesWhenCovered)
{
    if (const QString why = unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TWatchedView view;
    QString why;
    ASSERT_TRUE(view.Start({QStringLiteral("mag:on"), QStringLiteral("mag:follow")}, why)) << why.toStdString();
    // Reads Last anew at each call, so it shows the state after the latest wait.
    const auto magnifier = [&] { return view.Last.value(QLatin1String("mag")).toObject(); };
    ASSERT_TRUE(magnifier().value(QLatin1String("follow")).toBool());
    // It travels with the pointer, centred on it.
    const QPoint at = view.Origin + QPoint(220, 180);
    ASSERT_TRUE(xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
    // The geometry is x, y, width and height here, not four edges. With 100, 90, 241, 181 the
    // centre is (220, 180); halving whole numbers drops a fraction, hence the few pixels allowed.
    const auto centreNear = [&](const QJsonObject& r) {
        const QJsonArray g = r.value(QLatin1String("mag")).toObject().value(QLatin1String("geometry")).toArray();
        const QPoint centre(g[0].toInt() + g[2].toInt() / 2, g[1].toInt() + g[3].toInt() / 2);
        return (centre - at).manhattanLength() <= 3;
    };
    EXPECT_TRUE(view.WaitFor(centreNear));
    EXPECT_TRUE(magnifier().value(QLatin1String("visible")).toBool());
    // A window over the whole screen hides it; gone, it shows again.
    const QString cover = QDir(test::testTempDir()).filePath(QStringLiteral("cover.png"));
    // The picture's size and the -geometry argument below belong together: the window starts at
    // the screen's corner and must reach over the whole reader.
    QImage picture(1024, 768, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(cover));
    QProcess covering;
    covering.start(QStringLiteral("display"), {QStringLiteral("-geometry"), QStringLiteral("1024x768+0+0"), cover});
    ASSERT_TRUE(covering.waitForStarted());
    // Another program has to start and draw before the reader is covered, so this wait gets twice
    // the usual time.
    EXPECT_TRUE(view.WaitFor(
        [](const QJsonObject& r) {
            return !r.value(QLatin1String("mag")).toObject().value(QLatin1String("visible")).toBool();
        },
        10000));
    covering.kill();
    // The wait makes sure the covering program has ended before the magnifier is expected back.
    covering.waitForFinished();
    EXPECT_TRUE(view.WaitFor(
        [](const QJsonObject& r) {
            return r.value(QLatin1String("mag")).toObject().value(QLatin1String("visible")).toBool();
        },
        10000));
}

} // namespace
