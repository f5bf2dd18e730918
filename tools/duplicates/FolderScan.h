#pragma once
// The duplicate finder's folder search: the PDF files of a folder tree, each
// file once however often it is reached (links, a folder given twice), and
// no folder twice on one path (a symbolic link back up the tree).

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <sys/types.h>
#include <utility>

namespace tessivo {

// Device and inode of what a name reaches.
using TFileIdentity = std::pair<dev_t, ino_t>;

// The identity of a regular file (links followed); false for anything else.
bool RegularFileIdentity(const QString& name, TFileIdentity& identity);
// Whether the name reaches a folder.
bool IsFolderName(const QString& name);

// Appends the PDF files (extension ".pdf" in any case) of folder to out:
// its files first, in name order, then each subfolder whose name does not
// begin with "." the same way. A file whose identity is in seen is left
// out; every file taken is added to seen. cancelled is asked before each
// entry with the folder being listed; true ends the scan. Returns false
// when cancelled (out keeps the files found so far).
bool ScanFolderFiles(const QString& folder, std::set<TFileIdentity>& seen, QStringList& out,
                     const std::function<bool(const QString& folder)>& cancelled = {});

} // namespace tessivo
