// The copied thumbnails on a real X clipboard (run under xvfb-run): the
// program copies, another program (xclip) reads the file list while the
// window is open, and the files are there.

#include "ExtractImagesFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include <QUrl>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::extractimages;

namespace {

class ExtractImagesClipboard : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        if (HasFatalFailure())
            return;
        // The program lets go of the host's output at once, so the host
        // returns while the window is still open.
        const QString script = QStringLiteral("#!/bin/sh\nexec >\"$(dirname \"$0\")/program.log\" 2>&1 </dev/null\n"
                                              "'%1' \"$@\"\necho $? > \"$(dirname \"$0\")/exit.txt\"\n")
                                   .arg(programPath());
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
    }
};

TEST_F(ExtractImagesClipboard, AnotherProgramReadsTheCopiedFiles)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no X display (this test runs under xvfb-run)";
    TESSIVO_REQUIRE_TOOL("xclip");
    ASSERT_TRUE(writeFileBytes(docs + "/f.pdf", imagesPdf({{40, 20, false}, {60, 30, true}})));
    // The window stays until the clipboard's data was asked twice: by the
    // copy step itself and by xclip.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"wait":"idle"},{"select":{"list":"ImagesThumbNailsListView","rows":[0,1]}},
        {"copy":true},{"wait":"dataasked","count":2,"ms":120000}])"));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QFile::remove(inst + "/exit.txt");
    const ProcessResult r = host({"--menu", docs + "/f.pdf", "--invoke", "PDF-Tessivo/Extract images...",
                                  "--directory", docs});
    qputenv("QT_QPA_PLATFORM", platform);
    ASSERT_EQ(invokeResult(r), "0x00000000") << r.err.toStdString();
    // Until the copy is reported (or the program ended without one).
    QList<QJsonObject> clip;
    QDeadlineTimer deadline(120000);
    while (clip.isEmpty() && !QFileInfo::exists(inst + "/exit.txt") && !deadline.hasExpired()) {
        clip = eventsOf(reportLines(report), "clipboard");
        QThread::msleep(20);
    }
    ASSERT_EQ(clip.size(), 1) << readFileBytes(report).toStdString();
    // The window waits for xclip's ask: its files are there.
    for (const QJsonValue& u : clip[0].value("uris").toArray())
        EXPECT_TRUE(QFileInfo::exists(QUrl(u.toString()).toLocalFile())) << u.toString().toStdString();
    const ProcessResult xclip = runProcess("xclip", {"-o", "-selection", "clipboard", "-t", "text/uri-list"}, 60000);
    EXPECT_EQ(xclip.exitCode, 0) << xclip.err.toStdString();
    QStringList read;
    for (const QByteArray& line : xclip.out.split('\n'))
        if (!line.trimmed().isEmpty())
            read << QUrl(QString::fromUtf8(line.trimmed())).toLocalFile();
    QStringList reported;
    for (const QJsonValue& u : clip[0].value("uris").toArray())
        reported << QUrl(u.toString()).toLocalFile();
    ASSERT_EQ(read.size(), 2) << xclip.out.toStdString();
    EXPECT_EQ(read, reported);
    EXPECT_EQ(waitForProgramEnd(), 0);
    for (const QString& f : read)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString() << " after the window closed";
}

} // namespace
