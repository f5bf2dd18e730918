#include "core/config/ProgramPaths.h"
#include "core/entry/CommandLine.h"
#include "core/entry/ProgramEntry.h"
#include "core/entry/ToolJobs.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>
#include <QRegularExpression>

using namespace tessivo;
using B = DispatchBranch;

TEST(Dispatch, BranchesInTheirFixedOrder)
{
    struct Case {
        QStringList args; // without the program
        B branch;
        const char* verb;
    };
    const Case cases[] = {
        {{}, B::Reader, ""},
        {{"file.pdf"}, B::Reader, ""},
        {{"/reindex"}, B::ReIndex, ""},
        {{"x", "-REINDEX"}, B::ReIndex, ""},
        {{"-reIndexNow"}, B::Reader, ""},            // matched whole
        {{"-r"}, B::ElevatedChildEnd, ""},
        {{"-reIndex", "/R"}, B::ElevatedChildEnd, ""}, // "r" ends before reIndex
        {{"-r", "-REGSERVER"}, B::ComRegistration, ""},
        {{"/unregserver"}, B::ComRegistration, ""},
        {{"-setallusersdefauls"}, B::AllUsersDefaults, ""},
        {{"/Update", "x"}, B::ElevatedUpdate, ""},
        {{"InfoEdit", "100", "07123"}, B::ToolVerb, "InfoEdit"},
        {{"infoedit", "100", "07123"}, B::Reader, ""},  // verbs are exact
        {{"MixTools", "100"}, B::Reader, ""},           // and need their argument count
        {{"MixTools", "100", "n", "x"}, B::Reader, ""},
        {{"MyScripts", "1", "100", "n"}, B::ToolVerb, "MyScripts"},
        {{"MyScripts", "100", "n"}, B::Reader, ""},
        {{"PDFTweaks", "9", "n"}, B::ToolVerb, "PDFTweaks"},
        {{"Stamp", "9", "n", "-reindex"}, B::ReIndex, ""}, // switches come first
        {{"-Gethelpmodule"}, B::GetHelpModule, ""},
        {{"-GetModule", "ocr"}, B::GetModule, ""},
        {{"-GetModule"}, B::Reader, ""},
        {{"-getmodule", "ocr"}, B::Reader, ""},
        {{"-GetModuleADDOns", "ocr"}, B::GetModuleAddOns, ""},
        {{"-manager", "TabIdx", "3"}, B::Manager, ""},
        {{"-WSBrowser"}, B::WSBrowser, ""},
        {{"-wsbrowser"}, B::Reader, ""},
        {{"x", "-Manager"}, B::Reader, ""},           // only the first argument counts
    };
    for (const Case& c : cases) {
        const DispatchDecision d = DecideDispatch(QStringList{"PDF-Tessivo"} + c.args);
        EXPECT_EQ(int(d.branch), int(c.branch)) << c.args.join(' ').toStdString();
        EXPECT_EQ(d.verb, QString(c.verb)) << c.args.join(' ').toStdString();
    }
}

TEST(Dispatch, VerbArgumentsAndModes)
{
    DispatchDecision d = DecideDispatch({"p", "MyScripts", "256", "4096", "07123"});
    EXPECT_FALSE(d.scriptManagerMode); // the low byte of 256 is 0: run the script
    EXPECT_EQ(d.blockSize, 4096);
    EXPECT_EQ(d.mappingName, "07123");
    d = DecideDispatch({"p", "MyScripts", "1", "x", "n"});
    EXPECT_TRUE(d.scriptManagerMode);
    EXPECT_EQ(d.blockSize, 0); // not a number
    d = DecideDispatch({"p", "/EMBEDDING"});
    EXPECT_TRUE(d.comServerMode);
    EXPECT_EQ(int(d.branch), int(B::Reader));
    EXPECT_EQ(ToolVerbIcon("MixTools", 3), 13);
    EXPECT_EQ(ToolVerbIcon("PDFTweaks"), 21);
}

TEST(ProgramStart, FailedInstallationCheckSaysSoOnOneLine)
{
    // A settings root below a plain file cannot hold the data folder.
    const QString blocker = tessivo::test::testTempDir() + "/file";
    ASSERT_TRUE(tessivo::test::writeFileBytes(blocker, "x"));
    // A branch of the desktop program, and a tool job, which the program runs itself.
    for (const QStringList& args : {QStringList{"-manager"}, QStringList{"PDFTweaks", "100", "nosuch"}}) {
        const auto r = tessivo::test::runProcess(tessivo::test::programPath(), args, 60000, {},
                                                 {"TESSIVO_CONFIG_ROOT=" + blocker + "/root"});
        EXPECT_EQ(r.exitCode, ExitNotInstalled) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Program not installed correctly. Please install again"));
    }
    // The elevated child skips the check.
    const auto child = tessivo::test::runProcess(tessivo::test::programPath(), {"-r"}, 60000, {},
                                                 {"TESSIVO_CONFIG_ROOT=" + blocker + "/root"});
    EXPECT_EQ(child.exitCode, ExitOk) << child.err.toStdString();
}

TEST(ProgramStart, ElevatedModesAnnounceThemselvesOnTheirFirstLineOnce)
{
    const struct {
        QStringList args;
        bool elevated;
    } cases[] = {
        {{"-SetAllUsersDefauls"}, true}, {{"-reIndex"}, true}, {{"/Update"}, true},
        {{"-reIndex", "-r"}, false},     {{"-WSBrowser"}, false}, {{"-REGSERVER", "-Update"}, false},
    };
    const QRegularExpression firstLine("^PDFTESSIVO-ELEVATED [1-9][0-9]*\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A settings root that cannot be made: the line comes before the
        // installation check.
        const auto r = tessivo::test::runProcess(tessivo::test::programPath(), c.args, 60000, {},
                                                 {"TESSIVO_CONFIG_ROOT=/dev/null/root"});
        EXPECT_EQ(r.out.count("PDFTESSIVO-ELEVATED"), c.elevated ? 1 : 0) << r.out.toStdString();
        if (c.elevated) {
            EXPECT_TRUE(firstLine.match(QString::fromLatin1(r.out)).hasMatch()) << r.out.toStdString();
            EXPECT_EQ(r.exitCode, ExitNotInstalled) << r.err.toStdString();
        }
    }
}

TEST(ProgramStart, FreshInstallationDropsUserSampleListsUnlessRunFromTheDataFolder)
{
    const char* samples[] = {"FunctScriptsSamples.dat", "FunctScriptsLibSamples.dat",
                             "MyScriptsSamples.dat", "MyScriptsLibsSamples.dat"};
    for (bool fromDataFolder : {false, true}) {
        const QString root = tessivo::test::testTempDir() + (fromDataFolder ? "/same" : "/other");
        const QString data = root + "/appdata/PDF-Tessivo/";
        ASSERT_TRUE(QDir().mkpath(data));
        for (const char* s : samples)
            ASSERT_TRUE(tessivo::test::writeFileBytes(data + s, "x"));
        tessivo::test::writeFileBytes(data + "MyScripts.dat", "keep");
        QString program = tessivo::test::programPath();
        if (fromDataFolder) {
            ASSERT_TRUE(QFile::link(program, data + "PDF-Tessivo"));
            program = data + "PDF-Tessivo";
        }
        // A tool job whose block is gone: the program checks the
        // installation, ends the job and shows no window.
        const auto r = tessivo::test::runProcess(program, {"PDFTweaks", "100", "nosuch"}, 60000, {},
                                                 {"TESSIVO_CONFIG_ROOT=" + root, "TESSIVO_NONINTERACTIVE=1"});
        EXPECT_EQ(r.exitCode, ExitFailure) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("could not be read")) << r.err.toStdString();
        for (const char* s : samples)
            EXPECT_EQ(QFile::exists(data + s), fromDataFolder) << s;
        EXPECT_TRUE(QFile::exists(data + "MyScripts.dat"));
    }
}

TEST(ProgramStart, BranchesWithoutAWindowLoadNoDesktopLibraryAndOthersNoImagePlugin)
{
    // The end of an elevated child runs in the program itself, without Qt
    // Gui and the desktop program. (Every tool verb has its window in this
    // build, so every tool job goes to the desktop program.)
    const struct {
        QStringList args;
        int exitCode;
    } own[] = {{{"-r"}, ExitOk}};
    for (const auto& c : own) {
        QByteArray loads;
        const auto r = tessivo::test::runProcessRecordingLoads(tessivo::test::programPath(), c.args, loads);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << r.err.toStdString();
        ASSERT_TRUE(loads.contains("libQt6Core")) << "the loader recorded nothing";
        // The desktop program links Qt Widgets, as its windows do.
        EXPECT_FALSE(loads.contains("libQt6Gui")) << c.args.join(' ').toStdString();
        EXPECT_FALSE(loads.contains("libQt6Widgets")) << c.args.join(' ').toStdString();
    }
    // A window's branch runs in the desktop program, which loads no image
    // plugin for a run that looks no picture up.
    QByteArray loads;
    // The schema switch writes beside the program: a copy of both programs
    // in a folder of the test's own keeps the build's folder untouched.
    const QString folder = tessivo::test::testTempDir() + "/schema";
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* file : {"PDF-Tessivo", "PDF-Tessivo-desktop"}) {
        const QString from = QFileInfo(tessivo::test::programPath()).absolutePath() + '/' + file;
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(folder + '/' + file).constData()) != 0)
            ASSERT_TRUE(QFile::copy(from, folder + '/' + file)) << file;
    }
    const QString linked = folder + "/PDF-Tessivo";
    const auto r = tessivo::test::runProcessRecordingLoads(linked, {"-Manager", "/propdesc"}, loads);
    EXPECT_EQ(r.exitCode, ExitOk) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(QFileInfo(linked).path() + "/PDFTessivo.propdesc"));
    EXPECT_TRUE(loads.contains("libQt6Widgets"));
    EXPECT_FALSE(loads.contains("/imageformats/"));
}

TEST(ProgramStart, AToolThisBuildLacksSaysSoOnOneLine)
{
    // Every tool verb has its window in this build: the sentence a lacking
    // one gives is asked of the routine that says it.
    QString told;
    tessivo::SetNotAvailableTeller([&told](const QString& sentence) { told = sentence; });
    EXPECT_EQ(tessivo::ReportNotAvailable(tessivo::ToolVerbTitle("PDFTweaks")), ExitNotAvailable);
    EXPECT_EQ(told, "The tool \"Optimize Images\" is not available in this build.");
    tessivo::SetNotAvailableTeller({});
}

TEST(ProgramStart, WithoutTheDesktopProgramItsBranchesSayTheInstallationIsBroken)
{
    // A copy of the program alone in a folder.
    const QString alone = tessivo::test::testTempDir() + "/alone/PDF-Tessivo";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(alone).path()));
    ASSERT_TRUE(QFile::copy(tessivo::test::programPath(), alone));
    ASSERT_TRUE(QFile::setPermissions(alone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const QStringList& args : {QStringList{}, QStringList{"-Manager"}, QStringList{"-REGSERVER"},
                                    QStringList{"-EMBEDDING"}, QStringList{"-r", "-AUTOMATION"},
                                    QStringList{"PDFTweaks", "100", "nosuch"}}) {
        const auto r = tessivo::test::runProcess(alone, args);
        EXPECT_EQ(r.exitCode, ExitNotInstalled) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Program not installed correctly. Please install again")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(tessivo::DesktopProgramFileName)) << r.err.toStdString();
    }
    // Its own branches need nothing beside it; a tool job (each verb has
    // its window) needs the desktop program, as above.
    EXPECT_EQ(tessivo::test::runProcess(alone, {"-r"}).exitCode, ExitOk);
}
