#pragma once
// The library's entry points, shared by the extension library and the tools
// that link this code: first-use initialisation, the class objects of the
// handler list and the registration of its classes.
//
// The library registers its classes in the 32-bit registry view: the 64-bit
// library registers the same class ids in the 64-bit view, and each host
// finds the library of its own view.

#include "platform/com/HResult.h"
#include "platform/com/Guid.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/HandlerList.h"

#include <QString>
#include <QStringList>

namespace tessivo {

inline constexpr platform::RegistryView LibraryRegistryView = platform::RegistryView::View32;

// Once per process, from any thread: makes the data module (`e`). Later
// calls wait for the first and do nothing.
void InitializeLibrary();
// Frees the data module (`f`) and allows a new initialisation.
void FinalizeLibrary();
bool LibraryInitialized();

// DllGetClassObject of this library: E_POINTER for a null out pointer (and
// nothing else done); otherwise *object is cleared, the library initialised,
// and a class factory made for a class of the library asked for
// IClassFactory. Any other interface, an id not in the handler list and a
// handler served by the program give CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetShellExtClassObject(REFCLSID clsid, REFIID riid, void** object);

// The class key (description; InprocServer32 naming libraryPath with the
// slot's threading model) and the approved entry of an in-library handler,
// in the library's view; the preview and thumbnail handlers register as
// their own files say. E_FAIL when anything could not be written.
HRESULT RegisterHandlerClass(const THandlerSlot& slot, const QString& libraryPath);
// The context menu is also associated with these classes under the name
// ContextMenuHandlerName ("<class>\ShellEx\ContextMenuHandlers\PDFTessivo"):
// ".pdf", "*" (every file) and "Directory" (every folder).
inline constexpr const char* ContextMenuHandlerName = "PDFTessivo";
// ".pdf\ShellEx\PropertySheetHandlers\PDFTessivo": the metadata page.
inline constexpr const char* PropertySheetHandlerName = "PDFTessivo";
QStringList ContextMenuClassKeys();

// Takes both away, only while the class key's InprocServer32 names
// libraryPath: a copy elsewhere or the other view keeps its registration.
HRESULT UnregisterHandlerClass(const THandlerSlot& slot, const QString& libraryPath);

} // namespace tessivo
