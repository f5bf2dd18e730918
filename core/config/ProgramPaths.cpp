/*
 * Builds the paths of the two executables and finds, creates and caches the per-user data folder.
 * The add-on folder and the removal of sample lists both start from that cached folder. One mutex
 * guards the cache, which may be filled by lookup or set from outside.
 */
#include "core/config/ProgramPaths.h"

#include "core/base/SystemRoutines.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <mutex>

#include <sys/stat.h>

namespace tessivo {

namespace {
std::mutex g_mutex;
QString& cachedFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString GetMainProgramPath()
{
    return QFileInfo(GetModulePath()).absolutePath() + '/' + QLatin1String(MainProgramFileName);
}

QString GetDesktopProgramPath()
{
    return QFileInfo(platform::executablePath()).absolutePath() + '/' + QLatin1String(DesktopProgramFileName);
}

QString GetAddOnFolder()
{
    // GetUserDataFolder takes g_mutex itself, and the mutex is not recursive, so it must not be
    // called with the lock held.
    const QString data = GetUserDataFolder();
    return data.isEmpty() ? QString() : data + QLatin1String("AddOns/");
}

QString GetUserDataFolder()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QString& cache = cachedFolder();
    if (!cache.isEmpty())
        return cache;
    const QString appData = GetSpecialFolderPath(CSIDL_APPDATA);
    if (appData.isEmpty())
        return {};
    const QString folder = appData + "PDF-Tessivo/";
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {};
    // Cached only once the folder exists, so an empty cache means "not found yet".
    cache = folder;
    return cache;
}

void ResetUserDataFolderCache()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    cachedFolder().clear();
}

void SetUserDataFolder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The folder is neither checked nor created; an empty one acts like a reset.
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith('/'))
        f += '/';
    cachedFolder() = f;
}

namespace {
bool sameFolder(const QString& a, const QString& b)
{
    // Device and inode are compared because links or different spellings can name one folder; a
    // path that stat cannot read counts as different.
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace

int DeleteUserSampleLists(const QString& installationFolder)
{
    const QString dataFolder = GetUserDataFolder();
    if (dataFolder.isEmpty() || sameFolder(installationFolder, dataFolder))
        return 0;
    int deleted = 0;
    for (const char* name : UserSampleListFiles)
        if (QFile::remove(dataFolder + QLatin1String(name)))
            ++deleted;
    return deleted;
}

} // namespace tessivo
