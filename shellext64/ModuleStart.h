#pragma once
// Start and end of the 64-bit library in its host: its folder, whether it
// runs in the search indexer's host, the clean-up after a new installation
// and the per-user data folder's fallback.
//
// The library never changes its host's locale: every number it writes goes
// through locale-independent routines.

#include <QString>

namespace tessivo {

struct TModuleStart64 {
    QString LibraryFolder;     // with a trailing '/'
    bool IsLocalSystem = false; // loaded into the indexer's host
    bool NewInstallation = false;
    int SampleListsDeleted = 0;
    bool DataFolderFallback = false; // the data folder is the library's "PDF-Tessivo/"
};

// Runs the module start for the library file libraryPath, in order: the
// folder; the indexer-host test; unless in the indexer's host, a new
// installation (the date of "unins000.dat" against "insDate") deletes the
// per-user sample lists; an unusable data folder falls back to the library's
// folder + "PDF-Tessivo/".
TModuleStart64 StartModule64(const QString& libraryPath);
// The module end: forgets the folder and the data folder.
void EndModule64();

// What the module start found (empty before it ran).
TModuleStart64 Module64();
QString LibraryFolder64();
bool IsLocalSystem();

} // namespace tessivo
