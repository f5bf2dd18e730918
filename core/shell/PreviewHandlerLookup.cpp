/*
 * Finds the class id of a file type's preview handler by cutting the extension from the name and
 * trying that extension's class keys in turn until one names a handler.
 */
#include "core/shell/PreviewHandlerLookup.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"

namespace tessivo {

using namespace platform;
using namespace platform::com;

QString FileTypeExtension(const QString& fileName)
{
    const int slash = fileName.lastIndexOf(QLatin1Char('/'));
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // In "/a.b/readme" the last dot (2) lies before the last slash (4), so it belongs to a folder.
    if (dot < 0 || dot < slash)
        return {};
    return fileName.mid(dot);
}

QString GetPreviewHandlerCLSID(const QString& fileName)
{
    const QString ext = FileTypeExtension(fileName);
    if (ext.isEmpty())
        return {};
    const QString sub = QStringLiteral("\\ShellEx\\") + shellExSubKey(ShellHandlerKind::Preview);
    for (const QString& key : fileClassKeys(ext)) {
        if (key == QLatin1String("*"))
            continue;
        if (auto k = RegKey::open(RootKey::ClassesRoot, key + sub, false, false)) {
            // An empty default value counts as no handler, and the next key is tried.
            const QString clsid = k->readString(QString()).value_or(QString());
            if (!clsid.isEmpty())
                return clsid;
        }
    }
    return {};
}

} // namespace tessivo
