// The favourites library (file format, change detection, damaged files,
// folder operations and their notices) and the recent documents list.

#include "core/base/Registry.h"
#include "core/ui/Prompter.h"
#include "reader/favourites/Favourites.h"
#include "reader/favourites/ReaderLists.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>
#include <iostream>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tessivo;
using namespace tessivo::reader;
using namespace tessivo::test;

namespace {

// Exercises the favourites tree and the recent documents list by writing a library file or
// registry entries, loading them, changing them and checking what is stored. Most favourites tests
// end by loading the saved data into a second tree, so the writer is judged by what the reader
// gets back. Damaged files go through TReaderLists, which sets the file aside, tells the prompter
// and still hands out a usable tree. The recent list tests share a fixture that makes real files
// and clears their registry key before each test. The last test runs the probe as a separate
// process and reads its printed lines.
QByteArray readAll(const QString& name)
{
    return readFileBytes(name);
}

// The fatal assertion leaves only this helper, not the calling test. A failed write is therefore
// recorded as a failure while the caller goes on with whatever stands at that name. ASSERT_ macros
// also need a function that returns void.
void writeAll(const QString& name, const QByteArray& data)
{
    ASSERT_TRUE(writeFileBytes(name, data)) << name.toStdString();
}

// Sets a file's modification time one hour back, so that a rewrite shows.
void ageFile(const QString& name)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    // Access and modification time both go back 3600 seconds. mtimeOf counts whole seconds, so
    // without this gap a rewrite within the same second would look like an untouched file.
    utimbuf times{st.st_atime - 3600, st.st_mtime - 3600};
    ASSERT_EQ(::utime(QFile::encodeName(name).constData(), &times), 0);
}

qint64 mtimeOf(const QString& name)
{
    return QFileInfo(name).lastModified().toSecsSinceEpoch();
}

// A library as another program might leave it: nested folders, a name with a
// quote and one with non-ASCII letters, an empty date, a folder without
// "items", and a name stored as UTF-8 bytes read as Windows-1252.
const QByteArray Fixture = R"({
  "version": 1,
  "roots": {
    "bookmarks": {
      "items": [
        {"name": "Caf\u00e9 \"menu\"", "filename": "/docs/caf\u00e9.pdf", "open_action": "4 /XYZ 0 792 null", "date": ""}
      ],
      "subfolders": [
        {"subfolders": [
            {"items": [{"name": "Deep", "filename": "/docs/deep.pdf", "open_action": "12 /Fit", "date": "2024-02-03T04:05:06,7+01:00"}],
             "subfolders": [], "name": "Inner"}
          ],
         "name": "Outer \u00c5"},
        {"items": [{"name": "Stra\u00c3\u0178e", "filename": "/x.pdf", "open_action": "0", "date": "2020-01-01T00:00:00Z"}],
         "subfolders": [], "name": "Legacy"}
      ],
      "name": "Whatever"
    }
  }
})";

} // namespace

// Loads the fixture, checks each of its oddities, then saves it over the same file and loads that
// into a second tree. The byte comparison of both trees' saved form covers what the single checks
// leave out.
TEST(ReaderFavouritesLibrary, ReadsNestedFoldersAndWritesThemBackTheSame)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Library.dat");
    writeAll(file, Fixture);
    TFavoritesTree tree;
    const TLibraryLoad load = tree.LoadFavorites(file, "Bookmarks");
    ASSERT_EQ(load.State, TLibraryLoad::Loaded) << load.Error.toStdString();
    EXPECT_EQ(tree.GetFolderName(), "Bookmarks"); // the top folder always takes the given name
    ASSERT_EQ(tree.ItemCount(), 1);
    TFavoriteItem* cafe = tree.Items(0);
    EXPECT_EQ(cafe->GetName(), QString::fromUtf8("Café \"menu\""));
    EXPECT_EQ(cafe->GetActionNumber(), 4);
    // A favourite is looked up by its file name, a question mark and its page number. The open
    // action "4 /XYZ 0 792 null" gives page 4, hence the key ending in "?4".
    EXPECT_EQ(tree.FindItem(QString::fromUtf8("/docs/café.pdf?4")), cafe);
    // The fixture stores an empty date here, so loading has to supply one that parses. The check
    // after the reload confirms that this date was saved too.
    EXPECT_TRUE(ParseFavoriteDate(cafe->GetDate()).isValid()) << cafe->GetDate().toStdString();
    ASSERT_EQ(tree.FolderCount(), 2);
    TPathFolder* outer = tree.FolderByPath(QString::fromUtf8("Outer Å"));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->ItemCount(), 0); // "items" was missing
    TPathFolder* inner = tree.FolderByPath(QString::fromUtf8("Outer Å/Inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(tree.FindItem("/docs/deep.pdf?12"), inner->Items(0));
    // The letter ß is the UTF-8 bytes C3 9F. Read as Windows-1252 they become Ã and Ÿ, which is
    // what the fixture's two escapes hold; loading must turn them back into one letter.
    EXPECT_EQ(tree.FolderByPath("Legacy")->Items(0)->GetName(), QString::fromUtf8("Straße"));
    // The part after the comma is a count of milliseconds, not a decimal fraction: ",7" means 7
    // ms, not 700. The offset +01:00 turns 04:05:06 into 03:05:06 UTC.
    EXPECT_EQ(ParseFavoriteDate("2024-02-03T04:05:06,7+01:00").toUTC(),
              QDateTime(QDate(2024, 2, 3), QTime(3, 5, 6, 7), Qt::UTC));
    EXPECT_EQ(ParseFavoriteDate("2020-01-01T00:00:00Z").toUTC(), QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));

    ASSERT_TRUE(tree.SaveFavorites(file, true));
    TFavoritesTree again;
    ASSERT_EQ(again.LoadFavorites(file, "Bookmarks").State, TLibraryLoad::Loaded);
    EXPECT_EQ(again.SaveToData(), tree.SaveToData());
    EXPECT_EQ(again.Items(0)->GetName(), QString::fromUtf8("Café \"menu\""));
    EXPECT_EQ(again.Items(0)->GetDate(), cafe->GetDate());
    // ItemTotal counts through all levels: one favourite at the top, one in Inner and one in
    // Legacy. ItemCount on the same tree gives 1, as it counts the top folder alone.
    EXPECT_EQ(again.ItemTotal(), 3);
    // The file holds real UTF-8, not bytes read in a code page.
    EXPECT_TRUE(readAll(file).contains(QString::fromUtf8("Straße").toUtf8()));
}

// Shows that saving compares content rather than rewriting blindly, and has Python work out the
// checksum independently. A change to the escapes, key order or compact form used for the checksum
// breaks the match.
TEST(ReaderFavouritesLibrary, SavesOnlyChangesAndItsChecksumIsTheCompactRoots)
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    const QString file = dir.filePath("Library.dat");
    writeAll(file, Fixture);
    TFavoritesTree tree;
    ASSERT_EQ(tree.LoadFavorites(file, "Bookmarks").State, TLibraryLoad::Loaded);
    // A control character and a backslash in a name take the escapes the checksum covers.
    tree.RenameFolder(tree.FolderByPath("Legacy"), QString::fromUtf8("Tab\there \\ \x01 ü"));
    bool written = false;
    ASSERT_TRUE(tree.SaveFavorites(file, true, &written));
    EXPECT_TRUE(written);
    // Ageing comes between the two saves, so that an unwanted second write would move the time
    // forward and be caught even if the written flag were wrong.
    ageFile(file);
    const qint64 before = mtimeOf(file);
    ASSERT_TRUE(tree.SaveFavorites(file, true, &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(mtimeOf(file), before);

    QProcess python;
    // Python keeps the keys in file order and prints the roots without spaces and with non-ASCII
    // letters unescaped. The SHA-256 of that text as UTF-8 must equal the stored checksum, so only
    // the roots count, not the version or the file's layout.
    python.start("python3", {"-c", "import json,hashlib,sys\n"
                                   "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                   "s=json.dumps(d['roots'],ensure_ascii=False,separators=(',',':'))\n"
                                   "print(hashlib.sha256(s.encode('utf-8')).hexdigest(), d['checksum'])",
                             file});
    ASSERT_TRUE(python.waitForFinished(60000));
    const QStringList sums = QString::fromLatin1(python.readAllStandardOutput()).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(sums.size(), 2) << python.readAllStandardError().toStdString();
    EXPECT_EQ(sums[0].trimmed(), sums[1].trimmed());
    EXPECT_EQ(sums[0].trimmed(), tree.StoredChecksum());

    // A hand edit (a renamed favourite) is found and saved again.
    QByteArray text = readAll(file);
    ASSERT_TRUE(text.contains("\"Deep\""));
    // Only the name changes; the checksum in the file stays that of the old content. The next load
    // and save must notice the mismatch and write, although nothing was changed through the tree.
    writeAll(file, text.replace("\"Deep\"", "\"Deeper\""));
    ageFile(file);
    TFavoritesTree edited;
    ASSERT_EQ(edited.LoadFavorites(file, "Bookmarks").State, TLibraryLoad::Loaded);
    ASSERT_TRUE(edited.SaveFavorites(file, true, &written));
    EXPECT_TRUE(written);
    EXPECT_NE(edited.StoredChecksum(), tree.StoredChecksum());
}

// Each case puts something unusable at the library's name and asks for the favourites as the
// program would. The original must survive unchanged under another name, the user must be told
// once, and a later save must produce a library that loads normally.
TEST(ReaderFavouritesLibrary, DamagedFilesAreKeptAsideAndNeverReplacedByAnEmptyOne)
{
    struct TCase {
        const char* what;
        QByteArray data;
        bool unreadable = false;
        int itemsLeft = 0; // favourites still read from the damaged file
        bool folder = false; // a folder stands at the library's name
    };
    const QByteArray good = R"({"version":1,"roots":{"bookmarks":{"items":[{"name":"A","filename":"/a.pdf","open_action":"1","date":"x"}],"subfolders":[],"name":"B"}}})";
    // Damage costs only the part it touches. In the third case the string in place of "items" is
    // dropped, but the favourite "k" in subfolder S is still read, hence one item left. An empty
    // file counts as damaged too, not as a new library.
    const std::vector<TCase> cases = {
        {"truncated JSON", good.left(good.size() / 2)},
        {"roots an array", R"({"version":1,"roots":[]})"},
        {"items a string", R"({"roots":{"bookmarks":{"items":"oops","subfolders":[{"items":[{"name":"k","filename":"/k.pdf","open_action":"2","date":"d"}],"subfolders":[],"name":"S"}]}}})", false, 1},
        {"a favourite a number", R"({"roots":{"bookmarks":{"items":[5],"subfolders":[]}}})"},
        {"0-byte file", QByteArray()},
        {"no read permission", good, true},
        {"a folder in its place", QByteArray(), false, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.unreadable && geteuid() == 0) {
            std::cout << "[   NOTE   ] a file without read permission is readable to root; case not run\n";
            continue;
        }
        QTemporaryDir dir;
        const QString file = dir.filePath("Library.dat");
        if (c.folder)
            ASSERT_TRUE(QDir().mkpath(file + "/inside"));
        else
            writeAll(file, c.data);
        if (c.unreadable)
            QFile::setPermissions(file, QFileDevice::WriteOwner);
        // A library kept aside before gets a numbered name for this one.
        writeAll(file + ".bad", "older");

        TReaderLists lists;
        // The name has to be set before Favorites is called, because that call loads the library
        // and reports on it.
        lists.SetLibraryFileName(file);
        TPrompter prompter;
        // With NoWindow set, the notice reaches the test through OnRunLog, where it can be counted
        // and read.
        prompter.NoWindow = true;
        QStringList told;
        prompter.OnRunLog = [&](const QString& line) { told << line; };
        TFavoritesTree& tree = lists.Favorites(&prompter);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains(file + ".bad.1")) << told[0].toStdString();
        EXPECT_EQ(lists.LibraryLoad().State, TLibraryLoad::Damaged);
        EXPECT_FALSE(lists.LibraryLoad().Error.isEmpty());
        // "Library.dat.bad" is already taken by the older file, so the next free name is
        // "Library.dat.bad.1". The older copy must keep its content.
        EXPECT_EQ(lists.LibraryLoad().Aside, file + ".bad.1");
        EXPECT_EQ(tree.ItemTotal(), c.itemsLeft);
        // The file keeps its write-only permission when it is set aside. Reading has to be allowed
        // again before its bytes can be compared.
        if (c.unreadable)
            QFile::setPermissions(file + ".bad.1", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (c.folder)
            EXPECT_TRUE(QFileInfo(file + ".bad.1/inside").isDir());
        else
            EXPECT_EQ(readAll(file + ".bad.1"), c.data);
        EXPECT_EQ(readAll(file + ".bad"), "older");
        // Saving afterwards writes a sound library beside the kept file.
        ASSERT_TRUE(lists.Save());
        TFavoritesTree reread;
        EXPECT_EQ(reread.LoadFavorites(file, "Bookmarks").State, TLibraryLoad::Loaded);
        EXPECT_EQ(reread.ItemTotal(), c.itemsLeft);
        // After the save the kept file is compared again, since saving must not touch it. The
        // folder case has no bytes to compare.
        if (!c.folder)
            EXPECT_EQ(readAll(file + ".bad.1"), c.data);
    }
}

TEST(ReaderFavouritesLibrary, TheRootNameIsEscaped)
{
    TFavoritesTree tree("Book\"marks\\");
    // Starts as true so that the false expected below can only come from the load.
    bool damaged = true;
    TFavoritesTree again;
    ASSERT_TRUE(again.LoadFavoritesFromData(tree.SaveToData(), "X", damaged));
    EXPECT_FALSE(damaged);
    // The reloaded tree takes the name "X" it was given, so the stored name can be checked only in
    // the saved bytes. There the quote and the backslash must each carry a backslash.
    EXPECT_TRUE(tree.SaveToData().contains(R"("name": "Book\"marks\\")"));
}

// Text is changed only if its characters map back to Windows-1252 bytes that form valid UTF-8. The
// euro sign is E2 82 AC, which that code page shows as â, ‚ and ¬, so those three become one
// character again. The Japanese text has no such bytes and stays as it is.
TEST(ReaderFavouritesLibrary, LegacyTextIsRepairedOnlyWhenItWasUtf8)
{
    const struct {
        QString stored, read;
    } cases[] = {
        {QString::fromUtf8("CafÃ©"), QString::fromUtf8("Café")},
        {QString::fromUtf8("â‚¬ 5"), QString::fromUtf8("€ 5")}, // bytes 0x80.. through the code page's own letters
        {QString::fromUtf8("Café"), QString::fromUtf8("Café")}, // a lone é is no UTF-8
        {QString::fromUtf8("日本"), QString::fromUtf8("日本")},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepairLegacyText(c.stored), c.read) << c.stored.toStdString();
}

namespace {

// Records each notice as the folder's path at that moment, not as a pointer, so entries stay
// readable after the folder is deleted. The handler keeps the addresses of this object and of the
// tree, so neither may move or go away while notices can still arrive.
struct TNotices {
    std::vector<std::pair<QString, TFolderChangeType>> Seen;
    void attach(TFavoritesTree& tree)
    {
        tree.AddFolderChangeHandler(
            [this, &tree](TPathFolder* folder, TFolderChangeType kind) { Seen.emplace_back(tree.FolderPath(folder), kind); });
    }
};

// Builds the key and the open action from the same page number so that they agree: "/one.pdf" with
// page 3 gets the key "/one.pdf?3" and the action "3 /Fit".
TFavoriteItem* addFavourite(TFavoritesTree& tree, TPathFolder* folder, const QString& file, int page)
{
    TFavoriteItem* item = tree.NewItem(folder, file + '?' + QString::number(page), true);
    item->SetFileName(file);
    item->SetOpenAction(QString::number(page) + " /Fit");
    item->SetName(file);
    return item;
}

} // namespace

// The deleted folder holds three favourites, a subfolder with one more and an empty subfolder. All
// of it must vanish from the list, the key lookup and the saved data, while the outside sees a
// single notice for the parent A.
TEST(ReaderFavouritesTree, DeletingAFolderTakesItsContentAndNotifiesItsParentOnce)
{
    TFavoritesTree tree;
    TPathFolder* a = tree.AddFolder(nullptr, "A");
    TPathFolder* doomed = tree.AddFolder(a, "Doomed");
    for (int i = 0; i < 3; ++i)
        addFavourite(tree, doomed, "/f.pdf", i);
    addFavourite(tree, tree.AddFolder(doomed, "S1"), "/s1.pdf", 0);
    tree.AddFolder(doomed, "S2");
    addFavourite(tree, &tree, "/keep.pdf", 0);
    std::vector<QString> deleted;
    // The handler reads the key, so it has to be called while the item still exists.
    tree.OnDeleteItem = [&](TFavoriteItem* item) { deleted.push_back(item->Key()); };
    // Attached only after the folders are built, so that notices from the setup are not counted.
    TNotices notices;
    notices.attach(tree);

    tree.DeleteFolder(doomed);
    ASSERT_EQ(notices.Seen.size(), 1u);
    EXPECT_EQ(notices.Seen[0].first, "A");
    EXPECT_EQ(notices.Seen[0].second, TFolderChangeType::fcSubFolders);
    // Three favourites in Doomed and one in S1: items in nested folders are reported one by one,
    // although the folder notice comes only once.
    EXPECT_EQ(deleted.size(), 4u);
    EXPECT_EQ(a->FolderCount(), 0);
    EXPECT_EQ(tree.ItemTotal(), 1);
    EXPECT_EQ(tree.FindItem("/f.pdf?1"), nullptr);
    EXPECT_EQ(tree.FindItem("/s1.pdf?0"), nullptr);
    EXPECT_FALSE(tree.SaveToData().contains("Doomed"));
    EXPECT_FALSE(tree.SaveToData().contains("s1.pdf"));
}

TEST(ReaderFavouritesTree, CopyingAndMovingFavouritesAndFolders)
{
    TFavoritesTree tree;
    TPathFolder* a = tree.AddFolder(nullptr, "A");
    TPathFolder* child = tree.AddFolder(a, "Child");
    TPathFolder* b = tree.AddFolder(nullptr, "B");
    TFavoriteItem* one = addFavourite(tree, a, "/one.pdf", 3);
    TFavoriteItem* two = addFavourite(tree, a, "/two.pdf", 0);
    TNotices notices;
    notices.attach(tree);

    // A Ctrl-drag: the copy moves, the dragged favourite stays.
    TFavoriteItem* copy = tree.DuplicateItem(one);
    ASSERT_NE(copy, nullptr);
    tree.MoveItemToFolder(copy, b);
    EXPECT_EQ(one->Folder, a);
    ASSERT_EQ(b->ItemCount(), 1);
    EXPECT_EQ(b->Items(0)->GetOpenAction(), "3 /Fit");
    EXPECT_EQ(tree.ItemFolder(copy), b);
    EXPECT_EQ(tree.ItemTotal(), 3);
    EXPECT_EQ(tree.ItemCount(), 0);

    tree.MoveItemInFolder(two, 0);
    EXPECT_EQ(a->Items(0), two);
    // The order is held twice, in the folder's item list and in the JSON array behind it. Both
    // must change together, or the saved library would show another order than the tree.
    EXPECT_EQ(a->Object->Get("items")->Array.front(), two->Object);

    // A folder never goes into itself or below itself; the top never moves.
    notices.Seen.clear();
    // Moving A into its own child would cut both off from the tree. Refused moves return false,
    // send no notice and leave the parents as they were.
    EXPECT_FALSE(tree.MoveFolder(a, child));
    EXPECT_FALSE(tree.MoveFolder(a, a));
    EXPECT_FALSE(tree.MoveFolder(&tree, b));
    EXPECT_TRUE(notices.Seen.empty());
    EXPECT_EQ(child->Parent, a);
    ASSERT_TRUE(tree.MoveFolder(child, b));
    EXPECT_EQ(tree.FolderByPath("B/Child"), child);
    EXPECT_EQ(tree.FolderByPath("A/Child"), nullptr);
    // A move changes two folders, so both are told: first the old parent A, then the new parent B.
    ASSERT_EQ(notices.Seen.size(), 2u);
    EXPECT_EQ(notices.Seen[0].first, "A");
    EXPECT_EQ(notices.Seen[1].first, "B");

    // A locked tree tells nothing.
    notices.Seen.clear();
    // The lock is a counter, so each raise needs its matching lowering. It silences notices only;
    // the rename itself still takes effect.
    ++tree.UpdateLock;
    tree.RenameFolder(b, "BB");
    --tree.UpdateLock;
    EXPECT_TRUE(notices.Seen.empty());
    EXPECT_EQ(b->GetFolderName(), "BB");

    // Keys compare as file names do: case matters.
    EXPECT_EQ(tree.FindItem("/ONE.pdf?3"), nullptr);
    EXPECT_EQ(tree.FindItem("/one.pdf?3"), one);
    tree.SetItemKey(one, "/renamed.pdf?3");
    EXPECT_EQ(tree.FindItem("/renamed.pdf?3"), one);
    // The copy kept the original's key, so two favourites shared "/one.pdf?3" and the lookup gave
    // the first. Once that one has a new key, the same lookup must reach the copy instead of
    // finding nothing.
    EXPECT_EQ(tree.FindItem("/one.pdf?3"), copy);

    bool damaged = true;
    TFavoritesTree reread;
    ASSERT_TRUE(reread.LoadFavoritesFromData(tree.SaveToData(), "Bookmarks", damaged));
    EXPECT_FALSE(damaged);
    EXPECT_EQ(reread.FolderByPath("BB/Child")->FolderCount(), 0);
    // Saved order follows the earlier move within A, which put the favourite of "/two.pdf" first.
    EXPECT_EQ(reread.FolderByPath("A")->Items(0)->GetFileName(), "/two.pdf");
}

namespace {

// Provides 32 real files, enough to overfill a list of 30. They have to exist on disk because
// loading drops names whose file is gone. The registry key is cleared before each test, so no
// entries are left from an earlier one.
class ReaderFavouritesRecent : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 32; ++i) {
            Files << dir.filePath(QStringLiteral("doc%1.pdf").arg(i));
            writeAll(Files.last(), "%PDF-1.4\n");
        }
        TRegistry reg(true);
        reg.DeleteKey(Key);
    }
    QTemporaryDir dir;
    QStringList Files;
    const QString Key = "\\Software\\PDFTessivo\\Options\\TheReader\\MRUTest";
};

} // namespace

// Follows one list through overflow, reopening, removal, saving and loading. The expected counts
// build on each other, so a changed step shifts those after it.
TEST_F(ReaderFavouritesRecent, KeepsThirtyMostRecentFirstAndCountsReopening)
{
    TMRUDocumentsList list;
    int changes = 0;
    list.ChangeHandlers.push_back([&] { ++changes; });
    for (int i = 0; i < 31; ++i)
        list.AddRecent(Files[i]);
    EXPECT_EQ(changes, 31); // once per call, also when the oldest drops out
    ASSERT_EQ(list.Count(), 30);
    EXPECT_EQ(list.FileName(0), Files[30]);
    // After 31 additions to a list of 30, the first file has dropped out. Index 0 holds document
    // 30 and the last index, 29, holds document 1.
    EXPECT_EQ(list.FileName(29), Files[1]);
    EXPECT_EQ(list.IndexOf(Files[0]), -1);
    EXPECT_EQ(list.Recent(0)->Name, "doc30.pdf");

    list.AddRecent(Files[5]);
    list.AddRecent(Files[5]);
    EXPECT_EQ(list.FileName(0), Files[5]);
    // A first entry starts at count 0, and each reopening adds one and moves it to the front. Two
    // further calls therefore give 2, without making the list longer.
    EXPECT_EQ(list.Recent(0)->Count, 2);
    EXPECT_EQ(list.Count(), 30);
    // Names differing in case are different files.
    list.AddRecent(Files[5].toUpper());
    EXPECT_EQ(list.Recent(0)->Count, 0);
    EXPECT_EQ(list.IndexOf(Files[1]), -1); // the upper-case name pushed the oldest out
    EXPECT_TRUE(list.RemoveFile(Files[5].toUpper()));
    EXPECT_FALSE(list.RemoveFile(Files[0]));
    ASSERT_EQ(list.Count(), 29);

    TRegistry store(true);
    list.SaveRecent(store, Key);
    TMRUDocumentsList loaded;
    QFile::remove(Files[10]); // gone since: dropped at load
    loaded.LoadRecent(store, Key);
    // Of the 29 saved entries, the one whose file was deleted is left out, and the others keep
    // their order.
    ASSERT_EQ(loaded.Count(), 28);
    EXPECT_EQ(loaded.FileName(0), Files[5]);
    EXPECT_EQ(loaded.Recent(0)->Count, 2);
    EXPECT_EQ(loaded.IndexOf(Files[10]), -1);
    ASSERT_TRUE(store.OpenKeyReadOnly(Key));
    EXPECT_EQ(store.ReadString("F0"), Files[5]); // the name alone
    EXPECT_EQ(store.ReadInteger("N0"), 2);
    // A count of zero is not stored. Entry 1 was never reopened, so it has a name value but no
    // count value.
    EXPECT_FALSE(store.ValueExists("N1"));
    store.CloseKey();

    // A shorter list leaves no stale entries behind.
    TMRUDocumentsList shorter;
    shorter.AddRecent(Files[1]);
    TRegistry writer(true);
    shorter.SaveRecent(writer, Key);
    ASSERT_TRUE(store.OpenKeyReadOnly(Key));
    // The key still held 29 names and a count for entry 0. Saving one file that was never reopened
    // must clear the surplus names and the old count as well, or a later load would bring them
    // back.
    EXPECT_FALSE(store.ValueExists("F1"));
    EXPECT_FALSE(store.ValueExists("N0"));
}

// Values are read from F0 upwards until a number is missing, so F4 is not reached here. A count in
// angle brackets is taken off only at the very start of a value: "<3>" gives count 3, while "<7>"
// inside a path stays part of the name.
TEST_F(ReaderFavouritesRecent, LoadingStopsAtAGapAndReadsTheOlderCountPrefix)
{
    TRegistry store(true);
    ASSERT_TRUE(store.OpenKey(Key, true));
    store.WriteString("F0", "<3>" + Files[0]);             // older form: count before the name
    store.WriteString("F1", dir.filePath("<7>odd.pdf"));   // a real name that only looks like it
    // The file must exist, or loading would drop the entry for that reason and prove nothing about
    // its name.
    writeAll(dir.filePath("<7>odd.pdf"), "x");
    store.WriteString("F2", Files[2]);
    store.WriteString("F4", Files[4]); // after the gap at F3: never read
    store.CloseKey();
    TMRUDocumentsList list;
    list.LoadRecent(store, Key);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FileName(0), Files[0]);
    EXPECT_EQ(list.Recent(0)->Count, 3);
    EXPECT_EQ(list.FileName(1), dir.filePath("<7>odd.pdf"));
    EXPECT_EQ(list.Recent(1)->Count, 0);
    EXPECT_EQ(list.FileName(2), Files[2]);
}

TEST_F(ReaderFavouritesRecent, TheSharedListsRecordOnlyRealFilesAndSaveBoth)
{
    TReaderLists lists;
    // The "data" folder does not exist yet, so Save has to create it before writing the library.
    const QString library = dir.filePath("data/Library.dat");
    lists.SetLibraryFileName(library);
    lists.RecordOpened(Files[0], false);
    lists.RecordOpened(Files[1], true);  // temporary
    lists.RecordOpened("loose.pdf", false); // no folder
    // Of the three calls only the first counts: the second is marked temporary and the third name
    // has no folder.
    ASSERT_EQ(lists.Recent().Count(), 1);
    EXPECT_EQ(lists.Recent().FileName(0), Files[0]);
    TFavoriteItem* fav = lists.Favorites().NewItem(nullptr, Files[0] + "?0");
    fav->SetFileName(Files[0]);
    ASSERT_TRUE(lists.Save());
    EXPECT_TRUE(QFileInfo::exists(library));
    TRegistry store(false);
    TMRUDocumentsList recent;
    // Called without a key, LoadRecent uses its default place, which must be where Save put the
    // list.
    recent.LoadRecent(store);
    EXPECT_EQ(recent.IndexOf(Files[0]), 0);
}

TEST(ReaderFavouritesProbe, RunsOperationsAndTellsNoticesTreeAndFailures)
{
    const QString dir = testTempDir();
    const QString library = dir + "/Library.dat";
    // Six commands run in one process but print only four lines: a notice for each of the two
    // folders, one for the added favourite, and a final line with the tree and the outcome of
    // saving.
    ProcessResult r = runProcess(probePath(), {"favourites", "--file", library, "add-folder", "", "A", "add-folder",
                                               "A", "B", "add", "A/B", "/x.pdf", "4", "X \"1\"", "dup", "/x.pdf?4",
                                               "save", "save"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0], R"({"kind":"subfolders","notify":""})");
    EXPECT_EQ(lines[1], R"({"kind":"subfolders","notify":"A"})");
    EXPECT_EQ(lines[2], R"({"kind":"items","notify":"A/B"})");
    // The tree as stored: the copy went to the top folder, the favourite stayed in A/B.
    EXPECT_TRUE(lines[3].startsWith(R"({"tree":{"items":[{"name":"X \"1\"","filename":"/x.pdf","open_action":"4","date":")"))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[3].contains(R"("subfolders":[],"name":"B"}],"name":"A"}],"name":"Bookmarks"},"saved":true,"aside":null,"error":""})"))
        << lines[3].toStdString();

    r = runProcess(probePath(), {"favourites", "--file", library, "move-folder", "A", "A/B"});
    // An operation that is refused ends with code 2, an unknown command with code 1. The move can
    // be tried at all only because the first run saved folders A and B to the same library.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("cannot move")) << r.err.toStdString();
    r = runProcess(probePath(), {"favourites", "--file", library, "frobnicate"});
    EXPECT_EQ(r.exitCode, 1);

    // A damaged library is kept aside and named.
    writeAll(library, "{\"roots\":");
    r = runProcess(probePath(), {"favourites", "--file", library, "save"});
    // A damaged library is no failure: the run succeeds and names the kept file. With no earlier
    // copy there, the name is plain ".bad" without a number.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(("\"aside\":\"" + library + ".bad\"").toUtf8())) << r.out.toStdString();
    EXPECT_EQ(readAll(library + ".bad"), "{\"roots\":");
}
