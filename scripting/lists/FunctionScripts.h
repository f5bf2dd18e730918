#pragma once
// The script-list files every tool and window names, and the tools' joined
// list of script functions.

#include "scripting/lists/ActiveScripts.h"

#include <QStringList>
#include <memory>

namespace tessivo {

inline constexpr const char* MyScriptsFile = "MyScripts.dat";
inline constexpr const char* MyScriptsLibsFile = "MyScriptsLibs.dat";
inline constexpr const char* MyScriptsSamplesFile = "MyScriptsSamples.dat";
inline constexpr const char* MyScriptsLibsSamplesFile = "MyScriptsLibsSamples.dat";
inline constexpr const char* FunctScriptsFile = "FunctScripts.dat";
inline constexpr const char* FunctScriptsLibFile = "FunctScriptsLib.dat";
inline constexpr const char* FunctScriptsSamplesFile = "FunctScriptsSamples.dat";
inline constexpr const char* FunctScriptsLibSamplesFile = "FunctScriptsLibSamples.dat";
inline constexpr const char* MyToolsFile = "MyTools.dat";
inline constexpr const char* JSRepositoryFile = "JSRepository.dat";

// Folder prefixes of the tools that share the function-script files.
inline constexpr const char* FormatTextScriptsPrefix = "FormatText";
inline constexpr const char* FDSelecScriptsPrefix = "FDSelecScripts";

// The four function-script files as LocateDataFile finds them: the user's
// functions, their library, the samples, the samples' library.
QStringList LocatedFunctionScriptFiles();

// The user's functions and library first, then the samples and their
// library, with the toolbar filter on, so that of the samples only those with
// ShowInToolbar are offered. The caller calls Reload after edits.
std::unique_ptr<TActiveScriptsListsEx> LoadFunctionScriptsLists(const QString& folderPrefix);

} // namespace tessivo
