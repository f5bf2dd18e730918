#pragma once
// The desktop's file manager over the session bus.

#include <QStringList>

namespace tessivo::platform {

// Asks the file manager to show the files selected in their folder
// (org.freedesktop.FileManager1.ShowItems); false when no file manager
// answers on the session bus.
bool ShowItemsInFileManager(const QStringList& paths);

} // namespace tessivo::platform
