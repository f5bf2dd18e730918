// The command line of the exports: item splitting, values and switches,
// parameter files (and a chain that comes back on itself), the file
// argument and its expansion; the argument vector and the command line of
// the user's tools.

#include "ShellExtTestSupport.h"

#include "core/params/ToolConfigLoaders.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/CommandLine.h"
#include "shellext32/DropHandler.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ContextMenuHandler.h"
#include "shellext32/ToolJobs.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <clocale>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::platform::com;

namespace {

// Each line is split twice, by Split and by the constructor. None of them holds a ParamFile item,
// so both ways must give the same list.
TEST(CommandLineParser, SplitsByTheQuotingRules)
{
    // Blank, tab and the control characters 0x01 and 0x1f all end an item. A pair of quotes with
    // nothing between gives an empty item, while an empty line gives none. The literal with 0x01
    // is written in pieces because a hex escape would otherwise take the following letter as one
    // more digit.
    const struct {
        QString line;
        QStringList items;
    } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  lead   trail  ", {"lead", "trail"}},
        {"\"OutputPath=C:/My Folder\" -s a.pdf;b.pdf", {"OutputPath=C:/My Folder", "-s", "a.pdf;b.pdf"}},
        {"OutputPath=\"/my folder/x\" next", {"OutputPath=/my folder/x", "next"}},
        // 2n backslashes and a quote: n backslashes, quoting switches.
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        {"a\\\\\\\"b c", {"a\\\"b", "c"}},
        // Backslashes not before a quote stay as they are.
        {"x\\\\y\\z", {"x\\\\y\\z"}},
        {"\"\" x", {"", "x"}},
        {"\x01" "a\x1f" "b", {"a", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(TCommandLineParser::Split(c.line), c.items);
        EXPECT_EQ(QStringList(TCommandLineParser(c.line)), c.items);
    }
}

// Quote and Split must be inverses: whatever text is quoted, splitting gives back exactly one item
// with that text.
TEST(CommandLineParser, QuoteGivesTheTextBackWhole)
{
    // The texts cover what quoting can get wrong: blanks, inner quotes, a backslash at the end and
    // backslashes before a quote. The last one is null and must come back as one empty item, not
    // disappear.
    for (const QString& text : {QString("plain"), QString("two words"), QString("say \"hi\""),
                                QString("ends\\"), QString("a\\\"b"), QString("\\\\\"\\"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(TCommandLineParser::Split(TCommandLineParser::Quote(text)), QStringList {text});
        // Neighbours on both sides show that the quoting also closes. If "ends\" were wrapped
        // without doubling its backslash, the closing quote would become a literal one and " y"
        // would run into the item.
        EXPECT_EQ(TCommandLineParser::Split("x " + TCommandLineParser::Quote(text) + " y"),
                  (QStringList {"x", text, "y"}));
    }
}

TEST(CommandLineParser, ValuesSwitchesAndIntegers)
{
    const TCommandLineParser p("angle=90 ANGLE=180 -S \"OutputPath=/a b\" DefaultDPI=9000 Low=-5 Bad=12x "
                               "InsertPoint=0 Eq=a=b");
    // Names are compared without regard to case, so both angle=90 and ANGLE=180 fit; the first one
    // in the line wins.
    EXPECT_EQ(p.ValueOf("Angle"), "90");
    EXPECT_EQ(p.ValueOf("outputpath"), "/a b");
    // Only the first "=" parts the name from the value; later ones belong to the value.
    EXPECT_EQ(p.ValueOf("Eq"), "a=b");
    EXPECT_EQ(p.ValueOf("missing"), "");
    EXPECT_TRUE(p.HasSwitch("-s"));
    EXPECT_FALSE(p.HasSwitch("-docinfo"));
    // The numbers are the lower bound, the default and the upper bound. 9000 lies above 5000 and
    // is cut to it, and "12x" is no integer and gives the default 72.
    EXPECT_EQ(p.IntegerOf("DefaultDPI", 10, 72, 5000), 5000);
    EXPECT_EQ(p.IntegerOf("Bad", 10, 72, 5000), 72);
    // Low=-5 is raised to the lower bound 0, not replaced by the default 3.
    EXPECT_EQ(p.IntegerOf("Low", 0, 3, 9), 0);
    EXPECT_EQ(p.IntegerOf("InsertPoint", 1, 0, 2147483647), 1);
    // The default is returned as it is, without being fitted to the bounds: a missing item gives 0
    // here although the lower bound is 1. InsertPoint=0 above was present, so it was raised to 1.
    EXPECT_EQ(p.IntegerOf("Missing", 1, 0, 2147483647), 0);
}

// A ParamFile item makes the constructor drop the whole line and take the items of the named file
// instead, and this repeats while the new items name another file. It ends at a file that cannot
// be read, at one already read or at the bound.
TEST(CommandLineParser, ParameterFilesReplaceTheItemsAndChainsEnd)
{
    const QString dir = testTempDir() + "/paramfiles";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(writeFileBytes(dir + "/p1", "Angle=90 \"/docs/a b.pdf\""));
    EXPECT_EQ(QStringList(TCommandLineParser("ParamFile=" + dir + "/p1")),
              (QStringList {"Angle=90", "/docs/a b.pdf"}));
    // A chain: p2 names p1.
    ASSERT_TRUE(writeFileBytes(dir + "/p2", ("x ParamFile=" + dir + "/p1").toUtf8()));
    // The "x" of p2 is gone, because each file replaces all the items before it and does not add
    // to them.
    EXPECT_EQ(QStringList(TCommandLineParser("ParamFile=" + dir + "/p2")),
              (QStringList {"Angle=90", "/docs/a b.pdf"}));
    // An empty file leaves no items; a missing one leaves the line as given.
    ASSERT_TRUE(writeFileBytes(dir + "/empty", ""));
    EXPECT_TRUE(TCommandLineParser("ParamFile=" + dir + "/empty").isEmpty());
    EXPECT_EQ(QStringList(TCommandLineParser("ParamFile=" + dir + "/none a")),
              (QStringList {"ParamFile=" + dir + "/none", "a"}));
    // A loop (l1 -> l2 -> l1, one of them by another name) ends.
    ASSERT_TRUE(writeFileBytes(dir + "/l1", ("one ParamFile=" + dir + "/l2").toUtf8()));
    // The "/./" spells the path of l1 differently, so a comparison of the bare texts would not
    // notice the return.
    ASSERT_TRUE(writeFileBytes(dir + "/l2", ("two ParamFile=" + dir + "/./l1").toUtf8()));
    const TCommandLineParser loop("ParamFile=" + dir + "/l1");
    // l1 is read, then l2, and l2's reference is known as l1 and stays as an ordinary item. Had l1
    // been opened a second time, the list would begin with "one".
    EXPECT_EQ(QStringList(loop), (QStringList {"two", "ParamFile=" + dir + "/./l1"}));
    // A long chain stops after the bound.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(writeFileBytes(dir + QString("/c%1").arg(i), QString("n%1 ParamFile=%2/c%3")
                                                                     .arg(i).arg(dir).arg(i + 1).toUtf8()));
    const TCommandLineParser chain("ParamFile=" + dir + "/c0");
    // File c0 gives n0, c1 gives n1 and so on, so after MaxParamFiles files the first item is
    // n(MaxParamFiles - 1). This tests the bound only while it is below the 40 files written; with
    // a larger one the chain would end at n39, since c40 does not exist.
    EXPECT_EQ(chain.first(), QString("n%1").arg(TCommandLineParser::MaxParamFiles - 1));
}

TEST(FileArguments, DecodeTheFileArgument)
{
    // Without a mark in front, ";" separates the names and is turned into a line break, so such a
    // list cannot carry a name that contains ";".
    EXPECT_EQ(DecodeFileListArgument("/a.pdf;/b c.pdf"), "/a.pdf\r\n/b c.pdf");
    // A leading U+FEFF says that the text already has one name to a line. The mark is removed and
    // ";" stays part of the name.
    EXPECT_EQ(DecodeFileListArgument(QChar(0xFEFF) + QString("/a;b.pdf\r\n/é.pdf")), "/a;b.pdf\r\n/é.pdf");
    EXPECT_EQ(DecodeFileListArgument(""), "");
}

// Gives each test a small folder of its own and makes it the current one, because names without a
// folder are resolved against the current folder.
class ExpandFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter runs across the tests of the process, so files that one test adds, such as
        // r1.pdf, cannot turn up in the matches of another.
        static int n = 0;
        dir = testTempDir() + QString("/expand%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
        ASSERT_TRUE(QDir().mkpath(dir + "/.hidden"));
        for (const char* f : {"a.pdf", "b.PDF", "c.txt", "noext", "sub/d.pdf", "x y.pdf"})
            ASSERT_TRUE(writeFileBytes(dir + '/' + f, "x"));
        // Must be read before the folder is changed, as TearDown goes back to it. The current
        // folder belongs to the whole process and would otherwise stay changed for later tests.
        previous = QDir::currentPath();
        QDir::setCurrent(dir);
    }
    void TearDown() override { QDir::setCurrent(previous); }
    QStringList expand(const QString& text, const QString& filter, bool keepFolders)
    {
        // The list starts with an entry that no expectation contains, so every comparison also
        // shows that ExpandFileArguments discards what the list held before.
        QStringList list {"stale"};
        ExpandFileArguments(text, list, filter, keepFolders);
        return list;
    }
    QString dir, previous;
};

TEST_F(ExpandFiles, WildcardsMatchInOneFolderByLowerCaseExtension)
{
    // The filter holds extensions between dots. b.PDF passes ".pdf." because its extension is
    // lowered before the search.
    EXPECT_EQ(expand(dir + "/*.pdf", ".pdf.", false), (QStringList {dir + "/a.pdf", dir + "/b.PDF", dir + "/x y.pdf"}));
    // No folder part: the current folder.
    EXPECT_EQ(expand("?.pdf", ".pdf.", false), (QStringList {dir + "/a.pdf", dir + "/b.PDF"}));
    // Any file with an empty filter; a file without an extension never passes a filter.
    EXPECT_EQ(expand(dir + "/no*", "", false), QStringList {dir + "/noext"});
    // An empty extension placed between dots would be "..", which this filter contains. The file
    // must still be refused.
    EXPECT_EQ(expand(dir + "/no*", ".pdf..", false), QStringList {});
    // Folders only when kept, never one whose name starts with ".".
    EXPECT_EQ(expand(dir + "/*", ".txt.", true), (QStringList {dir + "/c.txt", dir + "/sub"}));
    // No recursion.
    EXPECT_FALSE(expand(dir + "/*.pdf", "", false).contains(dir + "/sub/d.pdf"));
    // The first match replaces its line; further ones go to the end.
    EXPECT_EQ(expand(dir + "/a*\r\n" + dir + "/c*\u2028" + dir + "/b*", "", false),
              (QStringList {dir + "/a.pdf", dir + "/c.txt", dir + "/b.PDF"}));
    // The first line matches a.pdf, b.PDF and "x y.pdf". Only a.pdf takes the place of the
    // pattern; the other two follow after c.txt, the entry of the second line.
    EXPECT_EQ(expand(dir + "/*.pdf\n" + dir + "/c.txt", "", false),
              (QStringList {dir + "/a.pdf", dir + "/c.txt", dir + "/b.PDF", dir + "/x y.pdf"}));
    // Brackets are no wildcards.
    ASSERT_TRUE(writeFileBytes(dir + "/r[1].pdf", "x"));
    // This file is what a bracket expression would match: read as a character class, r[1]* finds
    // r1.pdf and misses r[1].pdf.
    ASSERT_TRUE(writeFileBytes(dir + "/r1.pdf", "x"));
    EXPECT_EQ(expand(dir + "/r[1]*", "", false), QStringList {dir + "/r[1].pdf"});
    // A folder alone, kept.
    EXPECT_EQ(expand(dir + "/sub/\n*.nothing", "", true), QStringList {dir + "/sub"});
}

TEST_F(ExpandFiles, NamesWithoutWildcardsAreKeptWhenTheyExist)
{
    // CR LF, U+2029 and a lone CR all end a line. The missing name is dropped, "sub/" goes because
    // folders are not kept, and the relative names come back with their full path.
    EXPECT_EQ(expand("a.pdf\r\nmissing.pdf\u2029c.txt\rsub/", ".pdf.", false),
              (QStringList {dir + "/a.pdf", dir + "/c.txt"}));
    // A kept folder loses its trailing slash, and empty lines give no entries.
    EXPECT_EQ(expand(dir + "/sub/\n" + dir + "/x y.pdf\n\n", "", true), (QStringList {dir + "/sub", dir + "/x y.pdf"}));
    EXPECT_TRUE(expand(dir + "/missing.pdf", ".pdf.", false).isEmpty());
    EXPECT_TRUE(expand("", "", true).isEmpty());
}

TEST(UserTools, ArgumentVectorsAndExportCommandLines)
{
    const QString file = "/docs/my \"odd\" file.pdf";
    // The parameters are split first and %1 is filled in afterwards. Done the other way round, the
    // quotes and blanks in this file name would be taken as quoting and break it into several
    // arguments.
    EXPECT_EQ(UserToolArguments("--in %1 --out \"%1.txt\" -q", file, true),
              (QStringList {"--in", file, "--out", file + ".txt", "-q"}));
    EXPECT_EQ(UserToolArguments("\"two words\" x%1y", file, true), (QStringList {"two words", "x" + file + "y"}));
    // With no parameters at all the file becomes the only argument. Parameters without %1, like
    // "--all" below, are passed as they are and the file is not added.
    EXPECT_EQ(UserToolArguments("", file, true), QStringList {file});
    EXPECT_EQ(UserToolArguments("", QString(), false), QStringList {});
    EXPECT_EQ(UserToolArguments("--all", file, true), QStringList {"--all"});

    // The names hold what can upset the quoting of the line: inner quotes, and a backslash at the
    // very end of a name.
    const QStringList files {"/d/a \"b\".pdf", "/d/back\\slash\\", "/d/é.pdf"};
    const QString line = UserToolExportCommandLine("Angle=90 -s", files);
    const TCommandLineParser p(line);
    // All the files travel in a single item after the two from the parameters. The test must stop
    // here on another count, since p[2] is read below.
    ASSERT_EQ(p.size(), 3);
    EXPECT_EQ(p[0], "Angle=90");
    EXPECT_EQ(p[1], "-s");
    QStringList decoded;
    ExpandFileArguments(DecodeFileListArgument(p[2]), decoded, QString(), false);
    // The names do not exist; the text itself carries them whole.
    EXPECT_EQ(DecodeFileListArgument(p[2]), "/d/a \"b\".pdf\r\n/d/back\\slash\\\r\n/d/é.pdf\r\n");
    EXPECT_TRUE(decoded.isEmpty());
}

TEST(MenuCommands, OutputFolders)
{
    // The last argument asks for a closing slash. It is added only where there is none, so "/out/"
    // stays as it is.
    EXPECT_EQ(OutputFolderOf("/out", {"/d/a.pdf"}, true), "/out/");
    EXPECT_EQ(OutputFolderOf("/out", {"/d/a.pdf"}, false), "/out");
    EXPECT_EQ(OutputFolderOf("/out/", {}, true), "/out/");
    // Without a given folder, the folder of the first file is used, and the second file has no
    // say.
    EXPECT_EQ(OutputFolderOf("", {"/d/e/a.pdf", "/x/b.pdf"}, true), "/d/e/");
    EXPECT_EQ(OutputFolderOf("", {}, false), "");
    EXPECT_EQ(FileListText({"/a", "/b"}), "/a\r\n/b\r\n");
}

} // namespace

namespace {

// A text that Windows-1252 cannot hold fails its job with one line that
// names the field, never the text (it may be a password).
TEST(MenuCommands, TextsOutsideTheAnsiCodePageFailTheJob)
{
    const QString file = testTempDir() + "/ansi.pdf";
    ASSERT_TRUE(writeFileBytes(file, "x"));
    testing::internal::CaptureStderr();
    // Windows-1252 has no Cyrillic letters, so this password and the page list in the next call
    // cannot be converted. Both jobs must report failure through their result as well as in the
    // output.
    EXPECT_FALSE(RunAddSignJob({file}, QString(), QString(), false, false, false, 0, "пароль"));
    EXPECT_FALSE(RunRotateJob({file}, "90", "1-2 ж", false, 0, false, false, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("password cannot be written in the ANSI code page"), std::string::npos) << err;
    EXPECT_NE(err.find("page list cannot be written"), std::string::npos) << err;
    // Two failed jobs, two line ends: neither job adds a second message.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(err.find("пароль"), std::string::npos);
}

TEST(MenuCommands, ManagerArgumentsUnderADecimalCommaLocale)
{
    const char* old = setlocale(LC_ALL, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string saved = old ? old : "C";
    setlocale(LC_ALL, "de_DE.UTF-8");
    // Qt keeps its own default locale, apart from that of the C library, so both are switched.
    // Formatted with German grouping, 12345 would come out as "12.345".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TEasyContextMenuItem item;
    item.Tag = 12345;
    EXPECT_EQ(PrefManagerArguments(item), (QStringList {"-Manager", "TabIdx", "12345"}));
    // This tag does not become a number: it selects the page by name.
    item.Tag = kMyScriptsManageTag;
    EXPECT_EQ(PrefManagerArguments(item), (QStringList {"-Manager", "MyScripsManage"}));
    QLocale::setDefault(QLocale::c());
    setlocale(LC_ALL, saved.c_str());
}

} // namespace

namespace {

// Writes four bytes from position at, in little-endian order on any machine. The array must
// already reach to at + 4.
void putLE(QByteArray& b, int at, qint32 v) { qToLittleEndian(v, b.data() + at); }

// Fills an integer field of the block, which is kept as raw bytes, in the same byte order as
// putLE.
template <class T>
void setLE(T& field, qint32 v)
{
    qToLittleEndian(v, field.Bytes);
}

// Areas A and B of the MixTools block at the byte positions the program
// reads, for every operation's fields, against a plain layout.
TEST(MenuCommands, MixToolsAreasAAndBAtTheirPositions)
{
    // Nearly every field gets a value of its own, so two fields that changed places would show in
    // the comparison.
    TMixToolsCfg c;
    c.Options.IncludeLayers = 1;
    c.Options.GroupLayers = 2;
    c.Options.IncludeBookmarks = 3;
    c.Options.GroupBookmarks = 4;
    c.Options.BookmarkAll = 5;
    c.Options.AddBlankPage = 6;
    // The name is stored with its length in element 0, followed by the characters: 2, 'B', 'k'.
    c.Options.BookmarkName[0] = 2;
    c.Options.BookmarkName[1] = 'B';
    c.Options.BookmarkName[2] = 'k';
    c.Options.UseSourceDPI = 7;
    setLE(c.Options.DefaultDPI, 300);
    c.Options.KeepTimestamps = 8;
    // Bytes 3 to 8 take the values 1 to 6 and the name starts with its length at 9. Byte 265
    // follows the name's room, the resolution fills 266 to 269 and byte 270 is the last. Since 266
    // is no multiple of four, the layout has no padding.
    QByteArray areaA(271, '\0');
    for (int i = 3; i <= 8; ++i)
        areaA[i] = char(i - 2);
    areaA[9] = 2;
    areaA[10] = 'B';
    areaA[11] = 'k';
    areaA[265] = 7;
    putLE(areaA, 266, 300);
    areaA[270] = 8;

    // One operation: set fills the fields through the structure, and expect writes the same values
    // at fixed positions in a plain array.
    struct Case {
        int op;
        std::function<void(TMixToolsOptions3&)> set;
        std::function<void(QByteArray&)> expect;
    };
    // The fields of an operation begin at byte 2, after the delete flag and the operation number,
    // so their positions depend on the operation. CreateBackup, for example, is byte 7 for
    // operation 2 but byte 2 for operations 3 and 8.
    const std::vector<Case> cases = {
        {0, [](auto&) {}, [](auto&) {}},
        {1, [](auto&) {}, [](auto&) {}},
        {2, [](TMixToolsOptions3& o) { setLE(o.Insert.InsertPoint, 5); o.Insert.InsertBefore = 1; o.Insert.CreateBackup = 1; },
         [](QByteArray& b) { putLE(b, 2, 5); b[6] = 1; b[7] = 1; }},
        {3, [](TMixToolsOptions3& o) { o.Backup.CreateBackup = 1; }, [](QByteArray& b) { b[2] = 1; }},
        {4,
         [](TMixToolsOptions3& o) {
             auto& v = o.OpenOptions;
             v.VPHTB = 1; v.VPHMB = 2; v.VPHWC = 3; v.VPRWIP = 4; v.VPCW = 5; v.VPDT = 6;
             setLE(v.PageLayout, 7); setLE(v.PageMode, 8); setLE(v.NonFullScreenPMode, 9);
             setLE(v.Magnification, 10); setLE(v.OpenAtPage, 11); v.CreateBackup = 1;
         },
         [](QByteArray& b) {
             // The six single bytes hold 1 to 6 at positions 2 to 7. Then five integers, 7 to 11,
             // stand at 8, 12, 16, 20 and 24.
             for (int i = 2; i <= 7; ++i)
                 b[i] = char(i - 1);
             for (int k = 0; k < 5; ++k)
                 putLE(b, 8 + 4 * k, 7 + k);
             // This is the last byte of area B, so operation 4 uses all 29.
             b[28] = 1;
         }},
        {5, [](auto&) {}, [](auto&) {}},
        {6,
         [](TMixToolsOptions3& o) {
             auto& v = o.Security;
             setLE(v.EncLevel, 4); setLE(v.EncObjects, 2); setLE(v.PermPrint, 1); setLE(v.PermChanges, 3);
             v.PermCopy = 1; v.PermTextAccess = 1; v.CreateBackup = 1;
         },
         [](QByteArray& b) { putLE(b, 2, 4); putLE(b, 6, 2); putLE(b, 10, 1); putLE(b, 14, 3); b[18] = 1; b[19] = 1; b[20] = 1; }},
        {7, [](TMixToolsOptions3& o) { setLE(o.Text.encoding, 2); }, [](QByteArray& b) { putLE(b, 2, 2); }},
        {8, [](TMixToolsOptions3& o) { o.Backup.CreateBackup = 1; }, [](QByteArray& b) { b[2] = 1; }},
        {9,
         [](TMixToolsOptions3& o) { setLE(o.Package.InitialView, 1); setLE(o.Package.SplitView, 2); setLE(o.Package.SplitArea, -1); },
         [](QByteArray& b) { putLE(b, 2, 1); putLE(b, 6, 2); putLE(b, 10, -1); b[14] = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.op);
        // A fresh copy for each operation: their fields share positions, so values left from one
        // case would appear in the next.
        TMixToolsCfg cfg = c;
        cfg.Options3.DeleteSrcFiles = 1;
        cfg.Options3.Operation = std::uint8_t(k.op);
        k.set(cfg.Options3);
        TSharedMemoryStream s;
        WriteMixToolsBlock(s, cfg);
        QByteArray areaB(29, '\0');
        areaB[0] = 1;
        areaB[1] = char(k.op);
        k.expect(areaB);
        const QByteArray bytes = s.Bytes();
        // Three empty wide strings, area A, the origin, nine empty strings, area B.
        EXPECT_EQ(bytes.mid(12, 271).toHex(), areaA.toHex());
        // An empty string takes four bytes. Area A thus starts at 3 * 4 = 12, and area B at 12 +
        // 271 + 1 + 9 * 4 = 320.
        EXPECT_EQ(bytes.mid(12 + 271 + 1 + 36, 29).toHex(), areaB.toHex());
    }
}

} // namespace

namespace {

// Each DragEnter takes the dropped files anew from its data object.
TEST(DropHandler, EveryDragEnterRebuildsTheList)
{
    const QString dir = testTempDir() + "/dragenter";
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char* f : {"t.pdf", "a.pdf", "n.txt"})
        ASSERT_TRUE(writeFileBytes(dir + '/' + f, "x"));
    ComPtr<IPersistFile> file;
    // The handler is first reached as IPersistFile, because it has to learn the target file
    // through Load before the drop interface is used.
    ASSERT_EQ(CreateDropHandler(IPersistFile::iid, reinterpret_cast<void**>(file.put())), S_OK);
    const QString target = dir + "/t.pdf";
    ASSERT_EQ(file->Load(reinterpret_cast<LPCOLESTR>(target.utf16()), 0), S_OK);
    ComPtr<IDropTarget> drop;
    ASSERT_EQ(file->QueryInterface(IDropTarget::iid, reinterpret_cast<void**>(drop.put())), S_OK);
    // Runs one DragEnter and DragOver with a new data object and returns the effect the handler
    // chose. The effect goes in as what the source allows, copy or move, and comes out as the
    // answer.
    auto enter = [&](const QStringList& files, DWORD keys) {
        ComPtr<IDataObject> data;
        EXPECT_EQ(platform::shell::createFileDataObject(files, data.put()), S_OK);
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        EXPECT_EQ(drop->DragEnter(data.get(), keys, POINTL {0, 0}, &effect), S_OK);
        // DragOver is handed 0 and must still give the effect of DragEnter, so the answer cannot
        // simply echo the value passed in.
        DWORD over = 0;
        EXPECT_EQ(drop->DragOver(keys, POINTL {0, 0}, &over), S_OK);
        EXPECT_EQ(over, effect);
        return effect;
    };
    EXPECT_EQ(enter({dir + "/n.txt"}, MK_LBUTTON), DROPEFFECT_NONE);
    EXPECT_EQ(enter({dir + "/a.pdf"}, MK_LBUTTON), DROPEFFECT_COPY);
    // The same text file is refused again after a.pdf was accepted. If the list only grew, a.pdf
    // would still be in it and the effect would be copy.
    EXPECT_EQ(enter({dir + "/n.txt"}, MK_LBUTTON), DROPEFFECT_NONE);
    // With Ctrl the files are attached, so any file will do, but a folder alone is refused even
    // then.
    EXPECT_EQ(enter({dir + "/n.txt"}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_COPY);
    EXPECT_EQ(enter({dir}, MK_LBUTTON | MK_CONTROL), DROPEFFECT_NONE);
    // edksButton is set along with the flag of either mouse button.
    EXPECT_EQ(EasyDropKeyStates(MK_LBUTTON | MK_SHIFT | MK_ALT),
              unsigned(edksLeftButton | edksButton | edksShift | edksAlt));
    EXPECT_EQ(EasyDropKeyStates(MK_RBUTTON | MK_CONTROL), unsigned(edksRightButton | edksButton | edksControl));
    EXPECT_EQ(EasyDropKeyStates(0), 0u);
}

} // namespace
