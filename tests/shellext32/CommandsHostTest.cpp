// Every context-menu command, the drop handler and the replay of the 64-bit
// library's jobs, through tessivo-host in the 32-bit view and TVo64, with a
// copy of the library beside a program that records the verb and the block
// it was handed. Blocks are compared with a plain encoder's, byte for byte.

#include "MenuHostFixture.h"

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolHandOff.h"
#include "scripting/lists/ActiveScripts.h"
#include "core/config/ProgramPaths.h"
#include "shellext64/JobHandOff.h"

#include "shellext32/ContextMenu.h"

#include <QDeadlineTimer>
#include <QThread>

#include <functional>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

// A MixTools block as the program reads it, area A zero.
QByteArray mixBlock(const QStringList& files, const QStringList& second, const QString& text3, int origin,
                    int operation, int show, int console)
{
    // Builds the expected bytes without the library's own writer, so an error in that writer
    // cannot hide in both sides of a comparison.
    PlainBlock b;
    b.list(files);
    if (second.isEmpty())
        b.wide(QString());
    else
        b.list(second);
    b.wide(text3).zeros(271).byte(quint8(origin));
    // The nine empty strings, each written as a zero length.
    for (int i = 0; i < 9; ++i)
        b.integer(0);
    // Area B has 29 bytes here too: the delete flag, the operation and 27 zeros. The show and
    // console bytes and a closing 1 come after it.
    b.byte(0).byte(quint8(operation)).zeros(27).byte(quint8(show)).byte(quint8(console)).byte(1);
    return b.bytes();
}

// Runs the library in the host process and collects what the recording program was given. A test
// calls invoke or drop, which clear the old recording, start the host and read the new one, and
// then hands the result to expectBlock.
class ShellCommandsHost : public ShellMenuHost {
protected:
    // What one run left behind. When no program was started, words and block are empty and only
    // run tells what happened.
    struct Handed {
        QStringList words; // verb..., size, name
        QByteArray block;
        ProcessResult run;
    };

    void SetUp() override
    {
        ShellMenuHost::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so this one must
        // check for it and stop.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFileBytes(docs + "/d.pdf", "x"));
        writeProgram();
    }
    void TearDown() override
    {
        // The saved scripts and tools would otherwise show up in the menus of later tests.
        for (const char* f : {"MyScripts.dat", "MyTools.dat"})
            QFile::remove(GetUserDataFolder() + f);
        ShellMenuHost::TearDown();
    }

    // Must come before each run whose recording is read. Without it, a run that starts nothing
    // would seem to have handed over the block of the run before.
    void forget()
    {
        QFile::remove(inst + "/args.txt");
        QFile::remove(inst + "/block.bin");
    }
    Handed handed(const ProcessResult& run)
    {
        Handed h;
        h.run = run;
        // The words are parted at blanks, so a verb with an argument, such as MyScripts 0, counts
        // as two.
        h.words = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ', Qt::SkipEmptyParts);
        h.block = readFileBytes(inst + "/block.bin");
        return h;
    }
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& n : names)
            out << docs + '/' + n;
        return out;
    }
    // Invokes one menu item, given by its path of captions, on files named relative to docs. The
    // recording is read as soon as the host returns; runs without --settle have to poll with
    // waitForLines instead.
    Handed invoke(const QString& item, const QStringList& selection, const QStringList& extra = {})
    {
        forget();
        const ProcessResult r = host(QStringList {"--settle", "60000", "--menu"} + paths(selection)
                                     + QStringList {"--invoke", item} + extra);
        return handed(r);
    }
    Handed drop(const QString& target, const QStringList& dropped, const QString& keys)
    {
        forget();
        QStringList args {"--settle", "60000", "--drop", docs + '/' + target};
        args += paths(dropped);
        // With no keys the option is left out, not passed with an empty value.
        if (!keys.isEmpty())
            args << "--keys" << keys;
        return handed(host(args));
    }
    static QString dropEffect(const ProcessResult& r)
    {
        return jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toObject().value("effect")
            .toString();
    }
    // Each recorded call is an array of the method name and its result. The text stays empty when
    // Drop was never called, so a comparison with a result code then fails.
    static QString dropResult(const ProcessResult& r)
    {
        for (const QJsonValue& c : jsonOf(r).value("handlers").toArray().at(0).toObject().value("calls").toArray())
            if (c.toArray().at(0).toString() == "IDropTarget::Drop")
                return c.toArray().at(1).toString();
        return {};
    }
    void expectBlock(const Handed& h, const QStringList& verb, const QByteArray& block)
    {
        // The words are the verb, the size and the mapping name, hence two more than the verb. The
        // check comes first because the lines below index into the list; on failure it leaves only
        // this function, and the calling test goes on.
        ASSERT_EQ(h.words.size(), verb.size() + 2) << h.words.join(' ').toStdString() << h.run.err.toStdString();
        EXPECT_EQ(h.words.mid(0, verb.size()), verb);
        // The size announced on the command line must be that of the block really read.
        EXPECT_EQ(h.words[verb.size()], QString::number(h.block.size()));
        EXPECT_EQ(h.block.toHex(), block.toHex());
        // The last word names the shared memory. Once the run is over, its object must have been
        // removed.
        EXPECT_FALSE(QFileInfo::exists(shmPath(h.words.last())));
    }
};

TEST_F(ShellCommandsHost, EveryItemHandsItsBlockToTheProgram)
{
    const QString folder = docs + '/';
    // Most cases select a.pdf and b.jpg but expect only a.pdf in the block, which shows that the
    // item filters the selection. The package takes both.
    const QStringList pdf = paths({"a.pdf"});
    const QStringList pdfJpeg = {"a.pdf", "b.jpg"};
    // The PDFTweaks block is the only one here that puts the file list at its end.
    auto tweaks = [&](const QStringList& files) {
        PlainBlock b;
        b.integer(0).wide("").byte(0).wide("").wide("").wide("").wide("").byte(1).byte(1).byte(0).list(files);
        return b.bytes();
    };
    // A case gives the path of the item, the selected names, the verb and the whole expected
    // block. Items that write output get the folder of the selection, with its slash, in place of
    // one chosen by the user.
    const struct {
        const char* item;
        QStringList selection;
        QStringList verb;
        QByteArray block;
    } cases[] = {
        {"PDF-Tessivo/Anonymize...", pdfJpeg, {"Anon"},
         PlainBlock().list(pdf).byte(1).byte(1).byte(0).byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Rotate pages...", pdfJpeg, {"Rot"},
         PlainBlock().list(pdf).wide("90").wide("").integer(0).byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Stamp/Watermark...", pdfJpeg, {"Stamp"},
         PlainBlock().list(pdf).wide("").wide("").wide("").wide("").wide("").byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Add digital signature...", pdfJpeg, {"AddSgn"},
         PlainBlock().list(pdf).wide(folder).wide("").wide("").byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Document JavaScripts...", pdfJpeg, {"DocJS"},
         PlainBlock().list(pdf).wide(folder).wide("").byte(0).byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Extract images...", pdfJpeg, {"ExtImgs"},
         PlainBlock().list(pdf).wide(folder).integer(1).ansi("").byte(0).ansi("").integer(0).integer(0).integer(0)
             .byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Rename...", pdfJpeg, {"Ren"}, PlainBlock().list(pdf).wide("").byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Optimize Images...", pdfJpeg, {"PDFTweaks"}, tweaks(pdf)},
        {"PDF-Tessivo/Find duplicates...", pdfJpeg, {"FindDpl"}, PlainBlock().list(pdf).bytes()},
        {"PDF-Tessivo/Rotate pages...", {"a.pdf", "d.pdf"}, {"Rot"},
         PlainBlock().list(paths({"a.pdf", "d.pdf"})).wide("90").wide("").integer(0).byte(0).byte(1).byte(0)
             .bytes()},
        // A folder and a text file among the selection: only the package and
        // the duplicate search keep folders; only the package keeps any file.
        {"PDF-Tessivo/Anonymize...", {"a.pdf"}, {"Anon"},
         PlainBlock().list(pdf).byte(1).byte(1).byte(0).byte(0).byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Rename...", {"a.pdf", "dir", "c.txt"}, {"Ren"},
         PlainBlock().list(pdf).wide("").byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Find duplicates...", {"a.pdf", "dir", "c.txt"}, {"FindDpl"},
         PlainBlock().list(paths({"a.pdf", "dir"})).bytes()},
        {"PDF-Tessivo/Extract images...", {"a.pdf", "dir", "c.txt"}, {"ExtImgs"},
         PlainBlock().list(pdf).wide(folder).integer(1).ansi("").byte(0).ansi("").integer(0).integer(0).integer(0)
             .byte(1).byte(0).bytes()},
        {"PDF-Tessivo/Create/Edit PDF package...", {"a.pdf", "dir", "c.txt"}, {"MixTools"},
         menuMixToolsBlock(paths({"a.pdf", "dir", "c.txt"}), folder, 9)},
        {"PDF-Tessivo/Delete pages...", {"a.pdf", "dir", "c.txt"}, {"MixTools"}, menuMixToolsBlock(pdf, folder, 8)},
        // The MixTools items: operation in area B, output folder with its "/".
        {"PDF-Tessivo/Insert/Append pages...", pdfJpeg, {"MixTools"}, menuMixToolsBlock(pdf, folder, 2)},
        {"PDF-Tessivo/Attachments...", pdfJpeg, {"MixTools"}, menuMixToolsBlock(pdf, folder, 3)},
        {"PDF-Tessivo/Set open options...", pdfJpeg, {"MixTools"}, menuMixToolsBlock(pdf, folder, 4)},
        {"PDF-Tessivo/Password security...", pdfJpeg, {"MixTools"}, menuMixToolsBlock(pdf, folder, 6)},
        {"PDF-Tessivo/Delete pages...", pdfJpeg, {"MixTools"}, menuMixToolsBlock(pdf, folder, 8)},
        {"PDF-Tessivo/Create/Edit PDF package...", pdfJpeg, {"MixTools"},
         menuMixToolsBlock(paths(pdfJpeg), folder, 9)},
        {"Pack in a PDF Package...", {"c.txt"}, {"MixTools"}, menuMixToolsBlock(paths({"c.txt"}), folder, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + c.selection.join(',').toStdString());
        // Each case starts the host anew, so no state of the library carries over from one item to
        // the next.
        const Handed h = invoke(c.item, c.selection);
        EXPECT_EQ(invokeResult(h.run), "0x00000000") << h.run.out.toStdString() << h.run.err.toStdString();
        expectBlock(h, c.verb, c.block);
    }
}

TEST_F(ShellCommandsHost, TheInvocationsFolderIsTheOutputFolder)
{
    // The blank in the name shows that the folder arrives in one piece.
    const QString out = testTempDir() + "/out dir";
    const Handed sign = invoke("PDF-Tessivo/Add digital signature...", {"a.pdf"}, {"--directory", out});
    // The signature gets the folder exactly as given, while the MixTools block below has a slash
    // added to it.
    expectBlock(sign, {"AddSgn"},
                PlainBlock().list(paths({"a.pdf"})).wide(out).wide("").wide("").byte(0).byte(1).byte(0).bytes());
    const Handed split = invoke("PDF-Tessivo/Split/Extract pages...", {"a.pdf"}, {"--directory", out});
    expectBlock(split, {"MixTools"}, menuMixToolsBlock(paths({"a.pdf"}), out + '/', 0));
}

TEST_F(ShellCommandsHost, ScriptItemsRunTheirScriptAndCtrlEditsIt)
{
    // The lists are saved before the host starts, as the library runs in that other process and
    // can only learn of them from the file.
    TActiveScriptsList list;
    list.GetScript(list.AddScript("First", "JScript", "1;"))->ShowInToolsMenu = true;
    // Second is limited to .jpg files and is never invoked. It only stands beside First, which has
    // no such limit and receives both selected files.
    TActiveScript* second = list.GetScript(list.AddScript("Second", "JScript", "2;"));
    second->ShowInToolsMenu = true;
    second->AvailableToFileExtenssions = ".jpg";
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));

    const Handed run = invoke("PDF-Tessivo/My Scripts/First", {"a.pdf", "b.jpg"});
    // The word after the verb tells the program what to do: 0 runs the script, and 1, sent when
    // Ctrl is held, opens it for editing. The block is built alike in both cases.
    expectBlock(run, {"MyScripts", "0"},
                PlainBlock().integer(0).ansi("").byte(1).byte(0).list(paths({"a.pdf", "b.jpg"})).bytes());
    const Handed edit = invoke("PDF-Tessivo/My Scripts/First", {"a.pdf"}, {"--keys", "ctrl"});
    expectBlock(edit, {"MyScripts", "1"}, PlainBlock().integer(0).ansi("").byte(1).byte(0).list(paths({"a.pdf"})).bytes());
}

TEST_F(ShellCommandsHost, DropsInsertMergeOrAttach)
{
    // No key inserts the dropped files into the target, which go in the second list. Shift merges,
    // with the target leading a single list; Ctrl attaches, and takes c.txt too. Alt inserts like
    // no key, but with the show byte 0.
    const struct {
        const char* keys;
        QStringList dropped;
        QString effect;
        int operation; // -1: nothing started
        QStringList files, second;
        int show;
    } cases[] = {
        {"", {"d.pdf", "b.jpg", "c.txt"}, "copy", 2, {"a.pdf"}, {"d.pdf", "b.jpg"}, 1},
        {"shift", {"d.pdf", "b.jpg"}, "copy", 1, {"a.pdf", "d.pdf", "b.jpg"}, {}, 1},
        {"ctrl", {"c.txt"}, "copy", 3, {"a.pdf"}, {"c.txt"}, 1},
        {"alt", {"d.pdf"}, "copy", 2, {"a.pdf"}, {"d.pdf"}, 0},
        {"", {"c.txt"}, "none", -1, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.dropped.join(',').toStdString());
        const Handed h = drop("a.pdf", c.dropped, c.keys);
        EXPECT_EQ(h.run.exitCode, 0) << h.run.out.toStdString() << h.run.err.toStdString();
        EXPECT_EQ(dropEffect(h.run), c.effect) << h.run.out.toStdString();
        // A refused drop must not start the program at all. In the last case c.txt is the only
        // file and cannot be inserted, so nothing is left to do.
        if (c.operation < 0) {
            EXPECT_TRUE(h.words.isEmpty());
            continue;
        }
        EXPECT_EQ(dropResult(h.run), "0x00000000");
        expectBlock(h, {"MixTools"}, mixBlock(paths(c.files), paths(c.second), QString(), 1, c.operation, c.show, 1));
    }
}

TEST_F(ShellCommandsHost, ASwitchedOffFeatureStartsNothingAndSaysSoOnce)
{
    const QString key = QStringLiteral("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState");
    // A plain drop of a PDF file is an insertion, so this is the feature that the drop below
    // needs.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Insert", "dword", "0"}).exitCode, 0);
    const Handed h = drop("a.pdf", {"d.pdf"}, "");
    EXPECT_TRUE(h.words.isEmpty());
    // The code is E_FAIL: the drop was made, and the refusal comes from the job itself.
    EXPECT_EQ(dropResult(h.run), "0x80004005");
    EXPECT_EQ(h.run.err.count("You don't have permissions to execute this operation"), 1) << h.run.err.toStdString();
    // The setting outlives the host process, so it is turned on again for later tests. The checks
    // above are EXPECTs, which do not leave the test early and skip this.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Insert", "dword", "1"}).exitCode, 0);
}

// The 64-bit library's jobs, replayed by TV64 through TVo64 beside the
// library, give the blocks of the direct menu and drop.
TEST_F(ShellCommandsHost, ReplayedJobsGiveTheDirectBlocks)
{
    const QString tvo64 = inst + "/TVo64";
    // The copy has to lie beside the library, in the folder where the recording program is found.
    ASSERT_TRUE(QFile::copy(builtProgram("program/TVo64"), tvo64));
    // The menu's offset of "Rotate pages..." for this selection.
    int rotate = -1;
    {
        // The offset is read from the menu of the same selection that the replayed records carry,
        // because a record names its command only by this number.
        const ProcessResult r = host({"--menu", docs + "/a.pdf", docs + "/b.jpg"});
        // The lambda calls itself for submenus, which needs a std::function. An item without a
        // submenu gives an empty array, and that ends the descent.
        std::function<void(const QJsonArray&)> walk = [&](const QJsonArray& items) {
            for (const QJsonValue& v : items) {
                if (v.toObject().value("text") == "Rotate pages...")
                    rotate = v.toObject().value("id").toInt();
                walk(v.toObject().value("items").toArray());
            }
        };
        walk(jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toArray());
    }
    // Still -1 if the caption was not found; the records below would then name no valid command.
    ASSERT_GT(rotate, 0);
    // The block of the direct call is the measure for the replays, so they are compared with what
    // the menu really hands over.
    const QByteArray direct = invoke("PDF-Tessivo/Rotate pages...", {"a.pdf", "b.jpg"}).block;
    ASSERT_FALSE(direct.isEmpty());

    QStringList names;
    // Publishes a record in shared memory, runs the reader on it and returns the run together with
    // what the program was handed. The mapping must exist before the reader starts, since it is
    // given only the size and the name.
    auto replay = [&](const QByteArray& record, bool from32) {
        forget();
        TSharedMemoryStream block;
        block.LoadFromBytes(record);
        ToolJobHandOff handOff(block, kBlockRead64EventBase);
        EXPECT_TRUE(handOff.Publish());
        names << handOff.MappingName();
        QStringList args {QString::number(block.Size()), handOff.MappingName()};
        if (from32)
            args << "32";
        // TVo64 passes "SIZE NAME" only; a 32-bit record goes to TV64 through the host.
        const ProcessResult r = from32 ? host({"--export", library, "TV64", args.join(' ')})
                                       : runProcess(tvo64, args, 120000);
        // The reader has already ended, so its signal must be there without any waiting.
        EXPECT_EQ(handOff.WaitForRead(0), HandOffResult::Signalled) << r.err.toStdString();
        // Comes after the wait, and before the end of the test, where no object of these jobs may
        // be left.
        handOff.Release();
        return std::make_pair(r, handed(r));
    };
    // From the 64-bit writer (56 and 104 bytes) and from a plain encoder of a 32-bit record.
    for (const quint32 size : {56u, 104u}) {
        TCMInvokeCommandInfo64 info;
        info.cbSize = size;
        // The command is given by its menu offset, stored in the place of the pointer to a verb
        // string.
        info.lpVerb = quint64(rotate);
        TSharedMemoryStream s;
        ASSERT_TRUE(ShellJobRecord::WriteMenuCommand(s, paths({"a.pdf", "b.jpg"}), info));
        const auto [r, h] = replay(s.Bytes(), false);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectBlock(h, {"Rot"}, direct);
    }
    {
        PlainBlock record;
        // The leading byte 0 marks a menu command; the files and the raw structure follow.
        record.byte(0).list(paths({"a.pdf", "b.jpg"}));
        // The plain invoke structure of a 32-bit process has 36 bytes. Its size field is at 0 and
        // the verb at 12, after the mask and the window handle. An offset fits in the low 16 bits,
        // and the rest stays zero.
        QByteArray raw(36, '\0');
        qToLittleEndian<quint32>(36, raw.data());
        qToLittleEndian<quint16>(quint16(rotate), raw.data() + 12);
        const auto [r, h] = replay(record.bytes() + raw, true);
        EXPECT_EQ(jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toObject().value("returned"),
                  1)
            << "exit " << r.exitCode << (r.crashed ? " (crashed)" : "") << (r.timedOut ? " (timed out)" : "") << "\n"
            << r.out.toStdString() << r.err.toStdString();
        expectBlock(h, {"Rot"}, direct);
    }
    // A shift drop: a merge with the target first.
    {
        TSharedMemoryStream s;
        // 0x05 is the left mouse button (1) together with Shift (4). The text file cannot be
        // merged, so only a.pdf and d.pdf are in the expected block.
        ASSERT_TRUE(ShellJobRecord::WriteDrop(s, 0x05, docs + "/a.pdf", paths({"d.pdf", "c.txt"})));
        const auto [r, h] = replay(s.Bytes(), false);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectBlock(h, {"MixTools"}, mixBlock(paths({"a.pdf", "d.pdf"}), {}, QString(), 1, 1, 1, 1));
    }
    // Nothing of these jobs is left in /dev/shm: records, events, blocks.
    for (const QString& n : names) {
        EXPECT_FALSE(QFileInfo::exists(shmPath(n)));
        EXPECT_FALSE(QFileInfo::exists(
            QStringLiteral("/dev/shm/sem.pdftessivo-%1-PDFTV64Waiting%2").arg(getuid()).arg(n)));
    }
}

} // namespace

namespace {

TEST_F(ShellCommandsHost, UserToolsStartFromAnArgumentVectorOncePerFile)
{
    const QString tool = inst + "/tool.sh";
    // The script appends the number of its arguments and the first three of them, so each start
    // leaves one line, and an argument split in two would change the count.
    ASSERT_TRUE(writeFileBytes(tool, "#!/bin/sh\nprintf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" >> \"$(dirname \"$0\")/tool.txt\"\n"));
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The quotes and the blank in this name would break an argument that went through a command
    // line on its way.
    ASSERT_TRUE(writeFileBytes(docs + "/e \"f\".pdf", "x"));
    TActiveScriptsList list;
    // The quoted part has a blank and %1 inside and must arrive as a single argument, three in
    // all.
    TActiveScript* t = list.GetScript(list.AddScript("Lister", "tool.sh", "--in %1 \"x %1\""));
    t->ShowInToolsMenu = true;
    t->HideOutputWindow = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyTools.dat"));

    const ProcessResult r = host({"--menu", docs + "/a.pdf", docs + "/e \"f\".pdf", "--invoke", "PDF-Tessivo/Lister"});
    EXPECT_EQ(invokeResult(r), "0x00000000") << r.out.toStdString() << r.err.toStdString();
    // The tools run on their own and nothing makes the host wait for them here, so the lines are
    // awaited, one for each selected file.
    QStringList lines = waitForLines(inst + "/tool.txt", 2);
    // The two processes may finish in either order.
    lines.sort();
    EXPECT_EQ(lines, (QStringList {"3|--in|" + docs + "/a.pdf|x " + docs + "/a.pdf",
                                   "3|--in|" + docs + "/e \"f\".pdf|x " + docs + "/e \"f\".pdf"}));
}

// A folder, a file without an extension, and a selection led by a folder
// get the short menu: the package, the duplicate search where a folder or a
// PDF file is selected, the user's scripts and tools; each item does its
// work on the selection.
TEST_F(ShellCommandsHost, FoldersAndFilesWithoutExtensionGetTheShortMenu)
{
    // Scripts and tools are kept in two files of the same format, and both kinds appear directly
    // in the root of the short menu.
    TActiveScriptsList scripts;
    scripts.GetScript(scripts.AddScript("First", "JScript", "1;"))->ShowInToolsMenu = true;
    ASSERT_TRUE(scripts.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    const QString tool = inst + "/tool.sh";
    ASSERT_TRUE(writeFileBytes(tool, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/tool.txt\"\n"));
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TActiveScriptsList tools;
    TActiveScript* t = tools.GetScript(tools.AddScript("Lister", "tool.sh", "%1"));
    t->ShowInToolsMenu = true;
    t->HideOutputWindow = true;
    ASSERT_TRUE(tools.SaveToFile(GetUserDataFolder() + "MyTools.dat"));
    ASSERT_TRUE(writeFileBytes(docs + "/noext", "x"));

    const QString pack = "Pack in a PDF Package...", find = "Find duplicates...";
    const QString packHelp = "Pack, in a PDF Package, all the selected files";
    const QString findHelp = "Find duplicates among the selected files";
    // The last selection contains a PDF file and still gets the short menu, because the folder
    // comes first.
    const struct {
        QStringList selection;
        QStringList menu;     // the root's items, "-" for a separator, each with its help or ""
        QStringList searched; // what the duplicate search gets
    } cases[] = {
        {{"dir"}, {"-", pack + "|" + packHelp, find + "|" + findHelp, "First|", "Lister|", "-"}, {"dir"}},
        {{"noext"}, {"-", pack + "|" + packHelp, "First|", "Lister|", "-"}, {}},
        // Only PDF files and folders go to the duplicate search.
        {{"dir", "a.pdf", "noext"},
         {"-", pack + "|" + packHelp, find + "|" + findHelp, "First|", "Lister|", "-"},
         {"dir", "a.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.join(',').toStdString());
        const ProcessResult shown = host(QStringList{"--menu"} + paths(c.selection));
        ASSERT_EQ(shown.exitCode, 0) << shown.out.toStdString() << shown.err.toStdString();
        QStringList menu;
        QList<int> ids;
        for (const QJsonValue& v : jsonOf(shown).value("handlers").toArray().at(0).toObject().value("result").toArray()) {
            const QJsonObject o = v.toObject();
            menu << (o.value("separator").toBool() ? QStringLiteral("-")
                                                   : o.value("text").toString() + "|" + o.value("help").toString());
            // The short menu has no submenus.
            EXPECT_TRUE(o.value("items").isNull() || o.value("separator").toBool()) << o.value("text").toString().toStdString();
            ids << o.value("id").toInt(-1);
        }
        EXPECT_EQ(menu, c.menu);
        QList<int> expectedIds;
        // The ids count all the entries from 0, separators included, so each id equals the
        // position in the menu.
        for (int i = 0; i < c.menu.size(); ++i)
            expectedIds << i;
        EXPECT_EQ(ids, expectedIds);

        const Handed packed = invoke(pack, c.selection);
        EXPECT_EQ(invokeResult(packed.run), "0x00000000") << packed.run.err.toStdString();
        // The package takes the selection whole, folders and files without an extension as well.
        expectBlock(packed, {"MixTools"}, menuMixToolsBlock(paths(c.selection), docs + '/', 9));
        // For noext alone the search is not in the menu, so there is nothing to invoke.
        if (!c.searched.isEmpty()) {
            const Handed searched = invoke(find, c.selection);
            EXPECT_EQ(invokeResult(searched.run), "0x00000000") << searched.run.err.toStdString();
            expectBlock(searched, {"FindDpl"}, PlainBlock().list(paths(c.searched)).bytes());
        }
        const Handed script = invoke("First", c.selection);
        EXPECT_EQ(invokeResult(script.run), "0x00000000") << script.run.err.toStdString();
        expectBlock(script, {"MyScripts", "0"},
                    PlainBlock().integer(0).ansi("").byte(1).byte(0).list(paths(c.selection)).bytes());

        // The tool appends to this file and forget does not touch it; lines of the case before
        // would be counted again.
        QFile::remove(inst + "/tool.txt");
        const ProcessResult listed = host(QStringList{"--menu"} + paths(c.selection) + QStringList{"--invoke", "Lister"});
        EXPECT_EQ(invokeResult(listed), "0x00000000") << listed.out.toStdString() << listed.err.toStdString();
        // The tool is started for each selected entry, a folder included.
        QStringList lines = waitForLines(inst + "/tool.txt", int(c.selection.size()));
        lines.sort();
        QStringList expected;
        for (const QString& f : paths(c.selection))
            expected << "1|" + f;
        // Both sides are sorted, as the tools may write in any order.
        expected.sort();
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(ShellCommandsHost, ManagerItemsStartTheManagerOnTheirPage)
{
    const ProcessResult r = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/My Scripts/Manage..."});
    EXPECT_EQ(invokeResult(r), "0x00000000") << r.out.toStdString() << r.err.toStdString();
    // The manager gets no block, so its command line has neither size nor name, and the whole line
    // can be compared.
    EXPECT_EQ(waitForLines(inst + "/args.txt", 1), QStringList {"-Manager MyScripsManage"});
    // Without this the wait below would be satisfied at once by the line of the first start.
    forget();
    const ProcessResult about = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/About..."});
    EXPECT_EQ(invokeResult(about), "0x00000000");
    EXPECT_EQ(waitForLines(inst + "/args.txt", 1), QStringList {QString("-Manager TabIdx %1").arg(kManagerTabAbout)});
}

} // namespace

namespace {

TEST_F(ShellCommandsHost, TheDropHandlerIsRegisteredForPdfFiles)
{
    // Gives no value when the key is missing, so an unregistered handler can be told from one with
    // an empty name.
    auto dropHandler = [](RegistryView view) -> std::optional<QString> {
        if (auto k = RegKey::open(RootKey::ClassesRoot, ".pdf\\ShellEx\\DropHandler", false, false, view))
            return k->readString(QString());
        return std::nullopt;
    };
    // The association is shared by both views; the class key is the 32-bit view's.
    EXPECT_EQ(dropHandler(RegistryView::View32), "{4A1E0517-AD4B-43F6-813E-E605573FD922}");
    EXPECT_EQ(dropHandler(RegistryView::View64), "{4A1E0517-AD4B-43F6-813E-E605573FD922}");
    // The class may be registered for the machine or for the user, and either will do. The path
    // spells out WOW6432Node because it is opened in the 64-bit view, which does not redirect to
    // the 32-bit keys.
    EXPECT_TRUE(RegKey::open(RootKey::LocalMachine,
                             "Software\\Classes\\WOW6432Node\\CLSID\\{4A1E0517-AD4B-43F6-813E-E605573FD922}", false,
                             false, RegistryView::View64)
                || RegKey::open(RootKey::CurrentUser,
                                "Software\\Classes\\WOW6432Node\\CLSID\\{4A1E0517-AD4B-43F6-813E-E605573FD922}", false,
                                false, RegistryView::View64));
    ASSERT_EQ(host({"--unregister", library}).exitCode, 0);
    // Unregistering must take the association away as well.
    EXPECT_FALSE(dropHandler(RegistryView::View32));
}

} // namespace

namespace {

// A recent template's caption is its path and "..."; only PDF files are stamped.
TEST_F(ShellCommandsHost, RecentTemplatesStampThePdfFilesWithTheirTemplate)
{
    const QString templ = docs + "/t1.tsm";
    ASSERT_TRUE(writeFileBytes(templ, "x"));
    const QString key = QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
    // The entry is written before the host runs, since the menu in that process builds its recent
    // items from the registry.
    setString(false, key, "str0", templ);
    // The caption is a full path, so it has slashes of its own besides those that part the levels
    // of the menu.
    const Handed h = invoke("PDF-Tessivo/   Recently used/" + templ + "...", {"a.pdf", "b.jpg"});
    // Removed right after the run, before the checks, so the recent item cannot appear in the
    // menus of other tests.
    RegKey::remove(RootKey::CurrentUser, "Software\\PDFTessivo\\PDFTools\\Stamp");
    EXPECT_EQ(invokeResult(h.run), "0x00000000") << h.run.out.toStdString() << h.run.err.toStdString();
    // The template fills the first text after the files, which the plain stamp item leaves empty;
    // the rest of the block is the same.
    expectBlock(h, {"Stamp"},
                PlainBlock().list(paths({"a.pdf"})).wide(templ).wide("").wide("").wide("").wide("").byte(0).byte(1)
                    .byte(0).bytes());
}

} // namespace
