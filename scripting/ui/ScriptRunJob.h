#pragma once
// The program's "MyScripts" run: one script of the user's list or of the
// samples, chosen by index or by name, run in the script output window on
// the files of the job.

#include "core/params/ToolConfigs.h"

namespace tessivo::scripting {

// Exit code of a run whose script is not in the lists.
inline constexpr int ExitScriptNotFound = 4;

// Runs the job's script and returns the program's exit code: 0 after the
// run, ExitScriptNotFound (one line on standard error naming the script)
// when there is no such script, 128 + the signal when SIGINT, SIGTERM or
// SIGHUP stopped the run of a script chosen by name.
int RunMyScriptsJob(const TMyScriptsCfg& cfg, const TBatchFileArray& files);

} // namespace tessivo::scripting
