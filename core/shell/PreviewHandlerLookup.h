#pragma once
// Which preview handler the store names for a file type, as the file
// manager's preview pane looks it up. No widgets: the shell library asks it
// when it registers its own preview handler.

#include <QString>

namespace tessivo {

// ".ext" of a file name, or the name itself when it is an extension; ""
// when it has none.
QString FileTypeExtension(const QString& fileName);

// The braced class id of the preview handler registered for the file's
// extension (or for an extension given as ".ext"): the extension's class
// key, then its ProgID, then "SystemFileAssociations\<ext>"; "" when none or
// for an empty name. Looked up in the caller's registry view.
QString GetPreviewHandlerCLSID(const QString& fileName);

} // namespace tessivo
