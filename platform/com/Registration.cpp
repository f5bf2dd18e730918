#include "platform/com/Registration.h"

namespace tessivo::platform::com {

const QString kApprovedKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved");
const QString kPropertyHandlersKey =
    QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers");
const QString kPreviewHandlersKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers");
const QString kColumnHandlersKey = QStringLiteral("Folder\\ShellEx\\ColumnHandlers");

namespace {

HRESULT writeDefault(RootKey root, const QString& path, const QString& value)
{
    auto k = RegKey::open(root, path, true);
    if (!k || !k->writeString(QString(), value))
        return REGDB_E_WRITEREGDB;
    return S_OK;
}

QString readDefault(RootKey root, const QString& path)
{
    if (auto k = RegKey::open(root, path, false, false))
        return k->readString(QString()).value_or(QString());
    return {};
}

// Deletes a key whose default value still names our class; leaves another
// class's registration alone.
HRESULT removeKeyIfDefaultIs(RootKey root, const QString& path, const QString& clsidText)
{
    if (!RegKey::exists(root, path))
        return S_OK;
    if (readDefault(root, path).compare(clsidText, Qt::CaseInsensitive) != 0)
        return S_FALSE;
    if (!RegKey::remove(root, path, true))
        return REGDB_E_WRITEREGDB;
    removeEmptyKeys(root, path.section(QLatin1Char('\\'), 0, -2));
    return S_OK;
}

HRESULT removeKeyTree(RootKey root, const QString& path)
{
    if (!RegKey::exists(root, path))
        return S_OK;
    if (!RegKey::remove(root, path, true))
        return REGDB_E_WRITEREGDB;
    removeEmptyKeys(root, path.section(QLatin1Char('\\'), 0, -2));
    return S_OK;
}

HRESULT removeValue(RootKey root, const QString& path, const QString& name)
{
    auto k = RegKey::open(root, path, false);
    if (!k || !k->valueExists(name))
        return S_OK;
    if (!k->deleteValue(name))
        return REGDB_E_WRITEREGDB;
    k.reset();
    removeEmptyKeys(root, path);
    return S_OK;
}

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
    return {};
}

bool isSingleHandlerKind(ShellHandlerKind kind)
{
    return kind != ShellHandlerKind::ContextMenu && kind != ShellHandlerKind::PropertySheet
        && kind != ShellHandlerKind::DragDrop;
}

QString clsidKey(REFCLSID clsid)
{
    return QStringLiteral("CLSID\\") + guidToString(clsid);
}

QString progIdOf(const QString& extension)
{
    if (extension.isEmpty())
        return {};
    QString progId = readDefault(RootKey::ClassesRoot, extension);
    if (progId.isEmpty())
        return {};
    const QString curVer = readDefault(RootKey::ClassesRoot, progId + QStringLiteral("\\CurVer"));
    if (!curVer.isEmpty())
        progId = curVer;
    return progId;
}

QStringList fileClassKeys(const QString& extension)
{
    QStringList keys;
    keys << extension;
    const QString progId = progIdOf(extension);
    if (!progId.isEmpty())
        keys << progId;
    keys << QStringLiteral("SystemFileAssociations\\") + extension;
    keys << QStringLiteral("*");
    return keys;
}

HRESULT registerInprocServer(REFCLSID clsid, const QString& description, const QString& libraryPath,
                             const QString& threadingModel)
{
    const QString base = clsidKey(clsid);
    if (FAILED(writeDefault(RootKey::ClassesRoot, base, description)))
        return SELFREG_E_CLASS;
    auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\InprocServer32"), true);
    if (!k || !k->writeString(QString(), libraryPath)
        || !k->writeString(QStringLiteral("ThreadingModel"), threadingModel))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT registerLocalServer(REFCLSID clsid, const QString& description, const QString& program,
                            const QString& dbusName)
{
    const QString base = clsidKey(clsid);
    if (FAILED(writeDefault(RootKey::ClassesRoot, base, description)))
        return SELFREG_E_CLASS;
    auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\LocalServer32"), true);
    if (!k || !k->writeString(QString(), program) || !k->writeString(QStringLiteral("DBusName"), dbusName))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterClass(REFCLSID clsid)
{
    return removeKeyTree(RootKey::ClassesRoot, clsidKey(clsid));
}

HRESULT approveShellExtension(REFCLSID clsid, const QString& description)
{
    auto k = RegKey::open(RootKey::LocalMachine, kApprovedKey, true);
    if (!k || !k->writeString(guidToString(clsid), description))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unapproveShellExtension(REFCLSID clsid)
{
    return removeValue(RootKey::LocalMachine, kApprovedKey, guidToString(clsid));
}

HRESULT registerShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid)
{
    if (classKey.isEmpty() || (!isSingleHandlerKind(kind) && name.isEmpty()))
        return E_INVALIDARG;
    return FAILED(writeDefault(RootKey::ClassesRoot, handlerKeyPath(classKey, kind, name), guidToString(clsid)))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterShellHandler(const QString& classKey, ShellHandlerKind kind, const QString& name, REFCLSID clsid)
{
    if (classKey.isEmpty() || (!isSingleHandlerKind(kind) && name.isEmpty()))
        return E_INVALIDARG;
    const HRESULT hr = removeKeyIfDefaultIs(RootKey::ClassesRoot, handlerKeyPath(classKey, kind, name),
                                            guidToString(clsid));
    return FAILED(hr) ? hr : S_OK;
}

HRESULT registerPreviewHandlerListEntry(REFCLSID clsid, const QString& description)
{
    auto k = RegKey::open(RootKey::LocalMachine, kPreviewHandlersKey, true);
    if (!k || !k->writeString(guidToString(clsid), description))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterPreviewHandlerListEntry(REFCLSID clsid)
{
    return removeValue(RootKey::LocalMachine, kPreviewHandlersKey, guidToString(clsid));
}

HRESULT registerFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass,
                       const QString& description)
{
    const QString ph = clsidKey(persistentHandler);
    if (FAILED(writeDefault(RootKey::ClassesRoot, ph, description))
        || FAILED(writeDefault(RootKey::ClassesRoot,
                               ph + QStringLiteral("\\PersistentAddinsRegistered\\") + guidToString(IID_IFilter),
                               guidToString(filterClass)))
        || FAILED(writeDefault(RootKey::ClassesRoot, extension + QStringLiteral("\\PersistentHandler"),
                               guidToString(persistentHandler))))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterFilter(const QString& extension, REFCLSID persistentHandler, REFCLSID filterClass)
{
    HRESULT hr = removeKeyIfDefaultIs(RootKey::ClassesRoot, extension + QStringLiteral("\\PersistentHandler"),
                                      guidToString(persistentHandler));
    if (FAILED(hr))
        return hr;
    const QString ph = clsidKey(persistentHandler);
    hr = removeKeyIfDefaultIs(RootKey::ClassesRoot,
                              ph + QStringLiteral("\\PersistentAddinsRegistered\\") + guidToString(IID_IFilter),
                              guidToString(filterClass));
    if (FAILED(hr))
        return hr;
    // The persistent handler's own key goes when nothing but its description is left.
    if (auto k = RegKey::open(RootKey::ClassesRoot, ph, false, false)) {
        const bool onlyDescription = !k->hasSubKeys() && k->valueNames().size() <= 1
            && (k->valueNames().isEmpty() || k->valueNames().first().isEmpty());
        k.reset();
        if (onlyDescription)
            return removeKeyTree(RootKey::ClassesRoot, ph);
    }
    return S_OK;
}

HRESULT registerColumnHandler(REFCLSID clsid, const QString& description)
{
    return FAILED(writeDefault(RootKey::ClassesRoot, kColumnHandlersKey + QLatin1Char('\\') + guidToString(clsid),
                               description))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterColumnHandler(REFCLSID clsid)
{
    return removeKeyTree(RootKey::ClassesRoot, kColumnHandlersKey + QLatin1Char('\\') + guidToString(clsid));
}

HRESULT registerPropertyHandler(const QString& extension, REFCLSID clsid)
{
    return FAILED(writeDefault(RootKey::LocalMachine, kPropertyHandlersKey + QLatin1Char('\\') + extension,
                               guidToString(clsid)))
        ? SELFREG_E_CLASS
        : S_OK;
}

HRESULT unregisterPropertyHandler(const QString& extension, REFCLSID clsid)
{
    const HRESULT hr = removeKeyIfDefaultIs(RootKey::LocalMachine,
                                            kPropertyHandlersKey + QLatin1Char('\\') + extension,
                                            guidToString(clsid));
    return FAILED(hr) ? hr : S_OK;
}

void removeEmptyKeys(RootKey root, QString path)
{
    while (!path.isEmpty()) {
        {
            auto k = RegKey::open(root, path, false, false);
            if (!k || k->hasSubKeys() || !k->valueNames().isEmpty())
                return;
        }
        if (!RegKey::remove(root, path, false))
            return;
        const int cut = path.lastIndexOf(QLatin1Char('\\'));
        if (cut < 0)
            return;
        path.truncate(cut);
    }
}

} // namespace tessivo::platform::com
