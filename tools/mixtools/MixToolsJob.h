#pragma once
// The program's side of a "MixTools" job: the window opens on the job's
// mode with the job applied and runs until it is closed.

#include "core/params/ToolConfigs.h"

namespace tessivo::mixtools {

class TMixToolsForm;

// A job without its window: laid out as for showing, then the run button
// pressed. True when the run ended accepted with
// nothing in its run log.
bool RunWithoutWindow(TMixToolsForm& form);

// Applies the job to a new window and shows it (icon 10 + mode, as the
// entry chose it). A job the window cannot use ends at once: one line on
// standard error and exit code 1. A command-line job that asked for no
// window runs without it: its run log on standard error, exit code 0 only
// when it succeeded. Otherwise, once the window is closed, the exit code of
// the message loop, else how the window's last run ended (RunFailure: 1 a
// file not done or the run refused, 3 an operation not part of this build).
int RunMixToolsJob(TMixToolsCfg& cfg, int icon);

} // namespace tessivo::mixtools
