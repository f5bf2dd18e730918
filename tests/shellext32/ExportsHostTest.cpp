// The command-line exports, each run as a process through tessivo-host
// (and the launcher) with a copy of the library beside a program that
// records its arguments and block and ends with a chosen exit code. The
// MixTools blocks are read back by a decoder of this file; the other blocks
// are compared with a plain encoder's, byte for byte.

#include "MenuHostFixture.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <QJsonDocument>
#include <QtEndian>

#include <map>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Reads a block field by field, as the program does.
class BlockReader {
public:
    explicit BlockReader(const QByteArray& bytes) : m_bytes(bytes) {}
    // Once false it stays false, so a single check after the last field covers every read before
    // it.
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_bytes.size(); }
    QByteArray raw(qsizetype n)
    {
        // A failed read leaves the position where it is and returns n zero bytes, so that
        // integer() and byte() still have their 4 or 1 bytes to convert. A negative length gives
        // an empty array.
        if (n < 0 || m_pos + n > m_bytes.size()) {
            m_ok = false;
            return QByteArray(n < 0 ? 0 : n, '\0');
        }
        const QByteArray out = m_bytes.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    qint32 integer() { return qFromLittleEndian<qint32>(raw(4).constData()); }
    quint8 byte() { return quint8(raw(1).at(0)); }
    // The length is a 4-byte little-endian integer in front of the bytes, with no terminator
    // expected after them.
    QByteArray ansi() { return raw(integer()); }
    QString wide()
    {
        // The length counts bytes, not characters: "ab" is stored as 4 followed by four bytes. The
        // loop takes them in pairs at 0 and 2, and would pass over an odd byte at the end.
        const QByteArray b = raw(integer());
        QString s;
        for (qsizetype i = 0; i + 1 < b.size(); i += 2)
            s += QChar(qFromLittleEndian<quint16>(b.constData() + i));
        return s;
    }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Members stand in the order in which the block stores them. The numbers start at -1, which byte()
// cannot return, so a field that was not read can be told from a zero.
struct MixBlock {
    QString files, text2, text3;
    QByteArray areaA;
    int origin = -1;
    QList<QByteArray> strings;
    QByteArray areaB;
    int show = -1, console = -1, permitted = -1;
};

// Reads the fields in their fixed order; a change of order or width in the block has to be
// repeated here. With all texts empty a block is 352 bytes: twelve lengths of 4, the areas of 271
// and 29, and four single bytes.
MixBlock decodeMix(const QByteArray& bytes)
{
    BlockReader r(bytes);
    MixBlock m;
    m.files = r.wide();
    m.text2 = r.wide();
    m.text3 = r.wide();
    m.areaA = r.raw(271);
    m.origin = r.byte();
    for (int i = 0; i < 9; ++i)
        m.strings << r.ansi();
    m.areaB = r.raw(29);
    m.show = r.byte();
    m.console = r.byte();
    m.permitted = r.byte();
    // Both conditions are needed: ok() catches a block that is too short, atEnd() one with bytes
    // left over. It is an EXPECT because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(r.ok() && r.atEnd()) << "the block is not a MixTools block of its size";
    return m;
}

// An area of n zero bytes with the given bytes and little-endian integers set.
QByteArray area(int n, const std::map<int, int>& bytes, const std::map<int, qint32>& integers = {})
{
    // Offsets count from 0. In area(271, {{270, 1}}, {{266, 72}}) the integer fills bytes 266 to
    // 269 and the single byte 270 is the last one.
    QByteArray a(n, '\0');
    for (const auto& [at, v] : bytes)
        a[at] = char(v);
    // Integers are written after the bytes and win where they overlap. Each needs its four bytes
    // inside the area, since a write through data() is not range checked.
    for (const auto& [at, v] : integers)
        qToLittleEndian(v, a.data() + at);
    return a;
}

// The last line gets its line end too, and an empty list gives an empty string, which is what a
// case without second files expects.
QString crlf(const QStringList& lines)
{
    QString s;
    for (const QString& l : lines)
        s += l + "\r\n";
    return s;
}

// Gives each test a folder with a copy of the library and a recording program beside it, and a
// folder of documents as current folder. A test calls run() and compares the return value, the
// recorded arguments and the recorded block.
class CommandExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so that it counts on across the tests of one process: the first gets xinst1 and
        // xdocs1, the next xinst2 and xdocs2, and none sees another's records.
        static int n = 0;
        inst = testTempDir() + QStringLiteral("/xinst%1").arg(++n);
        docs = testTempDir() + QStringLiteral("/xdocs%1").arg(n);
        ASSERT_TRUE(QDir().mkpath(inst));
        // A folder named like a PDF file. The pattern *.pdf has to leave it out, while
        // CreatePDFPackage keeps it when it is named outright.
        ASSERT_TRUE(QDir().mkpath(docs + "/d.pdf"));
        ASSERT_TRUE(QDir().mkpath(docs + "/outdir"));
        // The names cover an upper-case extension, files that are no PDF and a name with a space.
        for (const char* f : {"a.pdf", "b.PDF", "c.txt", "e.jpg", "x y.pdf"})
            ASSERT_TRUE(writeFileBytes(docs + '/' + f, "x"));
        library = inst + "/libPDFTessivo.so";
        ASSERT_TRUE(QFile::copy(shellLibraryPath(), library));
        // The program beside the library: records its arguments and the
        // block, then ends with the code in exit.txt (0 without it).
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "dir=$(dirname \"$0\")\n"
                                              "printf '%s\\n' \"$*\" > \"$dir/args.txt\"\n"
                                              "for last; do :; done\n"
                                              "cp \"/dev/shm/pdftessivo-$(id -u)-$last\" \"$dir/block.bin\"\n"
                                              "code=0; [ -f \"$dir/exit.txt\" ] && code=$(cat \"$dir/exit.txt\")\n"
                                              "exit $code\n");
        // In the script the empty loop leaves the last argument in $last. That is the block's
        // name, and the shared memory file of that name for the current user is copied before the
        // script ends.
        ASSERT_TRUE(writeFileBytes(inst + "/PDF-Tessivo", script.toUtf8()));
        // The script has to be executable by its owner, or it could not be started as the program.
        QFile::setPermissions(inst + "/PDF-Tessivo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved = QDir::currentPath();
        // Relative names and patterns are taken from the current folder, which the processes inherit.
        QDir::setCurrent(docs);
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QDir::setCurrent(saved); }

    struct Run {
        ProcessResult process;
        // Stays -1 when the host reports no number, which differs from both answers the tests
        // expect, 0 and 1.
        int returned = -1;
        QStringList words; // verb, size, name
        QByteArray block;
    };
    // Runs one export through the host in a process of its own. The return value is taken from the
    // host's JSON report, the rest from the files the recording program left.
    Run run(const QString& name, const QString& commandLine)
    {
        // Records of an earlier run are removed first; otherwise an export that starts no program
        // would seem to have handed over the previous block.
        QFile::remove(inst + "/args.txt");
        QFile::remove(inst + "/block.bin");
        Run r;
        r.process = runProcess(hostProgramPath(), {"--json", "--view", "32", "--export", library, name, commandLine});
        // The export's own lines on standard output come before the host's report.
        for (const QByteArray& line : r.process.out.split('\n')) {
            // A line that is not the report parses to an empty document, and the chain of lookups
            // then ends in an undefined value that isDouble() refuses. So other output needs no
            // filter.
            const QJsonValue v = QJsonDocument::fromJson(line).object().value("handlers").toArray().at(0).toObject()
                                     .value("result").toObject().value("returned");
            if (v.isDouble())
                r.returned = v.toInt();
        }
        // Without args.txt the list is empty, which the tests read as "no program was started".
        r.words = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ', Qt::SkipEmptyParts);
        r.block = readFileBytes(inst + "/block.bin");
        return r;
    }
    // Builds the absolute names expected in a block from the relative ones on the command line, in
    // the order given.
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& n : names)
            out << docs + '/' + n;
        return out;
    }
    static std::string why(const Run& r)
    {
        return (r.process.out + r.process.err).toStdString();
    }

    QString inst, docs, library, saved;
};

TEST_F(CommandExports, MixToolsEntriesFillTheirRecordFromKeysAndSwitches)
{
    const QString D = docs + '/';
    const struct {
        // This is the export's name, not the program's verb: all the exports in this table start
        // the same MixTools verb and differ in the operation number.
        const char* name;
        QString commandLine;
        int operation;
        // 0 for a command line with -s, otherwise 1.
        int show;
        QStringList files, second;
        QString text3;
        // Bytes 0 and 1 of the second area are checked apart from the rest, so index 0 here is
        // byte 2 there, and the size is 29 - 2 = 27.
        QByteArray areaA, areaB; // areaB from byte 2
        // Keyed from 0. Strings that are not named here must be empty, so a value that lands in
        // the wrong place fails as well.
        std::map<int, QByteArray> strings;
    } cases[] = {
        {"Split",
         "splitrules=1-2 outputfilename=[N] \"outputpath=" + D + "out dir\" -DeleteSrcFiles -includelayers "
         "-IncludeBookmarks -s a.pdf;b.PDF",
         0, 0, paths({"a.pdf", "b.PDF"}), {}, D + "out dir", area(271, {{3, 1}, {5, 1}}), area(27, {}),
         {{0, "1-2"}, {1, "[N]"}}},
        {"Merge",
         QString::fromUtf8("filename=m.pdf -IncludeLayers -GroupLayers -IncludeBookmarks -GroupBookmarks -BookmarkAll "
                           "-AddBlankPage \"BookmarkName=Bm \xC3\xA9\" -UseSourceDPI DefaultDPI=9000 "
                           "PagesToInclude=1;2-3 -DeleteSrcFiles *.pdf"),
         1, 1, paths({"a.pdf", "b.PDF", "x y.pdf"}), {}, D + "m.pdf",
         area(271, {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 4}, {10, 'B'}, {11, 'm'}, {12, ' '},
                    {13, 0xE9}, {265, 1}},
              {{266, 5000}}),
         area(27, {}), {{0, "1\r\n2-3"}}},
        // A name without an extension is a folder; a dpi that is no number keeps 72.
        {"Merge", "filename=outdir DefaultDPI=x a.pdf;e.jpg;c.txt", 1, 1, paths({"a.pdf", "e.jpg", "c.txt"}), {},
         D + "outdir/", area(271, {}, {{266, 72}}), area(27, {}), {}},
        {"Insert",
         "FilesToInsertAppend=e.jpg;c.txt InsertPoint=0 -InsertBefore -CreateBackup OutputPath=o -KeepTimestamps "
         "-DeleteSrcFiles a.pdf",
         2, 1, paths({"a.pdf"}), paths({"e.jpg", "c.txt"}), "o", area(271, {{270, 1}}, {{266, 72}}),
         area(27, {{4, 1}, {5, 1}}, {{0, 1}}), {}},
        {"Insert", "FilesToInsertAppend=b.PDF a.pdf", 2, 1, paths({"a.pdf"}), paths({"b.PDF"}), "",
         area(271, {}, {{266, 72}}), area(27, {}, {{0, 0}}), {}},
        // Keys and switches in any case; a key given twice keeps its first value.
        {"Delete", "pagestodelete=2;4 OUTPUTPATH=o -createbackup -KEEPTIMESTAMPS PagesToDelete=9 a.pdf", 8, 1, paths({"a.pdf"}), {},
         "o", area(271, {{270, 1}}), area(27, {{0, 1}}), {{2, "2;4"}}},
        {"Attach", "attach=c.txt;e.jpg -KeepTimestamps -CreateBackup a.pdf", 3, 1, paths({"a.pdf"}),
         paths({"c.txt", "e.jpg"}), "", area(271, {{270, 1}}), area(27, {{0, 1}}), {}},
        {"TextExtract", "\"pagebreak=  -- \" outputpath=o pagerange=1-3 encoding=7 a.pdf", 7, 1, paths({"a.pdf"}), {},
         "o", area(271, {}), area(27, {}, {{0, 2}}), {{5, "1-3"}, {6, "--"}}},
        {"TextExtract", "pagesrange=2 pagerange=1-3 encoding=0 a.pdf", 7, 1, paths({"a.pdf"}), {}, "", area(271, {}),
         area(27, {}, {{0, 0}}), {{5, "2"}}},
        {"SetResetSecurity",
         "OpenPass=secret1 PerPass=secret2 EncLevel=9 EncObjects=1 PermPrint=2 PermChanges=3 -PermCopy "
         "-PermTextAccess -CreateBackup OutputPath=o -KeepTimestamps a.pdf",
         6, 1, paths({"a.pdf"}), {}, "o", area(271, {{270, 1}}),
         area(27, {{16, 1}, {17, 1}, {18, 1}}, {{0, 4}, {4, 1}, {8, 2}, {12, 3}}),
         {{3, "secret1"}, {4, "secret2"}}},
        {"SetResetSecurity", "PermPass=first PerPass=second a.pdf", 6, 1, paths({"a.pdf"}), {}, "", area(271, {}),
         area(27, {}, {{0, 4}}), {{4, "first"}}},
        {"SetOpenOptions",
         "-VPHTB -VPHMB -VPHWC -VPRWIP -VPCW -VPDT PageLayout=3 PageMode=9 NonFullScreenPMode=2 Magnification=13 "
         "OpenAtPage=0 -CreateBackup -KeepTimestamps a.pdf",
         4, 1, paths({"a.pdf"}), {}, "", area(271, {{270, 1}}),
         area(27, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {26, 1}},
              {{6, 3}, {10, 5}, {14, 2}, {18, 13}, {22, 1}}),
         {}},
        // A package from nothing keeps every file and folder it is given.
        {"CreatePDFPackage",
         "Filename=pkg.pdf CoverSheet=cover.pdf InitialDocument=a.pdf InitialView=2 SplitView=5 SplitArea=-3 "
         "-KeepTimestamps a.pdf;c.txt;d.pdf",
         9, 1, paths({"a.pdf", "c.txt", "d.pdf"}), {}, D + "pkg.pdf", area(271, {{270, 1}}),
         area(27, {}, {{0, 2}, {4, 2}, {8, -1}}), {{7, "cover.pdf"}, {8, "a.pdf"}}},
        {"CreatePDFPackage", "a.pdf", 9, 1, paths({"a.pdf"}), {}, "", area(271, {}),
         area(27, {}, {{0, 1}, {4, 1}, {8, -1}}), {}},
    };
    // Numbers out of range are expected at a limit: DefaultDPI=9000 gives 5000, EncLevel=9 gives
    // 4, PageMode=9 gives 5 and OpenAtPage=0 gives 1. The bookmark name in the first Merge case is
    // a length byte of 4 at offset 9, then one byte per character, with the accented letter as E9.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commandLine.toStdString());
        const Run r = run(c.name, c.commandLine);
        EXPECT_EQ(r.returned, 1) << why(r);
        // Has to stop the test, since the words are indexed below.
        ASSERT_EQ(r.words.size(), 3) << why(r);
        EXPECT_EQ(r.words[0], "MixTools");
        // The program is told the size in bytes, and the block it copied must have exactly that
        // size.
        EXPECT_EQ(r.words[1], QString::number(r.block.size()));
        const MixBlock m = decodeMix(r.block);
        EXPECT_EQ(m.files, crlf(c.files));
        EXPECT_EQ(m.text2, crlf(c.second));
        EXPECT_EQ(m.text3, c.text3);
        // Compared as hex so that a mismatch can be read in the test's output.
        EXPECT_EQ(m.areaA.toHex(), c.areaA.toHex());
        EXPECT_EQ(m.origin, 2);
        for (int i = 0; i < 9; ++i) {
            const auto it = c.strings.find(i);
            // The message counts strings from 1, while the table's keys count from 0.
            EXPECT_EQ(m.strings.value(i), it == c.strings.end() ? QByteArray() : it->second) << "string " << i + 1;
        }
        EXPECT_EQ(quint8(m.areaB.at(1)), c.operation);
        // This search is case-sensitive although the exports take switches in any case, so a new
        // row has to spell the switch exactly like this for a 1 to be expected.
        EXPECT_EQ(quint8(m.areaB.at(0)), c.commandLine.contains("-DeleteSrcFiles") ? 1 : 0);
        EXPECT_EQ(m.areaB.mid(2).toHex(), c.areaB.toHex());
        EXPECT_EQ(m.show, c.show);
        EXPECT_EQ(m.console, 1);
        // Passwords reach the block only.
        for (const char* secret : {"secret1", "secret2"})
            EXPECT_FALSE(r.process.out.contains(secret) || r.process.err.contains(secret));
    }
}

TEST_F(CommandExports, ToolEntriesHandTheirJobsBlocks)
{
    const QStringList ab = paths({"a.pdf", "b.PDF"});
    const struct {
        const char* name;
        QString commandLine;
        // A list, because RunScript's verb is followed by a fixed "0" before the size and the
        // block's name.
        QStringList verb;
        QByteArray block;
    } cases[] = {
        {"Anonymize", "-docinfo -compxmp -KeepTimestamps -s *.pdf", {"Anon"},
         PlainBlock().list(paths({"a.pdf", "b.PDF", "x y.pdf"})).byte(1).byte(0).byte(1).byte(1).byte(0).byte(1)
             .bytes()},
        {"Rotate", "Angle=90 Pages=1-2 ResizeMethod=4 a.pdf;b.PDF", {"Rot"},
         PlainBlock().list(ab).wide("90").wide("1-2").integer(1).byte(0).byte(1).byte(1).bytes()},
        {"Stamp", "OutputPath=o StampRules=r Template=t.tst DynCustomText=d BatesStartNum=7 -CreateBackup a.pdf",
         {"Stamp"},
         PlainBlock().list(paths({"a.pdf"})).wide("t.tst").wide("o").wide("r").wide("d").wide("7").byte(1).byte(1)
             .byte(1).bytes()},
        {"AddSignature", "OutputPath=o Template=t Password=pfxsecret -CreateBackup a.pdf", {"AddSgn"},
         PlainBlock().list(paths({"a.pdf"})).wide("o").wide("t").wide("pfxsecret").byte(1).byte(1).byte(1).bytes()},
        {"SetDocumentJS", "OutputPath=o Template=t -KeepTimestamps a.pdf", {"DocJS"},
         PlainBlock().list(paths({"a.pdf"})).wide("o").wide("t").byte(1).byte(0).byte(1).byte(1).bytes()},
        {"ExtractImages", "OutputPath=o NamePrefix=p PagesRange=2 -SkipName ExtractType=0 RenderDPIs=2 ImageType=9 "
                          "JpegQuality=x a.pdf",
         {"ExtImgs"},
         PlainBlock().list(paths({"a.pdf"})).wide("o").integer(0).ansi("p").byte(1).ansi("2").integer(5).integer(4)
             .integer(85).byte(1).byte(1).bytes()},
        {"ExtractImages", "a.pdf", {"ExtImgs"},
         PlainBlock().list(paths({"a.pdf"})).wide("").integer(1).ansi("").byte(0).ansi("").integer(72).integer(0)
             .integer(85).byte(1).byte(1).bytes()},
        {"Rename", "\"renameformula= [Title] \" a.pdf", {"Ren"},
         PlainBlock().list(paths({"a.pdf"})).wide("[Title]").byte(1).byte(1).bytes()},
        {"OptimizeImages", "OutputPath=o ColorMode=g ResamplePercentage=50 InterpolationMode=1 "
                           "LossyCompressionQuality=70 ConvertGrayTo=ignored -CreateBackup a.pdf",
         {"PDFTweaks"},
         PlainBlock().integer(0).wide("o").byte(0).wide("g").wide("50").wide("1").wide("70").byte(1).byte(1).byte(1)
             .list(paths({"a.pdf"})).bytes()},
        {"OptimizeImages", "ConvertTo=c ColorMode=g -ByColorType ConvertGrayTo=g2 GrayResamplePercentage=2 "
                           "GrayInterpolationMode=3 BWResamplePercentage=4 BWInterpolationMode=5 a.pdf",
         {"PDFTweaks"},
         PlainBlock().integer(0).wide("").byte(1).wide("c").wide("").wide("").wide("g2").wide("2").wide("3")
             .wide("4").wide("5").wide("").byte(0).byte(1).byte(1).list(paths({"a.pdf"})).bytes()},
        // A script runs by name, with or without files.
        {"RunScript", "\"ScriptName= Mine \" a.pdf", {"MyScripts", "0"},
         PlainBlock().integer(0).ansi("Mine").byte(1).byte(1).list(paths({"a.pdf"})).bytes()},
        {"RunScript", "ScriptName=Mine", {"MyScripts", "0"},
         PlainBlock().integer(0).ansi("Mine").byte(1).byte(1).list({}).bytes()},
    };
    // Values are limited or replaced here too: RenderDPIs=2 gives 5, ImageType=9 gives 4, and
    // JpegQuality=x keeps 85. OptimizeImages drops ConvertGrayTo without -ByColorType and
    // ColorMode with it. That export and RunScript store the file list last, the others first.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commandLine.toStdString());
        const Run r = run(c.name, c.commandLine);
        EXPECT_EQ(r.returned, 1) << why(r);
        // The size and the block's name follow the verb, so RunScript yields four words and the
        // others three.
        ASSERT_EQ(r.words.size(), c.verb.size() + 2) << why(r);
        EXPECT_EQ(r.words.mid(0, c.verb.size()), c.verb);
        EXPECT_EQ(r.words[c.verb.size()], QString::number(r.block.size()));
        EXPECT_EQ(r.block.toHex(), c.block.toHex());
        EXPECT_FALSE(r.process.out.contains("pfxsecret") || r.process.err.contains("pfxsecret"));
    }
}

// RunTool runs a tool of the user's list: one that names an export of the
// library gets the files of the last item, expanded without a filter, as a
// list after the byte-order mark (names given without wildcards pass no
// extension filter).
TEST_F(CommandExports, RunToolCallsTheExportItsToolNames)
{
    TActiveScriptsList tools;
    // The tool's own parameters supply the angle and -s, so the block below has "180" and a 0 in
    // the byte before the last. The command line adds just the files.
    tools.AddScript("Turn", "Rotate", "Angle=180 -s");
    ASSERT_TRUE(tools.SaveToFile(GetUserDataFolder() + "MyTools.dat"));
    // The name is given with spaces around it and in another case than in the list, and still has
    // to match "Turn".
    const Run r = run("RunTool", "\"ToolName= turn \" \"x y.pdf;c.txt\"");
    // Removed before any check, because a failed ASSERT leaves the test at once and the list would
    // stay in the user's folder.
    QFile::remove(GetUserDataFolder() + "MyTools.dat");
    EXPECT_EQ(r.returned, 1) << why(r);
    ASSERT_EQ(r.words.size(), 3) << why(r);
    EXPECT_EQ(r.words[0], "Rot");
    EXPECT_EQ(r.block.toHex(),
              PlainBlock().list(paths({"x y.pdf", "c.txt"})).wide("180").wide("").integer(0).byte(0).byte(0).byte(1).bytes()
                  .toHex());
}

TEST_F(CommandExports, NothingDoneAnswersZeroAndSaysWhy)
{
    // A parameter file that names itself: its items are read once.
    const QString self = docs + "/self.txt";
    // The file holds an angle and a document besides its own name, so the run can succeed only if
    // following the reference comes to an end and the other items are kept.
    ASSERT_TRUE(writeFileBytes(self, ("Angle=90 ParamFile=" + self.toUtf8() + " a.pdf")));
    const Run chained = run("Rotate", "ParamFile=" + self);
    EXPECT_EQ(chained.returned, 1) << why(chained);
    EXPECT_EQ(chained.block.toHex(),
              PlainBlock().list(paths({"a.pdf"})).wide("90").wide("").integer(0).byte(0).byte(1).byte(1).bytes()
                  .toHex());

    const struct {
        const char* name;
        QString commandLine;
        const char* exitCode; // of the program, or nullptr
        // A part of the message, enough to tell the reasons apart without fixing the whole
        // wording.
        const char* says;
        // True where the program was started and ended with a failing code: the export still
        // answers 0, but a block was handed over.
        bool handedOff;
    } cases[] = {
        {"Rotate", "", nullptr, "names nothing", false},
        {"Rotate", "Angle=90 missing.pdf", nullptr, "no file", false},
        {"Merge", "filename=nowhere/m.pdf a.pdf", nullptr, "folder of the output file does not exist", false},
        {"CreatePDFPackage", "Filename=nowhere/p.pdf a.pdf", nullptr, "folder of the output file", false},
        {"Merge", "filename=m.pdf missing.pdf", nullptr, "no file", false},
        {"Rotate", QString::fromUtf8("Angle=\xE2\x82\xAC\xE2\x80\xA6\xC4\x80 a.pdf"), nullptr, "angle", false},
        {"Split", QString::fromUtf8("splitrules=1-\xC4\x80 a.pdf"), nullptr, "page rules", false},
        {"Merge", QString::fromUtf8("\"BookmarkName=\xE2\x82\xAC \xC4\x80\" a.pdf"), nullptr, "bookmark name", false},
        {"SetResetSecurity", QString::fromUtf8("OpenPass=\xC4\x80secret a.pdf"), nullptr, "open password", false},
        {"ConvertImagesToBW", "a.pdf", nullptr, "not available", false},
        {"Split", "a.pdf", "3", "exit code 3", true},
        {"Anonymize", "a.pdf", "1", "exit code 1", true},
        {"RunTool", "ToolName=none a.pdf", nullptr, "not found", false},
    };
    // The bytes \xC4\x80 are the letter A with a macron, which single-byte Windows-1252 lacks,
    // while the accented e of the Merge case above fits there. The rows that contain it expect a
    // refusal that names the field.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.commandLine.toStdString());
        if (c.exitCode) {
            ASSERT_TRUE(writeFileBytes(inst + "/exit.txt", c.exitCode));
        }
        const Run r = run(c.name, c.commandLine);
        // Taken away after each run, so that the next row's program ends with 0 again.
        QFile::remove(inst + "/exit.txt");
        EXPECT_EQ(r.returned, 0) << why(r);
        EXPECT_EQ(!r.words.isEmpty(), c.handedOff) << why(r);
        // Exactly one line is expected, so a failure must be neither silent nor reported twice.
        EXPECT_EQ(r.process.err.count('\n'), 1) << why(r);
        EXPECT_TRUE(r.process.err.contains(c.says)) << why(r);
        // The refused open password contains this word; the message may name the field but not
        // quote its value.
        EXPECT_FALSE(r.process.err.contains("secret")) << why(r);
    }
    // The program missing.
    ASSERT_TRUE(QFile::remove(inst + "/PDF-Tessivo"));
    const Run missing = run("Rotate", "Angle=90 a.pdf");
    EXPECT_EQ(missing.returned, 0);
    EXPECT_TRUE(missing.process.err.contains("could not be started")) << why(missing);
}

TEST_F(CommandExports, ASwitchedOffFeatureHandsOffNothing)
{
    const QString key = QStringLiteral("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState");
    ASSERT_EQ(runProbeWith({"settings-set", key, "Merge", "dword", "0"}).exitCode, 0);
    const Run r = run("Merge", "-s filename=m.pdf a.pdf");
    // Switched on again before the results are checked, since this setting lies outside the test's
    // own folders and a failed ASSERT in between would leave Merge off for later tests.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Merge", "dword", "1"}).exitCode, 0);
    EXPECT_EQ(r.returned, 0);
    EXPECT_TRUE(r.words.isEmpty());
    // The notice for the user goes to standard output even with -s, and the reason goes to
    // standard error.
    EXPECT_TRUE(r.process.out.contains("You don't have permissions to execute this operation")) << why(r);
    EXPECT_TRUE(r.process.err.contains("switched off")) << why(r);
}

TEST_F(CommandExports, TheLauncherQuotesEachItemWhole)
{
    const QString launcher = inst + "/pdftessivo-tool";
    // Copied beside the library, so that the run ends at this fixture's recording program.
    ASSERT_TRUE(QFile::copy(builtProgram("program/pdftessivo-tool"), launcher));
    const QString odd = QStringLiteral("we\"ird \\\" name\\");
    ASSERT_TRUE(writeFileBytes(docs + '/' + odd + ".pdf", "x"));
    // The launcher is started without run(), so the old record has to be removed here.
    QFile::remove(inst + "/block.bin");
    // The arguments reach the launcher whole. It has to join them into one command line from which
    // the export gets the same items back: "Angle=9 0" must stay one item, and Pages is two
    // backslashes and a quote.
    const ProcessResult ok = runProcess(launcher, {"Rotate", "Angle=9 0", "Pages=\\\\\"", odd + ".pdf"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(readFileBytes(inst + "/block.bin").toHex(),
              PlainBlock().list(paths({odd + ".pdf"})).wide("9 0").wide("\\\\\"").integer(0).byte(0).byte(1).byte(1)
                  .bytes().toHex());

    const ProcessResult failed = runProcess(launcher, {"Rotate", "missing.pdf"});
    // The launcher's exit codes differ by cause: 0 for a job done, 1 when the export did nothing,
    // 2 for an unknown export or no arguments.
    EXPECT_EQ(failed.exitCode, 1);
    const ProcessResult unknown = runProcess(launcher, {"Frobnicate", "a.pdf"});
    EXPECT_EQ(unknown.exitCode, 2);
    // An unknown name is answered with help that lists exports as well as parameter keys, so one
    // of each is looked for.
    EXPECT_TRUE(unknown.err.contains("CreatePDFPackage") && unknown.err.contains("ParamFile")) << unknown.err.toStdString();
    EXPECT_EQ(runProcess(launcher, {}).exitCode, 2);
}

} // namespace
