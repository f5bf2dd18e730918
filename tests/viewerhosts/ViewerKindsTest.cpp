// The outside viewer hosts without X11: the browser kinds, the viewer
// program's kind on a display that cannot reparent, and the process group
// every viewer program runs in.

#include "ViewerTestSupport.h"

#include "reader/hosts/ViewerHosts.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTextBrowser>

#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::reader;

namespace {

class ViewerKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureViewerApplication();
        dir = testTempDir();
        panel.resize(300, 200);
        panel.show();
    }
    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFileBytes(path, data));
        return path;
    }
    // Declared ahead of the panel, so it is constructed before that widget and destroyed after it.
    ApplicationFirst app;
    QString dir;
    QWidget panel;
};

} // namespace

TEST_F(ViewerKinds, BrowserKindsShowLocalPagesAndTextOnly)
{
    // The script joins its word from two parts. The whole word is thus absent from the page source
    // and could appear in the browser only if the script had run.
    const QString page = file("page.html", "<html><body><p>Visible words</p>"
                                           "<script>document.write('IN' + 'JECTED');</script>"
                                           "<img src=\"http://127.0.0.1:9/x.png\"></body></html>");
    // The tags must come out as typed, which shows that a text file is not read as HTML.
    const QString text = file("notes.txt", "plain <b>text</b> line");
    const QString pdf = file("doc.pdf", "%PDF-1.4\n%%EOF\n");
    const QString chm = file("help.CHM", "ITSF");
    struct Case {
        QString address;
        bool loaded;
        QString shown;   // text the browser shows afterwards
        QString notShown;
    };
    const Case cases[] = {
        {page, true, "Visible words", "INJECTED"},
        {page + "#view=Fit&pagemode=0", true, "Visible words", "INJECTED"},
        {text, true, "plain <b>text</b> line", QString()},
        {pdf, false, "PDF files are not shown", "%PDF"},
        {chm, false, "Compiled help files", "ITSF"},
        {"https://example.com/a.pdf", false, "Web addresses are not opened", QString()},
        {"http://example.com/page.html", false, "Web addresses are not opened", QString()},
        {dir + "/missing.html", false, "cannot be found", QString()},
    };
    // Both numbers end up as kind 0. One plugin goes through all the addresses of a round, so the
    // refused ones come after pages that were really shown.
    for (int kind : {0, 1}) {
        TAcrobatPlugin plugin(&panel, kind, QString());
        EXPECT_EQ(plugin.Kind, 0);
        EXPECT_FALSE(plugin.AcrobatAvailable);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address.toStdString());
            EXPECT_EQ(plugin.LoadFile(c.address), c.loaded);
            ASSERT_NE(plugin.Browser(), nullptr);
            EXPECT_EQ(plugin.CurrentControl.data(), plugin.Browser());
            // A refusal is shown in the browser too, so its text is checked in the same way as a
            // loaded page.
            const QString shown = plugin.Browser()->toPlainText();
            EXPECT_TRUE(shown.contains(c.shown)) << shown.toStdString();
            // contains() holds for an empty argument, so rows without a forbidden text must skip
            // this check.
            if (!c.notShown.isEmpty()) {
                EXPECT_FALSE(shown.contains(c.notShown)) << shown.toStdString();
            }
            EXPECT_EQ(plugin.Notice.isEmpty(), c.loaded) << plugin.Notice.toStdString();
            // A loaded address is kept whole, including a part after "#", while a refused one is
            // not taken over as the file name.
            if (c.loaded) {
                EXPECT_EQ(plugin.FileName, c.address);
            } else {
                EXPECT_NE(plugin.FileName, c.address);
            }
        }
        // The browser fills its parent.
        EXPECT_EQ(plugin.Browser()->geometry(), panel.rect());
        // The browser has to follow its parent at once, without a new load. The old size is then
        // restored for the second round.
        panel.resize(320, 240);
        EXPECT_EQ(plugin.Browser()->geometry(), panel.rect());
        panel.resize(300, 200);
    }
}

TEST_F(ViewerKinds, BrowserMovesToANewParentAndReloads)
{
    const QString text = file("again.txt", "shown again");
    TAcrobatPlugin plugin(&panel, 0, QString());
    ASSERT_TRUE(plugin.LoadFile(text));
    QWidget other(&panel);
    other.setGeometry(10, 10, 100, 80);
    other.show();
    // Emptied first, so the text found after the move can only come from a new load done by
    // SetParentControl.
    plugin.Browser()->clear();
    plugin.SetParentControl(&other);
    EXPECT_EQ(plugin.Browser()->parentWidget(), &other);
    EXPECT_EQ(plugin.Browser()->geometry(), other.rect());
    EXPECT_EQ(plugin.Browser()->toPlainText(), "shown again");
    // The browser is freed while its new parent still exists; afterwards neither accessor may
    // point at it.
    plugin.FreeViewer();
    EXPECT_EQ(plugin.Browser(), nullptr);
    EXPECT_EQ(plugin.CurrentControl.data(), nullptr);
    // An empty address counts as success even though the viewer is gone.
    EXPECT_TRUE(plugin.LoadFile(QString()));
}

TEST_F(ViewerKinds, ViewerProgramKindOffscreenGivesTheNoticeAndNoProcess)
{
    const QString records = dir + "/records";
    QDir().mkpath(records);
    // The program leaves a record in this directory when it starts, so an empty directory at the
    // end shows that none was started.
    qputenv("TESSIVO_STANDIN_DIR", records.toLocal8Bit());
    TAcrobatPlugin plugin(&panel, 6, standInPath());
    EXPECT_EQ(plugin.Kind, 6);
    EXPECT_FALSE(plugin.CreateViewer());
    EXPECT_EQ(plugin.Notice, "External viewer not available on this display");
    // Loading fails with the same notice as creating the viewer, and leaves no frame behind.
    EXPECT_FALSE(plugin.LoadFile(file("v.pdf", "%PDF-1.4\n")));
    EXPECT_EQ(plugin.Notice, "External viewer not available on this display");
    EXPECT_EQ(plugin.Frame(), nullptr);
    EXPECT_EQ(plugin.CurrentControl.data(), nullptr);
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
}

TEST(ViewerHelpers, KindsTextsAndTheProgramOnThePath)
{
    EXPECT_EQ(GetViewerFileKind("/a/b.pdf"), 1);
    EXPECT_EQ(GetViewerFileKind("B.PDF"), 1);
    EXPECT_EQ(GetViewerFileKind("x.Chm"), 2);
    EXPECT_EQ(GetViewerFileKind("x.html"), 0);
    // Without a dot this is a plain name and has no extension, so it is kind 0 and not 1.
    EXPECT_EQ(GetViewerFileKind("pdf"), 0);
    EXPECT_EQ(GUIDToText(tessivo::platform::guidLiteral("{05bfd3f1-6319-4f30-b752-c7a22889bcc4}")),
              "{05BFD3F1-6319-4F30-B752-C7A22889BCC4}");

    // The viewer program is found on PATH and only when it is a file.
    const QString bin = testTempDir() + "/bin";
    QDir().mkpath(bin);
    const QByteArray oldPath = qgetenv("PATH");
    // PATH is replaced and not extended, so a viewer installed on the machine cannot be found and
    // change the result.
    qputenv("PATH", bin.toLocal8Bit());
    QString path = "unchanged";
    EXPECT_FALSE(FindSumatraPDFPath(path));
    // A failed search empties the output instead of leaving the old text in it.
    EXPECT_EQ(path, QString());
    ASSERT_TRUE(writeFileBytes(bin + "/zathura", "#!/bin/sh\n"));
    QFile::setPermissions(bin + "/zathura", QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(FindSumatraPDFPath(path));
    EXPECT_EQ(path, bin + "/zathura");
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // empty search path.
    qputenv("PATH", oldPath);
}

TEST(ProcessInJob, OwnGroupArgumentVectorAndAnEndThatAlwaysComes)
{
    ensureViewerApplication();
    const QString records = testTempDir() + "/job";
    QDir().mkpath(records);
    qputenv("TESSIVO_STANDIN_DIR", records.toLocal8Bit());
    // Spaces, quotes, "$HOME" and ";|&" would be changed or split by a shell. They must reach the
    // program unchanged, as four separate arguments.
    const QStringList args{"one two", "'quoted' \"x\"", "$HOME;|&", "--"};
    for (bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
        if (ignoresTerm)
            qputenv("TESSIVO_STANDIN_IGNORE_TERM", "1");
        QProcess process;
        qint64 pid = 0;
        ASSERT_TRUE(StartProcessInJob(process, standInPath(), args, pid));
        ASSERT_GT(pid, 0);
        // A started process needs some time to write its record. Ending it before that would leave
        // nothing to check.
        ASSERT_TRUE(waitUntil([&] { return standInRecords(records).contains(pid); }));
        const QJsonObject r = standInRecords(records).value(pid);
        EXPECT_EQ(jsonStrings(r["args"]), args);
        // The group id equals the process id, so the program leads a group apart from the test's
        // own, and a signal to that group does not hit the test.
        EXPECT_EQ(qint64(r["pgid"].toDouble()), pid); // a group of its own
        EXPECT_EQ(qint64(r["ppid"].toDouble()), qint64(getpid()));
        // A program that ignores SIGTERM uses up the whole wait, so it is kept short at 300; the
        // other case gets 5000 to end by itself.
        EndProcessInJob(process, ignoresTerm ? 300 : 5000);
        EXPECT_EQ(process.state(), QProcess::NotRunning);
        EXPECT_TRUE(processEnded(pid));
        if (ignoresTerm) {
            // CrashExit is how QProcess reports an end by a signal, here the one that cannot be
            // ignored.
            EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        }
        // Child processes inherit this variable, so it must not stay set for programs started
        // later.
        qunsetenv("TESSIVO_STANDIN_IGNORE_TERM");
    }
    QProcess missing;
    // Starts at 5 to show that a failed start resets the id to 0, so the caller keeps no number
    // that may belong to another process.
    qint64 pid = 5;
    EXPECT_FALSE(StartProcessInJob(missing, records + "/no-such-program", {}, pid));
    EXPECT_EQ(pid, 0);
}
