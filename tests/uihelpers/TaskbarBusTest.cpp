// Taskbar progress on the launcher entry, watched with dbus-monitor on a
// private session bus (the program runs under dbus-run-session), and the
// gauge without a bus.

#include "core/ui/Gauge.h"
#include "platform/desktop/TaskbarProgress.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// One Update signal: the app URI and its properties as dbus-monitor shows
// them ("progress-visible" -> "true", "progress" -> "0.75").
struct Update {
    // Stays empty until the first string line after a signal header. parse() uses that emptiness
    // to tell the app URI from the property names that follow it.
    QString appUri;
    QString path;
    std::map<QString, QString> properties;
};

// Collects the text of a dbus-monitor child process in output_ and parses it only at the end.
// start() has to succeed before the signals under test are sent, because the bus doesn't replay
// earlier ones to a late listener; finish() ends the process, so it is called once, last.
class BusMonitor {
public:
    bool start()
    {
        process_.setProgram(QStringLiteral("dbus-monitor"));
        // The filter lets through one interface only. The Ready and Done markers are therefore
        // sent on the launcher interface too; on another one they would never show up and
        // waitFor() would time out.
        process_.setArguments({QStringLiteral("interface='com.canonical.Unity.LauncherEntry'")});
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        // The monitor is ready once it shows a marker of ours.
        return waitFor(QStringLiteral("Ready"));
    }

    // Ends the watch once everything sent so far has arrived.
    std::vector<Update> finish()
    {
        // The marker is sent after the signals under test, so once it is in the output they are
        // too. The result is not checked: after a timeout the signals collected so far are still
        // returned and the caller's size check decides.
        waitFor(QStringLiteral("Done"));
        process_.kill();
        process_.waitForFinished(5000);
        return parse(output_);
    }

private:
    // Sends the marker again in every round of about 100 ms, for up to 10 seconds, since a signal
    // sent before the monitor listens is lost. Several copies may arrive; parse() drops them
    // because their member is not Update.
    bool waitFor(const QString& member)
    {
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QDBusConnection::sessionBus().send(
                QDBusMessage::createSignal(LauncherEntryPath, LauncherEntryInterface, member));
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput();
            // Searches everything read so far, not just the last chunk, so a marker split over two
            // reads is still found.
            if (output_.contains("member=" + member.toLatin1()))
                return true;
        }
        return false;
    }

    // Walks the output line by line with two pieces of state, the current update and the last
    // property name. A string line with the URI, a string line "progress" and a line "variant
    // double 0.75" become appUri and properties["progress"] = "0.75"; the type word is matched but
    // dropped.
    static std::vector<Update> parse(const QByteArray& text)
    {
        std::vector<Update> updates;
        const QStringList lines = QString::fromUtf8(text).split(u'\n');
        static const QRegularExpression header(QStringLiteral("^signal .*path=([^;]*); interface=([^;]*); member=(\\S+)"));
        static const QRegularExpression stringValue(QStringLiteral("^\\s*string \"(.*)\"$"));
        static const QRegularExpression variant(QStringLiteral("^\\s*variant\\s+(\\w+) (\\S+)$"));
        // Points into the vector, whose push_back may move the elements, so it is set anew right
        // after each push_back.
        Update* current = nullptr;
        QString key;
        for (const QString& line : lines) {
            const auto h = header.match(line);
            if (h.hasMatch()) {
                // Without this reset, the argument lines of a marker or other signal would be
                // added to the update before it.
                current = nullptr;
                if (h.captured(3) == "Update") {
                    updates.push_back(Update{QString(), h.captured(1), {}});
                    current = &updates.back();
                }
                continue;
            }
            if (!current)
                continue;
            const auto s = stringValue.match(line);
            if (s.hasMatch()) {
                if (current->appUri.isEmpty())
                    current->appUri = s.captured(1);
                else
                    key = s.captured(1);
                continue;
            }
            const auto v = variant.match(line);
            if (v.hasMatch() && !key.isEmpty())
                current->properties[key] = v.captured(2);
        }
        return updates;
    }

    QProcess process_;
    QByteArray output_;
};

// The variable is tested first, so with no address set Qt is not asked to connect at all. An
// address that leads nowhere fails the second test.
bool haveBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

// A macro, not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave only the helper and the test would go on.
#define REQUIRE_BUS()                                                                                  \
    do {                                                                                               \
        TESSIVO_REQUIRE_TOOL("dbus-monitor");                                                          \
        if (!haveBus())                                                                                \
            GTEST_SKIP() << "no session bus (the test runs under dbus-run-session in CTest); skipped"; \
    } while (0)

// Compares the values as the text dbus-monitor prints, so 1000 of 1000 is "1", not "1.0". The
// ASSERT on the key comes before at(key), which would throw for a missing one.
void expectUpdate(const Update& u, const QString& key, const QString& value)
{
    EXPECT_EQ(u.path.toStdString(), "/org/pdftessivo/LauncherEntry");
    EXPECT_EQ(u.appUri.toStdString(), "application://PDF-Tessivo.desktop");
    ASSERT_EQ(u.properties.size(), 1u) << "one property per update";
    ASSERT_TRUE(u.properties.count(key)) << key.toStdString();
    EXPECT_EQ(u.properties.at(key).toStdString(), value.toStdString()) << key.toStdString();
}

} // namespace

TEST(TaskbarBus, GaugeMirrorsItsProgress)
{
    test::ensureApplication();
    REQUIRE_BUS();
    ASSERT_TRUE(InitTaskbarList());
    BusMonitor monitor;
    ASSERT_TRUE(monitor.start());
    {
        // The inner scope destroys the gauge before the flush, so that the signal sent by its
        // destruction is among those counted.
        TGauge gauge;
        gauge.SetMaxValue(1000);
        gauge.SetProgress(1); // not mirrored yet: nothing sent
        gauge.SetTaskbarProgress(&gauge, true); // switching on sends no value
        EXPECT_TRUE(gauge.TaskbarMirroring());
        gauge.SetProgress(2); // same percentage, still a value
        gauge.SetProgress(2); // unchanged: nothing
        gauge.SetProgress(5000); // clamped to 1000
        gauge.SetMinValue(500); // the value counts from 0, not from MinValue
        // 750 of 1000 gives 0.75. Counted from MinValue it would be (750 - 500) / (1000 - 500) =
        // 0.5.
        gauge.SetProgress(750);
        gauge.hide(); // hiding switches mirroring off
        EXPECT_FALSE(gauge.TaskbarMirroring());
        gauge.SetProgress(800); // off: nothing
        gauge.SetTaskbarProgress(&gauge, true);
    } // destroying switches it off
    // Pushes out what is still queued before finish() sends its Done marker; a signal overtaken by
    // the marker could be missed.
    ASSERT_TRUE(FlushTaskbarProgress());
    const std::vector<Update> updates = monitor.finish();
    // Seven in order: switched on, 2, the clamped 1000, 750, hidden, switched on again, destroyed.
    ASSERT_EQ(updates.size(), 7u);
    expectUpdate(updates[0], "progress-visible", "true");
    expectUpdate(updates[1], "progress", "0.002");
    expectUpdate(updates[2], "progress", "1");
    expectUpdate(updates[3], "progress", "0.75");
    expectUpdate(updates[4], "progress-visible", "false");
    expectUpdate(updates[5], "progress-visible", "true");
    expectUpdate(updates[6], "progress-visible", "false");
}

TEST(TaskbarBus, ValuesAreClampedFractionsAndStatesShowOrHide)
{
    test::ensureApplication();
    REQUIRE_BUS();
    BusMonitor monitor;
    ASSERT_TRUE(monitor.start());
    EXPECT_TRUE(SetTaskbarProgressValue(0, 3, 4));
    EXPECT_TRUE(SetTaskbarProgressValue(0, 5, 4));
    EXPECT_TRUE(SetTaskbarProgressValue(0, -5, 4));
    // A total of 0 must give the fraction 0 instead of a division by zero.
    EXPECT_TRUE(SetTaskbarProgressValue(0, 5, 0));
    // Both numbers exceed a signed 32-bit integer, so cutting them to 32 bits on the way would
    // change the fraction from 0.75.
    EXPECT_TRUE(SetTaskbarProgressValue(0, 3000000000LL, 4000000000LL));
    // Only the no-progress state hides the bar; the other four all show it, with no difference
    // between them on the bus.
    for (TTaskbarProgressState s : {TBPF_NOPROGRESS, TBPF_INDETERMINATE, TBPF_NORMAL, TBPF_ERROR, TBPF_PAUSED})
        EXPECT_TRUE(SetTaskbarProgressState(0, s));
    ASSERT_TRUE(FlushTaskbarProgress());
    const std::vector<Update> updates = monitor.finish();
    ASSERT_EQ(updates.size(), 10u);
    const char* values[] = {"0.75", "1", "0", "0", "0.75"};
    for (int i = 0; i < 5; ++i)
        expectUpdate(updates[i], "progress", values[i]);
    const char* visible[] = {"false", "true", "true", "true", "true"};
    for (int i = 0; i < 5; ++i)
        expectUpdate(updates[5 + i], "progress-visible", visible[i]);
}

TEST(TaskbarBus, ProbeGaugeSendsItsSignals)
{
    test::ensureApplication();
    REQUIRE_BUS();
    BusMonitor monitor;
    ASSERT_TRUE(monitor.start());
    const test::ProcessResult r =
        test::runProbe({"gauge", "--min", "50", "--max", "100", "--pos", "75", "--taskbar"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first line is the percentage between the limits, (75 - 50) / (100 - 50) = 50, and the
    // second the position. The launcher value below is 75 / 100 = 0.75, as it counts from 0.
    EXPECT_EQ(r.out.toStdString(), "50\n75\n");
    const std::vector<Update> updates = monitor.finish();
    ASSERT_EQ(updates.size(), 3u);
    expectUpdate(updates[0], "progress-visible", "true");
    expectUpdate(updates[1], "progress", "0.75");
    expectUpdate(updates[2], "progress-visible", "false");
}

TEST(TaskbarNoBus, GaugeWorksWithoutABus)
{
    // CTest runs this with a bus address that leads nowhere.
    test::ensureApplication();
    // The address is compared exactly, since under a working bus the calls below would succeed and
    // the expectations of failure would be wrong.
    if (qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") != "unix:path=/nonexistent/tessivo-bus")
        GTEST_SKIP() << "runs with DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessivo-bus (as CTest sets it)";
    EXPECT_FALSE(InitTaskbarList());
    EXPECT_FALSE(SetTaskbarProgressValue(0, 1, 2));
    EXPECT_FALSE(SetTaskbarProgressState(0, TBPF_NORMAL));
    TGauge gauge;
    gauge.SetTaskbarProgress(&gauge, true);
    EXPECT_FALSE(gauge.TaskbarMirroring()) << "mirroring stays off";
    gauge.SetProgress(37);
    EXPECT_EQ(gauge.PercentDone(), 37);

    // The program must also end normally without a bus: asking for the taskbar is no error there.
    const test::ProcessResult r = test::runProbe({"gauge", "--pos", "37", "--taskbar"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "37\n37\n");
}
