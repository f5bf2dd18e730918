#include "core/config/ProgramPaths.h"

#include "core/base/SystemRoutines.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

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
    cache = folder;
    return cache;
}

void ResetUserDataFolderCache()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    cachedFolder().clear();
}

} // namespace tessivo
