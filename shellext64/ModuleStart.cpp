/*
 * Keeps one mutex-guarded record of what the library's start found out. StartModule64 fills a
 * local copy and publishes it whole, the getters return copies, and EndModule64 puts the defaults
 * back.
 */
#include "shellext64/ModuleStart.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "platform/system/IndexerHost.h"

#include <QFileInfo>
#include <mutex>

namespace tessivo {

namespace {
std::mutex g_mutex;
TModuleStart64 g_module;
} // namespace

TModuleStart64 StartModule64(const QString& libraryPath)
{
    TModuleStart64 m;
    m.LibraryFolder = QFileInfo(libraryPath).absolutePath();
    // For "/opt/t/lib.so" absolutePath() gives "/opt/t", for a file in the root "/", so the slash
    // is added only where missing; the fallback path below is joined on without one.
    if (!m.LibraryFolder.endsWith('/'))
        m.LibraryFolder += '/';
    m.IsLocalSystem = platform::IsIndexerHost();
    if (!m.IsLocalSystem) {
        bool fresh = false;
        if (CheckInstallation(fresh) && fresh) {
            m.NewInstallation = true;
            m.SampleListsDeleted = DeleteUserSampleLists(m.LibraryFolder);
        }
    }
    if (GetUserDataFolder().isEmpty()) {
        SetUserDataFolder(m.LibraryFolder + QStringLiteral("PDF-Tessivo/"));
        m.DataFolderFallback = true;
    }
    // Locked only now, so the work above holds up no getter.
    std::lock_guard lock(g_mutex);
    g_module = m;
    return m;
}

void EndModule64()
{
    std::lock_guard lock(g_mutex);
    g_module = TModuleStart64{};
    ResetUserDataFolderCache();
}

TModuleStart64 Module64()
{
    std::lock_guard lock(g_mutex);
    return g_module;
}

QString LibraryFolder64()
{
    std::lock_guard lock(g_mutex);
    return g_module.LibraryFolder;
}

bool IsLocalSystem()
{
    std::lock_guard lock(g_mutex);
    return g_module.IsLocalSystem;
}

} // namespace tessivo
