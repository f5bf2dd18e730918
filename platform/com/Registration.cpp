/*
 * Writes and removes the settings-store keys through which hosts find classes and their shell,
 * filter, column, preview and property handlers. Registering goes through writeDefault or an
 * opened RegKey, with paths built from the class's CLSID text, the class key or the extension.
 * Unregistering first checks who owns a key where several classes could claim it, then deletes
 * through removeKeyIfDefaultIs, removeKeyTree or removeValue, which end by pruning emptied keys
 * with removeEmptyKeys. Nothing is kept in memory between calls, so an unregister must be given
 * the same names, paths and view as its register.
 */
#include "platform/com/Registration.h"

#include <QFile>

#include <optional>

#include <sys/stat.h>

namespace tessivo::platform::com {

// External linkage comes from the extern declarations in the header; a namespace-scope const would
// otherwise be private to this source file.
const QString kApprovedKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved");
const QString kPropertyHandlersKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers");
const QString kPreviewHandlersKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers");
const QString kColumnHandlersKey = QStringLiteral("Folder\\ShellEx\\ColumnHandlers");

namespace {

HRESULT writeDefault(RootKey root, const QString& path, const QString& value, RegistryView view)
{
    auto k = RegKey::open(root, path, true, true, view);
    if (!k || !k->writeString(QString(), value))
        return REGDB_E_WRITEREGDB;
    return S_OK;
}

// A missing key, a missing default value and an empty one all read as empty text, so callers
// cannot tell them apart.
QString readDefault(RootKey root, const QString& path, RegistryView view)
{
    if (auto k = RegKey::open(root, path, false, false, view))
        return k->readString(QString()).value_or(QString());
    return {};
}

// Deletes a key whose default value still names our class; leaves another
// class's registration alone.
HRESULT removeKeyIfDefaultIs(RootKey root, const QString& path, const QString& clsidText, RegistryView view)
{
    // An absent key counts as done, which lets an unregister be repeated.
    if (!RegKey::exists(root, path, view))
        return S_OK;
    // GUID text is hexadecimal, so letter case carries no meaning. S_FALSE passes FAILED(), so
    // callers can treat "left in place" as success or report it.
    if (readDefault(root, path, view).compare(clsidText, Qt::CaseInsensitive) != 0)
        return S_FALSE;
    if (!RegKey::remove(root, path, true, view))
        return REGDB_E_WRITEREGDB;
    // section(0, -2) drops the last path component: "A\B\C" gives "A\B". The key itself is already
    // gone, so the walk has to start at its parent.
    removeEmptyKeys(root, path.section(QLatin1Char('\\'), 0, -2), view);
    return S_OK;
}

// Deletes without looking at the contents, so a caller whose key might belong to another class or
// program must check that first.
HRESULT removeKeyTree(RootKey root, const QString& path, RegistryView view)
{
    if (!RegKey::exists(root, path, view))
        return S_OK;
    if (!RegKey::remove(root, path, true, view))
        return REGDB_E_WRITEREGDB;
    removeEmptyKeys(root, path.section(QLatin1Char('\\'), 0, -2), view);
    return S_OK;
}

HRESULT removeValue(RootKey root, const QString& path, const QString& name, RegistryView view)
{
    auto k = RegKey::open(root, path, false, true, view);
    if (!k || !k->valueExists(name))
        return S_OK;
    if (!k->deleteValue(name))
        return REGDB_E_WRITEREGDB;
    // Closed first because the walk may delete this very key. It starts at path itself, not the
    // parent, since only a value has been removed so far.
    k.reset();
    removeEmptyKeys(root, path, view);
    return S_OK;
}

// For class key "*", a ContextMenu handler named "Foo" gives "*\ShellEx\ContextMenuHandlers\Foo",
// while Drop gives "*\ShellEx\DropHandler" whatever the name. Register and unregister both build
// their path here, so they cannot drift apart.
QString handlerKeyPath(const QString& classKey, ShellHandlerKind kind, const QString& name)
{
    QString p = classKey + QStringLiteral("\\ShellEx\\") + shellExSubKey(kind);
    if (!isSingleHandlerKind(kind))
        p += QLatin1Char('\\') + name;
    return p;
}

} // namespace

QString shellExSubKey(ShellHandlerKind kind)
{
    switch (kind) {
    case ShellHandlerKind::ContextMenu: return QStringLiteral("ContextMenuHandlers");
    case ShellHandlerKind::PropertySheet: return QStringLiteral("PropertySheetHandlers");
    case ShellHandlerKind::DragDrop: return QStringLiteral("DragDropHandlers");
    case ShellHandlerKind::Drop: return QStringLiteral("DropHandler");
    case ShellHandlerKind::InfoTip: return QStringLiteral("{00021500-0000-0000-C000-000000000046}");
    case ShellHandlerKind::Thumbnail: return QStringLiteral("{E357FCCD-A995-4576-B01F-234630154E96}");
    case ShellHandlerKind::Preview: return QStringLiteral("{8895B1C6-B41F-4C1C-A562-0D564250836F}");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers that check enum switches can point out a new kind that lacks a case.
    return {};
}

// Works by exclusion: a newly added kind counts as single, and its handler name is ignored, until
// it is listed here.
bool isSingleHandlerKind(ShellHandlerKind kind)
{
    return kind != ShellHandlerKind::ContextMenu && kind != ShellHandlerKind::PropertySheet
        && kind != ShellHandlerKind::DragDrop;
}

QString clsidKey(REFCLSID clsid)
{
    return QStringLiteral("CLSID\\") + guidToString(clsid);
}

QString progIdOf(const QString& extension, RegistryView view)
{
    if (extension.isEmpty())
        return {};
    QString progId = readDefault(RootKey::ClassesRoot, extension, view);
    if (progId.isEmpty())
        return {};
    // One step only: if ".abc" names "Abc.File" and "Abc.File\CurVer" names "Abc.File.2", the
    // result is "Abc.File.2", whose own CurVer is not read and whose key is not checked to exist.
    const QString curVer = readDefault(RootKey::ClassesRoot, progId + QStringLiteral("\\CurVer"), view);
    if (!curVer.isEmpty())
        progId = curVer;
    return progId;
}

// The extension goes into the key names exactly as given. An empty one would put an empty key in
// the list; itemClassKeys handles that case before calling here.
QStringList fileClassKeys(const QString& extension, RegistryView view)
{
    QStringList keys;
    keys << extension;
    const QString progId = progIdOf(extension, view);
    if (!progId.isEmpty())
        keys << progId;
    keys << QStringLiteral("SystemFileAssociations\\") + extension;
    keys << QStringLiteral("*");
    return keys;
}

QStringList itemClassKeys(const QString& extension, bool folder, RegistryView view)
{
    QStringList keys;
    // The folder flag wins over the extension, so a folder named "x.abc" gets no file class keys.
    if (folder)
        keys << QStringLiteral("Directory") << QStringLiteral("Folder");
    else if (extension.isEmpty())
        keys << QStringLiteral("*");
    else
        keys = fileClassKeys(extension, view);
    keys << QStringLiteral("AllFilesystemObjects");
    return keys;
}

HRESULT registerInprocServer(REFCLSID clsid, const QString& description, const QString& libraryPath,
                             const QString& threadingModel, RegistryView view)
{
    const QString base = clsidKey(clsid);
    if (FAILED(writeDefault(RootKey::ClassesRoot, base, description, view)))
        return SELFREG_E_CLASS;
    // The path in the default value is what unregisterInprocServerOf later compares to decide
    // whether the class is the caller's to remove.
    auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\InprocServer32"), true, true, view);
    if (!k || !k->writeString(QString(), libraryPath)
        || !k->writeString(QStringLiteral("ThreadingModel"), threadingModel))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT registerLocalServer(REFCLSID clsid, const QString& description, const QString& program,
                            const QString& dbusName, RegistryView view)
{
    const QString base = clsidKey(clsid);
    if (FAILED(writeDefault(RootKey::ClassesRoot, base, description, view)))
        return SELFREG_E_CLASS;
    // Both values are needed for removal later: unregisterLocalServerOf leaves the class alone
    // unless program and DBusName both match.
    auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\LocalServer32"), true, true, view);
    if (!k || !k->writeString(QString(), program) || !k->writeString(QStringLiteral("DBusName"), dbusName))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT registerThumbnailProviderServer(const QString& program, RegistryView view)
{
    return registerLocalServer(CLSID_ThumbnailProviderServer, QLatin1String(kThumbnailProviderDescription), program,
                               QLatin1String(kThumbnailProviderService), view);
}

HRESULT unregisterThumbnailProviderServer(const QString& program, RegistryView view)
{
    const HRESULT hr = unregisterLocalServerOf(CLSID_ThumbnailProviderServer, program,
                                               QLatin1String(kThumbnailProviderService), view);
    // Turns S_FALSE into S_OK: a key that serves another copy is left, and that is no error for
    // this caller.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT unregisterLocalServerOf(REFCLSID clsid, const QString& program, const QString& dbusName, RegistryView view)
{
    const QString base = clsidKey(clsid);
    if (!RegKey::exists(RootKey::ClassesRoot, base, view))
        return S_OK;
    // Optionals keep a missing value distinct from an empty one, so a key without these values
    // never matches, even against empty arguments.
    std::optional<QString> service, server;
    if (auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\LocalServer32"), false, false, view)) {
        service = k->readString(QStringLiteral("DBusName"));
        server = k->readString(QString());
    }
    // By the path as written: a copy of the program elsewhere keeps its class.
    if (!service || *service != dbusName || !server || *server != program)
        return S_FALSE;
    return removeKeyTree(RootKey::ClassesRoot, base, view);
}

// Searches both views because a class may be registered in either. dbusName should not be empty: a
// LocalServer32 key without a DBusName reads as empty text and would match.
bool anyClassNamesService(const QString& dbusName)
{
    for (const RegistryView view : {RegistryView::View32, RegistryView::View64}) {
        auto classes = RegKey::open(RootKey::ClassesRoot, QStringLiteral("CLSID"), false, false, view);
        if (!classes)
            continue;
        const QStringList names = classes->subKeyNames();
        classes.reset();
        for (const QString& name : names) {
            auto k = RegKey::open(RootKey::ClassesRoot, QStringLiteral("CLSID\\") + name + QStringLiteral("\\LocalServer32"),
                                  false, false, view);
            if (k && k->readString(QStringLiteral("DBusName")).value_or(QString()) == dbusName)
                return true;
        }
    }
    return false;
}

bool classKeyInAnyView(REFCLSID clsid)
{
    return RegKey::exists(RootKey::ClassesRoot, clsidKey(clsid), RegistryView::View32)
        || RegKey::exists(RootKey::ClassesRoot, clsidKey(clsid), RegistryView::View64);
}

// Removes the class whoever registered it and leaves its approved entry. Use
// unregisterInprocServerOf where another library might own the key.
HRESULT unregisterClass(REFCLSID clsid, RegistryView view)
{
    return removeKeyTree(RootKey::ClassesRoot, clsidKey(clsid), view);
}

bool isSameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa, sb;
    // stat follows symbolic links, so a link and its target compare equal. A path that cannot be
    // examined, such as a deleted library, matches nothing, not even itself.
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Inode numbers are unique only within one device, hence both comparisons.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

HRESULT unregisterInprocServerOf(REFCLSID clsid, const QString& libraryPath, RegistryView view)
{
    const QString base = clsidKey(clsid);
    if (!RegKey::exists(RootKey::ClassesRoot, base, view))
        return S_OK;
    const QString server = readDefault(RootKey::ClassesRoot, base + QStringLiteral("\\InprocServer32"), view);
    // If the registered library file no longer exists, this cannot match, and the class stays with
    // S_FALSE.
    if (!isSameFile(server, libraryPath))
        return S_FALSE;
    // The approved entry goes before the class key. Should this fail, the class key still stands
    // and a repeated call tries again; in the other order the repeat would stop at the exists
    // check above and leave the entry behind.
    const HRESULT hr = unapproveShellExtension(clsid, view);
    if (FAILED(hr))
        return hr;
    return removeKeyTree(RootKey::ClassesRoot, base, view);
}

HRESULT approveShellExtension(REFCLSID clsid, const QString& description, RegistryView view)
{
    auto k = RegKey::open(RootKey::LocalMachine, kApprovedKey, true, true, view);
    if (!k || !k->writeString(guidToString(clsid), description))
        return SELFREG_E_CLASS;
    return S_OK;
}

// The value is found by its CLSID name alone; the description is not compared, and the other
// classes' values in the shared key stay.
HRESULT unapproveShellExtension(REFCLSID clsid, RegistryView view)
{
    return removeValue(RootKey::LocalMachine, kApprovedKey, guidToString(clsid), view);
}

HRESULT registerShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid,
                             RegistryView view)
{
    // A list kind without a name would yield a path ending in a backslash instead of a key of its
    // own.
    if (classKey.isEmpty() || (!isSingleHandlerKind(kind) && name.isEmpty()))
        return E_INVALIDARG;
    // For the single kinds this replaces the class that held the place before; the earlier CLSID
    // is not kept.
    return FAILED(writeDefault(RootKey::ClassesRoot, handlerKeyPath(classKey, kind, name), guidToString(clsid), view))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid,
                               RegistryView view)
{
    if (classKey.isEmpty() || (!isSingleHandlerKind(kind) && name.isEmpty()))
        return E_INVALIDARG;
    const HRESULT hr = removeKeyIfDefaultIs(RootKey::ClassesRoot, handlerKeyPath(classKey, kind, name),
                                            guidToString(clsid), view);
    // A place since taken by another class gives S_FALSE, reported here as S_OK because nothing of
    // ours is left there.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT registerPreviewHandlerListEntry(REFCLSID clsid, const QString& description, RegistryView view)
{
    auto k = RegKey::open(RootKey::LocalMachine, kPreviewHandlersKey, true, true, view);
    if (!k || !k->writeString(guidToString(clsid), description))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterPreviewHandlerListEntry(REFCLSID clsid, RegistryView view)
{
    return removeValue(RootKey::LocalMachine, kPreviewHandlersKey, guidToString(clsid), view);
}

HRESULT registerFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass,
                       const QString& description, RegistryView view)
{
    const QString ph = clsidKey(persistentHandler);
    // Lookup runs from the extension to the persistent handler to the filter class. The keys are
    // written the other way round, and the first failure stops the chain, so the extension is not
    // pointed at a handler whose keys failed to be written.
    if (FAILED(writeDefault(RootKey::ClassesRoot, ph, description, view))
        || FAILED(writeDefault(RootKey::ClassesRoot,
                               ph + QStringLiteral("\\PersistentAddinsRegistered\\") + guidToString(IID_IFilter),
                               guidToString(filterClass), view))
        || FAILED(writeDefault(RootKey::ClassesRoot, extension + QStringLiteral("\\PersistentHandler"),
                               guidToString(persistentHandler), view)))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass,
                         RegistryView view)
{
    // Undone from the extension inwards, the reverse of registerFilter. S_FALSE is no failure, so
    // an extension that now names another handler does not stop the later steps.
    HRESULT hr = removeKeyIfDefaultIs(RootKey::ClassesRoot, extension + QStringLiteral("\\PersistentHandler"),
                                      guidToString(persistentHandler), view);
    if (FAILED(hr))
        return hr;
    const QString ph = clsidKey(persistentHandler);
    hr = removeKeyIfDefaultIs(RootKey::ClassesRoot,
                              ph + QStringLiteral("\\PersistentAddinsRegistered\\") + guidToString(IID_IFilter),
                              guidToString(filterClass), view);
    if (FAILED(hr))
        return hr;
    // The persistent handler's own key goes when nothing but its description is left.
    if (auto k = RegKey::open(RootKey::ClassesRoot, ph, false, false, view)) {
        // Pruning stops at this key because its description is still a value, so it needs a check
        // of its own. No values, or a single unnamed one, lets it go; a named value or a remaining
        // subkey, such as another registered add-in, keeps it.
        const bool onlyDescription = !k->hasSubKeys() && k->valueNames().size() <= 1
            && (k->valueNames().isEmpty() || k->valueNames().first().isEmpty());
        k.reset();
        if (onlyDescription)
            return removeKeyTree(RootKey::ClassesRoot, ph, view);
    }
    return S_OK;
}

HRESULT registerColumnHandler(REFCLSID clsid, const QString& description, RegistryView view)
{
    return FAILED(writeDefault(RootKey::ClassesRoot, kColumnHandlersKey + QLatin1Char('\\') + guidToString(clsid),
                               description, view))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterColumnHandler(REFCLSID clsid, RegistryView view)
{
    // The key is named by the CLSID and its default value is only a description, so there is no
    // owner to compare.
    return removeKeyTree(RootKey::ClassesRoot, kColumnHandlersKey + QLatin1Char('\\') + guidToString(clsid), view);
}

HRESULT registerPropertyHandler(const QString& extension, REFCLSID clsid, RegistryView view)
{
    return FAILED(writeDefault(RootKey::LocalMachine, kPropertyHandlersKey + QLatin1Char('\\') + extension,
                               guidToString(clsid), view))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterPropertyHandler(const QString& extension, REFCLSID clsid, RegistryView view)
{
    // The key is named by the extension, which another class may have taken over since, so it goes
    // only while its default still names clsid.
    const HRESULT hr = removeKeyIfDefaultIs(RootKey::LocalMachine,
                                            kPropertyHandlersKey + QLatin1Char('\\') + extension,
                                            guidToString(clsid), view);
    return FAILED(hr) ? hr : S_OK;
}

void removeEmptyKeys(RootKey root, QString path, RegistryView view)
{
    // Walked where the keys really lie, so that the key a view redirects
    // into, and Software\Classes of either root, go too when left empty.
    path = registryViewPath(root, path, view);
    // The path has already been translated, so from here on it is used with the 64-bit view and
    // not with the caller's.
    view = RegistryView::View64;
    // HKEY_CLASSES_ROOT is a merged view of Software\Classes in the user's and the machine's root.
    // "CLSID\X" is therefore walked as "Software\Classes\CLSID\X" in each, and the two calls
    // recurse no further because their root differs.
    if (root == RootKey::ClassesRoot) {
        const QString physical = QStringLiteral("Software\\Classes\\") + path;
        removeEmptyKeys(RootKey::CurrentUser, physical, view);
        removeEmptyKeys(RootKey::LocalMachine, physical, view);
        return;
    }
    while (!path.isEmpty()) {
        {
            auto k = RegKey::open(root, path, false, false, view);
            // A missing key ends the walk just as a filled one does, so the parents of an absent
            // key are not examined. The inner block closes the key before it is removed.
            if (!k || k->hasSubKeys() || !k->valueNames().isEmpty())
                return;
        }
        if (!RegKey::remove(root, path, false, view))
            return;
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        // No separator left means the key just removed lay directly under the root, which itself
        // is never touched.
        if (cut < 0)
            return;
        path.truncate(cut);
    }
}

} // namespace tessivo::platform::com
