// The PDF context menu through tessivo-host, with a copy of the library
// beside a program that records its arguments and the block it was handed:
// the MixTools items hand their job over byte for byte as a plain encoder
// writes it, a program that never confirms gives E_FAIL after the hand-off
// wait, a missing one gives E_FAIL without waiting, the menu's ids, help
// texts and bitmaps, the associations that registration adds and takes away,
// and the classes under which the host finds a selection's handlers.

#include "MenuHostFixture.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/LibraryEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtEndian>

#include <chrono>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

// Every row makes one full host run: pick an item over a selection, then check the reported
// result, the arguments the program recorded and the block it copied. The rows also show which
// files each item keeps: Merge drops c.txt, Split drops b.jpg as well, and the package item takes
// the text file and the folder.
TEST_F(ShellMenuHost, MixToolsItemsHandTheirJobToTheProgram)
{
    writeProgram();
    // The names in selection and handed are relative to docs and get that prefix in the loop. The
    // handed list keeps the selection's order, because the expected block is encoded from it;
    // operation is the number that goes into the same encoder.
    const struct {
        const char* item;
        QStringList selection;
        QStringList handed;
        int operation;
    } cases[] = {
        {"PDF-Tessivo/Merge/Rearrange pages...", {"a.pdf", "b.jpg", "c.txt"}, {"a.pdf", "b.jpg"}, 1},
        {"PDF-Tessivo/Split/Extract pages...", {"a.pdf", "b.jpg"}, {"a.pdf"}, 0},
        {"PDF-Tessivo/Extract text content...", {"a.pdf"}, {"a.pdf"}, 7},
        {"Convert to PDF...", {"b.jpg", "a.pdf"}, {"b.jpg", "a.pdf"}, 1},
        // The host looks handlers up by the first file; a folder is not filtered out.
        {"Pack in a PDF Package...", {"c.txt", "dir"}, {"c.txt", "dir"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Recordings of the previous row have to go first; if the program were not started this
        // time, the old files would otherwise be compared and could hide it.
        QFile::remove(inst + "/args.txt");
        QFile::remove(inst + "/block.bin");
        // The library stays busy until it has reaped the program.
        QStringList args = {"--settle", "60000", "--menu"};
        for (const QString& f : c.selection)
            args << docs + '/' + f;
        args << "--invoke" << c.item;
        const ProcessResult r = host(args);
        // The exit code speaks for the host and the invoke result for the handler's HRESULT, so
        // both are checked.
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(invokeResult(r), "0x00000000");

        const QByteArray block = readFileBytes(inst + "/block.bin");
        const QStringList words = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ');
        // This has to be an ASSERT, since the three words are indexed below and a shorter list
        // would be read past its end.
        ASSERT_EQ(words.size(), 3) << words.join(' ').toStdString();
        EXPECT_EQ(words[0], "MixTools");
        // The second argument is the block's length in bytes, written in decimal.
        EXPECT_EQ(words[1], QString::number(block.size()));
        // The third argument is a suffix of five digits whose first is 0 to 5. Leading zeros
        // belong to it, as in "04217", so it is kept as text: the same characters end the names
        // looked up below.
        EXPECT_TRUE(QRegularExpression("^[0-5][0-9][0-9]{3}$").match(words[2]).hasMatch()) << words[2].toStdString();
        QStringList handed;
        for (const QString& f : c.handed)
            handed << docs + '/' + f;
        // Comparing as hex makes a mismatch readable in the failure message. The folder is passed
        // to the encoder with its trailing slash.
        EXPECT_EQ(block.toHex(), menuMixToolsBlock(handed, docs + '/', c.operation).toHex());
        // The block and its event are gone once the host is done.
        EXPECT_FALSE(QFileInfo::exists(shmPath(words[2])));
        // On Linux a named semaphore appears in /dev/shm with the prefix "sem.". Its name holds
        // the user's id and the suffix taken from the arguments, so the check looks for exactly
        // the event of this run.
        EXPECT_FALSE(QFileInfo::exists(
            QStringLiteral("/dev/shm/sem.pdftessivo-%1-PDFTVWaiting%2").arg(getuid()).arg(words[2])));
    }
}

TEST_F(ShellMenuHost, NoConfirmationFailsAfterTheWaitAndLeavesNothingBehind)
{
    // With true the program still records its arguments and its block, but leaves out the
    // confirmation.
    writeProgram(true);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = host({"--settle", "60000", "--menu", docs + "/a.pdf", "--invoke",
                                  "PDF-Tessivo/Merge/Rearrange pages..."});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(invokeResult(r), "0x80004005") << r.out.toStdString();
    // E_FAIL alone would not tell a timed-out wait from a program that failed to start, so the
    // duration is checked too. The lower bound gives 500 ms of slack; the upper one shows that the
    // run, host start included, ended before the time given to --settle could run out.
    EXPECT_GE(ms.count(), kHandOffWaitMs - 500);
    EXPECT_LT(ms.count(), 60000);
    // The block was kept for a slow reader until the program ended; then the
    // library agreed to go.
    EXPECT_EQ(jsonOf(r).value("unloaded"), true) << r.out.toStdString();
    const QStringList words = QString::fromUtf8(readFileBytes(inst + "/args.txt")).trimmed().split(' ');
    ASSERT_EQ(words.size(), 3);
    // The recorded copy has the length announced in the second argument, so the whole block was
    // still readable by a program that had not confirmed.
    EXPECT_EQ(readFileBytes(inst + "/block.bin").size(), words[1].toInt());
    EXPECT_FALSE(QFileInfo::exists(shmPath(words[2])));
    EXPECT_FALSE(
        QFileInfo::exists(QStringLiteral("/dev/shm/sem.pdftessivo-%1-PDFTVWaiting%2").arg(getuid()).arg(words[2])));
}

// No program is written here. The HRESULT is the same as for a missing confirmation, so the
// message on the error stream is what tells the two failures apart.
TEST_F(ShellMenuHost, MissingProgramFailsWithoutWaiting)
{
    const ProcessResult r
        = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/Split/Extract pages..."});
    EXPECT_EQ(invokeResult(r), "0x80004005") << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("could not be started")) << r.err.toStdString();
    // No --settle is given in this run, and the library must still agree to be unloaded.
    EXPECT_EQ(jsonOf(r).value("unloaded"), true);
}

TEST_F(ShellMenuHost, FeatureSwitchesShapeTheMenu)
{
    const QString key = QStringLiteral("HKLM\\Software\\PDFTessivo\\Options\\FeaturesState");
    // Each call starts a new host process, so the menu is built anew from the settings as they
    // stand at that moment. Should no handler be found, at(0) yields an undefined value and the
    // result is an empty string, which fails the comparison instead of crashing.
    auto texts = [&](const QString& file) {
        const ProcessResult r = host({"--menu", docs + '/' + file});
        QStringList out;
        for (const QJsonValue& v : jsonOf(r).value("handlers").toArray().at(0).toObject().value("result").toArray())
            out << (v.toObject().value("separator").toBool() ? QStringLiteral("-") : v.toObject().value("text").toString());
        return out.join('|');
    };
    EXPECT_EQ(texts("b.jpg"), "-|Convert to PDF...|Pack in a PDF Package...|-");
    // The two values are the switches for the two items a JPEG file gets: Merge for "Convert to
    // PDF..." and CreateEditPDFPackage for the package item. With both at 0 the outer separators
    // remain, hence "-|-".
    ASSERT_EQ(runProbeWith({"settings-set", key, "Merge", "dword", "0"}).exitCode, 0);
    ASSERT_EQ(runProbeWith({"settings-set", key, "CreateEditPDFPackage", "dword", "0"}).exitCode, 0);
    EXPECT_EQ(texts("b.jpg"), "-|-");
    // Setting both back to 1 must bring back the very menu seen before this test wrote either
    // value.
    ASSERT_EQ(runProbeWith({"settings-set", key, "Merge", "dword", "1"}).exitCode, 0);
    ASSERT_EQ(runProbeWith({"settings-set", key, "CreateEditPDFPackage", "dword", "1"}).exitCode, 0);
    EXPECT_EQ(texts("b.jpg"), "-|Convert to PDF...|Pack in a PDF Package...|-");
}

// Walks the host's menu dump in pre-order, adding an item's id before those of its submenu, and
// appends to the caller's lists and counter. A missing id is added as -1, which can never fit the
// sequence from 0 that the caller expects.
void collectIds(const QJsonArray& items, QList<int>& ids, int& bitmaps, QStringList& helps)
{
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        ids << (o.value("id").isNull() ? -1 : o.value("id").toInt());
        if (o.value("bitmap").toBool())
            ++bitmaps;
        if (o.value("help").isString())
            helps << o.value("help").toString();
        if (o.value("items").isArray())
            collectIds(o.value("items").toArray(), ids, bitmaps, helps);
    }
}

TEST_F(ShellMenuHost, MenuItemsShowTheirIdsHelpAndBitmaps)
{
    const ProcessResult r = host({"--menu", docs + "/a.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QJsonArray handlers = jsonOf(r).value("handlers").toArray();
    ASSERT_EQ(handlers.size(), 1);
    const QJsonArray root = handlers[0].toObject().value("result").toArray();
    // The root holds a separator, the "PDF-Tessivo" submenu and a closing separator; the indexes
    // below depend on that.
    ASSERT_EQ(root.size(), 3);
    EXPECT_EQ(root[0].toObject().value("separator"), true);
    const QJsonObject main = root[1].toObject();
    EXPECT_EQ(main.value("text"), "PDF-Tessivo");
    EXPECT_EQ(main.value("bitmap"), true);
    // An item without a help text or a verb is reported as null, not as an empty text.
    EXPECT_TRUE(main.value("help").isNull());
    const QJsonObject anonymize = main.value("items").toArray().at(0).toObject();
    EXPECT_EQ(anonymize.value("text"), "Anonymize...");
    EXPECT_EQ(anonymize.value("help"), "Remove metadata information from selected documents");
    EXPECT_TRUE(anonymize.value("verb").isNull());

    QList<int> ids;
    int bitmaps = 0;
    QStringList helps;
    collectIds(root, ids, bitmaps, helps);
    // The expected list runs from 0 to the number of items less one, so a gap, a repeated id or an
    // item without one shows up as a difference. The first separator takes 0, "PDF-Tessivo" 1 and
    // "Anonymize..." 2, before anything that follows the submenu.
    QList<int> expected;
    for (int i = 0; i < ids.size(); ++i)
        expected << i;
    EXPECT_EQ(ids, expected);
    // Every item but the separators, "Recently used" and "Manage..." has an icon.
    EXPECT_GE(bitmaps, 20);
    EXPECT_TRUE(helps.contains("Split or extract pages from selected documents"));
}

TEST_F(ShellMenuHost, RegistrationAssociatesTheMenuWithPdfFilesEveryFileAndFolders)
{
    // Gives nullopt when the class has no key for the handler, which keeps "not registered" apart
    // from "registered with another class id". The 32-bit view is named explicitly because that is
    // where the entries of a 32-bit library are kept.
    auto handlerKey = [](const QString& cls) -> std::optional<QString> {
        if (auto k = RegKey::open(RootKey::ClassesRoot, cls + "\\ShellEx\\ContextMenuHandlers\\PDFTessivo", false,
                                  false, RegistryView::View32))
            return k->readString(QString());
        return std::nullopt;
    };
    const QStringList classes = {".pdf", "*", "Directory"};
    for (const QString& cls : classes)
        EXPECT_EQ(handlerKey(cls), "{E3FD95C1-D5B1-4929-B0EC-C156318EDD8F}") << cls.toStdString();
    // ".txt" is not one of the three classes above, so the handler has to be reached through a
    // class that text files share with others.
    const ProcessResult listed = host({"--list-handlers", ".txt"});
    EXPECT_TRUE(listed.out.contains("E3FD95C1")) << listed.out.toStdString();
    ASSERT_EQ(host({"--unregister", library}).exitCode, 0);
    for (const QString& cls : classes)
        EXPECT_FALSE(handlerKey(cls)) << cls.toStdString();
}

// The host finds a selection's handlers where the file manager looks for
// them: a file's under its extension's classes, "*" and
// "AllFilesystemObjects"; a folder's under "Directory", "Folder" and
// "AllFilesystemObjects". The first item of a selection decides.
TEST_F(ShellMenuHost, HandlersAreFoundUnderTheClassesOfTheFirstItem)
{
    // A file without an extension has no extension class, which leaves only the general classes to
    // find a handler under.
    ASSERT_TRUE(writeFileBytes(docs + "/noext", "x"));
    const QString name = QLatin1String(ContextMenuHandlerName);
    // Adds or removes the handler under one class and returns the HRESULT, so that the same call
    // serves for setting up and for clearing away.
    auto associate = [&](const QString& cls, bool on) {
        return on ? registerShellHandler(cls, ShellHandlerKind::ContextMenu, name, CLSID_PDFTessivoContextMenu,
                                         RegistryView::View32)
                  : unregisterShellHandler(cls, ShellHandlerKind::ContextMenu, name, CLSID_PDFTessivoContextMenu,
                                           RegistryView::View32);
    };
    // The entries made by registration are removed first, so that a row's single class is the only
    // way to the handler. With "Directory" still in place, the row that looks for a folder under
    // "*" would find it there.
    for (const QString& cls : ContextMenuClassKeys())
        ASSERT_EQ(associate(cls, false), S_OK);
    // The mixed selections show that the first item decides: "c.txt, dir" is found under "*"
    // because a file leads, and "dir, noext" under "Directory" because a folder does.
    const struct {
        const char* cls;
        QStringList selection;
        bool found;
    } cases[] = {
        {"*", {"noext"}, true},
        {"*", {"c.txt", "dir"}, true},
        {"*", {"dir"}, false},
        {"Directory", {"dir", "noext"}, true},
        {"Directory", {"noext"}, false},
        {"Folder", {"dir"}, true},
        {"Folder", {"c.txt"}, false},
        {"AllFilesystemObjects", {"dir"}, true},
        {"AllFilesystemObjects", {"noext"}, true},
        {"AllFilesystemObjects", {"a.pdf"}, true},
        {".pdf", {"a.pdf"}, true},
        {".pdf", {"noext"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.selection.join(',').toStdString());
        ASSERT_EQ(associate(c.cls, true), S_OK);
        QStringList args = {"--menu"};
        for (const QString& f : c.selection)
            args << docs + '/' + f;
        const ProcessResult r = host(args);
        // A selection without any handler ends the host with 3 and an empty handlers array; it is
        // not treated as a crash or a failed load.
        EXPECT_EQ(r.exitCode, c.found ? 0 : 3) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(jsonOf(r).value("handlers").toArray().size(), c.found ? 1 : 0);
        // An entry left behind would let later rows succeed through the wrong class, so a failed
        // removal ends the test.
        ASSERT_EQ(associate(c.cls, false), S_OK);
    }
    // Under every class at once, the handler is still loaded once.
    for (const char* cls : {".pdf", "*", "Directory", "Folder", "AllFilesystemObjects"})
        ASSERT_EQ(associate(cls, true), S_OK);
    // The PDF file now matches through ".pdf", "*" and "AllFilesystemObjects", the folder through
    // "Directory", "Folder" and "AllFilesystemObjects". All of these entries name the same class
    // id, so one handler is expected for each.
    for (const char* f : {"a.pdf", "dir"}) {
        const ProcessResult r = host({"--menu", docs + '/' + f});
        EXPECT_EQ(r.exitCode, 0) << f << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(jsonOf(r).value("handlers").toArray().size(), 1) << f;
    }
    // Only these two are taken away again. The other three are classes that registration fills
    // itself, as the test above shows.
    for (const char* cls : {"Folder", "AllFilesystemObjects"})
        EXPECT_EQ(associate(cls, false), S_OK);
}

} // namespace
