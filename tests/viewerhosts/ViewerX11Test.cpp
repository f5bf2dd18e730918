// The viewer program's kind on X11 (run under xvfb-run), with a stand-in
// program in place of the outside viewer: the command line it gets, the
// window it draws into, its replacement, and that it never outlives us.

#include "ViewerTestSupport.h"

#include "reader/hosts/ViewerHosts.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <signal.h>
#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::reader;

namespace {

// Where a window sits inside its parent: x, y, width, height.
QRect x11Geometry(quint64 window)
{
    // The native interface is null when the application does not run on X11. The empty rectangle
    // returned then matches none of the sizes the tests wait for.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    // The reply is null when the server no longer knows the window, so a caller that polls during
    // a viewer's start or end simply sees an empty rectangle. The position counts from the
    // parent's origin: a child that fills its frame is at 0, 0.
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(window)), nullptr);
    if (!g)
        return {};
    const QRect r(g->x, g->y, g->width, g->height);
    free(g);
    return r;
}

class ViewerX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (these tests run under xvfb-run)";
        // The platform is fixed when the one application of the process is created, so a display
        // alone does not prove that this is X11.
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "the application runs on " << QGuiApplication::platformName().toStdString();
        dir = testTempDir();
        // Named after the test, so that counts such as "two records" see no viewers of the other
        // tests.
        records = dir + "/records-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(records);
        qputenv("TESSIVO_STANDIN_DIR", records.toLocal8Bit());
        window.resize(400, 300);
        window.show();
        waitUntil([&] { return window.isVisible(); });
    }
    QString file(const QString& name)
    {
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFileBytes(path, "%PDF-1.4\n%%EOF\n"));
        return path;
    }
    QJsonObject recordOf(qint64 pid)
    {
        EXPECT_TRUE(waitUntil([&] { return standInRecords(records).contains(pid); })) << pid;
        return standInRecords(records).value(pid);
    }
    // Members are built in this order, and a QWidget needs an existing QApplication, so this one
    // has to stay above the window.
    ApplicationFirst app{true};
    QString dir, records;
    QWidget window;
};

} // namespace

TEST_F(ViewerX11, TheViewerRunsInTheFrameAndASecondRunReplacesIt)
{
    // Held by pointer so that the test can destroy the host halfway and look at what remains.
    auto plugin = std::make_unique<TAcrobatPlugin>(&window, 6, standInPath());
    const QString a = file("first file.pdf"), b = file("-second.pdf");
    ASSERT_TRUE(plugin->LoadFile(a)) << plugin->Notice.toStdString();
    TSumatraPDFFrame* frame = plugin->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(plugin->CurrentControl.data(), frame);
    EXPECT_EQ(frame->geometry(), window.rect());
    const qint64 first = frame->ViewerPid();
    const quint64 xid = frame->Xid();
    EXPECT_EQ(xid, quint64(frame->winId()));
    QJsonObject r = recordOf(first);
    EXPECT_EQ(jsonStrings(r["args"]), QStringList({QStringLiteral("--reparent=%1").arg(xid), "--", a}));
    // A group id equal to the process id means that the viewer leads a process group of its own.
    EXPECT_EQ(qint64(r["pgid"].toDouble()), first);
    // The viewer is a direct child of this process, with no shell or launcher between them.
    EXPECT_EQ(qint64(r["ppid"].toDouble()), qint64(getpid()));

    // The viewer's window sits in the frame and follows its size.
    const quint64 child = quint64(r["window"].toDouble());
    EXPECT_EQ(X11ChildWindows(xid), QList<quint64>({child}));
    EXPECT_EQ(x11Geometry(child), QRect(5, 5, 50, 40)); // where the viewer put it
    // The host has to move the foreign window as well as size it, from 5, 5 to the frame's origin.
    // This takes event handling, hence the wait.
    window.resize(360, 250);
    EXPECT_TRUE(waitUntil([&] { return x11Geometry(child) == QRect(0, 0, 360, 250); }))
        << x11Geometry(child).width() << 'x' << x11Geometry(child).height();

    // A second file: the first viewer ends, the next gets the same window.
    ASSERT_TRUE(plugin->LoadFile(b));
    const qint64 second = frame->ViewerPid();
    EXPECT_NE(second, first);
    // Checked without waiting: LoadFile may return only after the old viewer has ended.
    EXPECT_TRUE(processEnded(first));
    r = recordOf(second);
    EXPECT_EQ(jsonStrings(r["args"]), QStringList({QStringLiteral("--reparent=%1").arg(xid), "--", b}));
    EXPECT_EQ(frame->Xid(), xid);
    // The new window is already there, but the server drops the old one only when it notices that
    // the first viewer's connection closed. Until then the frame can show two children.
    EXPECT_TRUE(waitUntil([&] { return X11ChildWindows(xid).size() == 1; }));

    // Nothing is left once the host goes.
    plugin.reset();
    EXPECT_TRUE(processEnded(second));
    // Records stay after their process ends, so two records mean that no further viewer was
    // started on the way.
    EXPECT_EQ(standInRecords(records).size(), 2);
}

TEST_F(ViewerX11, RunWithoutANameEndsTheViewer)
{
    TSumatraPDFFrame frame(&window, standInPath());
    frame.setGeometry(window.rect());
    frame.show();
    ASSERT_TRUE(frame.Run(file("x.pdf")));
    const qint64 pid = frame.ViewerPid();
    recordOf(pid);
    // False because no viewer runs afterwards, yet the call still has to end the one from the
    // previous Run and reset the process id to 0.
    EXPECT_FALSE(frame.Run(QString()));
    EXPECT_TRUE(processEnded(pid));
    EXPECT_EQ(frame.ViewerPid(), 0);

    frame.ProgramPath = dir + "/no-such-viewer";
    EXPECT_FALSE(frame.Run(file("y.pdf")));
    EXPECT_EQ(frame.ViewerPid(), 0);
}

// SIGKILL leaves the probe no chance to run any cleanup, so the viewer's end must not depend on
// destructors or exit handlers in the host.
TEST_F(ViewerX11, TheViewerEndsWhenItsParentIsKilled)
{
    const QString pdf = file("held.pdf");
    QProcess probe;
    QStringList env = QProcess::systemEnvironment();
    probe.setEnvironment(env);
    probe.start(probePath(), {"viewer", "--kind", "6", pdf, "--program", standInPath(), "--hold", "600000"});
    ASSERT_TRUE(probe.waitForStarted());
    // The viewer is the probe's child and its process id is not known here, so the test waits for
    // any record instead of calling recordOf().
    ASSERT_TRUE(waitUntil([&] { return !standInRecords(records).isEmpty(); }, 60000))
        << probe.readAllStandardError().constData();
    const QJsonObject r = standInRecords(records).first();
    const qint64 viewer = qint64(r["pid"].toDouble());
    EXPECT_EQ(qint64(r["ppid"].toDouble()), probe.processId());
    EXPECT_EQ(qint64(r["pgid"].toDouble()), viewer);
    ::kill(pid_t(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(30000));
    // The viewer ends some time after its parent, so this is polled. A zombie that nobody has
    // reaped counts as ended.
    EXPECT_TRUE(waitUntil([&] { return processEnded(viewer); }, 30000));
}

TEST_F(ViewerX11, ProbeReportsEachLoadAndTheEnd)
{
    const QString a = file("a.pdf"), b = file("b.pdf");
    const ProcessResult r =
        runProcess(probePath(), {"viewer", "--kind", "6", a, "--program", standInPath(), "--again", b});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // Trimmed first, because a final newline would otherwise split into a fourth, empty line. The
    // three lines are two loads and the end.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << r.out.constData();
    QList<qint64> pids;
    QString xid;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(o["kind"].toInt(), 6);
        EXPECT_FALSE(o["acrobatAvailable"].toBool());
        EXPECT_TRUE(o["loaded"].toBool());
        EXPECT_EQ(o["note"].toString(), QString());
        pids << qint64(o["pid"].toDouble());
        if (i == 0)
            xid = o["xid"].toString();
        // Both loads must report the same window: the second viewer is put into the existing
        // frame.
        EXPECT_EQ(o["xid"].toString(), xid);
    }
    EXPECT_NE(xid, "0");
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object()["ended"].toBool(), true);
    for (qint64 pid : pids)
        EXPECT_TRUE(waitUntil([&] { return processEnded(pid); }));
}

TEST_F(ViewerX11, ANewParentGetsTheFrameAndTheViewerAgain)
{
    QWidget* first = new QWidget(&window);
    first->setGeometry(0, 0, 200, 300);
    QWidget* second = new QWidget(&window);
    second->setGeometry(200, 0, 200, 300);
    first->show();
    second->show();
    TAcrobatPlugin plugin(first, 6, standInPath());
    const QString a = file("moved.pdf");
    ASSERT_TRUE(plugin.LoadFile(a));
    const qint64 before = plugin.Frame()->ViewerPid();
    // Waits until the first viewer is fully up, so that the move meets a running process and not
    // one that is still starting.
    recordOf(before);

    plugin.SetParentControl(second);
    // Asked for again after the move, as the frame from before need not be the same object.
    TSumatraPDFFrame* frame = plugin.Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->parentWidget(), second);
    EXPECT_EQ(frame->geometry(), second->rect());
    const qint64 after = frame->ViewerPid();
    EXPECT_NE(after, before);
    EXPECT_TRUE(processEnded(before));
    const QJsonObject r = recordOf(after);
    // The same file is opened again without another LoadFile, now with the new frame's window id.
    EXPECT_EQ(jsonStrings(r["args"]),
              QStringList({QStringLiteral("--reparent=%1").arg(quint64(frame->winId())), "--", a}));

    // A parent that is not visible keeps the file for later.
    second->hide();
    plugin.SetParentControl(first);
    EXPECT_EQ(plugin.FileName, a);
}
