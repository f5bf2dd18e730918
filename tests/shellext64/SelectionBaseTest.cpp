// The selection base of the 64-bit handlers: what Initialize keeps of a
// data object under each filter, and the drop target named through either
// interface of the menu handler.

#include "TestSupport.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"
#include "shellext32/HandlerList.h"
#include "shellext64/ClassTable.h"
#include "shellext64/ContextMenuHandler64.h"
#include "shellext64/ShellExtInit64.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessivo {
namespace {

using platform::com::ComPtr;

// The base with its fields in view.
class SelectionProbe final : public TShellExtInitGetFilenames<> {
public:
    SelectionProbe(const QString& filter, bool noFolders) : TShellExtInitGetFilenames(CLSID_PDFTessivo64Column)
    {
        // Both are set once the base's constructor has run, and have to be in place before the
        // first Initialize, whose result depends on them.
        ExtensionFilter = filter;
        NoFolders = noFolders;
    }
    const QStringList& files() const { return FileNames; }
    const TSelectionFacts& facts() const { return Facts; }
    const QString& target() const { return DropTargetName(); }
};

// The names in entries and kept are relative; the loop puts the temporary folder in front of both.
// The facts describe the kept entries, not the ones offered.
struct SelectionRow {
    const char* name;
    QString filter;
    bool noFolders;
    QStringList entries; // names under the folder; "sub" is a folder
    HRESULT result;
    QStringList kept;
    QString firstExt;
    bool folderFound;
};

TEST(SelectionBase, InitializeKeepsWhatTheFilterAllowsAndNeverDoublesTheList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data object is given paths only, so the entries are made on disk, where "sub" can be
    // told from a file without an extension.
    for (const char* name : {"a.PDF", "b.jpg", "c.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    const QStringList all {"a.PDF", "b.jpg", "sub", "c.txt"};
    // The filter applies to files alone: ".txt." still keeps "sub" unless noFolders is set. The
    // first extension is that of the first kept entry in lower case, so "a.PDF" gives ".pdf" and a
    // leading folder gives none. A folder that is left out does not count as found.
    const SelectionRow rows[] = {
        {"every entry", {}, false, all, S_OK, all, ".pdf", true},
        {"no folders", {}, true, all, S_OK, {"a.PDF", "b.jpg", "c.txt"}, ".pdf", false},
        {"PDF only, any case", ".pdf.", true, all, S_OK, {"a.PDF"}, ".pdf", false},
        {"folder first", ".txt.", false, {"sub", "c.txt"}, S_OK, {"sub", "c.txt"}, "", true},
        {"nothing kept", ".pdf.", true, {"b.jpg", "sub", "c.txt"}, S_FALSE, {}, "", false},
        {"empty data object", {}, false, {}, S_FALSE, {}, "", false},
    };
    for (const SelectionRow& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList paths;
        for (const QString& e : row.entries)
            paths << dir.filePath(e);
        QStringList expected;
        for (const QString& e : row.kept)
            expected << dir.filePath(e);
        ComPtr<IDataObject> data;
        ASSERT_EQ(platform::shell::createFileDataObject(paths, data.put()), S_OK);
        // The Release at the end of the round gives this object up, so neither probe nor init may
        // be used after it.
        auto* probe = new SelectionProbe(row.filter, row.noFolders);
        // The base has two Initialize methods with different parameters; the interface pointer
        // picks the one that takes a data object.
        IShellExtInit* init = probe;
        // A second call (Explorer may initialise again) gives the same list.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(init->Initialize(nullptr, data.get(), nullptr), row.result);
            EXPECT_EQ(probe->files(), expected);
        }
        EXPECT_EQ(probe->facts().FirstExt, row.firstExt);
        EXPECT_EQ(probe->facts().FolderFound, row.folderFound);
        EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
        init->Release();
    }
}

TEST(SelectionBase, DropTargetComesFromEitherInterface)
{
    auto* probe = new SelectionProbe({}, false);
    // Both pointers lead to the same object and hold no reference of their own, so one Release is
    // enough. Each interface replaces the target the other has set, and a null name is refused
    // without losing the last one.
    IPersistFile* persist = probe;
    IInitializeWithFile* withFile = probe;
    EXPECT_EQ(persist->Load(u"/docs/one.pdf", 0), S_OK);
    EXPECT_EQ(probe->target(), QStringLiteral("/docs/one.pdf"));
    EXPECT_EQ(withFile->Initialize(u"/docs/two.pdf", 0), S_OK);
    EXPECT_EQ(probe->target(), QStringLiteral("/docs/two.pdf"));
    EXPECT_EQ(withFile->Initialize(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(persist->Load(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(probe->target(), QStringLiteral("/docs/two.pdf"));
    persist->Release();

    // The menu handler answers for every interface of the base and its own.
    for (const CLSID& clsid : {CLSID_PDFTessivoContextMenu, CLSID_PDFTessivoDrop}) {
        ComPtr<IInitializeWithFile> handler;
        ASSERT_EQ(CreateTVContextMnuHandler(clsid, IInitializeWithFile::iid, reinterpret_cast<void**>(handler.put())),
                  S_OK);
        ComPtr<IPersistFile> file;
        ASSERT_EQ(handler->QueryInterface(IPersistFile::iid, reinterpret_cast<void**>(file.put())), S_OK);
        // Starts as zeros, so an id that was never filled in cannot match. The handler has to
        // answer with the id it was created for, as the same function makes it for both.
        CLSID answered {};
        EXPECT_EQ(file->GetClassID(&answered), S_OK);
        EXPECT_EQ(answered, clsid);
        for (const IID& iid : {IShellExtInit::iid, IContextMenu::iid, IDropTarget::iid}) {
            ComPtr<IUnknown> other;
            EXPECT_EQ(handler->QueryInterface(iid, reinterpret_cast<void**>(other.put())), S_OK);
        }
    }
}

// Hand-made CF_HDROP blocks: the copy keeps the block as it came, and the
// names are those within its size only.
TEST(FilesHDrop, NamesOfHandMadeBlocks)
{
    // The offset is counted from the start of the block, so sizeof(DROPFILES) points right behind
    // the header, where the names begin.
    auto block = [](bool wide, std::uint32_t offset, const QByteArray& names, qsizetype cut = 0) {
        DROPFILES head;
        head.pFiles = offset;
        head.fWide = wide ? TRUE : FALSE;
        QByteArray b(reinterpret_cast<const char*>(&head), sizeof head);
        b += names;
        return b.left(b.size() - cut);
    };
    auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) + QByteArray(2, '\0');
    };
    const QString accented = QStringLiteral("/d/\u00e9t\u00e9.pdf");
    // Each name ends in a wide zero, and one more closes the list.
    const QByteArray wideNames = utf16(accented) + utf16(QStringLiteral("/d/b.jpg")) + QByteArray(2, '\0');
    // The length is given because the text holds zeros, at the first of which it would otherwise
    // end. 24 is two names of 10 characters, a zero after each, the closing zero and the literal's
    // own.
    const QByteArray narrowNames("/d/one.pdf\0/d/two.txt\0\0", 24);
    const std::uint32_t h = sizeof(DROPFILES);
    // A name counts only if its terminator lies inside the block: "/d/tw" is dropped, while the
    // name before it stays. Nine narrow bytes read as wide are four characters and a half with no
    // terminator, so they give no name.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList names;
    } cases[] = {
        {"wide", block(true, h, wideNames), {accented, "/d/b.jpg"}},
        {"narrow", block(false, h, narrowNames), {"/d/one.pdf", "/d/two.txt"}},
        {"offset past the end", block(true, h + 4096, wideNames), {}},
        {"narrow read as wide runs past the end", block(true, h, QByteArray("/d/x.pdf\0", 9)), {}},
        {"no terminator", block(false, h, QByteArray("/d/one.pdf\0/d/tw", 16)), {"/d/one.pdf"}},
        {"header only", block(true, h, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFilesHDrop drop;
        drop.LoadBlock(c.bytes);
        EXPECT_EQ(drop.Block(), c.bytes);
        ASSERT_EQ(drop.Count(), c.names.size());
        for (int i = 0; i < drop.Count(); ++i)
            EXPECT_EQ(drop.Name(i), c.names[i]);
        // An index just outside either end gives an empty name.
        EXPECT_TRUE(drop.Name(-1).isEmpty());
        EXPECT_TRUE(drop.Name(drop.Count()).isEmpty());
        QStringList list {"/kept/first"};
        drop.AppendTo(list);
        EXPECT_EQ(list, QStringList {"/kept/first"} + c.names);
    }
}

TEST(FilesHDrop, LoadsTheBlockOfADataObject)
{
    const QStringList files {"/d/a.pdf", QStringLiteral("/d/\u00e9.jpg")};
    ComPtr<IDataObject> data;
    ASSERT_EQ(platform::shell::createFileDataObject(files, data.put()), S_OK);
    TFilesHDrop drop;
    ASSERT_TRUE(drop.Load(data.get()));
    QStringList got;
    drop.AppendTo(got);
    EXPECT_EQ(got, files);
    // A failed load also clears the two names held from the load before.
    EXPECT_FALSE(drop.Load(nullptr));
    EXPECT_EQ(drop.Count(), 0);
}

} // namespace
} // namespace tessivo
