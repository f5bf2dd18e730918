#pragma once
// The program's face without a verb or switch: the standalone reader. A
// start while another process serves the reader's drop target hands its
// files to that window over the session bus and ends; otherwise this
// process takes the name, shows the window and opens every argument.

#include "platform/system/SignalWatch.h"
#include "shellsvc/readerdrop/ReaderDropService.h"

#include <QStringList>
#include <memory>

namespace tessivo {

// The reader window of this process, filled in by the window's code: its
// Drop opens files in the window (made when none is open) and returns the
// refused lines. Empty: this build has no reader window.
shellsvc::TReaderDropHost& ReaderWindowHost();

// The arguments as files for another process: absolute names.
QStringList AbsoluteFileArguments(const QStringList& args);

// Second start: the files go to the running window. Prints each refused
// line on standard error. Returns the exit code (0 when every file was
// taken, 1 otherwise), or -1 when no other process could take them.
int HandFilesToRunningReader(const QStringList& files);

// The Reader branch; args without the program. Returns the exit code.
int RunReaderBranch(const QStringList& args);

// SIGTERM and SIGINT close the reader window of this process as its close
// button does and end the main loop (ended, when given, is set); the window
// is destroyed by FinishReaderWindow once the loop has returned. Without a
// window the run ends the same way with quitWithoutWindow, else the signal
// ends the process as it did before the watch.
std::unique_ptr<platform::TSignalWatch> WatchReaderEndSignals(bool* ended, bool quitWithoutWindow);
// Destroys the reader window still open after the run: its teardown saves
// what it keeps.
void FinishReaderWindow();

} // namespace tessivo
