/*
 * Holds one favourites tree and one recent list for the whole process, each built and filled by
 * the first call that asks for it. The outcome of loading the tree stays in load_, and Save looks
 * at it later to decide whether the library file may be written. Save passes over a list that was
 * never asked for, so a session that did not touch the favourites leaves their file alone.
 */
#include "reader/favourites/ReaderLists.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/Prompter.h"

#include <QCoreApplication>
#include <QDir>

namespace tessivo::reader {

namespace {
const QString RootName = QStringLiteral("Bookmarks");
}

TReaderLists& TReaderLists::Shared()
{
    static TReaderLists lists;
    return lists;
}

QString TReaderLists::LibraryFileName() const
{
    if (!libraryFile_.isEmpty())
        return libraryFile_;
    return QDir(GetUserDataFolder()).filePath(QStringLiteral("Library.dat"));
}

TFavoritesTree& TReaderLists::Favorites(TPrompter* prompter)
{
    // Only the call that does the loading can warn: once the tree exists, a prompter passed in
    // later is not used.
    if (!favorites_) {
        favorites_ = std::make_unique<TFavoritesTree>(RootName);
        load_ = favorites_->LoadFavorites(LibraryFileName(), RootName);
        if (load_.State == TLibraryLoad::Damaged && prompter) {
            const QString where = load_.Aside.isEmpty()
                ? TranslateText(QStringLiteral("It could not be moved aside and will not be replaced."))
                : TranslateText(QStringLiteral("It was kept as \"%1\".")).arg(load_.Aside);
            prompter->Tell(TPromptKind::Warning, TranslateText(QStringLiteral("Warning")),
                           TranslateText(QStringLiteral("The favourites library \"%1\" could not be read (%2). %3"))
                               .arg(LibraryFileName(), load_.Error, where));
        }
    }
    return *favorites_;
}

TMRUDocumentsList& TReaderLists::Recent()
{
    if (!recent_) {
        recent_ = std::make_unique<TMRUDocumentsList>();
        TRegistry store(false);
        recent_->LoadRecent(store);
    }
    return *recent_;
}

void TReaderLists::RecordOpened(const QString& fileName, bool temporary)
{
    // "report.pdf" is dropped here, while "/home/docs/report.pdf" goes on to the list.
    if (temporary || fileName.isEmpty() || !fileName.contains('/'))
        return;
    // Recent() first loads the stored list if needed, so the new entry joins the old ones.
    Recent().AddRecent(fileName);
}

bool TReaderLists::Save(TPrompter* prompter)
{
    bool ok = true;
    // A damaged library that could not be moved aside stays as it is.
    if (favorites_ && !(load_.State == TLibraryLoad::Damaged && load_.Aside.isEmpty())) {
        QString error;
        ok = favorites_->SaveFavorites(LibraryFileName(), true, nullptr, &error);
        if (!ok && prompter)
            prompter->Tell(TPromptKind::Error, TranslateText(QStringLiteral("Error")),
                           TranslateText(QStringLiteral("The favourites library \"%1\" could not be saved: %2"))
                               .arg(LibraryFileName(), error));
    }
    if (recent_) {
        TRegistry store(true);
        recent_->SaveRecent(store);
    }
    return ok;
}

void TReaderLists::Reset()
{
    // References handed out by Favorites and Recent are invalid from here on, and unsaved changes
    // are lost. libraryFile_ stays, so the next load reads the same file.
    favorites_.reset();
    recent_.reset();
    load_ = {};
}

} // namespace tessivo::reader
