// "-Manager /propdesc" as a person's shell starts it: a copy of the program
// in a folder of the test, a settings root of its own with one custom field
// machine-wide; the schema lands beside the program without a window, or the
// run names the folder it could not write and leaves nothing there.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo::test;

namespace {

// Puts both built executables into folder and returns the path of the copied PDF-Tessivo. The
// schema is expected beside the program that runs, so a test that started the built program itself
// would write into the build folder.
QString programCopy(const QString& folder)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString built = QFileInfo(programPath()).absolutePath();
    for (const char* file : {"PDF-Tessivo", "PDF-Tessivo-desktop"}) {
        const QString from = built + '/' + file, to = folder + '/' + file;
        // A hard link avoids copying the program but fails across file systems; QFile::copy then
        // does the work. Neither replaces an existing file, so folder must not hold the programs
        // yet. A linked copy shares its contents and permissions with the built file, so don't
        // alter it.
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            EXPECT_TRUE(QFile::copy(from, to)) << to.toStdString();
    }
    return folder + "/PDF-Tessivo";
}

// Stores one field definition under root through the probe and returns the environment naming that
// root. Pass it on to the program, or the run will not look in these settings.
QStringList configFor(const QString& root)
{
    const QStringList env{"TESSIVO_CONFIG_ROOT=" + root};
    const QByteArray def = "Project Code=<pn>ProjectCode</pn><nsp>pdfx</nsp><dt>0</dt>"
                           "<ns>http://ns.adobe.com/pdfx/1.3/</ns><vf>0</vf>";
    // The definition travels as hex digits, so its brackets and equals sign need no quoting: "Pr"
    // is sent as 5072.
    const auto r = runProcess(probePath(),
                              {"settings-set", "HKLM\\Software\\PDFTessivo\\Options\\CustomFields", "FieldsDef", "hex",
                               QString::fromLatin1(def.toHex())},
                              120000, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return env;
}

TEST(PropDescSwitch, WritesTheSchemaBesideTheProgramWithoutAWindow)
{
    const QString folder = testTempDir() + "/written";
    const QString program = programCopy(folder);
    const QString report = testTempDir() + "/written-report.jsonl";
    const QStringList env = configFor(testTempDir() + "/written-config") + QStringList{"TESSIVO_UI_REPORT=" + report};
    for (const QString& sw : {QStringLiteral("/propdesc"), QStringLiteral("-PropDesc")}) {
        // Both spellings run in the same folder. Without this removal the second round could pass
        // on the file the first one left.
        QFile::remove(folder + "/PDFTessivo.propdesc");
        // The stray "x" shows that the switch need not come directly after -Manager.
        const auto r = runProcess(program, {"-Manager", "x", sw}, 120000, {}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        const QString schema = folder + "/PDFTessivo.propdesc";
        ASSERT_TRUE(QFile::exists(schema)) << sw.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(schema).constData(), &st), 0);
        // The mask drops the file type and keeps the permission and special bits; a schema
        // readable by its owner alone, 0600, would fail here.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        QFile f(schema);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_TRUE(text.contains("name=\"PDFTessivo.PDF.ProjectCode\"")) << text.toStdString();
        // Custom fields count from 105, and the one field in the settings has index 0.
        EXPECT_TRUE(text.contains("propID=\"105\""));
        EXPECT_EQ(runProcess("xmllint", {"--noout", schema}).exitCode, 0);
        // No window was shown.
        QFile events(report);
        // A report that does not open counts as no window, since the && stops before reading.
        EXPECT_FALSE(events.open(QIODevice::ReadOnly) && events.readAll().contains("\"shown\""));
    }
    // Only the schema was added to the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"PDF-Tessivo", "PDF-Tessivo-desktop", "PDFTessivo.propdesc"}));
}

TEST(PropDescSwitch, AFolderItCannotWriteGivesOneLineAndExit1)
{
    // The schema's name taken by a folder stops every user; a read-only
    // program folder stops any user but root.
    const QString blocked = testTempDir() + "/blocked";
    const QString program = programCopy(blocked);
    // Made after the programs are in place: a file cannot be moved or opened for writing over a
    // folder of the same name, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(blocked + "/PDFTessivo.propdesc"));
    const auto r = runProcess(program, {"-Manager", "/propdesc"}, 120000, {}, configFor(testTempDir() + "/blocked-config"));
    EXPECT_EQ(r.exitCode, 1);
    // One newline means a single, finished line of output.
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QFile::encodeName(blocked))) << r.err.toStdString();
    // Hidden entries are listed too, so a leftover temporary file would show. The propdesc entry
    // expected here is the blocking folder itself.
    EXPECT_EQ(QDir(blocked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"PDF-Tessivo", "PDF-Tessivo-desktop", "PDFTessivo.propdesc"}));
    // Root passes over permission bits, so the read-only case would not fail for it.
    if (::geteuid() != 0) {
        const QString readOnly = testTempDir() + "/readonly";
        const QString copy = programCopy(readOnly);
        // Execute permission stays so that the program inside can still be started; only creating
        // files is stopped. The copy has to come first for the same reason.
        ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        const auto ro = runProcess(copy, {"-Manager", "/propdesc"}, 120000, {}, configFor(testTempDir() + "/ro-config"));
        EXPECT_EQ(ro.exitCode, 1);
        EXPECT_TRUE(ro.err.contains(QFile::encodeName(readOnly))) << ro.err.toStdString();
        EXPECT_EQ(QDir(readOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"PDF-Tessivo", "PDF-Tessivo-desktop"}));
        // Gives write permission back, without which the folder's contents could not be deleted
        // afterwards.
        QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace
