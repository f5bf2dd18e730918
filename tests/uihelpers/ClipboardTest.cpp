// The clipboard as Unicode text on an X display of the tests' own (a
// private Xvfb that picks a free display number itself), with xclip as the
// other client.

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// One virtual X server for the program's clipboard tests. -displayfd makes
// the server take a free display itself and say which, so that runs side by
// side never share one.
class XServer {
public:
    static XServer& instance()
    {
        static XServer server;
        return server;
    }
    QString display() const { return display_; }
    QString why() const { return why_; }

private:
    XServer()
    {
        if (!test::haveTool("Xvfb")) {
            why_ = "Xvfb is not installed";
            return;
        }
        server_.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        QByteArray number;
        const QDeadlineTimer deadline(30000);
        while (!number.contains('\n') && !deadline.hasExpired() && server_.state() != QProcess::NotRunning) {
            server_.waitForReadyRead(200);
            number += server_.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            why_ = "Xvfb did not start: " + QString::fromLocal8Bit(server_.readAllStandardError());
            return;
        }
        display_ = ":" + QString::fromLatin1(number.trimmed());
        qputenv("DISPLAY", display_.toLatin1());
    }
    ~XServer()
    {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    QProcess server_;
    QString display_;
    QString why_;
};

#define REQUIRE_DISPLAY()                                                                          \
    do {                                                                                           \
        TESSIVO_REQUIRE_TOOL("xclip");                                                             \
        if (XServer::instance().display().isEmpty())                                               \
            GTEST_SKIP() << XServer::instance().why().toStdString() << "; skipped";                \
    } while (0)

const QStringList xcb = {QStringLiteral("QT_QPA_PLATFORM=xcb")};

QByteArray xclipOut()
{
    return test::runProcess("xclip", {"-selection", "clipboard", "-o"}, 10000).out;
}

// xclip puts the text on the clipboard and serves it from a child left in
// the background until another client takes it or the server ends. That
// child would hold the output pipes, and so this call, open until the
// bound: its output goes to a file.
void xclipIn(const QByteArray& text)
{
    const QString err = test::testTempDir() + "/xclip.err";
    const test::ProcessResult r = test::runProcess(
        "sh", {"-c", R"(exec xclip -selection clipboard -i >/dev/null 2>"$0")", err}, 10000, text);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << test::readFileBytes(err).toStdString();
}

// Latin, Greek, CJK and a character beyond the basic plane.
const QByteArray Mixed = QStringLiteral("Grüße Ελληνικά 漢字かな 😀𝄞 end").toUtf8();

} // namespace

TEST(Clipboard, TextGoesToOtherClients)
{
    REQUIRE_DISPLAY();
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    probe.setProcessEnvironment(env);
    probe.start(test::probePath(), {"clipboard", "set", QString::fromUtf8(Mixed), "--hold", "120"});
    ASSERT_TRUE(probe.waitForStarted(10000));
    // How the probe stands, read afresh: QProcess learns of an end only when asked.
    auto probeState = [&probe] {
        const bool ended = probe.state() == QProcess::NotRunning || probe.waitForFinished(0);
        return (ended ? "probe ended, exit " + std::to_string(probe.exitCode()) : std::string("probe running")) +
               ": " + probe.readAllStandardError().toStdString();
    };
    // The probe says when it serves the text; a machine under load may take a while to get there.
    QByteArray said;
    const QDeadlineTimer started(60000);
    while (!said.contains('\n') && !started.hasExpired() && probe.state() == QProcess::Running) {
        probe.waitForReadyRead(200);
        said += probe.readAllStandardOutput();
    }
    ASSERT_EQ(said.toStdString(), "serving\n") << probeState();
    QByteArray seen;
    int tries = 0;
    std::string last;
    const QDeadlineTimer deadline(30000);
    while (seen != Mixed && !deadline.hasExpired()) {
        const test::ProcessResult r = test::runProcess("xclip", {"-selection", "clipboard", "-o"}, 10000);
        seen = r.out;
        ++tries;
        last = "exit " + std::to_string(r.exitCode) + (r.timedOut ? ", timed out" : "") + ": " +
               r.err.left(200).toStdString();
        if (seen != Mixed)
            QThread::msleep(100);
    }
    ASSERT_EQ(seen.toStdString(), Mixed.toStdString())
        << probeState() << "\nxclip -o, " << tries << " tries, the last: " << last;
    // Another client takes the clipboard: the probe stops serving.
    xclipIn("taken");
    EXPECT_TRUE(probe.waitForFinished(15000)) << "the probe ends when it loses the clipboard";
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_EQ(xclipOut().toStdString(), "taken");
}

TEST(Clipboard, TextComesFromOtherClients)
{
    REQUIRE_DISPLAY();
    xclipIn(Mixed);
    const test::ProcessResult r = test::runProcess(test::probePath(), {"clipboard", "get"}, 30000, {}, xcb);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), Mixed.toStdString());
}

TEST(Clipboard, EmptyTextLeavesTheClipboardAsItWas)
{
    REQUIRE_DISPLAY();
    xclipIn("before");
    const test::ProcessResult r =
        test::runProcess(test::probePath(), {"clipboard", "set", "", "--hold", "1"}, 30000, {}, xcb);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(xclipOut().toStdString(), "before");
}
