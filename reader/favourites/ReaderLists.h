#pragma once
// The favourites library and the recent documents as the reader windows
// share them: made on first need, saved when the first reader view goes.

#include "reader/favourites/Favourites.h"

#include <QString>
#include <memory>

namespace tessivo {
class TPrompter;
}

namespace tessivo::reader {

class TReaderLists {
public:
    // The lists of this process, shared by every reader view.
    static TReaderLists& Shared();

    // "Library.dat" of the per-user data folder unless set.
    QString LibraryFileName() const;
    void SetLibraryFileName(const QString& fileName) { libraryFile_ = fileName; }

    // Loaded on first need. A library that could not be read is kept aside
    // and the prompter (when given) tells where.
    TFavoritesTree& Favorites(TPrompter* prompter = nullptr);
    TMRUDocumentsList& Recent();
    bool HasFavorites() const { return bool(favorites_); }
    bool HasRecent() const { return bool(recent_); }
    // The last load of the library file.
    const TLibraryLoad& LibraryLoad() const { return load_; }

    // An opened document enters the recent list unless it is a temporary
    // file or a name without a folder.
    void RecordOpened(const QString& fileName, bool temporary);
    // The library with change detection, the recent list in the settings
    // store; only what was made. False when the library could not be written
    // (the prompter, when given, says so).
    bool Save(TPrompter* prompter = nullptr);
    // Forgets both lists (the owning view went; tests).
    void Reset();

private:
    QString libraryFile_;
    std::unique_ptr<TFavoritesTree> favorites_;
    std::unique_ptr<TMRUDocumentsList> recent_;
    TLibraryLoad load_;
};

} // namespace tessivo::reader
