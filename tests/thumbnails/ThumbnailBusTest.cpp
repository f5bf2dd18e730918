// The thumbnail provider as the bus serves it: clients under a session bus
// of their own (dbus-run-session) that reach the program by activation from
// the files "-REGSERVER" wrote.

#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/preview/PreviewServer.h"

#include "../imaging/ImagingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

using namespace tessivo::test;
using namespace tessivo::shellsvc;

namespace {

class ThumbnailBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
            GTEST_SKIP() << "dbus-run-session is not installed";
        if (QStandardPaths::findExecutable("mutool").isEmpty())
            GTEST_SKIP() << "mutool is not installed";
        m_dataHome = testTempDir() + "/data";
        QDir().mkpath(m_dataHome);
        m_env = busServerEnvironment(m_dataHome);
        const ProcessResult r = runProcess(programPath(), {"-REGSERVER"}, 60000, {}, m_env);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(QFileInfo::exists(m_dataHome + "/dbus-1/services/" + thumbnailbus::kServiceName + ".service"));
        m_pdf = makePdf(PageSpec("bus", 612, 792));
        ASSERT_FALSE(m_pdf.isEmpty());
        QImage picture(90, 60, QImage::Format_ARGB32);
        picture.fill(0x8000FF00u);
        m_png = tempPath("bus.png");
        ASSERT_TRUE(picture.save(m_png, "PNG"));
    }

    // A client scenario on a bus of its own.
    void runClient(const QStringList& args)
    {
        const ProcessResult r = runProcess("dbus-run-session",
                                           QStringList{"--", builtProgram("tests/thumbnails/tessivo-thumbnail-client")}
                                               + args,
                                           300000, {}, m_env);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }

    QString m_dataHome;
    QStringList m_env;
    QString m_pdf, m_png;
};

} // namespace

TEST_F(ThumbnailBusTest, RegserverWritesEveryActivationFileAndUnregserverRemovesThem)
{
    const QString folder = m_dataHome + "/dbus-1/services";
    const QByteArray text = readFileBytes(folder + "/" + thumbnailbus::kServiceName + ".service");
    EXPECT_EQ(text, ServiceActivationText(QLatin1String(thumbnailbus::kServiceName),
                                          QFileInfo(programPath()).canonicalFilePath()));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4); // thumbnails, previews, automation, reader drops
    const ProcessResult u = runProcess(programPath(), {"-UNREGSERVER"}, 60000, {}, m_env);
    EXPECT_EQ(u.exitCode, 0) << u.err.constData();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(ThumbnailBusTest, TheCallTableThroughTheProxyAndTheLastReleaseEndsTheServer)
{
    runClient({"table", programPath(), m_pdf, m_png});
}

TEST_F(ThumbnailBusTest, ASecondClientIsRefused)
{
    runClient({"second-client", programPath(), m_pdf});
}

TEST_F(ThumbnailBusTest, AKilledClientEndsTheServer)
{
    runClient({"killed", programPath()});
}

TEST_F(ThumbnailBusTest, ALostServerGivesDisconnected)
{
    runClient({"lost", programPath(), m_pdf});
}

TEST_F(ThumbnailBusTest, OneProcessServesEveryServiceAndASecondServerExitsOne)
{
    runClient({"both-services", programPath()});
}

TEST_F(ThumbnailBusTest, AFileOfTheStreamsNameInTheServersWorkingFolderIsNeverRead)
{
    const QString folder = testTempDir() + "/server-folder";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(m_pdf, folder + "/decoy.pdf"));
    ASSERT_TRUE(QFile::copy(m_png, folder + "/decoy.png"));
    const QString garbage = tempPath("garbage.bin");
    ASSERT_TRUE(writeFileBytes(garbage, QByteArray(2048, 'g')));
    runClient({"working-folder", programPath(), folder, garbage});
}

TEST_F(ThumbnailBusTest, TheHostThroughThe64BitLibraryDrawsAndUnloadsIt)
{
    runClient({"host", programPath(), builtProgram("tests/tools/host/tessivo-host"),
               builtProgram("program/libPDFTessivo64.so"), m_pdf, tempPath("host-thumb.png")});
}
