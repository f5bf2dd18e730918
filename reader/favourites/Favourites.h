#pragma once
// The reader's two lists of documents: the favourites library (a tree of
// folders holding favourites, a document at a position with a name, kept as
// JSON in the per-user data folder) and the recent documents (at most 30,
// most recent first, kept in the settings store).

#include "reader/favourites/LibraryJson.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessivo {
class TRegistry;
}

namespace tessivo::reader {

class TPathFolder;
class TFavoritesTree;

// A stored text that is exactly UTF-8 bytes read as Windows-1252 (as
// libraries brought over from the old format hold non-ASCII names) gives
// the text those bytes were; any other text is returned as it is.
QString RepairLegacyText(const QString& text);
// The creation time of a new favourite: local time as
// "YYYY-MM-DDThh:mm:ss,<ms><+|->hh:mm".
QString FavoriteDateText(const QDateTime& when);
// Reads the format above and ISO 8601; invalid when neither.
QDateTime ParseFavoriteDate(const QString& text);

class TCustomFileReferenceItem {
public:
    virtual ~TCustomFileReferenceItem() = default;
    virtual QString GetFileName() const = 0;
    virtual QString GetName() const = 0;
    virtual QString GetOpenAction() const = 0;
    // The leading integer of the open action (the 0-based page index), 0 when none.
    int GetActionNumber() const;
    virtual void SetFileName(const QString& fileName) = 0;
    virtual void SetName(const QString& name) = 0;
    virtual void SetOpenAction(const QString& action) = 0;
    // File name + "?" + action number.
    QString Key() const;
};

class TFavoriteItem : public TCustomFileReferenceItem {
public:
    explicit TFavoriteItem(TJsonRef object) : Object(std::move(object)) {}
    QString GetFileName() const override { return text("filename"); }
    QString GetName() const override { return text("name"); }
    QString GetOpenAction() const override { return text("open_action"); }
    QString GetDate() const { return text("date"); }
    void SetFileName(const QString& fileName) override { Object->Set("filename", TJsonNode::NewString(fileName)); }
    void SetName(const QString& name) override { Object->Set("name", TJsonNode::NewString(name)); }
    void SetOpenAction(const QString& action) override { Object->Set("open_action", TJsonNode::NewString(action)); }
    void SetDate(const QString& date) { Object->Set("date", TJsonNode::NewString(date)); }

    TJsonRef Object;
    TPathFolder* Folder = nullptr; // null while detached

private:
    QString text(const char* key) const;
};

class TFileReferenceItem : public TCustomFileReferenceItem {
public:
    explicit TFileReferenceItem(const QString& fileName) : FileName(fileName) {}
    QString GetFileName() const override { return FileName; }
    QString GetName() const override { return Name; }
    QString GetOpenAction() const override { return OpenAction; }
    // The file name is set when the item is made.
    void SetFileName(const QString&) override {}
    void SetName(const QString& name) override { Name = name; }
    void SetOpenAction(const QString& action) override { OpenAction = action; }

    int Count = 0; // how often the file was opened again
    QString FileName, Name, OpenAction;
};

enum class TFolderChangeType { fcFolder, fcSubFolders, fcFolderItems };
using TFolderChangeEvent = std::function<void(TPathFolder* sender, TFolderChangeType change)>;

class TPathFolder {
public:
    TPathFolder(TFavoritesTree* tree, TPathFolder* parent, TJsonRef object);
    virtual ~TPathFolder();
    TPathFolder(const TPathFolder&) = delete;
    TPathFolder& operator=(const TPathFolder&) = delete;

    int ItemCount() const { return int(items_.size()); }
    int FolderCount() const { return int(folders_.size()); }
    TFavoriteItem* Items(int i) const { return items_.at(size_t(i)); }
    TPathFolder* Folders(int i) const { return folders_.at(size_t(i)).get(); }
    bool HasContent() const { return !items_.empty() || !folders_.empty(); }
    QString GetFolderName() const;
    void SetFolderName(const QString& name);
    int IndexOfItem(const TFavoriteItem* item) const;
    int IndexOfFolder(const TPathFolder* folder) const;
    // True when this is folder or lies inside it.
    bool IsWithin(const TPathFolder* folder) const;

    TPathFolder* AddFolder(const QString& name);
    // Nothing when the item is here; else takes it from its old folder and appends it.
    void AttachItem(TFavoriteItem* item);
    // Removes the item (not freeing it) and its object; its folder becomes null.
    void DetachItem(TFavoriteItem* item);

    TPathFolder* Parent;
    TJsonRef Object;

protected:
    friend class TFavoritesTree;
    // Binds to Object: "items" and "subfolders" made arrays, the objects of
    // both built. Values of the wrong kind are read as empty and reported
    // through damaged.
    void bind(bool& damaged);
    void clearObjects();
    TJsonRef array(const char* key) const;

    TFavoritesTree* tree_;
    std::vector<TFavoriteItem*> items_; // owned by the tree
    std::vector<std::unique_ptr<TPathFolder>> folders_;
};

// How a library file was read.
struct TLibraryLoad {
    enum TState { Missing, Loaded, Damaged };
    TState State = Missing;
    QString Aside; // where a damaged file was moved, empty when it stayed
    QString Error; // what was wrong with it
};

class TFavoritesTree : public TPathFolder {
public:
    explicit TFavoritesTree(const QString& rootName = QStringLiteral("Bookmarks"));
    ~TFavoritesTree() override;

    void ResetTree(const QString& rootName);
    // Reads the library file. A file that cannot be read or parsed, or that
    // holds values of the wrong kind, is moved aside as "<name>.bad" (".bad.1",
    // ... when taken) so that no later save replaces it; the tree then holds
    // what could be read (nothing when the file was unreadable).
    TLibraryLoad LoadFavorites(const QString& fileName, const QString& rootName);
    // The document from bytes: false with error when they are no JSON
    // object; damaged tells of values read as empty.
    bool LoadFavoritesFromData(const QByteArray& data, const QString& rootName, bool& damaged,
                               QString* error = nullptr);
    // Writes through the safe-output helper; with onlyIfChanged nothing is
    // written when the checksum says the content is as stored. written tells
    // whether the file was written.
    bool SaveFavorites(const QString& fileName, bool onlyIfChanged, bool* written = nullptr,
                       QString* error = nullptr);
    // The document as the file holds it.
    QByteArray SaveToData() const;
    // Recomputes the checksum of "roots"; true (and "checksum" set) when it changed.
    bool UpdateChecksum();
    QString StoredChecksum() const;
    static QString ComputeChecksum(const TJsonNode& roots);
    TJsonRef Document() const { return document_; }

    TFavoriteItem* NewItem(TPathFolder* folder, const QString& key, bool silent = false);
    TFavoriteItem* FindItem(const QString& key) const;
    void SetItemKey(TFavoriteItem* item, const QString& key);
    QString ItemKey(const TFavoriteItem* item) const;
    TPathFolder* ItemFolder(const TFavoriteItem* item) const { return item ? item->Folder : nullptr; }
    int ItemTotal() const { return int(owned_.size()); }
    void DeleteItem(TFavoriteItem* item);
    TFavoriteItem* DuplicateItem(TFavoriteItem* item);
    void MoveItemToFolder(TFavoriteItem* item, TPathFolder* folder);
    void MoveItemInFolder(TFavoriteItem* item, int index);

    TPathFolder* AddFolder(TPathFolder* parent, const QString& name);
    void RenameFolder(TPathFolder* folder, const QString& name);
    void DeleteFolder(TPathFolder* folder);
    // False (nothing moved) for the top folder and for a target inside the
    // folder or the folder itself, which would cut the subtree loose.
    bool MoveFolder(TPathFolder* folder, TPathFolder* newParent);
    // The folder at a "/"-separated path of names below the top folder ("" the top).
    TPathFolder* FolderByPath(const QString& path);
    QString FolderPath(const TPathFolder* folder) const;

    int AddFolderChangeHandler(TFolderChangeEvent handler);
    void RemoveFolderChangeHandler(int viewIndex);
    void NotifyFolderChange(TPathFolder* folder, TFolderChangeType change);

    int UpdateLock = 0;
    std::function<void(TFavoriteItem*)> OnDeleteItem;

private:
    friend class TPathFolder;
    TFavoriteItem* adopt(TJsonRef object, bool& damaged);
    void index(TFavoriteItem* item, const QString& key);
    void unindex(TFavoriteItem* item);
    void rebuildIndex(TPathFolder* folder);
    void deleteFolderContent(TPathFolder* folder);
    void clearAll();

    TJsonRef document_;
    std::unordered_map<TFavoriteItem*, std::unique_ptr<TFavoriteItem>> owned_;
    QHash<QString, QList<TFavoriteItem*>> index_;
    QHash<const TFavoriteItem*, QString> keys_;
    std::vector<TFolderChangeEvent> handlers_;
};

// A list of file references under keys, with handlers called on each change.
class TFileReferenceItemList {
public:
    virtual ~TFileReferenceItemList();
    int Count() const { return int(entries_.size()); }
    QString FileName(int i) const { return entries_.at(size_t(i)).Item->GetFileName(); }
    QString OpenAction(int i) const { return entries_.at(size_t(i)).Item->GetOpenAction(); }
    TCustomFileReferenceItem* Item(int i) const { return entries_.at(size_t(i)).Item; }
    QString Key(int i) const { return entries_.at(size_t(i)).Key; }
    int IndexOf(const QString& key) const;
    virtual void Clear();
    virtual void Move(int from, int to);
    // Adds a favourite under its key without taking it over.
    void AddFavorite(TFavoriteItem* item);
    // Handlers run once for everything between BeginUpdate and EndUpdate.
    void BeginUpdate() { ++updating_; }
    void EndUpdate();

    std::vector<std::function<void()>> ChangeHandlers;
    std::function<void(TCustomFileReferenceItem*, int)> OnMove;

protected:
    struct TEntry {
        QString Key;
        TCustomFileReferenceItem* Item;
        bool Owned;
    };
    void changed();
    void removeAt(int i);
    std::vector<TEntry> entries_;
    int updating_ = 0;
    bool pending_ = false;
};

class TMRUDocumentsList : public TFileReferenceItemList {
public:
    static constexpr int Capacity = 30;
    static QString DefaultKey() { return QStringLiteral("\\Software\\PDFTessivo\\Options\\TheReader\\MRU"); }

    // New files go first; a listed one counts up and moves first.
    void AddRecent(const QString& fileName);
    bool RemoveFile(const QString& fileName);
    TFileReferenceItem* Recent(int i) const { return static_cast<TFileReferenceItem*>(Item(i)); }
    // "F"+i holds the file name, "N"+i the count when above 0. Loading stops
    // at the first missing "F"+i and drops files that no longer exist.
    void LoadRecent(TRegistry& store, const QString& key = DefaultKey());
    void SaveRecent(TRegistry& store, const QString& key = DefaultKey()) const;
};

} // namespace tessivo::reader
