#pragma once
// Recent-files menus kept as numbered values "str0", "str1", ... of a
// settings store's open key. A menu's "Tag" property becomes 1 when its items
// changed.

#include "core/config/IniCfgHelper.h"

#include <QString>
#include <functional>

class QAction;
class QMenu;

namespace tessivo {

using TRecentFileHandler = std::function<void(QAction*)>;

// At most this many items.
inline constexpr int kMaxRecentFiles = 10;

// The captions of the items whose file exists, numbered from 0 without gaps,
// then deletes the numbered values that follow. Store errors are swallowed.
void SaveRecentFilesMenu(TINIRegistry& store, QMenu* menu);
// One item per stored value (up to the first missing number), caption = the
// value, click = the handler.
void LoadRecentFilesMenu(TINIRegistry& store, QMenu* menu, const TRecentFileHandler& onClick);
// Adds a file at the top (insertFirst) or the bottom; a full menu loses its
// bottom item (insertFirst) or its top item. A file already listed is not
// added again; with insertFirst it moves to the top.
void AddRecentFileMenuItem(const QString& fileName, QMenu* menu, bool insertFirst,
                           const TRecentFileHandler& onClick);

// The menu's changed mark.
bool MenuChanged(const QMenu* menu);
void SetMenuChanged(QMenu* menu, bool changed);

} // namespace tessivo
