// The 64-bit library's context menu and drop handler against the 32-bit
// library's, through tessivo-host in both views: both libraries and TVo64
// sit in one install folder beside a program that records the verb and the
// block it was handed. Menus must agree item by item, and every command and
// drop must reach the program with the same block from either view.

#include "MenuHostFixture.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolHandOff.h"
#include "scripting/lists/ActiveScripts.h"
#include "shellext64/JobHandOff.h"

#include <zlib.h>

#include <QJsonDocument>

#include <functional>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

// Runs the host program as a separate process for one view at a time, parses the JSON it prints
// and collects the two files the recording program leaves in the install folder. SetUp adds the
// 64-bit library and TVo64 to the base fixture's installation; invoke and drop build the
// arguments, handed gathers the outcome and expectSame compares two outcomes. The tests and the
// processes share state on disk and in the settings, so lists and switches must be written before
// the host starts. Because args.txt and block.bin have fixed names, runs go one after another and
// each outcome is collected before the next run begins.
const QString kFeatures = QStringLiteral("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState");

class ShellMenu64Host : public ShellMenuHost {
protected:
    // One run as seen from the program's side. Empty words mean that the program left no
    // arguments, which the tests take as not started.
    struct Handed {
        QStringList words; // verb..., size, name
        QByteArray block;
        ProcessResult run;
    };

    void SetUp() override
    {
        ShellMenuHost::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would go on with half a fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFileBytes(docs + "/d.pdf", "x"));
        ASSERT_TRUE(writeFileBytes(docs + "/e.cbz", "x"));
        library64 = inst + "/libPDFTessivo64.so";
        // QFile::copy does not overwrite: a library already standing at the target makes this
        // assertion fail rather than being tested in place of the built one.
        ASSERT_TRUE(QFile::copy(builtProgram("program/libPDFTessivo64.so"), library64));
        ASSERT_TRUE(QFile::copy(builtProgram("program/TVo64"), inst + "/TVo64"));
        // Registered after the copy, from its place beside the program. The tests later compare
        // this same path with the library that answered the 64-bit view.
        const ProcessResult r = in(64, {"--register", library64});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        writeProgram();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when library64 may still be empty. The result
        // is therefore not checked and the rest of the clean-up follows in any case.
        in(64, {"--unregister", library64});
        // The script list lies in the user data folder, so it would add its items to the menus of
        // the next test if it stayed.
        QFile::remove(GetUserDataFolder() + "MyScripts.dat");
        ShellMenuHost::TearDown();
    }

    // The view is 32 or 64 and decides which library answers. in(64, {"--menu", path}) runs the
    // host with --json --view 64 --menu path.
    static ProcessResult in(int view, const QStringList& args)
    {
        return runProcess(hostProgramPath(), QStringList {"--json", "--view", QString::number(view)} + args, 120000);
    }
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& n : names)
            out << docs + '/' + n;
        return out;
    }
    // Call it once for each run, after the process has ended. Both files are removed once read, so
    // a later run that starts nothing yields empty words and not the leftovers of this one.
    Handed handed(const ProcessResult& run)
    {
        Handed h;
        h.run = run;
        // Skipping empty parts turns an empty text into an empty list instead of a list with one
        // empty word, which is what the isEmpty checks rely on.
        h.words = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ', Qt::SkipEmptyParts);
        h.block = readFileBytes(inst + "/block.bin");
        QFile::remove(inst + "/args.txt");
        QFile::remove(inst + "/block.bin");
        return h;
    }
    // The item is either a caption path such as PDF-Tessivo/Rotate pages... or an offset such as
    // #500. Extra options, for example --keys ctrl, follow it.
    Handed invoke(int view, const QString& item, const QStringList& selection, const QStringList& extra = {})
    {
        return handed(in(view, QStringList {"--settle", "60000", "--menu"} + paths(selection)
                                   + QStringList {"--invoke", item} + extra));
    }
    // The first path after --drop is docs/a.pdf in every case, and the dropped files come behind
    // it. With no keys the option is left out altogether instead of being passed empty.
    Handed drop(int view, const QStringList& dropped, const QString& keys)
    {
        QStringList args {"--settle", "60000", "--drop", docs + "/a.pdf"};
        args += paths(dropped);
        if (!keys.isEmpty())
            args << "--keys" << keys;
        return handed(in(view, args));
    }
    // Looks at the first handler only. Qt yields an undefined value for a missing index or key, so
    // a failed run gives an empty menu and not a crash; two failed runs would thus compare equal,
    // and callers need a further check.
    static QJsonArray menuOf(const ProcessResult& r)
    {
        return jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toArray();
    }
    // Each call is a pair of name and result, and the first entry of that name wins. A call that
    // was not made gives a null string, which equals none of the result codes the tests expect.
    static QString callResult(const ProcessResult& r, const QString& call)
    {
        for (const QJsonValue& c : jsonOf(r).value("handlers").toArray().at(0).toObject().value("calls").toArray())
            if (c.toArray().at(0).toString() == call)
                return c.toArray().at(1).toString();
        return {};
    }
    // Shows which library really served the request, so that a comparison of the views cannot pass
    // with one library answering both.
    static QString libraryOf(const ProcessResult& r)
    {
        return jsonOf(r).value("handlers").toArray().at(0).toObject().value("library").toString();
    }
    // The same program run with the same block: everything but the block's
    // fresh name agrees, and no block is left behind.
    static void expectSame(const Handed& h64, const Handed& h32)
    {
        // Ends only this function when it fails; the calling test goes on. Two empty outcomes pass
        // every check here, so callers must also assert that the words or the block are not empty.
        ASSERT_EQ(h64.words.size(), h32.words.size())
            << h64.words.join(' ').toStdString() << " / " << h32.words.join(' ').toStdString() << "\n"
            << h64.run.out.toStdString() << h64.run.err.toStdString();
        // Of three words such as verb, size and name, the first two are compared and the name is
        // dropped.
        EXPECT_EQ(h64.words.mid(0, h64.words.size() - 1), h32.words.mid(0, h32.words.size() - 1));
        // Hex keeps the failure message readable when binary blocks differ.
        EXPECT_EQ(h64.block.toHex(), h32.block.toHex());
        for (const Handed* h : {&h64, &h32})
            if (!h->words.isEmpty())
                EXPECT_FALSE(QFileInfo::exists(shmPath(h->words.last())));
    }

    QString library64;
};

// Caption paths of the leaves of a menu's JSON.
void leaves(const QJsonArray& items, const QString& prefix, QStringList& out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        if (o.value("separator").toBool())
            continue;
        // Builds the form that --invoke takes: PDF-Tessivo, My Scripts and First become
        // PDF-Tessivo/My Scripts/First.
        const QString path = prefix.isEmpty() ? o.value("text").toString() : prefix + '/' + o.value("text").toString();
        // Having an items array is what makes a submenu, so a submenu with an empty array adds no
        // leaf.
        if (o.value("items").isArray())
            leaves(o.value("items").toArray(), path, out);
        else
            out << path;
    }
}

// Seven rows of switches times six selections make 42 comparisons, each from two fresh host
// processes that see only what was saved beforehand.
TEST_F(ShellMenu64Host, BothLibrariesShowTheSameMenu)
{
    TActiveScriptsList list;
    // An empty extension list, two that some of the selections match and one odd value, so that
    // both libraries' script filters have something to disagree on.
    const struct {
        const char* name;
        const char* extensions;
    } scripts[] = {{"Any", ""}, {"Texts", ".txt"}, {"Pdfs", ".pdf"}, {"Dots", ".."}};
    for (const auto& s : scripts) {
        TActiveScript* script = list.GetScript(list.AddScript(s.name, "JScript", "1;"));
        script->ShowInToolsMenu = true;
        script->AvailableToFileExtenssions = s.extensions;
    }
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    // A user tool, and recent stamp templates of which one file is gone.
    TActiveScriptsList tools;
    tools.GetScript(tools.AddScript("Lister", "tool.sh", "%1"))->ShowInToolsMenu = true;
    ASSERT_TRUE(tools.SaveToFile(GetUserDataFolder() + "MyTools.dat"));
    ASSERT_TRUE(writeFileBytes(docs + "/t1.tsm", "x"));
    const QString recent = QStringLiteral("Software\\PDFTessivo\\PDFTools\\Stamp\\RecentItems");
    setString(false, recent, "str0", docs + "/t1.tsm");
    setString(false, recent, "str1", docs + "/gone.tsm");

    const QList<QStringList> selections = {{"a.pdf"}, {"a.pdf", "b.jpg"}, {"b.jpg"}, {"dir"}, {"c.txt"}, {"e.cbz"}};
    const struct {
        const char* feature; // switched off for the row; null: all on
        bool scriptsInMain;
    } switches[] = {{nullptr, false}, {nullptr, true}, {"Stamp", false}, {"MyScripts", false}, {"MyScripts", true},
                    {"Merge", false}, {"CreateEditPDFPackage", false}};
    for (const auto& sw : switches) {
        // Set through the probe for this row only and put back at the row's end, so no row has
        // more than one feature off.
        if (sw.feature)
            ASSERT_EQ(runProbeWith({"settings-set", kFeatures, sw.feature, "dword", "0"}).exitCode, 0);
        // Saved for every row, the false ones too. Otherwise the true of the second row would
        // still hold in the Stamp row after it.
        TContextMenuOpt menuOptions;
        menuOptions.ShowScriptsInMainMenu = sw.scriptsInMain;
        SaveContextMenuSettings(menuOptions);
        for (const QStringList& selection : selections) {
            SCOPED_TRACE(std::string(sw.feature ? sw.feature : "all on") + (sw.scriptsInMain ? " scripts in main" : "")
                         + " / " + selection.join(',').toStdString());
            const ProcessResult r64 = in(64, QStringList {"--menu"} + paths(selection));
            const ProcessResult r32 = in(32, QStringList {"--menu"} + paths(selection));
            // Comes before the comparison, since two runs without an answer would both give an
            // empty menu and agree.
            ASSERT_EQ(libraryOf(r64), library64) << r64.out.toStdString() << r64.err.toStdString();
            ASSERT_EQ(libraryOf(r32), library);
            // Captions, offsets, separators, help texts, bitmaps and nesting.
            EXPECT_EQ(menuOf(r64), menuOf(r32)) << r64.out.toStdString() << "\n" << r32.out.toStdString();
            // Guards against two menus that agree because both are all but empty.
            if (selection.first().endsWith(".pdf"))
                EXPECT_GT(menuOf(r64).size(), 1);
            // The rows hold what they are meant to: the tool and the one
            // template that still exists.
            if (!sw.feature && selection == QStringList {"a.pdf"}) {
                // Searching the JSON with the quotes included matches a whole string value: a
                // longer caption that merely contains Any does not count.
                const QString text = QString::fromUtf8(QJsonDocument(menuOf(r64)).toJson());
                EXPECT_TRUE(text.contains("\"Lister\""));
                EXPECT_TRUE(text.contains("t1.tsm..."));
                EXPECT_FALSE(text.contains("gone.tsm"));
                EXPECT_EQ(text.contains("\"Any\""), true);
            }
        }
        if (sw.feature)
            ASSERT_EQ(runProbeWith({"settings-set", kFeatures, sw.feature, "dword", "1"}).exitCode, 0);
    }
    // This class's own TearDown removes only the script list, so the menu options, the stamp key
    // and the tool list are put back here.
    SaveContextMenuSettings(TContextMenuOpt {});
    RegKey::remove(RootKey::CurrentUser, "Software\\PDFTessivo\\PDFTools\\Stamp");
    QFile::remove(GetUserDataFolder() + "MyTools.dat");
}

TEST_F(ShellMenu64Host, EveryCommandHandsTheProgramTheSameBlockFromEitherView)
{
    const QStringList selection = {"a.pdf", "b.jpg"};
    QStringList items;
    // The captions come from the 64-bit menu and are then looked up in both views, so an item that
    // only this menu had would show up as a failing 32-bit call.
    leaves(menuOf(in(64, QStringList {"--menu"} + paths(selection))), QString(), items);
    // Together with the count after the loop this keeps the test from passing on an empty menu or
    // because nearly everything was skipped.
    ASSERT_GT(items.size(), 15);
    int handedOver = 0;
    for (const QString& item : items) {
        // The manager and the guide start without a block, detached; their
        // start is the 32-bit library's own and has its tests there.
        if (item.endsWith("Help...") || item.endsWith("Settings...") || item.endsWith("Check for updates...")
            || item.endsWith("About...") || item.endsWith("Manage..."))
            continue;
        SCOPED_TRACE(item.toStdString());
        const Handed h64 = invoke(64, item, selection);
        const Handed h32 = invoke(32, item, selection);
        // 0x00000000 is S_OK.
        EXPECT_EQ(callResult(h64.run, "IContextMenu::InvokeCommand"), "0x00000000") << h64.run.err.toStdString();
        EXPECT_EQ(callResult(h32.run, "IContextMenu::InvokeCommand"), "0x00000000");
        // Needed beside expectSame, which would accept two empty blocks.
        EXPECT_FALSE(h64.block.isEmpty());
        expectSame(h64, h32);
        ++handedOver;
    }
    EXPECT_GT(handedOver, 15);
}

TEST_F(ShellMenu64Host, ScriptItemsRunFromHereWithAndWithoutCtrl)
{
    TActiveScriptsList list;
    list.GetScript(list.AddScript("First", "JScript", "1;"))->ShowInToolsMenu = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    for (const QStringList& keys : {QStringList {}, QStringList {"--keys", "ctrl"}}) {
        SCOPED_TRACE(keys.join(' ').toStdString());
        const Handed h64 = invoke(64, "PDF-Tessivo/My Scripts/First", {"a.pdf", "b.jpg"}, keys);
        const Handed h32 = invoke(32, "PDF-Tessivo/My Scripts/First", {"a.pdf", "b.jpg"}, keys);
        // Stops here when nothing was started, because two empty outcomes would pass expectSame.
        ASSERT_FALSE(h64.words.isEmpty()) << h64.run.out.toStdString() << h64.run.err.toStdString();
        // The word after the verb carries the key state: 0 for a plain choice, 1 with ctrl held.
        EXPECT_EQ(h64.words.mid(0, 2), (QStringList {"MyScripts", keys.isEmpty() ? "0" : "1"}));
        expectSame(h64, h32);
    }
}

TEST_F(ShellMenu64Host, DropsHandTheProgramTheSameBlockFromEitherView)
{
    // The same c.txt is refused without keys but taken with ctrl, and it does no harm beside a PDF
    // and an image. The effect thus depends on the keys and on the whole set of files.
    const struct {
        const char* keys;
        QStringList dropped;
        QString effect;
    } cases[] = {
        {"", {"d.pdf", "b.jpg", "c.txt"}, "copy"},
        {"shift", {"d.pdf", "b.jpg"}, "copy"},
        {"ctrl", {"c.txt"}, "copy"},
        {"alt", {"d.pdf"}, "copy"},
        {"", {"c.txt"}, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.dropped.join(',').toStdString());
        const Handed h64 = drop(64, c.dropped, c.keys);
        const Handed h32 = drop(32, c.dropped, c.keys);
        ASSERT_EQ(libraryOf(h64.run), library64) << h64.run.out.toStdString();
        for (const Handed* h : {&h64, &h32})
            EXPECT_EQ(jsonOf(h->run).value("handlers").toArray().at(0).toObject().value("result").toObject()
                          .value("effect").toString(),
                      c.effect);
        // A refused drop must leave the program unstarted in both views. The checks below expect a
        // completed drop and a block, so they are skipped.
        if (c.effect == "none") {
            EXPECT_TRUE(h64.words.isEmpty());
            EXPECT_TRUE(h32.words.isEmpty());
            continue;
        }
        EXPECT_EQ(callResult(h64.run, "IDropTarget::Drop"), "0x00000000") << h64.run.err.toStdString();
        EXPECT_FALSE(h64.block.isEmpty());
        expectSame(h64, h32);
    }
    // Without the helper the hand-off fails: the drop says so and takes nothing.
    ASSERT_TRUE(QFile::remove(inst + "/TVo64"));
    // Kept at the end of the test, since no 64-bit hand-off can succeed once the helper has been
    // removed from the folder.
    const Handed failed = drop(64, {"d.pdf"}, QString());
    // 0x80004005 is E_FAIL.
    EXPECT_EQ(callResult(failed.run, "IDropTarget::Drop"), "0x80004005") << failed.run.out.toStdString();
    EXPECT_EQ(jsonOf(failed.run).value("handlers").toArray().at(0).toObject().value("result").toObject()
                  .value("effect").toString(),
              "none");
    EXPECT_TRUE(failed.words.isEmpty());
}

TEST_F(ShellMenu64Host, AnOffsetNoItemHasStartsNothing)
{
    const struct {
        const char* offset;
    } cases[] = {{"#0"}, {"#1"}, {"#500"}};
    // #0 is the leading separator, #1 the main submenu: neither is a command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const Handed h = invoke(64, c.offset, {"a.pdf"});
        // 0x80070057 is E_INVALIDARG.
        EXPECT_EQ(callResult(h.run, "IContextMenu::InvokeCommand"), "0x80070057") << h.run.out.toStdString();
        EXPECT_TRUE(h.words.isEmpty());
    }
}

// The lines of a menu's JSON as the trailer counts them: every item with an
// offset, in order, "offset\tcaption\n" with "-" for a separator.
void menuLines(const QJsonArray& items, QByteArray& text, quint32& count)
{
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        const QString caption = o.value("separator").toBool() ? QString("-") : o.value("text").toString();
        // The two leading items of a menu become "0\t-\n1\tPDF-Tessivo\n". The checksum is taken
        // over these bytes, so the separators, the tab and the UTF-8 encoding all have to match
        // the trailer's own form.
        text += QByteArray::number(o.value("id").toInt()) + '\t' + caption.toUtf8() + '\n';
        ++count;
        // Children follow directly after their parent, before its next sibling. A leaf has no
        // items value, which reads as an empty array and ends the recursion.
        menuLines(o.value("items").toArray(), text, count);
    }
}

// A command whose record names the menu it came from runs only on that menu:
// once the script list changed, the replay starts nothing and says so.
TEST_F(ShellMenu64Host, AReplayOnAChangedMenuStartsNothing)
{
    TActiveScriptsList list;
    list.GetScript(list.AddScript("First", "JScript", "1;"))->ShowInToolsMenu = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    const QStringList selection = paths({"a.pdf", "b.jpg"});
    const QJsonArray menu = menuOf(in(64, QStringList {"--menu"} + selection));
    QByteArray text;
    quint32 count = 0;
    menuLines(menu, text, count);
    // The inner call, with a null buffer, returns zlib's starting value; the outer one runs it
    // over the text.
    const quint32 crc = quint32(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.constData()),
                                        uInt(text.size())));
    int rotate = -1;
    // A std::function, because the lambda has to call itself by name to go down into submenus.
    std::function<void(const QJsonArray&)> walk = [&](const QJsonArray& items) {
        for (const QJsonValue& v : items) {
            if (v.toObject().value("text") == "Rotate pages...")
                rotate = v.toObject().value("id").toInt();
            walk(v.toObject().value("items").toArray());
        }
    };
    walk(menu);
    // Catches a caption that was not found, for which the value is still -1.
    ASSERT_GT(rotate, 0);
    // The block of an ordinary 32-bit invocation, kept as the reference for the replay that
    // succeeds.
    const QByteArray direct = invoke(32, "PDF-Tessivo/Rotate pages...", {"a.pdf", "b.jpg"}).block;
    ASSERT_FALSE(direct.isEmpty());

    // Plays the library's part by hand: it writes the command and then the trailer, publishes the
    // record, and starts TVo64 with the record's size and mapping name. Only the checksum varies
    // between calls; the item count stays that of the first menu.
    auto replay = [&](quint32 trailerCrc) {
        TCMInvokeCommandInfo64 info;
        info.cbSize = kInvokeCommandInfoExSize;
        // The verb field holds the item's number itself, not a pointer to a verb string.
        info.lpVerb = quint64(rotate);
        TSharedMemoryStream record;
        EXPECT_TRUE(ShellJobRecord::WriteMenuCommand(record, selection, info));
        EXPECT_TRUE(ShellJobRecord::WriteMenuTrailer(record, count, trailerCrc));
        ToolJobHandOff handOff(record, kBlockRead64EventBase);
        EXPECT_TRUE(handOff.Publish());
        const ProcessResult r
            = runProcess(inst + "/TVo64", {QString::number(record.Size()), handOff.MappingName()}, 120000);
        // A wait of zero only asks for the present state. The helper has already ended, so it must
        // have signalled its read by now, even when it went on to refuse the command.
        EXPECT_EQ(handOff.WaitForRead(0), HandOffResult::Signalled) << r.err.toStdString();
        // Only after the helper has ended, since it finds the record through the mapping's name.
        handOff.Release();
        return std::make_pair(r, handed(r));
    };
    // The same menu: the command runs as chosen.
    {
        const auto [r, h] = replay(crc);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_FALSE(h.words.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(h.words.first(), "Rot");
        EXPECT_EQ(h.block.toHex(), direct.toHex());
    }
    // A fingerprint of another menu, and the real one after the list changed.
    list.GetScript(list.AddScript("Second", "JScript", "2;"))->ShowInToolsMenu = true;
    // The first pass flips one bit of the checksum while the saved list is still the old one, so
    // only the fingerprint is wrong. The second pass uses the true checksum against a menu that
    // has gained an item.
    for (const quint32 trailerCrc : {crc ^ 1u, crc}) {
        // The second script exists only in memory until this save, which is why the first pass
        // still meets the unchanged menu.
        if (trailerCrc == crc)
            ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
        const auto [r, h] = replay(trailerCrc);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(h.words.isEmpty()) << h.words.join(' ').toStdString();
        EXPECT_EQ(r.err.count("The menu changed before the command ran; choose it again."), 1) << r.err.toStdString();
    }
}

// The largest id inserted anywhere in a menu's JSON; -1 for none.
int largestId(const QJsonArray& items)
{
    int largest = -1;
    for (const QJsonValue& v : items) {
        // An item without an id counts as -1 and so never raises the result.
        largest = std::max(largest, v.toObject().value("id").toInt(-1));
        largest = std::max(largest, largestId(v.toObject().value("items").toArray()));
    }
    return largest;
}

// QueryContextMenu's flags and a short idLast: both libraries answer alike,
// a default-only or verbs-only request gets nothing, items past idLast keep
// their numbers (the count used stays whole) but are left out.
TEST_F(ShellMenu64Host, FlagsAndAShortIdLastAgreeInBothViews)
{
    const QStringList files = paths({"a.pdf", "b.jpg"});
    const ProcessResult normal = in(64, QStringList {"--menu"} + files);
    const int whole = jsonOf(normal).value("handlers").toArray().at(0).toObject().value("used").toInt(-1);
    ASSERT_GT(whole, 20) << normal.out.toStdString();
    // Offsets start at 0 without gaps at the end: with 30 ids used, the largest is 29. The cases
    // below build on this.
    ASSERT_EQ(largestId(menuOf(normal)), whole - 1);
    // The flag defaultonly empties the menu by itself but not together with explore. With idLast 1
    // just offset 0 is left, the leading separator.
    const struct {
        QStringList args;
        int used;      // -1: the whole count
        int largest;   // the largest offset inserted; -1 none
    } cases[] = {
        {{"--cmf", "defaultonly"}, 0, -1},
        {{"--cmf", "verbsonly"}, 0, -1},
        {{"--cmf", "explore"}, -1, whole - 1},
        {{"--cmf", "defaultonly,explore"}, -1, whole - 1},
        // The host's first id is 1: idLast 5 keeps offsets 0..4.
        {{"--id-last", "5"}, -1, 4},
        {{"--id-last", "1"}, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r64 = in(64, QStringList {"--menu"} + files + c.args);
        const ProcessResult r32 = in(32, QStringList {"--menu"} + files + c.args);
        const QJsonObject h64 = jsonOf(r64).value("handlers").toArray().at(0).toObject();
        const QJsonObject h32 = jsonOf(r32).value("handlers").toArray().at(0).toObject();
        // The fallback of -2 matches no expected count, so an answer without a used value fails.
        EXPECT_EQ(h64.value("used").toInt(-2), c.used < 0 ? whole : c.used) << r64.out.toStdString();
        EXPECT_EQ(h64.value("used"), h32.value("used"));
        EXPECT_EQ(largestId(menuOf(r64)), c.largest);
        EXPECT_EQ(menuOf(r64), menuOf(r32));
    }
}

} // namespace
