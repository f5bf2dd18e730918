#pragma once
// Where the program's files live: the main program beside the running module
// (so an extension library in the same folder finds it too) and the per-user
// data folder.

#include <QString>

namespace tessivo {

// File name of the main program.
inline constexpr const char* MainProgramFileName = "PDF-Tessivo";

// Folder of the running module followed by the main program's name; the file
// need not exist.
QString GetMainProgramPath();
// The per-user data folder with a trailing '/', created on first use; empty
// when it cannot be made (the next call tries again).
QString GetUserDataFolder();
// Forgets the cached folder (the settings root moved).
void ResetUserDataFolderCache();

} // namespace tessivo
