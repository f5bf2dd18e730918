// tessivo-probe favourites [--file F] OP...
//   Loads the favourites library F (default: Library.dat in the per-user data
//   folder), runs each OP, prints {"notify":PATH,"kind":"folder|subfolders|items"}
//   per change notice, then {"tree":TOP FOLDER as stored,"saved":bool,
//   "aside":PATH|null,"error":TEXT}. OPs: add-folder PATH NAME, rename PATH
//   NAME, delete-folder PATH, move-folder PATH NEWPARENT, add FOLDER FILE PAGE
//   NAME, move KEY FOLDER, dup KEY, delete KEY, save (only when changed),
//   save-always. PATH is "/"-separated names below the top folder ("" the top).
// tessivo-probe recent OP...
//   OPs: add FILE, remove FILE, save, load; then {"recent":[{"file","name","count"}...]}.
// tessivo-probe favourite-dialog [--file F] FILE?PAGE | --new FILE PAGE
//   The add-to-favourites dialog on the favourite under the key FILE?PAGE of
//   the library F (default: Library.dat in the per-user data folder), or on a
//   new favourite of FILE at page index PAGE in the top folder, run under the
//   window driver (window "AddToFavorites"). When it closes the library is
//   saved with change detection and {"tree":TOP FOLDER as stored,"saved":bool,
//   "aside":PATH|null,"error":TEXT} printed. Exit 0; 1 for bad arguments; 2
//   when the favourite is unknown or the library cannot be saved.
// Exit 0; 1 for bad arguments; 2 when an operation fails (named on stderr).

#include "Probe.h"

#include "core/base/Registry.h"
#include "core/ui/WindowDriver.h"
#include "reader/favourites/Favourites.h"
#include "reader/favourites/FavouritesDialogs.h"
#include "reader/favourites/ReaderLists.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::reader;

namespace {

constexpr int BadArguments = 1;
constexpr int OperationFailed = 2;

const char* kindName(TFolderChangeType kind)
{
    switch (kind) {
    case TFolderChangeType::fcFolder: return "folder";
    case TFolderChangeType::fcSubFolders: return "subfolders";
    case TFolderChangeType::fcFolderItems: return "items";
    }
    return "";
}

QByteArray jsonText(const QString& text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

int runFavourites(const Args& args)
{
    TReaderLists lists;
    if (auto f = args.value("file"))
        lists.SetLibraryFileName(*f);
    const QString file = lists.LibraryFileName();
    TFavoritesTree& tree = lists.Favorites();
    tree.AddFolderChangeHandler([&tree](TPathFolder* folder, TFolderChangeType kind) {
        printJson(QJsonObject{{"notify", tree.FolderPath(folder)}, {"kind", kindName(kind)}});
    });
    QString error = lists.LibraryLoad().Error;
    bool saved = false;
    const QStringList& p = args.positional;
    auto folderAt = [&](const QString& path) -> TPathFolder* {
        TPathFolder* f = tree.FolderByPath(path);
        if (!f)
            fail("no folder \"" + path + "\"", OperationFailed);
        return f;
    };
    auto itemAt = [&](const QString& key) -> TFavoriteItem* {
        TFavoriteItem* item = tree.FindItem(key);
        if (!item)
            fail("no favourite \"" + key + "\"", OperationFailed);
        return item;
    };
    for (int i = 0; i < p.size();) {
        const QString op = p[i];
        auto need = [&](int n) { return i + n < p.size(); };
        int used = 0;
        if (op == "add-folder" && need(2)) {
            TPathFolder* parent = folderAt(p[i + 1]);
            if (!parent)
                return OperationFailed;
            tree.AddFolder(parent, p[i + 2]);
            used = 2;
        } else if (op == "rename" && need(2)) {
            TPathFolder* f = folderAt(p[i + 1]);
            if (!f)
                return OperationFailed;
            tree.RenameFolder(f, p[i + 2]);
            used = 2;
        } else if (op == "delete-folder" && need(1)) {
            TPathFolder* f = folderAt(p[i + 1]);
            if (!f)
                return OperationFailed;
            if (f == &tree)
                return fail("the top folder cannot be deleted", OperationFailed);
            tree.DeleteFolder(f);
            used = 1;
        } else if (op == "move-folder" && need(2)) {
            TPathFolder* f = folderAt(p[i + 1]);
            TPathFolder* to = f ? folderAt(p[i + 2]) : nullptr;
            if (!to)
                return OperationFailed;
            if (!tree.MoveFolder(f, to))
                return fail("\"" + p[i + 1] + "\" cannot move into \"" + p[i + 2] + "\"", OperationFailed);
            used = 2;
        } else if (op == "add" && need(4)) {
            TPathFolder* f = folderAt(p[i + 1]);
            if (!f)
                return OperationFailed;
            bool ok = false;
            const int page = p[i + 3].toInt(&ok);
            if (!ok || page < 0)
                return fail("PAGE must be a page index: " + p[i + 3], BadArguments);
            TFavoriteItem* item = tree.NewItem(f, p[i + 2] + '?' + QString::number(page), true);
            item->SetFileName(p[i + 2]);
            item->SetOpenAction(QString::number(page));
            item->SetName(p[i + 4]);
            tree.NotifyFolderChange(f, TFolderChangeType::fcFolderItems);
            used = 4;
        } else if (op == "move" && need(2)) {
            TFavoriteItem* item = itemAt(p[i + 1]);
            TPathFolder* f = item ? folderAt(p[i + 2]) : nullptr;
            if (!f)
                return OperationFailed;
            tree.MoveItemToFolder(item, f);
            used = 2;
        } else if (op == "dup" && need(1)) {
            TFavoriteItem* item = itemAt(p[i + 1]);
            if (!item)
                return OperationFailed;
            tree.DuplicateItem(item);
            used = 1;
        } else if (op == "delete" && need(1)) {
            TFavoriteItem* item = itemAt(p[i + 1]);
            if (!item)
                return OperationFailed;
            tree.DeleteItem(item);
            used = 1;
        } else if (op == "save" || op == "save-always") {
            bool written = false;
            QString saveError;
            if (!tree.SaveFavorites(file, op == "save", &written, &saveError))
                return fail("cannot save " + file + ": " + saveError, OperationFailed);
            saved = saved || written;
        } else {
            return fail("unknown or incomplete operation: " + op, BadArguments);
        }
        i += 1 + used;
    }
    // The folder exactly as the file holds it, keys in their order.
    QByteArray line = "{\"tree\":" + WriteJsonCompact(*tree.Object) + ",\"saved\":" + (saved ? "true" : "false")
        + ",\"aside\":";
    const QString aside = lists.LibraryLoad().Aside;
    line += aside.isEmpty() ? QByteArray("null") : jsonText(aside);
    line += ",\"error\":" + jsonText(error) + "}\n";
    writeOut(line);
    return Ok;
}

int runRecent(const Args& args)
{
    TMRUDocumentsList list;
    const QStringList& p = args.positional;
    for (int i = 0; i < p.size(); ++i) {
        const QString op = p[i];
        if ((op == "add" || op == "remove") && i + 1 < p.size()) {
            if (op == "add")
                list.AddRecent(p[++i]);
            else if (!list.RemoveFile(p[++i]))
                return fail("not listed: " + p[i], OperationFailed);
        } else if (op == "save") {
            TRegistry store(true);
            list.SaveRecent(store);
        } else if (op == "load") {
            TRegistry store(false);
            list.LoadRecent(store);
        } else {
            return fail("unknown or incomplete operation: " + op, BadArguments);
        }
    }
    QJsonArray entries;
    for (int i = 0; i < list.Count(); ++i)
        entries.append(QJsonObject{{"file", list.Recent(i)->FileName},
                                   {"name", list.Recent(i)->Name},
                                   {"count", list.Recent(i)->Count}});
    printJson(QJsonObject{{"recent", entries}});
    return Ok;
}

int runFavouriteDialog(const Args& args)
{
    TReaderLists lists;
    if (auto f = args.value("file"))
        lists.SetLibraryFileName(*f);
    TFavoritesTree& tree = lists.Favorites();
    TFavoriteItem* item = nullptr;
    const bool isNew = args.has("new");
    if (isNew) {
        if (args.positional.size() != 2)
            return fail("--new needs FILE PAGE", 1);
        bool ok = false;
        const int page = args.positional[1].toInt(&ok);
        if (!ok || page < 0)
            return fail("PAGE must be a page index: " + args.positional[1], 1);
        const QString file = args.positional[0];
        item = tree.NewItem(nullptr, file + '?' + QString::number(page));
        item->SetFileName(file);
        item->SetOpenAction(QString::number(page));
        item->SetName(file.mid(file.lastIndexOf('/') + 1));
    } else {
        if (args.positional.size() != 1)
            return fail("give FILE?PAGE or --new FILE PAGE", 1);
        item = tree.FindItem(args.positional[0]);
        if (!item)
            return fail("no favourite \"" + args.positional[0] + "\"", 2);
    }
    QPointer<TAddToFavoritesForm> form = new TAddToFavoritesForm;
    bool removed = false;
    QObject::connect(form, &TAddToFavoritesForm::Finished, [&removed](bool r) { removed = r; });
    QEventLoop loop;
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    form->EditFavorite(&tree, item, isNew);
    form->show();
    TWindowDriver::Drive(form);
    if (form)
        loop.exec();
    TWindowDriver::ReportClosed(!removed);
    bool written = false;
    QString error = lists.LibraryLoad().Error;
    if (!tree.SaveFavorites(lists.LibraryFileName(), true, &written, &error))
        return fail("cannot save " + lists.LibraryFileName() + ": " + error, 2);
    const QString aside = lists.LibraryLoad().Aside;
    writeOut("{\"tree\":" + WriteJsonCompact(*tree.Object) + ",\"saved\":" + (written ? "true" : "false")
             + ",\"aside\":" + (aside.isEmpty() ? QByteArray("null") : jsonText(aside)) + ",\"error\":"
             + jsonText(error) + "}\n");
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"favourites", "favourites [--file F] OP...", runFavourites, 0, -1, {"file"}});
TESSIVO_PROBE_COMMAND({"recent", "recent OP...", runRecent, 1, -1});
TESSIVO_PROBE_COMMAND({"favourite-dialog", "favourite-dialog [--file F] FILE?PAGE | --new FILE PAGE",
                       runFavouriteDialog, 1, 2, {"file"}, false, true});
