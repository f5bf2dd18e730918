#pragma once
// Which registered handlers serve an item: the lookup the file manager does
// through the class keys of an extension or a folder. The test host and the
// programs that offer the registered menus share it.

#include "platform/com/Guid.h"

#include <QList>
#include <QString>

namespace tessivo::platform::shell {

// A handler found in the store for a kind.
struct FoundHandler {
    QString kind;
    CLSID clsid{};
    QString classKey; // the class key it was found under (ShellEx kinds)
    QString server;   // "InprocServer32", "LocalServer32" or "" when the class is not registered
    QString path;
};

// Handlers of a kind for a file of the extension, or for a folder, in the
// file manager's lookup order (a handler found under several class keys is
// listed once, under the first). kinds: ContextMenu, PropertySheet, Drop,
// InfoTip, Thumbnail, Preview, PropertyHandler, Filter, Column.
QList<FoundHandler> findHandlers(const QString& kind, const QString& extension, bool folder = false);
// The same for an item given by its path: a folder's, or a file's by its
// extension (none for a file without one). A selection is looked up by its
// first item, as the file manager looks it up by the item clicked, and the
// handler then gets the whole selection.
QList<FoundHandler> findHandlersOf(const QString& kind, const QString& path);

} // namespace tessivo::platform::shell
