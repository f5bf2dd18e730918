/*
 * Finds the four function-script files and builds the joined list of them for one tool's folder
 * prefix; the file order set by LocatedFunctionScriptFiles is the constructor's argument order, so
 * both must change together.
 */
#include "scripting/lists/FunctionScripts.h"

#include "core/config/ConfigurationMan.h"

namespace tessivo {

QStringList LocatedFunctionScriptFiles()
{
    return {LocateDataFile(FunctScriptsFile), LocateDataFile(FunctScriptsLibFile),
            LocateDataFile(FunctScriptsSamplesFile), LocateDataFile(FunctScriptsLibSamplesFile)};
}

std::unique_ptr<TActiveScriptsListsEx> LoadFunctionScriptsLists(const QString& folderPrefix)
{
    const QStringList f = LocatedFunctionScriptFiles();
    auto lists = std::make_unique<TActiveScriptsListsEx>(f[0], f[1], f[2], f[3], folderPrefix);
    lists->ToolbarFilter = true;
    return lists;
}

} // namespace tessivo
