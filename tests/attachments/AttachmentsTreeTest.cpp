// The attachments tree: folder IDs and their free ranges, unique names,
// moves, removal, merging a batch's tree and pruning it to what is new; and
// the names an extraction and a /Filespec dictionary take.

#include "pdf/engine/attachments/PdfAttachments.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessivo::pdf::engine;

namespace {

// The new entry goes to the folder as a raw pointer and stays in the tree until Remove takes it
// out. Only then may a test delete it, as the removal test does. Name and kind are set before
// AddFile, so the entry is complete when it is listed.
TPDFAttachment* addFile(TAttachmentsTreeNode* folder, const QString& name, uint8_t kind = akNewFile)
{
    auto* e = new TPDFAttachment;
    e->Name = name;
    e->Kind = kind;
    folder->AddFile(e);
    return e;
}

// Builds a folder with an ID chosen by the test instead of one from AllocateFolderID, so the
// tree's free ranges know nothing of it until RebuildFreeFolderIDs runs.
TAttachmentsTreeNode* addFolder(TAttachmentsTree& tree, TAttachmentsTreeNode* parent, const QString& name, int id)
{
    TAttachmentsTreeNode* node = tree.AddFolder(parent);
    node->SetName(name);
    node->FolderID = id;
    // A folder is also listed as an entry among its parent's Files, which the move test searches.
    // The node keeps ownership of that entry, so the pointer pushed here must never be deleted
    // through the list.
    node->Parent->Files.push_back(node->Entry.get());
    return node;
}

// The free ranges are written as pairs of first and last ID, both inclusive, and allocation takes
// the lowest free ID.
TEST(AttachmentsTree, FolderIdsAndFreeRanges)
{
    struct Case {
        std::vector<int> ids;
        const char* freeText;
        std::vector<int> nextAllocations;
    };
    // With IDs 3 and 4 taken, 0 to 2 and 5 to 2147483646 remain, so four allocations give 0, 1, 2
    // and then jump to 5. Taking the highest ID, 2147483646, shortens the last range to
    // 2147483645, and a negative ID such as -1 takes nothing from the ranges.
    const Case cases[] = {
        {{}, "0 2147483646", {0, 1, 2}},
        {{3, 4}, "0 2 5 2147483646", {0, 1, 2, 5}},
        {{0, 1, 2}, "3 2147483646", {3, 4}},
        {{0, 2, 2147483646}, "1 1 3 2147483645", {1, 3}},
        {{-1, 7}, "0 6 8 2147483646", {0}},
    };
    for (const Case& c : cases) {
        TAttachmentsTree tree;
        TAttachmentsTreeNode* root = tree.CreateRoot();
        // Keeps the root from occupying an ID; with 0 here the first case could not hand out 0.
        root->FolderID = -1;
        for (int id : c.ids)
            addFolder(tree, root, QStringLiteral("f%1").arg(id), id);
        tree.RebuildFreeFolderIDs();
        EXPECT_EQ(tree.GetFreeFolderIDsText(), QByteArray(c.freeText)) << c.freeText;
        for (int expected : c.nextAllocations)
            EXPECT_EQ(tree.AllocateFolderID(), expected) << c.freeText;
    }
    // A range of one ID is used up by one allocation.
    TAttachmentsTree tree;
    tree.FreeFolderIDs = {{5, 5}, {9, 10}};
    EXPECT_EQ(tree.AllocateFolderID(), 5);
    EXPECT_EQ(tree.GetFreeFolderIDsText(), QByteArray("9 10"));
    // With no range left, allocation answers -1 instead of inventing an ID.
    tree.FreeFolderIDs.clear();
    EXPECT_EQ(tree.AllocateFolderID(), -1);
}

TEST(AttachmentsTree, UniqueNamesAndTreeKeys)
{
    struct Case {
        std::vector<const char*> present;
        const char* name;
        const char* expected;
    };
    // The number goes before the last dot, so a.b.c becomes a.b_1.c, and at the end when there is
    // no dot. It counts up from 1 past names already taken: with Report.pdf and Report_1.pdf
    // present, the result is Report_2.pdf. A name that is not taken stays as it is.
    const Case cases[] = {
        {{"Report.pdf", "Report_1.pdf"}, "Report.pdf", "Report_2.pdf"},
        {{"readme"}, "readme", "readme_1"},
        {{"readme", "readme_1"}, "readme", "readme_2"},
        {{"a.b.c"}, "a.b.c", "a.b_1.c"},
        {{"x.txt"}, "y.txt", "y.txt"},
        {{"X.txt"}, "x.txt", "x.txt"}, // names are compared exactly
    };
    for (const Case& c : cases) {
        TAttachmentsTree tree;
        TAttachmentsTreeNode* root = tree.CreateRoot();
        for (const char* p : c.present)
            addFile(root, QString::fromUtf8(p));
        // The entry is not in the folder itself, so the names it is compared with are only those
        // listed in present.
        TPDFAttachment entry;
        entry.Name = QString::fromUtf8(c.name);
        MakeUniqueAttachmentName(tree, entry, *root);
        EXPECT_EQ(entry.Name, QString::fromUtf8(c.expected)) << c.name;
    }

    TAttachmentsTree tree;
    TAttachmentsTreeNode* root = tree.CreateRoot();
    // A file below a numbered folder gets the folder ID in angle brackets before its name, while a
    // file in the root gets its bare name.
    TAttachmentsTreeNode* seven = addFolder(tree, root, QStringLiteral("F"), 7);
    EXPECT_EQ(GetAttachmentTreeName(*addFile(seven, QStringLiteral("x.txt"))), QStringLiteral("<7>x.txt"));
    EXPECT_EQ(GetAttachmentTreeName(*addFile(root, QStringLiteral("x.txt"))), QStringLiteral("x.txt"));
    // With an empty Name, the key falls back to the last component of the source path.
    TPDFAttachment* unnamed = addFile(root, QString());
    unnamed->SourceFileName = QStringLiteral("/home/u/docs/plan.odt");
    EXPECT_EQ(GetAttachmentTreeName(*unnamed), QStringLiteral("plan.odt"));
}

TEST(AttachmentsTree, MovesKeepEveryEntryOnceAndRefuseCycles)
{
    TAttachmentsTree tree;
    TAttachmentsTreeNode* root = tree.CreateRoot();
    TAttachmentsTreeNode* a = addFolder(tree, root, QStringLiteral("A"), 1);
    TAttachmentsTreeNode* b = addFolder(tree, a, QStringLiteral("B"), 2);
    TPDFAttachment* report = addFile(root, QStringLiteral("Report.pdf"));
    addFile(b, QStringLiteral("Report.pdf"));

    // B already holds a Report.pdf, so the moved file is renamed on arrival. It must stay in
    // FlatFiles exactly once, since a move changes the folder and not the set of files.
    ASSERT_TRUE(tree.MoveToFolder(report, b));
    EXPECT_EQ(report->Name, QStringLiteral("Report_1.pdf"));
    EXPECT_EQ(report->Folder, b);
    EXPECT_EQ(std::count(tree.FlatFiles.begin(), tree.FlatFiles.end(), report), 1);
    EXPECT_EQ(root->FindFile(QStringLiteral("Report.pdf")), nullptr);

    // A folder into itself or below itself: refused, nothing changed.
    EXPECT_FALSE(tree.MoveToFolder(a->Entry.get(), a));
    // B lies inside A, so this move would cut both off from the root and leave them as each
    // other's parent.
    EXPECT_FALSE(tree.MoveToFolder(a->Entry.get(), b));
    EXPECT_EQ(b->Parent, a);
    EXPECT_EQ(a->Parent, root);

    // B up to the root: its entry leaves A's list and joins the root's.
    ASSERT_TRUE(tree.MoveToFolder(b->Entry.get(), root));
    EXPECT_EQ(b->Parent, root);
    EXPECT_TRUE(std::find(a->Files.begin(), a->Files.end(), b->Entry.get()) == a->Files.end());
    EXPECT_TRUE(std::find(root->Files.begin(), root->Files.end(), b->Entry.get()) != root->Files.end());
    EXPECT_EQ(b->Path(), QStringLiteral("/B"));

    // MoveItem reorders within the holding list only.
    TPDFAttachment* second = addFile(b, QStringLiteral("z"));
    ASSERT_TRUE(tree.MoveItem(second, 0));
    EXPECT_EQ(b->GetFile(0), second);
    // B holds three entries by now, so index 9 is past the end and the move is refused.
    EXPECT_FALSE(tree.MoveItem(second, 9));
}

TEST(AttachmentsTree, RemovingAFolderHandsBackStoredFiles)
{
    TAttachmentsTree tree;
    TAttachmentsTreeNode* root = tree.CreateRoot();
    TAttachmentsTreeNode* a = addFolder(tree, root, QStringLiteral("A"), 3);
    TAttachmentsTreeNode* b = addFolder(tree, a, QStringLiteral("B"), 4);
    TPDFAttachment* stored = addFile(b, QStringLiteral("old.txt"), akStored);
    addFile(a, QStringLiteral("new.txt"), akNewFile);
    TPDFAttachment* kept = addFile(root, QStringLiteral("keep.txt"), akStored);
    // Marks 3 and 4 as used, so that the full range expected after the removal shows that Remove
    // gave both IDs back.
    tree.RebuildFreeFolderIDs();
    ASSERT_EQ(tree.FolderCount(), 3);

    std::vector<TPDFAttachment*> removed;
    // Removing A takes B and both files with it, but only the akStored file is handed over;
    // new.txt does not appear in the vector. The caller owns what is handed over and has to delete
    // it.
    tree.Remove(a->Entry.get(), removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], stored);
    delete stored;
    EXPECT_EQ(tree.FolderCount(), 1);
    EXPECT_EQ(tree.FileCount(), 1);
    EXPECT_EQ(tree.GetFile(0), kept);
    EXPECT_EQ(root->FileCount(), 1);
    EXPECT_EQ(tree.GetFreeFolderIDsText(), QByteArray("0 2147483646"));

    // A single file is taken out of the lists and left to the caller.
    tree.Remove(kept, removed);
    EXPECT_EQ(tree.FileCount(), 0);
    EXPECT_EQ(root->FileCount(), 0);
    // Only the removal of a folder fills the vector. Its one element still points to the entry
    // deleted above, so nothing but the size may be read here.
    EXPECT_EQ(removed.size(), 1u);
    delete kept;
}

TEST(AttachmentsTree, MergeRenumbersAndKeepNewPrunes)
{
    TAttachmentsTree document;
    TAttachmentsTreeNode* root = document.CreateRoot();
    // The root takes ID 0 and Docs takes 1, which makes 2 the lowest free ID for the merge.
    root->FolderID = 0;
    addFolder(document, root, QStringLiteral("Docs"), 1);
    addFile(root, QStringLiteral("a.txt"), akStored);
    document.RebuildFreeFolderIDs();

    TAttachmentsTree batch;
    TAttachmentsTreeNode* broot = batch.CreateRoot();
    // The batch's IDs 0 and 1 clash with those of the document, and so does the name Docs, so the
    // merge has to change both.
    TAttachmentsTreeNode* docs = addFolder(batch, broot, QStringLiteral("Docs"), 0);
    // The kind is what KeepNewItems goes by later; the document's own Docs folder is not marked as
    // new and is pruned.
    docs->Entry->Kind = akNewFolder;
    TAttachmentsTreeNode* inner = addFolder(batch, docs, QStringLiteral("Inner"), 1);
    inner->Entry->Kind = akNewFolder;
    TPDFAttachment* deep = addFile(inner, QStringLiteral("deep.bin"));
    addFile(broot, QStringLiteral("a.txt"));

    document.MergeTree(batch);
    // Children are numbered before their parents, from the document's free IDs.
    EXPECT_EQ(inner->FolderID, 2);
    EXPECT_EQ(docs->FolderID, 3);
    // A folder of the same name is not merged into the existing one but renamed beside it.
    EXPECT_EQ(docs->GetName(), QStringLiteral("Docs_1"));
    // The nodes themselves move over instead of being copied, so inner, docs and deep stay valid
    // and must now point to the document's tree. The batch is left empty.
    EXPECT_EQ(inner->Tree, &document);
    EXPECT_NE(root->FindFile(QStringLiteral("a_1.txt")), nullptr);
    EXPECT_TRUE(std::find(document.FlatFiles.begin(), document.FlatFiles.end(), deep) != document.FlatFiles.end());
    EXPECT_TRUE(broot->Files.empty());
    EXPECT_TRUE(broot->SubFolders.empty());

    // Pruned to what a batch adds: the stored file and the folder that only
    // held it go; new folders and files stay.
    document.KeepNewItems();
    EXPECT_EQ(root->FindFile(QStringLiteral("a.txt")), nullptr);
    EXPECT_NE(root->FindFile(QStringLiteral("a_1.txt")), nullptr);
    EXPECT_EQ(root->FolderCount(), 1);
    EXPECT_EQ(root->GetFolder(0), docs);
    EXPECT_EQ(document.FolderCount(), 3); // Inner, Docs_1, root
    // The root stays last in FolderNodes, after the folders below it.
    EXPECT_EQ(document.FolderNodes.back(), root);
    EXPECT_EQ(document.FileCount(), 2);
}

TEST(AttachmentNames, DiskAndFileSpecForms)
{
    // Both kinds of slash separate folders, and only the last component is kept. Control
    // characters are dropped, a leading dash becomes an underscore, and an empty name or two dots
    // give Untitled. The literal with control characters is split because a hex escape would
    // otherwise take the following b as another digit.
    const struct {
        const char* stored;
        const char* leaf;
    } leaves[] = {
        {"../x", "x"}, {"/etc/x", "x"}, {"a/b", "b"}, {"-rf", "_rf"}, {"..", "Untitled"},
        {"", "Untitled"}, {"a\x01\x1f" "b", "ab"}, {"dir\\evil.txt", "evil.txt"}, {"plain.pdf", "plain.pdf"},
    };
    for (const auto& c : leaves)
        EXPECT_EQ(ExtractedLeafName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.leaf)) << c.stored;

    // A character within Latin-1 becomes its single byte, here E9; one beyond it becomes one
    // underscore, however many UTF-8 bytes it had.
    EXPECT_EQ(FileSpecPlainName(QString::fromUtf8("caf\xC3\xA9.txt")), QByteArray("caf\xE9.txt"));
    EXPECT_EQ(FileSpecPlainName(QString::fromUtf8("\xCF\x80-\xE6\x97\xA5.txt")), QByteArray("_-_.txt"));

    for (const char* name : {"a.GIF", "b.jpeg", "c.png", "d.7z", "e.ZIP"})
        EXPECT_TRUE(IsUncompressedAttachmentType(QString::fromLatin1(name))) << name;
    // The extension is matched without regard to case, but only in the last path component:
    // dir.png/file has none.
    for (const char* name : {"a.txt", "noext", "dir.png/file", "x.pdf"})
        EXPECT_FALSE(IsUncompressedAttachmentType(QString::fromLatin1(name))) << name;
}

// What the shell extension relies on: a tree it can count, index and remove
// from, entries with name, kind and description, a class made with its open
// parameters that reads a package (false for a file it cannot read), and an
// extraction that writes the decoded data.
TEST(AttachmentsContract, ShellExtensionLines)
{
    TAttachmentsTree tree;
    EXPECT_EQ(tree.FileCount(), 0);
    EXPECT_EQ(tree.GetFile(0), nullptr);
    TDocOpenParams params;
    params.Scope = 3;
    params.NoPrompt = 1;
    TPDFAttachments attachments(params);
    EXPECT_EQ(attachments.OpenParams.NoPrompt, 1);
    TPortfolioSettings settings;
    // A failed load returns false and sets LastError, and the same object and tree are used again
    // for the real file below.
    EXPECT_FALSE(attachments.LoadPortfolio(QStringLiteral("/nonexistent/file.pdf"), tree, settings, false));
    EXPECT_FALSE(attachments.LastError.isEmpty());

    const QString dir = tessivo::test::testTempDir();
    const QString source = tessivo::test::qpdfCorpusDir() + QStringLiteral("/add-attachments-1.pdf");
    if (!QFile::exists(source))
        GTEST_SKIP() << "corpus folder ../shared/corpus is absent; test skipped";
    ASSERT_TRUE(attachments.LoadPortfolio(source, tree, settings, true));
    ASSERT_EQ(tree.FileCount(), 3);
    TPDFAttachment* e = tree.GetFile(1);
    EXPECT_EQ(e->Kind, akStored);
    EXPECT_EQ(e->Name, QStringLiteral("auto-Three.txt"));
    EXPECT_EQ(e->Description, QStringLiteral("two words"));
    QString written;
    EXPECT_EQ(attachments.ExtractFile(*e, dir + QStringLiteral("/three.txt"), written), TExtractResult::Written);
    EXPECT_EQ(written, dir + QStringLiteral("/three.txt"));
    // qpdf looks the attachment up by its key in the name tree, auto-3, which differs from the
    // file name auto-Three.txt.
    const tessivo::test::ProcessResult oracle =
        tessivo::test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=auto-3"), source});
    QFile out(written);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), oracle.out);
    // Rules out a match between two empty outputs, as the exit code of qpdf is not checked.
    EXPECT_FALSE(oracle.out.isEmpty());
    std::vector<TPDFAttachment*> removed;
    tree.Remove(e, removed);
    EXPECT_EQ(tree.FileCount(), 2);
    delete e;
}

} // namespace
