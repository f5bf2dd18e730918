/*
 * Finds the running module, its executable and the user's folders. currentModulePath asks the
 * dynamic loader and falls back to executablePath, which follows the /proc/self/exe link.
 * specialFolderPath lets TESSIVO_CONFIG_ROOT replace the three application data folders before it
 * looks at XDG variables or defaults; Documents, Desktop and Temp do not consult it.
 */
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

namespace tessivo::platform {

namespace {
QString slash(const QString& p)
{
    // An empty path stays empty, since a lone slash would name the file system root.
    if (p.isEmpty())
        return p;
    return p.endsWith('/') ? p : p + '/';
}

QString envPath(const char* name)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? QString() : QFile::decodeName(v);
}
} // namespace

QString currentModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&currentModulePath), &info) && info.dli_fname
        && info.dli_fname[0]) {
        const QString p = QFile::decodeName(info.dli_fname);
        // The executable reports itself by the name it was started with.
        const QFileInfo fi(p);
        // A relative name would depend on the current folder, so only an absolute one is used.
        if (fi.isAbsolute())
            return fi.absoluteFilePath();
    }
    return executablePath();
}

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString specialFolderPath(SpecialFolder folder)
{
    const QString root = envPath("TESSIVO_CONFIG_ROOT");
    const QString home = QDir::homePath();
    switch (folder) {
    case SpecialFolder::AppData: {
        if (!root.isEmpty())
            return slash(root) + "appdata/";
        const QString xdg = envPath("XDG_DATA_HOME");
        // With XDG_DATA_HOME unset or empty and the home folder /home/u, this gives
        // /home/u/.local/share/.
        return slash(xdg.isEmpty() ? home + "/.local/share" : xdg);
    }
    case SpecialFolder::LocalAppData: {
        if (!root.isEmpty())
            return slash(root) + "localappdata/";
        const QString xdg = envPath("XDG_CACHE_HOME");
        return slash(xdg.isEmpty() ? home + "/.cache" : xdg);
    }
    case SpecialFolder::CommonAppData:
        if (!root.isEmpty())
            return slash(root) + "commonappdata/";
        return QStringLiteral("/var/lib/");
    case SpecialFolder::Documents:
        return slash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    case SpecialFolder::Desktop:
        return slash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    case SpecialFolder::Temp:
        return slash(QDir::tempPath());
    }
    return {};
}

QString currentUserName()
{
    // The effective user counts, so a run elevated to root gives root's name.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return {};
}

} // namespace tessivo::platform
