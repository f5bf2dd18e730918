#pragma once
// What both executables of the program do first, before Qt starts.

namespace tessivo {

// Without a display nobody can answer a window: the run goes on without
// one, and every question takes its default answer (one line on stderr).
void UseNoDisplayWhenThereIsNone();

// Qt wants a private runtime folder; where the session has none, make the
// one it would fall back to (mode 0700) so that runs without a desktop
// session keep standard error for the program's own lines.
void EnsureRuntimeFolder();

} // namespace tessivo
