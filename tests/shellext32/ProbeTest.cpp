// The probe's commands for the shell library and for settings, as processes:
// the handler list as text, the selection filter, and writing and dumping
// settings values of either root.

#include "ShellExtTestSupport.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// Runs the probe as a child process and judges it by exit code and standard output, which is
// tab-separated text for the handler list and settings dumps and JSON for the selection. The
// settings test writes and dumps in two separate processes, so a value has to reach the store to
// be seen. Malformed arguments must end with exit code 1.
TEST(ShellExtProbe, HandlerList)
{
    const ProcessResult r = runProbeWith({"shellext", "handlers"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out),
              "0\t{A4B0C30A-1A0B-4FBC-9A7D-92C20B1E5F1E}\tPropertySheet\tlibrary\tPDF-Tessivo - Property Sheet Handler\n"
              "1\t{86E0ECED-BD1D-43DA-B8EE-8C51D928E77C}\tInfoTip\tlibrary\tPDF-Tessivo - InfoTip\n"
              "2\t{E3FD95C1-D5B1-4929-B0EC-C156318EDD8F}\tContextMenu\tlibrary\tPDF-Tessivo - Context Menu Tools\n"
              "3\t{4A1E0517-AD4B-43F6-813E-E605573FD922}\tDrop\tlibrary\tPDF-Tessivo - Insert/Append/Attach on Drop\n"
              "4\t{E09F9154-B6DC-4880-933B-C965A848B489}\tPropertyHandler\tlibrary\tPDF-Tessivo - Property Handler\n"
              "5\t{62745A60-AEE6-4E5B-B2E2-74C8B5651D08}\tPreview\tprogram\tPDF-Tessivo - Preview Handler Tools\n"
              "6\t{51DAA225-2C75-41A5-A987-AF299DCC0A39}\tThumbnail\tlibrary\tPDF-Tessivo - Thumbnail Handler\n"
              "7\t{F0F37A20-75CC-4977-BE37-06BF51407171}\tFilter\tlibrary\t"
              "PDF-Tessivo - Filter Handler Metadata Properties Extender\n");
}

TEST(ShellExtProbe, Selection)
{
    const QString dir = testTempDir() + "/probe-sel";
    // Creates the parent folder too. The folder's name ends in ".pdf" so that it has to be
    // recognised as a folder in spite of its extension.
    ASSERT_TRUE(QDir().mkpath(dir + "/folder.pdf"));
    ASSERT_TRUE(writeFileBytes(dir + "/a.tif", "x"));
    ASSERT_TRUE(writeFileBytes(dir + "/b.pdf", "x"));
    // The filter is one string of extensions, each between dots, including a closing dot after the
    // last.
    const ProcessResult r = runProbeWith(
        {"shellext", "selection", "--filter", ".pdf.tif.", "--folders", dir + "/a.tif", dir + "/folder.pdf", dir + "/b.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = jsonOf(r);
    EXPECT_EQ(o.value("kept").toArray(),
              QJsonArray({dir + "/a.tif", dir + "/folder.pdf", dir + "/b.pdf"}));
    EXPECT_EQ(o.value("count"), 3);
    // A set of bits, 14 in all, not a count.
    EXPECT_EQ(o.value("kinds"), 2 | 4 | 8);
    EXPECT_EQ(o.value("class"), 2);
    // Follows the order of the arguments: a.tif was given first.
    EXPECT_EQ(o.value("firstExt"), ".tif");
    EXPECT_EQ(o.value("folderFound"), true);
}

TEST(ShellExtProbe, SettingsSetAndDump)
{
    struct Row {
        QStringList set;
        // May leave out the root: the third row writes under "hkcu" and dumps "Software\T\B", so a
        // dump without a root reads the current user's. Writing without a root is refused below.
        const char* dumpKey;
        // Name, registry type number and data: 1 is a string, 3 binary and 4 a DWORD, printed
        // unsigned, so 0xFFFFFFFF reads 4294967295.
        const char* line; // as settings-dump prints it
    };
    const Row rows[] = {
        {{"HKLM\\Software\\T\\A", "Merge", "dword", "0"}, "HKLM\\Software\\T\\A", "Merge\t4\t0\n"},
        {{"HKLM\\Software\\T\\A", "Big", "dword", "0xFFFFFFFF"}, "HKLM\\Software\\T\\A", "Big\t4\t4294967295\n"},
        {{"hkcu\\Software\\T\\B", "", "sz", "default text"}, "Software\\T\\B", "\t1\tdefault text\n"},
        {{"HKCU\\Software\\T\\C", "Bytes", "hex", "00ff10"}, "HKCU\\Software\\T\\C", "Bytes\t3\t00ff10\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.set.join(' ').toStdString());
        ProcessResult r = runProbeWith(QStringList{"settings-set"} + row.set);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        r = runProbeWith({"settings-dump", row.dumpKey});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Looks for the line within the output because a key may hold more: the second row's dump
        // also has "Merge" from the first.
        EXPECT_TRUE(r.out.contains(row.line)) << r.out.toStdString();
    }
    struct Bad {
        QStringList args;
    };
    // 4294967296 is one more than a DWORD can hold, and "abc" is a byte and a half.
    const Bad bad[] = {
        {{"Software\\T", "X", "dword", "1"}},        // no root
        {{"HKLM\\Software\\T", "X", "dword", "-1"}}, // not a DWORD
        {{"HKLM\\Software\\T", "X", "dword", "4294967296"}},
        {{"HKLM\\Software\\T", "X", "hex", "abc"}},  // not whole bytes
        {{"HKLM\\Software\\T", "X", "qword", "1"}},  // no such type
    };
    for (const Bad& b : bad) {
        const ProcessResult r = runProbeWith(QStringList{"settings-set"} + b.args);
        EXPECT_EQ(r.exitCode, 1) << b.args.join(' ').toStdString();
    }
    // A missing key is an error, not an empty dump.
    EXPECT_EQ(runProbeWith({"settings-dump", "HKLM\\Software\\T\\Missing"}).exitCode, 1);
}

} // namespace
