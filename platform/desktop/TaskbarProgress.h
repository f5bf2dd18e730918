#pragma once
// Progress on the program's launcher or dock icon, best effort. The desktop
// entry's progress is set by the launcher-entry signal on the session bus,
// which docks and launchers that show progress listen to. The entry belongs
// to the application, so every caller of one process shares it: the window
// argument names the caller's window but does not select an entry.

#include <QtGlobal>
#include <cstdint>

namespace tessivo {

enum TTaskbarProgressState {
    TBPF_NOPROGRESS = 0,
    TBPF_INDETERMINATE = 1,
    TBPF_NORMAL = 2,
    TBPF_ERROR = 4,
    TBPF_PAUSED = 8,
};

// Object path and application identifier of the signals.
inline constexpr const char* LauncherEntryPath = "/org/pdftessivo/LauncherEntry";
inline constexpr const char* LauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* LauncherEntryAppUri = "application://PDF-Tessivo.desktop";

// True when a session bus answers. A success is kept for the process; a
// failure is asked again on the next call.
bool InitTaskbarList();

// Shows (every state but none) or hides the progress. The interface knows no
// indeterminate, paused or error look: those show the progress as normal.
// False without a bus.
bool SetTaskbarProgressState(quintptr window, TTaskbarProgressState state);

// Sends completed ÷ total clamped to 0..1 (0 when total ≤ 0). False without
// a bus.
bool SetTaskbarProgressValue(quintptr window, int64_t completed, int64_t total);

// Waits until the bus daemon has taken every signal sent so far, so that a
// process that ends right after loses none of them. False without a bus.
bool FlushTaskbarProgress();

} // namespace tessivo
