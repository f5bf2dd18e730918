/*
 * Checks version comparison, command line search, registry access, file version stamps and system
 * folders. The registry tests build their own keys and then read them back, partly through a
 * second, read-only object, so later expectations depend on the values that earlier saves and
 * deletions left. The folder test takes its expected root from the environment.
 */
#include "core/base/SystemRoutines.h"

#include "TestSupport.h"

using namespace tessivo;

TEST(Versions, CompareAsWeightedParts)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Each of the first four parts weighs 1000 times the next, so "1.1000" equals "2.0" (1000 +
    // 1000 = 2000). Missing parts count as zero, a fifth is ignored, and letters around the digits
    // do not count.
    const Case cases[] = {
        {"3.4.0.1", "3.4.0.10", -1}, {"v3.5", "3.5.0.0", 0},  {"5.0", "4.9.9.9", 1},
        {"1.1000", "2.0", 0},        {"1.2.3.4.5", "1.2.3.4", 0}, {"2.10b", "2.9", 1},
        {"", "0.0.0.0", 0},          {"10", "9.999.999.999", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(VersionToNumber("1.2.3.4"), 1002003004ull);
}

TEST(CommandLine, FindParamAsSwitchThenAsPrefix)
{
    const QStringList args = {"prog", "file.pdf", "-Manager", "/x", "Mango"};
    EXPECT_EQ(FindCmdLineParam(args, "Man", "-", false), 2);
    EXPECT_EQ(FindCmdLineParam(args, "man", "-", true), 2);
    // The result is an index into args; 0 means not found, since that place holds the program
    // name. With case respected, "man" matches nothing.
    EXPECT_EQ(FindCmdLineParam(args, "man", "-", false), 0);
    // An empty switch set skips the first character of every parameter first.
    EXPECT_EQ(FindCmdLineParam(args, "ango", "", false), 4);
    EXPECT_EQ(FindCmdLineParam(args, "Mango", "/", false), 4); // as a plain prefix
    EXPECT_EQ(FindCmdLineParam(args, "none", "-/", true), 0);
}

TEST(RegistryLists, SaveDeletesFollowingAndLoadTakesNumberedNames)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\History", true));
    SaveStringsToRegistry(reg, {"a", "b", "c", "d"}, false);
    // The final true also removes the numbered values after the last line written, here str2 and
    // str3 from the longer save.
    SaveStringsToRegistry(reg, {"x", "y"}, true);
    EXPECT_FALSE(reg.ValueExists("str2"));
    EXPECT_FALSE(reg.ValueExists("str3"));
    reg.WriteBinaryData("bin7", QByteArray("bytes"));
    reg.WriteBinaryData("bin8", QByteArray());  // empty binary: skipped
    reg.WriteInteger("int9", 4);                // other type: skipped
    reg.WriteString("xyz", "no number");        // no number after the third character
    reg.WriteString("abc-1", "negative");       // not a non-negative number
    QStringList lines;
    // Any three characters followed by a number make a name count, so bin7 is loaded beside str0
    // and str1.
    LoadStringsFromRegistry(reg, lines);
    EXPECT_EQ(lines, (QStringList{"x", "y", "bytes"}));
    // The indexed list reads string values only.
    std::vector<std::pair<QString, int>> indexed;
    LoadIndexedStringsFromRegistry(reg, indexed);
    EXPECT_EQ(indexed, (std::vector<std::pair<QString, int>>{{"x", 0}, {"y", 1}}));

    TRegistry ro(false);
    ASSERT_TRUE(ro.OpenKeyReadOnly("\\Software\\PDFTessivo\\History"));
    EXPECT_THROW(ro.WriteString("str0", "z"), ERegistryException);
    // A missing integer throws, while a missing string reads as empty; a string read of another
    // type throws too.
    EXPECT_THROW(ro.ReadInteger("missing"), ERegistryException);
    EXPECT_THROW(ro.ReadString("int9"), ERegistryException);
    EXPECT_EQ(ro.ReadString("missing"), "");
}

TEST(RegistryLists, BinaryListsHoldTheLinesWindows1252Bytes)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\Recent", true));
    SaveStringsToRegistryBinary(reg, {QString::fromUtf8("Größe €"), QString::fromUtf8("日本"), "plain"}, true);
    // The literal is split because a hex escape takes every hex digit that follows, and the "e"
    // would join \xDF.
    EXPECT_EQ(reg.ReadBinaryData("str0"), QByteArray("Gr\xF6\xDF" "e \x80"));
    EXPECT_EQ(reg.ReadBinaryData("str1"), QByteArray("??")) << "characters outside the code page";
    EXPECT_EQ(reg.ReadBinaryData("str2"), QByteArray("plain"));
    // As another program of the suite writes a line: its 8-bit bytes.
    reg.WriteBinaryData("str3", QByteArray("caf\xE9 \x93quoted\x94"));
    QStringList lines;
    // Loading decodes by the same code page, so the two characters replaced on saving come back as
    // question marks.
    LoadStringsFromRegistry(reg, lines);
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("Größe €"), "??", "plain", QString::fromUtf8("café “quoted”")}));
    std::vector<std::pair<QString, int>> indexed;
    LoadIndexedStringsFromRegistry(reg, indexed);
    EXPECT_TRUE(indexed.empty()) << "binary values are no strings";
}

TEST(RegistryClass, RelativeAndAbsoluteKeyPaths)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo", true));
    ASSERT_TRUE(reg.OpenKey("Options\\InfoEdit", true)); // relative to the open key
    // The reported path has no leading backslash, although an absolute path is opened with one.
    EXPECT_EQ(reg.CurrentPath(), "Software\\PDFTessivo\\Options\\InfoEdit");
    ASSERT_TRUE(reg.OpenKey("\\Software", false));        // absolute
    EXPECT_EQ(reg.CurrentPath(), "Software");
    EXPECT_TRUE(reg.KeyExists("PDFTessivo\\Options"));
    // Deleting a key takes its subkeys along, so InfoEdit goes with Options.
    EXPECT_TRUE(reg.DeleteKey("\\Software\\PDFTessivo\\Options"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\PDFTessivo\\Options\\InfoEdit"));
}

TEST(FileVersion, OurModulesCarryAStampOtherFilesDoNot)
{
    EXPECT_EQ(GetFileVersionFormatted(tessivo::test::programPath(), "%d.%d.%d.%d"),
              QStringLiteral(TESSIVO_TEST_VERSION));
    EXPECT_EQ(GetFileVersionStr(""), QStringLiteral(TESSIVO_TEST_VERSION)); // the running module
    // A file without a stamp and a missing file both give an empty string, so callers cannot tell
    // them apart.
    EXPECT_EQ(GetFileVersionStr("/bin/sh"), "");
    EXPECT_EQ(GetFileVersionStr("/no/such/file"), "");
    // A shorter format takes the leading parts only, so this literal must follow the first two
    // numbers of the stamp.
    EXPECT_EQ(GetFileVersionFormatted(tessivo::test::programPath(), "v%d-%d"), "v0-1");
}

TEST(SystemFolders, PerUserFoldersLieUnderTheConfigRoot)
{
    // The variable must be set before the program runs; the folder is expected below it, with a
    // closing slash.
    const QString root = QString::fromLocal8Bit(qgetenv("TESSIVO_CONFIG_ROOT"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), root + "/appdata/");
    EXPECT_EQ(GetSpecialFolderPath(0x7777), "");
    EXPECT_FALSE(GetWindowsUserName().isEmpty());
    EXPECT_FALSE(IsWow64());
}
