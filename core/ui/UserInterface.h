#pragma once
// Switches the windowed user interface on for a run of the program: the
// translator answers TranslateText, messages become real dialogs, forms are
// placed per monitor. Call once, after the QApplication exists and before
// the first window.

namespace tessivo {

void InstallUserInterface();

} // namespace tessivo
