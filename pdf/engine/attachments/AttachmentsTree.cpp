/*
 * Builds, rearranges, merges and prunes a tree of attachment folders while keeping two flat lists,
 * FlatFiles and FolderNodes, in step with it. Nodes enter themselves in FolderNodes when
 * constructed and strike themselves and their files out when destroyed, so the tree must outlive
 * them. A destructor does not unlink a node from its parent; the removing code does that first.
 * Moves and merges take an entry out of its old lists, make its name unique in the new folder and
 * only then add it there. Folder IDs come from ranges of free numbers that are recomputed from
 * FolderNodes.
 */
#include "AttachmentsTree.h"

#include <algorithm>

namespace tessivo::pdf::engine {

namespace {

// Takes out the first occurrence only and never deletes the item. The result doubles as a
// membership test, which MoveToFolder uses to refuse a file its folder does not hold.
template <typename T>
bool eraseOne(std::vector<T*>& list, const T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

// ---- TAttachmentsTreeNode ----------------------------------------------------------

TAttachmentsTreeNode::TAttachmentsTreeNode(TAttachmentsTree* tree) : Entry(std::make_unique<TPDFAttachment>()), Tree(tree)
{
    Entry->Kind = akFolder;
    // A folder entry points at its own node, not at the folder that shows it; the holder is
    // Folder->Parent.
    Entry->Folder = this;
    if (Tree)
        Tree->FolderNodes.push_back(this);
}

TAttachmentsTreeNode::~TAttachmentsTreeNode()
{
    // Files go before sub-folders: this loop reads the kind of the sub-folders' entries too, and
    // those are freed together with their nodes below.
    for (TPDFAttachment* e : Files) {
        if (e->Kind == akStored || e->Kind == akNewFile) {
            if (Tree)
                Tree->forgetFile(e);
            delete e;
        }
    }
    Files.clear();
    for (TAttachmentsTreeNode* sub : SubFolders)
        delete sub;
    SubFolders.clear();
    if (Tree) {
        Tree->forgetFile(Entry.get());
        Tree->forgetFolder(this);
    }
}

// The new folder gets no ID and its entry is not put into Files here.
TAttachmentsTreeNode* TAttachmentsTreeNode::AddSubFolder()
{
    auto* node = new TAttachmentsTreeNode(Tree);
    node->Parent = this;
    SubFolders.push_back(node);
    return node;
}

// Sets Tree on this node alone, not on its descendants, and does not detach it from a former
// parent. MergeTree therefore runs adopt over the whole subtree first.
void TAttachmentsTreeNode::AttachSubFolder(TAttachmentsTreeNode* node)
{
    node->Parent = this;
    node->Tree = Tree;
    SubFolders.push_back(node);
}

int32_t TAttachmentsTreeNode::AddFile(TPDFAttachment* entry)
{
    entry->Folder = this;
    Files.push_back(entry);
    if (Tree)
        Tree->FlatFiles.push_back(entry);
    return int32_t(Files.size()) - 1;
}

// Exact, case-sensitive comparison. Files also shows sub-folder entries, so files and folders
// share one set of names.
TPDFAttachment* TAttachmentsTreeNode::FindFile(const QString& name) const
{
    for (TPDFAttachment* e : Files)
        if (e->Name == name)
            return e;
    return nullptr;
}

TPDFAttachment* TAttachmentsTreeNode::GetFile(int32_t n) const
{
    return n >= 0 && n < FileCount() ? Files[size_t(n)] : nullptr;
}

TAttachmentsTreeNode* TAttachmentsTreeNode::GetFolder(int32_t n) const
{
    return n >= 0 && n < FolderCount() ? SubFolders[size_t(n)] : nullptr;
}

TAttachmentsTreeNode* TAttachmentsTreeNode::NextSibling() const
{
    if (!Parent || Parent->SubFolders.size() < 2)
        return nullptr;
    auto it = std::find(Parent->SubFolders.begin(), Parent->SubFolders.end(), this);
    // The increment in the second test steps to the sibling, so the last child yields null.
    if (it == Parent->SubFolders.end() || ++it == Parent->SubFolders.end())
        return nullptr;
    return *it;
}

// A negative result puts a first; entries that compare equal keep their present order.
void TAttachmentsTreeNode::SortFiles(const std::function<int(const TPDFAttachment*, const TPDFAttachment*)>& compare)
{
    std::stable_sort(Files.begin(), Files.end(),
                     [&](const TPDFAttachment* a, const TPDFAttachment* b) { return compare(a, b) < 0; });
}

QString TAttachmentsTreeNode::Path() const
{
    QString path;
    int guard = 0;
    // Climbs to the root, putting each name in front; the root has no parent, so its own name is
    // left out. The guard ends the walk should the parent links form a loop.
    for (const TAttachmentsTreeNode* n = this; n && n->Parent && guard < 10000; n = n->Parent, ++guard)
        path = QLatin1Char('/') + n->GetName() + path;
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// A node counts as its own descendant, which is how MoveToFolder refuses to move a folder into
// itself.
bool TAttachmentsTreeNode::IsDescendantOf(const TAttachmentsTreeNode* other) const
{
    int guard = 0;
    for (const TAttachmentsTreeNode* n = this; n && guard < 100000; n = n->Parent, ++guard)
        if (n == other)
            return true;
    return false;
}

// ---- TAttachmentsTree ----------------------------------------------------------------

TAttachmentsTree::TAttachmentsTree()
{
    RebuildFreeFolderIDs();
}

TAttachmentsTree::~TAttachmentsTree()
{
    // The nodes must go while the lists still exist: members are destroyed in reverse order, so
    // Root would otherwise outlive the FlatFiles and FolderNodes its nodes search.
    ClearRoot();
}

TAttachmentsTreeNode* TAttachmentsTree::CreateRoot()
{
    ClearRoot();
    Root = std::make_unique<TAttachmentsTreeNode>(this);
    return Root.get();
}

void TAttachmentsTree::ClearRoot()
{
    Root.reset();
    FlatFiles.clear();
    FolderNodes.clear();
}

TPDFAttachment* TAttachmentsTree::GetFile(int32_t n) const
{
    return n >= 0 && n < FileCount() ? FlatFiles[size_t(n)] : nullptr;
}

TAttachmentsTreeNode* TAttachmentsTree::GetFolder(int32_t n) const
{
    return n >= 0 && n < FolderCount() ? FolderNodes[size_t(n)] : nullptr;
}

TAttachmentsTreeNode* TAttachmentsTree::AddFolder(TAttachmentsTreeNode* parent)
{
    // Without a parent the folder goes under the root, which is made if there is none.
    if (!parent)
        parent = Root ? Root.get() : CreateRoot();
    return parent->AddSubFolder();
}

void TAttachmentsTree::forgetFile(TPDFAttachment* entry)
{
    eraseOne(FlatFiles, entry);
}

void TAttachmentsTree::forgetFolder(TAttachmentsTreeNode* node)
{
    eraseOne(FolderNodes, node);
}

bool TAttachmentsTree::MoveItem(TPDFAttachment* entry, int32_t newIndex)
{
    if (!entry || !entry->Folder)
        return false;
    // The root's entry has no holder and cannot be moved.
    TAttachmentsTreeNode* holder = entry->IsFolder() ? entry->Folder->Parent : entry->Folder;
    if (!holder)
        return false;
    auto& list = holder->Files;
    auto it = std::find(list.begin(), list.end(), entry);
    if (it == list.end() || newIndex < 0 || newIndex >= int32_t(list.size()))
        return false;
    // newIndex is the final position, counted after the removal: moving A to 2 in A B C D gives B
    // C A D.
    list.erase(it);
    list.insert(list.begin() + newIndex, entry);
    return true;
}

bool TAttachmentsTree::MoveToFolder(TPDFAttachment* entry, TAttachmentsTreeNode* target)
{
    if (!entry || !target || !entry->Folder)
        return false;
    if (entry->IsFolder()) {
        TAttachmentsTreeNode* node = entry->Folder;
        TAttachmentsTreeNode* parent = node->Parent;
        // A folder inside itself would leave the tree as a cycle.
        if (!parent || target->IsDescendantOf(node))
            return false;
        // A folder sits in two lists of its parent, its entry in Files and its node in SubFolders,
        // and both must change together.
        eraseOne(parent->Files, entry);
        eraseOne(parent->SubFolders, node);
        target->AttachSubFolder(node);
        MakeUniqueAttachmentName(*this, *entry, *target);
        target->Files.push_back(entry);
        return true;
    }
    TAttachmentsTreeNode* from = entry->Folder;
    if (!eraseOne(from->Files, entry))
        return false;
    // The entry is already out of its old list, so a move within one folder keeps the name and
    // puts the entry last.
    MakeUniqueAttachmentName(*this, *entry, *target);
    entry->Folder = target;
    target->Files.push_back(entry);
    if (std::find(FlatFiles.begin(), FlatFiles.end(), entry) == FlatFiles.end())
        FlatFiles.push_back(entry);
    return true;
}

void TAttachmentsTree::clearSubtree(TAttachmentsTreeNode* node, std::vector<TPDFAttachment*>& removed)
{
    for (TAttachmentsTreeNode* sub : node->SubFolders)
        clearSubtree(sub, removed);
    std::vector<TPDFAttachment*> kept;
    // Stored entries pass to the caller through removed; emptying Files afterwards keeps the
    // node's destructor from deleting them as well.
    for (TPDFAttachment* e : node->Files) {
        forgetFile(e);
        if (e->Kind == akStored)
            removed.push_back(e);
        else if (e->Kind == akNewFile)
            delete e;
    }
    // What is left belongs to the sub-folders, which go with the node.
    node->Files.clear();
    forgetFolder(node);
}

void TAttachmentsTree::Remove(TPDFAttachment* entry, std::vector<TPDFAttachment*>& removed)
{
    if (!entry)
        return;
    if (entry->IsFolder()) {
        TAttachmentsTreeNode* node = entry->Folder;
        if (!node)
            return;
        // Unlinked before the node is freed, or the parent would keep dangling pointers. The entry
        // belongs to the node, so the caller's pointer is invalid after a folder is removed.
        if (node->Parent) {
            eraseOne(node->Parent->Files, entry);
            eraseOne(node->Parent->SubFolders, node);
        }
        forgetFile(entry);
        clearSubtree(node, removed);
        if (node == Root.get()) {
            Root.reset();
        } else {
            delete node;
        }
        // Makes the IDs of the removed folders available again; clearSubtree has already taken
        // their nodes out of FolderNodes.
        RebuildFreeFolderIDs();
        return;
    }
    if (std::find(FlatFiles.begin(), FlatFiles.end(), entry) == FlatFiles.end())
        return;
    if (entry->Folder)
        eraseOne(entry->Folder->Files, entry);
    forgetFile(entry);
}

// Gives the whole subtree new IDs, since its old ones may already be in use here. Children come
// first: with 5 the lowest free ID, a folder with one sub-folder gets 6 and the sub-folder 5.
void TAttachmentsTree::adopt(TAttachmentsTreeNode* node)
{
    for (TAttachmentsTreeNode* sub : node->SubFolders)
        adopt(sub);
    node->Tree = this;
    node->FolderID = AllocateFolderID();
    FolderNodes.push_back(node);
    for (TPDFAttachment* e : node->Files)
        if (e->Kind == akNewFile)
            FlatFiles.push_back(e);
}

void TAttachmentsTree::MergeTree(TAttachmentsTree& other)
{
    if (!other.Root)
        return;
    if (!Root)
        CreateRoot();
    TAttachmentsTreeNode* otherRoot = other.Root.get();
    for (TAttachmentsTreeNode* sub : otherRoot->SubFolders) {
        // The other tree forgets the subtree: its nodes and files are ours.
        std::vector<TAttachmentsTreeNode*> stack{sub};
        while (!stack.empty()) {
            TAttachmentsTreeNode* n = stack.back();
            stack.pop_back();
            other.forgetFolder(n);
            for (TPDFAttachment* e : n->Files)
                other.forgetFile(e);
            other.forgetFile(n->Entry.get());
            for (TAttachmentsTreeNode* s : n->SubFolders)
                stack.push_back(s);
        }
        adopt(sub);
        MakeUniqueAttachmentName(*this, *sub->Entry, *Root);
        Root->AttachSubFolder(sub);
        // Not through AddFile, which would point the entry's Folder at the root instead of its own
        // node and list it in FlatFiles.
        Root->Files.push_back(sub->Entry.get());
    }
    // The nodes now belong to this tree; left here, the other root's destructor would delete them.
    otherRoot->SubFolders.clear();
    // Folder entries need nothing here, as they moved with their nodes.
    for (TPDFAttachment* e : otherRoot->Files) {
        other.forgetFile(e);
        if (e->Kind == akNewFile) {
            MakeUniqueAttachmentName(*this, *e, *Root);
            Root->AddFile(e);
        } else if (e->Kind == akStored) {
            delete e;
        }
    }
    otherRoot->Files.clear();
}

// Reduces the subtree to new files and new folders. Both loops run backwards so that erasing an
// element does not shift those still to be visited.
void TAttachmentsTree::prune(TAttachmentsTreeNode* node)
{
    for (size_t i = node->Files.size(); i-- > 0;) {
        TPDFAttachment* e = node->Files[i];
        if (e->Kind == akStored) {
            node->Files.erase(node->Files.begin() + std::ptrdiff_t(i));
            delete e;
        } else if (e->Kind == akFolder) {
            node->Files.erase(node->Files.begin() + std::ptrdiff_t(i));
        } else if (e->Kind == akNewFile) {
            FlatFiles.push_back(e);
        }
    }
    for (size_t i = node->SubFolders.size(); i-- > 0;) {
        TAttachmentsTreeNode* sub = node->SubFolders[i];
        // Sub-folders are pruned first, so their Files show whether anything new is left. With a
        // new file in B inside A, both read from the document, B becomes a new folder and rejoins
        // A's Files, which in turn keeps A.
        prune(sub);
        if (!sub->Files.empty() || sub->Entry->Kind == akNewFolder) {
            if (sub->Entry->Kind != akNewFolder) {
                sub->Entry->Kind = akNewFolder;
                node->Files.push_back(sub->Entry.get());
            }
            FolderNodes.push_back(sub);
        } else {
            node->SubFolders.erase(node->SubFolders.begin() + std::ptrdiff_t(i));
            delete sub;
        }
    }
}

void TAttachmentsTree::KeepNewItems()
{
    // Emptied first because prune enters the survivors again; it adds sub-folders only, so the
    // root follows separately.
    FlatFiles.clear();
    FolderNodes.clear();
    if (!Root)
        return;
    prune(Root.get());
    FolderNodes.push_back(Root.get());
}

// Hands out the lowest number of the first range, or -1 when no range is left. From the ranges 3-3
// and 7-9 it gives 3, dropping the first range, then 7, leaving 8-9.
int32_t TAttachmentsTree::AllocateFolderID()
{
    if (FreeFolderIDs.empty())
        return -1;
    auto& [first, last] = FreeFolderIDs.front();
    const int32_t id = first;
    if (last < first + 1)
        FreeFolderIDs.erase(FreeFolderIDs.begin());
    else
        first = first + 1;
    return id;
}

// Counts only IDs held by nodes in FolderNodes, so an ID allocated but not yet given to a listed
// node becomes free again. Used IDs 0, 1 and 4 leave 2-3 and 5 up to kMaxFolderID.
void TAttachmentsTree::RebuildFreeFolderIDs()
{
    FreeFolderIDs.clear();
    std::vector<int32_t> used;
    for (const TAttachmentsTreeNode* n : FolderNodes)
        if (n->FolderID >= 0)
            used.push_back(n->FolderID);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // 64 bits wide, so that adding 1 to the largest 32-bit ID cannot overflow.
    int64_t next = 0;
    for (int32_t id : used) {
        if (id > next)
            FreeFolderIDs.emplace_back(int32_t(next), id - 1);
        next = int64_t(id) + 1;
    }
    if (next <= kMaxFolderID)
        FreeFolderIDs.emplace_back(int32_t(next), kMaxFolderID);
}

// The ranges 2-3 and 5-9 become "2 3 5 9"; without ranges the text is empty.
QByteArray TAttachmentsTree::GetFreeFolderIDsText() const
{
    QByteArray text;
    for (const auto& [first, last] : FreeFolderIDs) {
        if (!text.isEmpty())
            text += ' ';
        text += QByteArray::number(first) + ' ' + QByteArray::number(last);
    }
    return text;
}

TAttachmentsTreeNode* TAttachmentsTree::FindFolderByID(int32_t id) const
{
    for (TAttachmentsTreeNode* n : FolderNodes)
        if (n->FolderID == id)
            return n;
    return nullptr;
}

// ---- Names --------------------------------------------------------------------------

void MakeUniqueAttachmentName(TAttachmentsTree&, TPDFAttachment& entry, TAttachmentsTreeNode& folder)
{
    // The number goes before the last dot, also in folder names: a taken "a.tar.gz" becomes
    // "a.tar_1.gz". Without a dot it goes at the end.
    const qsizetype dot = entry.Name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? entry.Name.mid(dot) : QString();
    const QString base = dot >= 0 ? entry.Name.left(dot) : entry.Name;
    QString candidate = base + extension;
    // Finding the entry itself is no clash, so one already in the folder can keep its name.
    for (int64_t n = 1; folder.FindFile(candidate) && folder.FindFile(candidate) != &entry; ++n)
        candidate = base + QLatin1Char('_') + QString::number(n) + extension;
    entry.Name = candidate;
}

QString GetAttachmentTreeName(const TPDFAttachment& entry)
{
    QString name = entry.Name;
    if (entry.Kind == akNewFile && name.isEmpty()) {
        const qsizetype slash = entry.SourceFileName.lastIndexOf(QLatin1Char('/'));
        name = slash >= 0 ? entry.SourceFileName.mid(slash + 1) : QString();
    }
    const TAttachmentsTreeNode* folder = entry.Folder;
    // In a folder with ID 3, "a.txt" gives "<3>a.txt". A folder entry gets its own ID in front, as
    // its Folder is its own node.
    if (folder && folder->Tree && folder != folder->Tree->Root.get())
        return QLatin1Char('<') + QString::number(folder->FolderID) + QLatin1Char('>') + name;
    return name;
}

} // namespace tessivo::pdf::engine
