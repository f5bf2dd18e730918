#pragma once
// The attachments of a PDF file and, for a PDF package, its folders, held in
// memory as a tree: one node per folder, one entry per file or sub-folder.
// The tree also hands out folder IDs and keeps the ranges of unused ones
// that a package stores in its root folder.
//
// Ownership: a node owns its own entry, its sub-folder nodes and its file
// entries (existing and new); its Files list also shows the entries of its
// sub-folders, which their nodes own. The tree owns its root.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tessivo::pdf::engine {

class TAttachmentsTree;
class TAttachmentsTreeNode;

enum TAttachmentKind : uint8_t {
    akStored = 0,    // an embedded file read from the document
    akFolder = 1,    // a folder read from the document (or made in memory)
    akNewFile = 2,   // a file to be embedded from disk
    akNewFolder = 3, // a folder to be written as a new folder dictionary
};

class TPDFAttachment {
public:
    bool IsFolder() const { return Kind == akFolder || Kind == akNewFolder; }

    QString Name;
    uint8_t Kind = akStored;
    // The node holding a file; the node a folder entry stands for.
    TAttachmentsTreeNode* Folder = nullptr;
    QString SourceFileName;
    QString SortValue;
    QString Description;
    int32_t FileSpecNumber = 0;
    int32_t FileSpecGeneration = 0;
    int32_t EmbeddedFileNumber = 0;
    int32_t EmbeddedFileGeneration = 0;
    // The key the entry had in the document's name tree (stored bytes),
    // empty for entries that were not read from it.
    QByteArray TreeKey;
    // Size of the file as stored in /Params /Size (-1: not given).
    int64_t Size = -1;
    // For a file attached to a page by a FileAttachment annotation: the
    // page (from 1) of the first such annotation; 0 for every other entry.
    int32_t AnnotationPage = 0;
    int32_t ImageIndex = -1;
};

class TAttachmentsTreeNode {
public:
    explicit TAttachmentsTreeNode(TAttachmentsTree* tree);
    ~TAttachmentsTreeNode();
    TAttachmentsTreeNode(const TAttachmentsTreeNode&) = delete;
    TAttachmentsTreeNode& operator=(const TAttachmentsTreeNode&) = delete;

    TAttachmentsTreeNode* AddSubFolder();
    void AttachSubFolder(TAttachmentsTreeNode* node);
    // Puts entry into Files and into the tree's FlatFiles; its index in Files.
    int32_t AddFile(TPDFAttachment* entry);
    TPDFAttachment* FindFile(const QString& name) const;
    int32_t FileCount() const { return int32_t(Files.size()); }
    TPDFAttachment* GetFile(int32_t n) const;
    int32_t FolderCount() const { return int32_t(SubFolders.size()); }
    TAttachmentsTreeNode* GetFolder(int32_t n) const;
    QString GetName() const { return Entry->Name; }
    void SetName(const QString& name) { Entry->Name = name; }
    TAttachmentsTreeNode* NextSibling() const;
    void SortFiles(const std::function<int(const TPDFAttachment*, const TPDFAttachment*)>& compare);
    // The folder path from the root, "/A/B"; "/" for the root.
    QString Path() const;
    bool IsDescendantOf(const TAttachmentsTreeNode* other) const;

    std::vector<TAttachmentsTreeNode*> SubFolders; // owned
    TAttachmentsTreeNode* Parent = nullptr;
    std::vector<TPDFAttachment*> Files; // owns its kinds 0 and 2
    std::unique_ptr<TPDFAttachment> Entry;
    int32_t FolderID = -1;
    int32_t Position = 0;
    TAttachmentsTree* Tree = nullptr;
    int32_t FolderNumber = 0;
    int32_t FolderGeneration = 0;
    // The folder's /ModDate and /CreationDate as stored (raw text).
    QByteArray ModDate, CreationDate;
};

class TAttachmentsTree {
public:
    static constexpr int32_t kMaxFolderID = 2147483646;

    TAttachmentsTree();
    ~TAttachmentsTree();
    TAttachmentsTree(const TAttachmentsTree&) = delete;
    TAttachmentsTree& operator=(const TAttachmentsTree&) = delete;

    // Makes an empty root (freeing any tree held) and returns it.
    TAttachmentsTreeNode* CreateRoot();
    // Frees the root and everything below it.
    void ClearRoot();

    int32_t FileCount() const { return int32_t(FlatFiles.size()); }
    TPDFAttachment* GetFile(int32_t n) const;
    int32_t FolderCount() const { return int32_t(FolderNodes.size()); }
    TAttachmentsTreeNode* GetFolder(int32_t n) const;
    TAttachmentsTreeNode* AddFolder(TAttachmentsTreeNode* parent);
    // Within the list that holds the entry; false when it holds no entry
    // there or newIndex is out of range.
    bool MoveItem(TPDFAttachment* entry, int32_t newIndex);
    // False (nothing changed) for a folder moved into itself or one of its
    // descendants, or an entry that is not in the tree.
    bool MoveToFolder(TPDFAttachment* entry, TAttachmentsTreeNode* target);
    // Stored files taken out go to removed (the caller deletes them from
    // the document); new files of a removed folder are freed. A single file
    // is only taken out of the lists: the caller keeps or frees it.
    void Remove(TPDFAttachment* entry, std::vector<TPDFAttachment*>& removed);
    void MergeTree(TAttachmentsTree& other);
    void KeepNewItems();

    int32_t AllocateFolderID();
    void RebuildFreeFolderIDs();
    QByteArray GetFreeFolderIDsText() const;
    // The node of a folder ID, null when none.
    TAttachmentsTreeNode* FindFolderByID(int32_t id) const;

    std::unique_ptr<TAttachmentsTreeNode> Root;
    std::vector<TPDFAttachment*> FlatFiles;                  // not owning
    std::vector<std::unique_ptr<TPDFAttachment>> ScannedFiles; // owning
    // Files attached to pages by FileAttachment annotations and not in the
    // embedded-files name tree. They are listed and extracted like the
    // others but belong to their annotations: no writer of the tree
    // touches them.
    std::vector<std::unique_ptr<TPDFAttachment>> AnnotationFiles; // owning
    std::vector<TAttachmentsTreeNode*> FolderNodes;          // not owning
    std::vector<std::pair<int32_t, int32_t>> FreeFolderIDs;

private:
    friend class TAttachmentsTreeNode;
    void forgetFile(TPDFAttachment* entry);
    void forgetFolder(TAttachmentsTreeNode* node);
    void clearSubtree(TAttachmentsTreeNode* node, std::vector<TPDFAttachment*>& removed);
    void adopt(TAttachmentsTreeNode* node);
    void prune(TAttachmentsTreeNode* node);
};

// Gives the entry a name not yet used in folder: "base_n.ext" for the first
// free n.
void MakeUniqueAttachmentName(TAttachmentsTree& tree, TPDFAttachment& entry, TAttachmentsTreeNode& folder);
// The entry's key in the embedded-files name tree: its name (a new file
// without one: the source file's leaf name), "<ID>" in front outside the
// root folder.
QString GetAttachmentTreeName(const TPDFAttachment& entry);

} // namespace tessivo::pdf::engine
