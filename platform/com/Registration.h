#pragma once
// Registration of classes and shell handlers in the settings store, in the
// Windows layout, so that hosts find them as the file manager would. Class
// keys go through the HKEY_CLASSES_ROOT view; the lists that are machine-wide
// by nature (approved extensions, property and preview handlers) go under
// HKEY_LOCAL_MACHINE.
//
// Every unregister removes exactly what its register wrote: a key named after
// the class or handler, or a default value only while it still names our
// class. Keys left empty on the way up are removed too, so that register then
// unregister leaves the store as it was.
//
// Each helper works in a registry view (the module's default unless named):
// a library registers its classes in the view of the hosts that load it.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/settings/SettingsStore.h"

#include <QString>
#include <QStringList>

namespace tessivo::platform::com {

// Kinds of shell handlers and the key under "<class>\ShellEx" each one uses.
enum class ShellHandlerKind {
    ContextMenu,   // ContextMenuHandlers\<name>
    PropertySheet, // PropertySheetHandlers\<name>
    DragDrop,      // DragDropHandlers\<name> (drags with the right button onto folders)
    Drop,          // DropHandler (one per class; default value)
    InfoTip,       // {00021500-0000-0000-C000-000000000046} (IQueryInfo)
    Thumbnail,     // {E357FCCD-A995-4576-B01F-234630154E96} (IThumbnailProvider)
    Preview,       // {8895B1C6-B41F-4C1C-A562-0D564250836F} (IPreviewHandler)
};

// The subkey of "<class>\ShellEx" for a kind; for the list kinds the handler's
// own name follows it.
QString shellExSubKey(ShellHandlerKind kind);
// True for the kinds that hold one handler per class in a default value.
bool isSingleHandlerKind(ShellHandlerKind kind);

// The well-known places.
QString clsidKey(REFCLSID clsid); // "CLSID\{…}"
extern const QString kApprovedKey;         // HKLM Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved
extern const QString kPropertyHandlersKey; // HKLM SOFTWARE\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers
extern const QString kPreviewHandlersKey;  // HKLM SOFTWARE\Microsoft\Windows\CurrentVersion\PreviewHandlers
extern const QString kColumnHandlersKey;   // HKCR Folder\ShellEx\ColumnHandlers
inline constexpr IID IID_IFilter = guidLiteral("{89BCB740-6119-101A-BCB7-00DD010655AF}");

// The class keys a file of this extension is looked up under, in the file
// manager's order: the extension itself, its ProgID (followed through
// "CurVer"), "SystemFileAssociations\<ext>", then "*". Missing ProgID: left out.
QStringList fileClassKeys(const QString& extension, RegistryView view = defaultRegistryView());
// The class keys the shell handlers of a file-system item are looked up
// under, in the file manager's order: for a file, those of its extension
// (only "*" when it has none), then "AllFilesystemObjects"; for a folder,
// "Directory", "Folder", then "AllFilesystemObjects".
QStringList itemClassKeys(const QString& extension, bool folder, RegistryView view = defaultRegistryView());
// The extension's ProgID: the default value of its key, replaced by the
// default value of "<ProgID>\CurVer" when that exists; empty when none.
QString progIdOf(const QString& extension, RegistryView view = defaultRegistryView());

// CLSID\{…} (default value: description) with InprocServer32 (default: the
// library path, "ThreadingModel").
HRESULT registerInprocServer(REFCLSID clsid, const QString& description, const QString& libraryPath,
                             const QString& threadingModel = QStringLiteral("Apartment"), RegistryView view = defaultRegistryView());
// CLSID\{…} with LocalServer32 (default: the program, "DBusName": the session
// service that serves the class).
HRESULT registerLocalServer(REFCLSID clsid, const QString& description, const QString& program,
                            const QString& dbusName, RegistryView view = defaultRegistryView());
// The program's thumbnail provider as a class served on the bus:
// CLSID\{5B9B7D94-…} (default: its description) with LocalServer32 (default:
// program, "DBusName": its service). Both shell libraries write it through
// this one routine, so that their keys are equal byte for byte.
inline constexpr CLSID CLSID_ThumbnailProviderServer = guidLiteral("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}");
inline constexpr const char* kThumbnailProviderService = "org.pdftessivo.ThumbnailProvider";
inline constexpr const char* kThumbnailProviderDescription = "PDF-Tessivo - Thumbnail Handler";
HRESULT registerThumbnailProviderServer(const QString& program, RegistryView view);
// Removes it only while its LocalServer32 still names program and its service.
HRESULT unregisterThumbnailProviderServer(const QString& program, RegistryView view);
// Removes CLSID\{…} only while its LocalServer32 names program (the same
// path) with "DBusName" dbusName: S_FALSE when the key serves another copy or
// something else and is left.
HRESULT unregisterLocalServerOf(REFCLSID clsid, const QString& program, const QString& dbusName, RegistryView view);
// True when a class key of either view has a LocalServer32 naming dbusName.
bool anyClassNamesService(const QString& dbusName);
// True when CLSID\{…} exists in either view.
bool classKeyInAnyView(REFCLSID clsid);

// Removes CLSID\{…} with everything below it.
HRESULT unregisterClass(REFCLSID clsid, RegistryView view = defaultRegistryView());
// Removes CLSID\{…} and the class's approved entry only while its
// InprocServer32 names libraryPath (the same file, by device and inode), so
// that a library never takes away another library's class. S_FALSE when the
// key names another file and is left; S_OK when removed or absent.
HRESULT unregisterInprocServerOf(REFCLSID clsid, const QString& libraryPath, RegistryView view = defaultRegistryView());
// True when both paths name one existing file (device and inode).
bool isSameFile(const QString& a, const QString& b);

// The approved list: a value named by the CLSID text holding the description.
HRESULT approveShellExtension(REFCLSID clsid, const QString& description, RegistryView view = defaultRegistryView());
HRESULT unapproveShellExtension(REFCLSID clsid, RegistryView view = defaultRegistryView());

// A handler under "<classKey>\ShellEx". name is the key name for the list
// kinds and is ignored for the single kinds.
HRESULT registerShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid, RegistryView view = defaultRegistryView());
HRESULT unregisterShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid, RegistryView view = defaultRegistryView());

// A preview handler also stands in the machine's list of preview handlers.
HRESULT registerPreviewHandlerListEntry(REFCLSID clsid, const QString& description, RegistryView view = defaultRegistryView());
HRESULT unregisterPreviewHandlerListEntry(REFCLSID clsid, RegistryView view = defaultRegistryView());

// A filter: "<ext>\PersistentHandler" names a persistent handler whose
// "PersistentAddinsRegistered\{IID_IFilter}" names the filter class.
HRESULT registerFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass,
                       const QString& description, RegistryView view = defaultRegistryView());
HRESULT unregisterFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass, RegistryView view = defaultRegistryView());

// Folder\ShellEx\ColumnHandlers\{…} (default value: description).
HRESULT registerColumnHandler(REFCLSID clsid, const QString& description, RegistryView view = defaultRegistryView());
HRESULT unregisterColumnHandler(REFCLSID clsid, RegistryView view = defaultRegistryView());

// HKLM …\PropertySystem\PropertyHandlers\<ext> (default: the CLSID text).
HRESULT registerPropertyHandler(const QString& extension, REFCLSID clsid, RegistryView view = defaultRegistryView());
HRESULT unregisterPropertyHandler(const QString& extension, REFCLSID clsid, RegistryView view = defaultRegistryView());

// Removes a key when it has neither values nor subkeys, then its parents the
// same way (never the root itself).
void removeEmptyKeys(RootKey root, QString path, RegistryView view = defaultRegistryView());

} // namespace tessivo::platform::com
