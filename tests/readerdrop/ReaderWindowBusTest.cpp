// The reader's drop target on the session bus: a second start of the real
// program hands its files to the process that owns the name, a peer sees the
// interface, and the program registers and serves the class by activation.
// Each scenario runs on a bus of its own (dbus-run-session).

#include "shellsvc/preview/PreviewServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

using namespace tessivo::test;

namespace {

class ReaderWindowBus : public ::testing::TestWithParam<const char*> {};

TEST_P(ReaderWindowBus, Scenario)
{
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()
        || QStandardPaths::findExecutable("gdbus").isEmpty())
        GTEST_SKIP() << "dbus-run-session or gdbus is not installed";
    const QString dataHome = testTempDir() + "/data";
    QDir().mkpath(dataHome);
    const ProcessResult r = runProcess("dbus-run-session",
                                       {"--", builtProgram("tests/readerdrop/tessivo-readerdrop-scenario"),
                                        QLatin1String(GetParam()), programPath(), probePath()},
                                       120000, {},
                                       busServerEnvironment(dataHome)
                                           << QStringLiteral("TESSIVO_UI_REPORT=") + dataHome + "/report.jsonl");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
}

INSTANTIATE_TEST_SUITE_P(ReaderWindow, ReaderWindowBus, ::testing::Values("second-start", "introspect", "activated", "branch", "asking",
                                                                                      "answered", "server-sigterm"),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param);
                             return n.remove('-').toStdString();
                         });

// The launcher starts the program with the files and offers the manager;
// a program path is quoted by the launcher's rules, never by the shell's.
TEST(ReaderWindowLauncher, TextQuotesTheProgramByTheLauncherRules)
{
    struct Case {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/opt/t/PDF-Tessivo", "/opt/t/PDF-Tessivo"},
        {"/my progs/PDF-Tessivo", "\"/my progs/PDF-Tessivo\""},
        {"/a\"b$c`d\\e/P", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/P\""},
        {"/100%/P", "/100%%/P"},
    };
    for (const Case& c : cases) {
        const QByteArray exec(c.exec);
        EXPECT_EQ(tessivo::shellsvc::ReaderLauncherText(QString::fromUtf8(c.program), "Manager"),
                  "[Desktop Entry]\nType=Application\nName=PDF-Tessivo Reader\nExec=" + exec
                      + " %F\nMimeType=application/pdf;image/jpeg;image/png;image/tiff;image/gif;image/bmp;"
                        "\nActions=Manager;\n\n[Desktop Action Manager]\nName=Manager\nExec=" + exec
                      + " -Manager\n")
            << c.program;
    }
    EXPECT_TRUE(tessivo::shellsvc::ReaderLauncherText("/a\nb", "Manager").isEmpty());
    EXPECT_TRUE(tessivo::shellsvc::ReaderLauncherText("/p", "Two\nlines").contains("Name=Two lines\n"));
}

} // namespace
