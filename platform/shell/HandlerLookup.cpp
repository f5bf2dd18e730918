/*
 * Finds the handlers registered for an item by following keys in the settings store to class ids.
 * A path is first reduced to an extension and a folder flag; the kind's name then picks the route:
 * the ShellEx keys, the machine's property handler list, the persistent handler chain of a filter,
 * or the column handler list. The routes only read the store, and pass the id text they find to
 * one shared step that drops unparsable and repeated ids and attaches the class's server. An
 * unknown kind gives an empty list.
 */
#include "platform/shell/HandlerLookup.h"

#include "platform/com/ComLoader.h"
#include "platform/com/Guid.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"

#include <QFileInfo>
#include <QSet>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace tessivo::platform::shell {

namespace {

// Only the last suffix counts, lower-cased and with its dot: "Report.PDF" gives ".pdf" and
// "a.tar.gz" gives ".gz".
QString extensionOf(const QString& file)
{
    const QString suffix = QFileInfo(file).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix.toLower();
}

} // namespace

QList<FoundHandler> findHandlersOf(const QString& kind, const QString& path)
{
    return findHandlers(kind, extensionOf(path), QFileInfo(path).isDir());
}

QList<FoundHandler> findHandlers(const QString& kind, const QString& extension, bool folder)
{
    QList<FoundHandler> out;
    QSet<QString> seen;
    // Ids are compared in the form guidToString gives them, so two spellings of one id count as
    // the same class.
    auto add = [&](const QString& classKey, const QString& clsidText) {
        const auto clsid = guidFromString(QStringView(clsidText));
        if (!clsid || seen.contains(guidToString(*clsid)))
            return;
        seen.insert(guidToString(*clsid));
        FoundHandler h;
        h.kind = kind;
        h.clsid = *clsid;
        h.classKey = classKey;
        const ClassServer s = findClassServer(*clsid);
        if (s.kind == ClassServer::Kind::InProcess)
            h.server = QStringLiteral("InprocServer32");
        else if (s.kind == ClassServer::Kind::LocalService)
            h.server = QStringLiteral("LocalServer32");
        h.path = s.path;
        out << h;
    };
    // A missing key, a missing default value and a default value that is not a string all come
    // back as an empty string.
    auto defaultOf = [](RootKey root, const QString& path) -> QString {
        if (auto k = RegKey::open(root, path, false, false))
            return k->readString(QString()).value_or(QString());
        return {};
    };
    const ShellHandlerKind* shellKind = nullptr;
    // Static, because shellKind keeps a pointer into this table after the loop.
    static const QList<QPair<QString, ShellHandlerKind>> shellKinds = {
        {QStringLiteral("ContextMenu"), ShellHandlerKind::ContextMenu},
        {QStringLiteral("PropertySheet"), ShellHandlerKind::PropertySheet},
        {QStringLiteral("Drop"), ShellHandlerKind::Drop},
        {QStringLiteral("InfoTip"), ShellHandlerKind::InfoTip},
        {QStringLiteral("Thumbnail"), ShellHandlerKind::Thumbnail},
        {QStringLiteral("Preview"), ShellHandlerKind::Preview},
    };
    for (const auto& [name, k] : shellKinds)
        if (name == kind)
            shellKind = &k;
    if (shellKind) {
        for (const QString& classKey : itemClassKeys(extension, folder)) {
            const QString base = classKey + QStringLiteral("\\ShellEx\\") + shellExSubKey(*shellKind);
            // A single-handler kind keeps its class id in the default value of the key itself; the
            // others keep a list of subkeys.
            if (isSingleHandlerKind(*shellKind)) {
                const QString v = defaultOf(RootKey::ClassesRoot, base);
                if (!v.isEmpty())
                    add(classKey, v);
            } else if (auto k = RegKey::open(RootKey::ClassesRoot, base, false, false)) {
                for (const QString& sub : k->subKeyNames()) {
                    // A list entry names its class in its default value, or is named by it.
                    QString v = defaultOf(RootKey::ClassesRoot, base + QLatin1Char('\\') + sub);
                    if (!guidFromString(QStringView(v)))
                        v = sub;
                    add(classKey, v);
                }
            }
        }
    } else if (kind == QLatin1String("PropertyHandler")) {
        // Looked up in the machine root alone, not in the merged classes view; the folder flag
        // plays no part.
        if (!extension.isEmpty())
            add(QString(), defaultOf(RootKey::LocalMachine, kPropertyHandlersKey + QLatin1Char('\\') + extension));
    } else if (kind == QLatin1String("Filter")) {
        // Two hops: the extension's PersistentHandler names a class, and the IID_IFilter entry
        // under that class names the filter itself.
        const QString ph = extension.isEmpty() ? QString()
                                               : defaultOf(RootKey::ClassesRoot, extension + QStringLiteral("\\PersistentHandler"));
        if (const auto phClsid = guidFromString(QStringView(ph)))
            add(extension, defaultOf(RootKey::ClassesRoot, clsidKey(*phClsid) + QStringLiteral("\\PersistentAddinsRegistered\\")
                                                               + guidToString(IID_IFilter)));
    } else if (kind == QLatin1String("Column")) {
        if (auto k = RegKey::open(RootKey::ClassesRoot, kColumnHandlersKey, false, false))
            for (const QString& sub : k->subKeyNames())
                add(kColumnHandlersKey, sub);
    }
    return out;
}

} // namespace tessivo::platform::shell
