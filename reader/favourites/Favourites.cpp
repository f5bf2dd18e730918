/*
 * Keeps a tree of folders and favourites as live views over one JSON document: an edit changes a
 * folder's vectors and its JSON arrays together, and saving writes that document out. The tree
 * owns the items; folders, the key index and reference lists hold plain pointers to them. Loading
 * parses the bytes, binds folders and items to their JSON objects, then builds the index. Edits
 * made through the tree report to folder handlers unless UpdateLock is raised. The recent files
 * list owns its entries and groups change calls between BeginUpdate and EndUpdate.
 */
#include "reader/favourites/Favourites.h"

#include "core/base/Registry.h"
#include "core/files/SafeOutput.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>

namespace tessivo::reader {

namespace {

// Windows-1252 characters of the bytes 0x80..0x9F; the five bytes it leaves
// undefined read as their own code points there.
const char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives the Windows-1252 byte of a character, or -1 when it has none. U+201A sits at index 2 of
// the table and gives 0x82. U+0080 gives -1, because byte 0x80 stands for U+20AC there.
int cp1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

// A missing node and one of another type both read as a null string, so callers need no type check
// of their own.
QString textOf(const TJsonRef& node)
{
    return node && node->Type == TJsonType::String ? node->String : QString();
}

// Gives a new folder the same three members that bind ensures for a loaded one.
TJsonRef newFolderObject(const QString& name)
{
    TJsonRef folder = TJsonNode::NewObject();
    folder->Set("items", TJsonNode::NewArray());
    folder->Set("subfolders", TJsonNode::NewArray());
    folder->Set("name", TJsonNode::NewString(name));
    return folder;
}

} // namespace

// Turns the characters back into bytes and tries those as UTF-8. The two characters U+00C3 U+00A9
// give bytes C3 A9, which decode to U+00E9. A correctly stored U+00E9 gives the lone byte E9,
// which is not valid UTF-8, so the text comes back unchanged.
QString RepairLegacyText(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    bool high = false;
    for (const QChar ch : text) {
        const int b = cp1252Byte(ch.unicode());
        // One character outside Windows-1252 proves the text was not made by such a misreading, so
        // it is left alone.
        if (b < 0)
            return text;
        high = high || b >= 0x80;
        bytes += char(b);
    }
    // Pure ASCII reads the same in both encodings, so there is nothing to decode.
    if (!high)
        return text;
    // Stateless makes a sequence cut short at the end count as an error instead of being held back
    // for more input, so hasError sees it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    return decoder.hasError() ? text : decoded;
}

// At UTC+5:30 the offset is 330 and the bias -330, which prints as "+05:30"; an offset of -210
// prints as "-03:30". Milliseconds are not padded: 7 ms is written ",7", and ParseFavoriteDate
// therefore accepts one to three digits.
QString FavoriteDateText(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const int offset = local.offsetFromUtc() / 60; // the bias is its negative
    const int bias = -offset;
    const int absBias = std::abs(bias);
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d,%d%s%.2d:%.2d", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second(), t.msec(), bias <= 0 ? "+" : "-", absBias / 60, absBias % 60);
}

QDateTime ParseFavoriteDate(const QString& text)
{
    static const QRegularExpression own(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2}),(\d{1,3})([+-])(\d{2}):(\d{2})$)"));
    const auto m = own.match(text);
    if (m.hasMatch()) {
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
        // The offset is in seconds here, as QTimeZone takes it: "05:30" gives (5 * 60 + 30) * 60 =
        // 19800.
        const int offset = (m.captured(9).toInt() * 60 + m.captured(10).toInt()) * 60;
        const QDateTime dt(d, t, QTimeZone(m.captured(8) == "+" ? offset : -offset));
        // The pattern checks only the number of digits, so a month of 13 gets this far and is
        // turned into an invalid date here.
        return dt.isValid() ? dt : QDateTime();
    }
    QDateTime iso = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!iso.isValid())
        iso = QDateTime::fromString(text, Qt::ISODate);
    return iso;
}

// Reads an optional minus and the digits after it, then stops: "12,fit" gives 12, while "fit,12",
// a lone "-" and a number too large for int give 0.
int TCustomFileReferenceItem::GetActionNumber() const
{
    const QString action = GetOpenAction().trimmed();
    int end = 0;
    if (end < action.size() && action[end] == '-')
        ++end;
    // isDigit also accepts digits of other scripts, so the range check keeps the scan to ASCII.
    while (end < action.size() && action[end].isDigit() && action[end].unicode() < 0x80)
        ++end;
    bool ok = false;
    const int n = action.left(end).toInt(&ok);
    return ok ? n : 0;
}

// "a.pdf" with the action "4,fit" gives "a.pdf?4". The key is worked out on each call, while the
// tree and the lists store a copy. Changing the file name or action does not update those copies;
// in the tree SetItemKey does that.
QString TCustomFileReferenceItem::Key() const
{
    return GetFileName() + '?' + QString::number(GetActionNumber());
}

QString TFavoriteItem::text(const char* key) const
{
    return textOf(Object->Get(QString::fromLatin1(key)));
}

// --- folders ---------------------------------------------------------------

TPathFolder::TPathFolder(TFavoritesTree* tree, TPathFolder* parent, TJsonRef object)
    : Parent(parent), Object(std::move(object)), tree_(tree)
{
}

TPathFolder::~TPathFolder() = default;

QString TPathFolder::GetFolderName() const
{
    return textOf(Object->Get("name"));
}

void TPathFolder::SetFolderName(const QString& name)
{
    Object->Set("name", TJsonNode::NewString(name));
}

// Compares pointers, not content; -1 when the item is not directly in this folder.
int TPathFolder::IndexOfItem(const TFavoriteItem* item) const
{
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : int(it - items_.begin());
}

int TPathFolder::IndexOfFolder(const TPathFolder* folder) const
{
    for (size_t i = 0; i < folders_.size(); ++i)
        if (folders_[i].get() == folder)
            return int(i);
    return -1;
}

// Walks up the Parent chain from here, so the cost is the depth of the tree. MoveFolder relies on
// it to refuse a target below the moved folder.
bool TPathFolder::IsWithin(const TPathFolder* folder) const
{
    for (const TPathFolder* f = this; f; f = f->Parent)
        if (f == folder)
            return true;
    return false;
}

// Returns the array that is part of the document, so a push_back on it is at once part of what
// gets saved. A missing member or one of another type is replaced by an empty array, so this can
// change the JSON although it is const.
TJsonRef TPathFolder::array(const char* key) const
{
    TJsonRef a = Object->Get(QString::fromLatin1(key));
    if (!a || !a->IsArray()) {
        a = TJsonNode::NewArray();
        Object->Set(QString::fromLatin1(key), a);
    }
    return a;
}

// The same object goes into the JSON array and into the new folder, at the end of both, which
// keeps their positions matched. Handlers are not told here; the tree's AddFolder does that.
TPathFolder* TPathFolder::AddFolder(const QString& name)
{
    TJsonRef object = newFolderObject(name);
    array("subfolders")->Array.push_back(object);
    folders_.push_back(std::make_unique<TPathFolder>(tree_, this, object));
    return folders_.back().get();
}

void TPathFolder::AttachItem(TFavoriteItem* item)
{
    if (!item || item->Folder == this)
        return;
    // An item belongs to one folder at a time. Without this step its object would stand in two
    // "items" arrays and be saved twice.
    if (item->Folder)
        item->Folder->DetachItem(item);
    items_.push_back(item);
    array("items")->Array.push_back(item->Object);
    item->Folder = this;
}

// The item stays owned by the tree and keeps its key, so FindItem still finds it while it has no
// folder. An item that is not here is left untouched.
void TPathFolder::DetachItem(TFavoriteItem* item)
{
    const int i = IndexOfItem(item);
    if (i < 0)
        return;
    items_.erase(items_.begin() + i);
    auto& objects = array("items")->Array;
    objects.erase(std::remove(objects.begin(), objects.end(), item->Object), objects.end());
    item->Folder = nullptr;
}

// Builds items and subfolders from Object, calling itself for each subfolder. It appends to items_
// and folders_, so both must be empty beforehand. A missing member is filled in without counting
// as damage; only a value of the wrong type sets damaged, which is never cleared here.
void TPathFolder::bind(bool& damaged)
{
    if (!Object || !Object->IsObject()) {
        damaged = true;
        Object = newFolderObject(QString());
    }
    for (const char* key : {"items", "subfolders"}) {
        const TJsonRef a = Object->Get(QString::fromLatin1(key));
        if (a && !a->IsArray())
            damaged = true;
        // Called for its effect: it creates or replaces the member, so the code below can rely on
        // an array.
        array(key);
    }
    if (const TJsonRef name = Object->Get("name")) {
        if (name->Type != TJsonType::String) {
            damaged = true;
            SetFolderName(QString());
        } else {
            name->String = RepairLegacyText(name->String);
        }
    } else {
        SetFolderName(QString());
    }
    auto& items = array("items")->Array;
    // Entries that are not objects must leave the JSON array too. Otherwise positions in it would
    // no longer match items_, and MoveItemInFolder works with one index for both.
    std::vector<TJsonRef> kept;
    for (TJsonRef& object : items) {
        if (!object || !object->IsObject()) {
            damaged = true;
            continue;
        }
        kept.push_back(object);
        TFavoriteItem* item = tree_->adopt(object, damaged);
        item->Folder = this;
        items_.push_back(item);
    }
    items = std::move(kept);
    auto& subfolders = array("subfolders")->Array;
    std::vector<TJsonRef> keptFolders;
    for (TJsonRef& object : subfolders) {
        if (!object || !object->IsObject()) {
            damaged = true;
            continue;
        }
        keptFolders.push_back(object);
        // The child is added to folders_ before it is bound, so it is already owned while its own
        // subtree is built.
        folders_.push_back(std::make_unique<TPathFolder>(tree_, this, object));
        folders_.back()->bind(damaged);
    }
    subfolders = std::move(keptFolders);
}

void TPathFolder::clearObjects()
{
    items_.clear();
    folders_.clear();
}

// --- the tree --------------------------------------------------------------

TFavoritesTree::TFavoritesTree(const QString& rootName) : TPathFolder(this, nullptr, nullptr)
{
    // The base class was built with a null Object; this supplies one, which the folder methods
    // need.
    ResetTree(rootName);
}

TFavoritesTree::~TFavoritesTree()
{
    clearAll();
}

// Object and document_ keep their old values, so a caller has to set both afterwards, as ResetTree
// and LoadFavoritesFromData do. Folder handlers and OnDeleteItem are not called.
void TFavoritesTree::clearAll()
{
    clearObjects();
    owned_.clear();
    index_.clear();
    keys_.clear();
}

void TFavoritesTree::ResetTree(const QString& rootName)
{
    clearAll();
    document_ = TJsonNode::NewObject();
    document_->Set("version", TJsonNode::NewNumber(1));
    TJsonRef roots = TJsonNode::NewObject();
    Object = newFolderObject(rootName);
    // Object is the very node placed in the document, not a copy, so edits to the top folder reach
    // SaveToData.
    roots->Set("bookmarks", Object);
    document_->Set("roots", roots);
}

// Makes the item for a loaded object and takes ownership of it. The item is not indexed yet, since
// its key depends on the repaired file name; rebuildIndex follows once the whole tree is bound.
TFavoriteItem* TFavoritesTree::adopt(TJsonRef object, bool& damaged)
{
    for (const char* key : {"name", "filename", "open_action", "date"}) {
        const QString k = QString::fromLatin1(key);
        TJsonRef v = object->Get(k);
        if (!v) {
            object->Set(k, TJsonNode::NewString(QString()));
        } else if (v->Type != TJsonType::String) {
            damaged = true;
            object->Set(k, TJsonNode::NewString(QString()));
        } else if (k != QLatin1String("date")) {
            v->String = RepairLegacyText(v->String);
        }
    }
    auto owned = std::make_unique<TFavoriteItem>(object);
    // The plain pointer is taken first because the unique_ptr is moved into the map, where that
    // pointer is also the key.
    TFavoriteItem* item = owned.get();
    owned_.emplace(item, std::move(owned));
    // A filled-in date changes "roots", so the next UpdateChecksum reports a change for a library
    // that lacked one.
    if (item->GetDate().isEmpty())
        item->SetDate(FavoriteDateText(QDateTime::currentDateTime()));
    return item;
}

bool TFavoritesTree::LoadFavoritesFromData(const QByteArray& data, const QString& rootName, bool& damaged,
                                           QString* error)
{
    damaged = false;
    QString parseError;
    TJsonRef doc = ParseJson(data, &parseError);
    // Refused data returns before clearAll, so the tree still holds its former content.
    if (!doc || !doc->IsObject()) {
        if (error)
            *error = doc ? QStringLiteral("the library is no JSON object") : parseError;
        return false;
    }
    clearAll();
    document_ = doc;
    TJsonRef roots = doc->Get("roots");
    if (roots && !roots->IsObject())
        damaged = true;
    if (!roots || !roots->IsObject()) {
        roots = TJsonNode::NewObject();
        doc->Set("roots", roots);
    }
    TJsonRef top = roots->Get("bookmarks");
    if (top && !top->IsObject())
        damaged = true;
    if (!top || !top->IsObject()) {
        top = TJsonNode::NewObject();
        roots->Set("bookmarks", top);
    }
    Object = top;
    bind(damaged);
    // The name passed in replaces whatever the file held for the top folder.
    SetFolderName(rootName);
    rebuildIndex(this);
    // Damage is no failure: the result is still true, and the caller must look at damaged as well.
    if (damaged && error)
        *error = QStringLiteral("the library holds values of the wrong kind");
    return true;
}

TLibraryLoad TFavoritesTree::LoadFavorites(const QString& fileName, const QString& rootName)
{
    TLibraryLoad result;
    QFileInfo info(fileName);
    // A link whose target is gone does not "exist" but is still a link. It goes on and ends as
    // Damaged, not Missing. For a missing file the tree is left as it was.
    if (!info.exists() && !info.isSymLink())
        return result;
    QFile file(fileName);
    bool damaged = false;
    bool parsed = false;
    if (!file.open(QIODevice::ReadOnly)) {
        result.Error = file.errorString();
    } else {
        const QByteArray data = file.readAll();
        if (file.error() != QFileDevice::NoError)
            result.Error = file.errorString();
        else
            parsed = LoadFavoritesFromData(data, rootName, damaged, &result.Error);
        file.close();
    }
    if (parsed && !damaged) {
        result.State = TLibraryLoad::Loaded;
        return result;
    }
    // A failed parse leaves the former content in place, so it is emptied here. A file that was
    // parsed but damaged keeps what could be read.
    if (!parsed)
        ResetTree(rootName);
    result.State = TLibraryLoad::Damaged;
    // Kept aside so that the next save cannot take the person's only copy.
    for (int n = 0; n < 1000; ++n) {
        const QString aside = fileName + (n == 0 ? QStringLiteral(".bad") : QStringLiteral(".bad.%1").arg(n));
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        if (QFile::rename(fileName, aside))
            result.Aside = aside;
        // Only the first free name is tried. If the rename fails, Aside stays empty and the file
        // remains where it was.
        break;
    }
    return result;
}

// Hashes the compact form, so indentation in the file has no influence. The result is 64 lowercase
// hex digits.
QString TFavoritesTree::ComputeChecksum(const TJsonNode& roots)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(WriteJsonCompact(roots), QCryptographicHash::Sha256).toHex());
}

QString TFavoritesTree::StoredChecksum() const
{
    return textOf(document_->Get("checksum"));
}

// The checksum is stored beside "roots" and not inside it, so writing it does not alter the
// content it covers.
bool TFavoritesTree::UpdateChecksum()
{
    const TJsonRef roots = document_->Get("roots");
    const QString sum = ComputeChecksum(roots ? *roots : TJsonNode());
    TJsonRef stored = document_->Get("checksum");
    if (!stored || stored->Type != TJsonType::String) {
        stored = TJsonNode::NewString(QString());
        document_->Set("checksum", stored);
    }
    if (stored->String == sum)
        return false;
    stored->String = sum;
    return true;
}

QByteArray TFavoritesTree::SaveToData() const
{
    return WriteJsonIndented(*document_);
}

bool TFavoritesTree::SaveFavorites(const QString& fileName, bool onlyIfChanged, bool* written, QString* error)
{
    if (written)
        *written = false;
    // UpdateChecksum puts the new sum into the document, so it has to run before SaveToData.
    // Unchanged content counts as success with written left false.
    if (onlyIfChanged && !UpdateChecksum())
        return true;
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    int err = 0;
    if (!WriteFileSafely(fileName, SaveToData(), {}, &err)) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(err));
        return false;
    }
    if (written)
        *written = true;
    return true;
}

// Several items may share a key; they are listed in the order they were indexed. keys_ holds the
// reverse link, so unindex can find the old key after the item's own fields have changed.
void TFavoritesTree::index(TFavoriteItem* item, const QString& key)
{
    index_[key].append(item);
    keys_[item] = key;
}

void TFavoritesTree::unindex(TFavoriteItem* item)
{
    const auto k = keys_.find(item);
    if (k == keys_.end())
        return;
    auto it = index_.find(*k);
    if (it != index_.end()) {
        // Only this item leaves the list, so others under the same key can still be found. An
        // emptied list is removed with its key.
        it->removeAll(item);
        if (it->isEmpty())
            index_.erase(it);
    }
    keys_.erase(k);
}

void TFavoritesTree::rebuildIndex(TPathFolder* folder)
{
    for (TFavoriteItem* item : folder->items_)
        index(item, item->Key());
    for (const auto& sub : folder->folders_)
        rebuildIndex(sub.get());
}

// The key is indexed as given, although the new item's file name is still empty; the caller fills
// in the fields afterwards. A null folder means the top one, and silent holds back the
// notification.
TFavoriteItem* TFavoritesTree::NewItem(TPathFolder* folder, const QString& key, bool silent)
{
    if (!folder)
        folder = this;
    TJsonRef object = TJsonNode::NewObject();
    for (const char* k : {"name", "filename", "open_action"})
        object->Set(QString::fromLatin1(k), TJsonNode::NewString(QString()));
    object->Set("date", TJsonNode::NewString(FavoriteDateText(QDateTime::currentDateTime())));
    auto owned = std::make_unique<TFavoriteItem>(object);
    TFavoriteItem* item = owned.get();
    owned_.emplace(item, std::move(owned));
    folder->AttachItem(item);
    index(item, key);
    if (!silent)
        NotifyFolderChange(folder, TFolderChangeType::fcFolderItems);
    return item;
}

// With several items under one key the earliest indexed wins; when that one is deleted, the next
// takes its place.
TFavoriteItem* TFavoritesTree::FindItem(const QString& key) const
{
    const auto it = index_.find(key);
    return it == index_.end() || it->isEmpty() ? nullptr : it->first();
}

// Even when the key is the same, the item moves to the end of that key's list, so FindItem may
// then return another one.
void TFavoritesTree::SetItemKey(TFavoriteItem* item, const QString& key)
{
    if (!item || !owned_.count(item))
        return;
    unindex(item);
    index(item, key);
}

QString TFavoritesTree::ItemKey(const TFavoriteItem* item) const
{
    return keys_.value(item);
}

// OnDeleteItem runs first, while the item still has its folder and key. Folder handlers run once
// it is detached but before it is freed, so they can still read it. The erase at the end frees it,
// and pointers to it are dead from then on.
void TFavoritesTree::DeleteItem(TFavoriteItem* item)
{
    const auto it = owned_.find(item);
    if (it == owned_.end())
        return;
    if (OnDeleteItem)
        OnDeleteItem(item);
    if (TPathFolder* folder = item->Folder) {
        folder->DetachItem(item);
        NotifyFolderChange(folder, TFolderChangeType::fcFolderItems);
    }
    unindex(item);
    owned_.erase(it);
}

// The copy goes to the end of the top folder, whatever folder the original is in, with the current
// time as its date. No folder handler is called. It shares the original's key but is indexed after
// it, so FindItem still prefers the original.
TFavoriteItem* TFavoritesTree::DuplicateItem(TFavoriteItem* item)
{
    if (!item || !keys_.contains(item))
        return nullptr;
    TFavoriteItem* copy = NewItem(this, keys_.value(item), true);
    copy->SetFileName(item->GetFileName());
    copy->SetName(item->GetName());
    copy->SetOpenAction(item->GetOpenAction());
    return copy;
}

void TFavoritesTree::MoveItemToFolder(TFavoriteItem* item, TPathFolder* folder)
{
    if (!item || !folder || item->Folder == folder)
        return;
    // AttachItem would detach the item as well, but without telling handlers about the old folder.
    if (TPathFolder* old = item->Folder) {
        old->DetachItem(item);
        NotifyFolderChange(old, TFolderChangeType::fcFolderItems);
    }
    folder->AttachItem(item);
    NotifyFolderChange(folder, TFolderChangeType::fcFolderItems);
}

// index is the position the item ends up at. Moving A to 2 in A B C D first leaves B C D, then
// gives B C A D. Values outside the folder are clamped to its first or last place.
void TFavoritesTree::MoveItemInFolder(TFavoriteItem* item, int index)
{
    TPathFolder* folder = item ? item->Folder : nullptr;
    if (!folder)
        return;
    const int from = folder->IndexOfItem(item);
    index = std::clamp(index, 0, folder->ItemCount() - 1);
    if (from < 0 || from == index)
        return;
    auto& items = folder->items_;
    items.erase(items.begin() + from);
    items.insert(items.begin() + index, item);
    // The JSON array gets the same move, as its order is the one that is saved and read back.
    auto& objects = folder->array("items")->Array;
    objects.erase(std::remove(objects.begin(), objects.end(), item->Object), objects.end());
    objects.insert(objects.begin() + std::min<size_t>(size_t(index), objects.size()), item->Object);
    NotifyFolderChange(folder, TFolderChangeType::fcFolderItems);
}

TPathFolder* TFavoritesTree::AddFolder(TPathFolder* parent, const QString& name)
{
    if (!parent)
        parent = this;
    TPathFolder* folder = parent->TPathFolder::AddFolder(name);
    NotifyFolderChange(parent, TFolderChangeType::fcSubFolders);
    return folder;
}

void TFavoritesTree::RenameFolder(TPathFolder* folder, const QString& name)
{
    if (!folder)
        return;
    folder->SetFolderName(name);
    NotifyFolderChange(folder, TFolderChangeType::fcFolder);
}

void TFavoritesTree::deleteFolderContent(TPathFolder* folder)
{
    // Working from the end needs no index upkeep, and going through DeleteItem gives each item its
    // OnDeleteItem call and removes its key.
    while (folder->ItemCount() > 0)
        DeleteItem(folder->Items(folder->ItemCount() - 1));
    while (folder->FolderCount() > 0) {
        TPathFolder* sub = folder->Folders(folder->FolderCount() - 1);
        deleteFolderContent(sub);
        // The last folder and the last JSON object belong together, so both are dropped in the
        // same step.
        folder->array("subfolders")->Array.pop_back();
        folder->folders_.pop_back();
    }
}

void TFavoritesTree::DeleteFolder(TPathFolder* folder)
{
    if (!folder || folder == this || !folder->Parent)
        return;
    TPathFolder* parent = folder->Parent;
    // The lock mutes the folder notifications for the items inside, so handlers get one call for
    // the parent at the end. OnDeleteItem is not affected by it.
    ++UpdateLock;
    deleteFolderContent(folder);
    const int i = parent->IndexOfFolder(folder);
    auto& objects = parent->array("subfolders")->Array;
    // The object is removed before the folder is erased, because the erase frees the folder and
    // this line reads folder->Object.
    objects.erase(std::remove(objects.begin(), objects.end(), folder->Object), objects.end());
    if (i >= 0)
        parent->folders_.erase(parent->folders_.begin() + i);
    --UpdateLock;
    NotifyFolderChange(parent, TFolderChangeType::fcSubFolders);
}

bool TFavoritesTree::MoveFolder(TPathFolder* folder, TPathFolder* newParent)
{
    if (!newParent)
        newParent = this;
    if (!folder || folder == this || !folder->Parent)
        return false;
    // Already being there counts as success; nothing is reordered and no handler is called.
    if (folder->Parent == newParent)
        return true;
    if (newParent->IsWithin(folder))
        return false;
    TPathFolder* old = folder->Parent;
    const int i = old->IndexOfFolder(folder);
    // moved keeps the folder alive while neither parent holds it. The address stays the same, so
    // pointers to the folder and to its content remain valid.
    std::unique_ptr<TPathFolder> moved = std::move(old->folders_[size_t(i)]);
    old->folders_.erase(old->folders_.begin() + i);
    auto& objects = old->array("subfolders")->Array;
    objects.erase(std::remove(objects.begin(), objects.end(), folder->Object), objects.end());
    NotifyFolderChange(old, TFolderChangeType::fcSubFolders);
    moved->Parent = newParent;
    newParent->array("subfolders")->Array.push_back(folder->Object);
    newParent->folders_.push_back(std::move(moved));
    NotifyFolderChange(newParent, TFolderChangeType::fcSubFolders);
    return true;
}

// Names are matched exactly, and the first of several equal names wins. Empty parts are kept by
// the split, so "/a" looks for a folder with an empty name first.
TPathFolder* TFavoritesTree::FolderByPath(const QString& path)
{
    TPathFolder* folder = this;
    if (path.isEmpty())
        return folder;
    for (const QString& name : path.split('/')) {
        TPathFolder* next = nullptr;
        for (int i = 0; i < folder->FolderCount() && !next; ++i)
            if (folder->Folders(i)->GetFolderName() == name)
                next = folder->Folders(i);
        if (!next)
            return nullptr;
        folder = next;
    }
    return folder;
}

QString TFavoritesTree::FolderPath(const TPathFolder* folder) const
{
    QStringList names;
    // The top folder has no Parent and ends the walk, so its name is left out and its path is "".
    // A folder "b" inside "a" gives "a/b", which FolderByPath takes.
    for (const TPathFolder* f = folder; f && f->Parent; f = f->Parent)
        names.prepend(f->GetFolderName());
    return names.join('/');
}

// The index returned is the handle for RemoveFolderChangeHandler. Slots are not reused, so it
// stays tied to this handler.
int TFavoritesTree::AddFolderChangeHandler(TFolderChangeEvent handler)
{
    handlers_.push_back(std::move(handler));
    return int(handlers_.size()) - 1;
}

void TFavoritesTree::RemoveFolderChangeHandler(int viewIndex)
{
    // The slot stays so that the other views keep their indexes.
    if (viewIndex >= 0 && viewIndex < int(handlers_.size()))
        handlers_[size_t(viewIndex)] = nullptr;
}

void TFavoritesTree::NotifyFolderChange(TPathFolder* folder, TFolderChangeType change)
{
    // A call made under the lock is dropped, not queued, so whoever raises the lock must send one
    // afterwards.
    if (UpdateLock > 0)
        return;
    for (size_t i = 0; i < handlers_.size(); ++i)
        if (handlers_[i])
            handlers_[i](folder, change);
}

// --- reference lists -------------------------------------------------------

TFileReferenceItemList::~TFileReferenceItemList()
{
    // Favourites added with AddFavorite belong to the tree and must not be freed here.
    for (TEntry& e : entries_)
        if (e.Owned)
            delete e.Item;
}

int TFileReferenceItemList::IndexOf(const QString& key) const
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Key == key)
            return int(i);
    return -1;
}

// Within an update the call is only noted, and EndUpdate makes up for it once.
void TFileReferenceItemList::changed()
{
    if (updating_ > 0) {
        pending_ = true;
        return;
    }
    pending_ = false;
    for (const auto& handler : ChangeHandlers)
        if (handler)
            handler();
}

void TFileReferenceItemList::EndUpdate()
{
    // With nested updates only the outermost end runs the handlers, and only if something changed.
    // An end without a begin does nothing.
    if (updating_ > 0 && --updating_ == 0 && pending_)
        changed();
}

void TFileReferenceItemList::removeAt(int i)
{
    // The entry is copied out because the erase destroys the stored one, whose pointer is still
    // needed for the delete.
    TEntry e = entries_.at(size_t(i));
    entries_.erase(entries_.begin() + i);
    if (e.Owned)
        delete e.Item;
    changed();
}

void TFileReferenceItemList::Clear()
{
    if (entries_.empty())
        return;
    for (TEntry& e : entries_)
        if (e.Owned)
            delete e.Item;
    entries_.clear();
    changed();
}

// to is the position after removal: Move(0, 2) turns A B C into B C A. OnMove runs at once, even
// between BeginUpdate and EndUpdate; only the change handlers wait.
void TFileReferenceItemList::Move(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    TEntry e = entries_[size_t(from)];
    entries_.erase(entries_.begin() + from);
    entries_.insert(entries_.begin() + to, e);
    if (OnMove)
        OnMove(e.Item, to);
    changed();
}

void TFileReferenceItemList::AddFavorite(TFavoriteItem* item)
{
    if (!item)
        return;
    // The key is a snapshot of this moment. The list does not learn of the item's deletion, so the
    // entry must be gone before the tree frees it.
    entries_.push_back({item->Key(), item, false});
    changed();
}

// Inserting and trimming are wrapped in one update, so handlers see only the finished list and run
// once.
void TMRUDocumentsList::AddRecent(const QString& fileName)
{
    BeginUpdate();
    const int i = IndexOf(fileName);
    if (i >= 0) {
        // The count is raised before the move, as i no longer points to this entry afterwards.
        // Recent casts without a check, so this list may hold only TFileReferenceItem entries.
        Recent(i)->Count++;
        Move(i, 0);
    } else {
        auto* item = new TFileReferenceItem(fileName);
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole name.
        item->Name = fileName.mid(fileName.lastIndexOf('/') + 1);
        entries_.insert(entries_.begin(), {fileName, item, true});
        changed();
        // The newest entry is at the front, so the oldest falls off the end: a 31st file removes
        // the one at index 30.
        while (Count() > Capacity)
            removeAt(Count() - 1);
    }
    EndUpdate();
}

bool TMRUDocumentsList::RemoveFile(const QString& fileName)
{
    const int i = IndexOf(fileName);
    if (i < 0)
        return false;
    removeAt(i);
    return true;
}

void TMRUDocumentsList::LoadRecent(TRegistry& store, const QString& key)
{
    BeginUpdate();
    Clear();
    try {
        if (store.OpenKeyReadOnly(key)) {
            // A missing or non-string value ends the list, while a file that is skipped further
            // down does not.
            for (int i = 0; i < Capacity; ++i) {
                const QString f = QStringLiteral("F%1").arg(i);
                if (!store.ValueExists(f) || store.GetDataType(f) != platform::RegType::String)
                    break;
                QString fileName = store.ReadString(f);
                int count = 0;
                const QString n = QStringLiteral("N%1").arg(i);
                // A stored number that turns negative as an int is read as 0.
                if (store.ValueExists(n) && store.GetDataType(n) == platform::RegType::DWord)
                    count = std::max(0, int(store.ReadInteger(n)));
                // The older form "<count>path", taken only when it cannot be a name itself.
                if (fileName.startsWith('<') && fileName.contains('>') && !QFileInfo::exists(fileName)) {
                    const int close = fileName.indexOf('>');
                    const QString rest = fileName.mid(close + 1);
                    if (QFileInfo::exists(rest)) {
                        bool ok = false;
                        // "<3>/docs/a.pdf" gives count 3 and the path "/docs/a.pdf", provided that
                        // file exists. This count replaces the one from "N"+i, and text that is no
                        // number gives 0.
                        const int legacy = fileName.mid(1, close - 1).toInt(&ok);
                        count = ok ? std::max(0, legacy) : 0;
                        fileName = rest;
                    }
                }
                // Of two equal names the first is kept, which is the more recent one as entries
                // are stored in list order.
                if (fileName.isEmpty() || !QFileInfo::exists(fileName) || IndexOf(fileName) >= 0)
                    continue;
                auto* item = new TFileReferenceItem(fileName);
                item->Name = fileName.mid(fileName.lastIndexOf('/') + 1);
                item->Count = count;
                entries_.push_back({fileName, item, true});
                changed();
            }
            store.CloseKey();
        }
    } catch (const std::exception&) {
        // A store that cannot be read gives what was read so far.
    }
    // Stands after the catch so that an exception cannot leave the list in its updating state, in
    // which handlers would stay silent.
    EndUpdate();
}

void TMRUDocumentsList::SaveRecent(TRegistry& store, const QString& key) const
{
    try {
        if (!store.OpenKey(key, true))
            return;
        for (int i = 0; i < Count(); ++i) {
            const auto* item = Recent(i);
            store.WriteString(QStringLiteral("F%1").arg(i), item->FileName);
            const QString n = QStringLiteral("N%1").arg(i);
            if (item->Count > 0)
                store.WriteInteger(n, item->Count);
            else if (store.ValueExists(n))
                store.DeleteValue(n);
        }
        // Clears what a longer list left behind. After a save of 5 files over 8, F5 to F7 are
        // deleted and the failed delete of F8 ends the loop. Otherwise LoadRecent would bring the
        // old files back.
        for (int i = Count();; ++i) {
            const bool f = store.DeleteValue(QStringLiteral("F%1").arg(i));
            const QString n = QStringLiteral("N%1").arg(i);
            if (store.ValueExists(n))
                store.DeleteValue(n);
            if (!f)
                break;
        }
        store.CloseKey();
    } catch (const std::exception&) {
        // Nothing more can be written to a store that refuses.
    }
}

} // namespace tessivo::reader
