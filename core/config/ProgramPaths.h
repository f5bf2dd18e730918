#pragma once
// Where the program's files live: the main program beside the running module
// (so an extension library in the same folder finds it too) and the per-user
// data folder.

#include <QString>

namespace tessivo {

// File name of the main program.
inline constexpr const char* MainProgramFileName = "PDF-Tessivo";

// The program's second executable, beside the main one: the windows, the
// dialogs and the session-bus services, with the libraries only they need.
inline constexpr const char* DesktopProgramFileName = "PDF-Tessivo-desktop";

// Folder of the running module followed by the main program's name; the file
// need not exist.
QString GetMainProgramPath();
// The desktop program beside the running executable, links resolved: a link
// to the program elsewhere finds it beside the real file. The file need not
// exist.
QString GetDesktopProgramPath();
// The per-user data folder with a trailing '/', created on first use; empty
// when it cannot be made (the next call tries again).
QString GetUserDataFolder();
// The per-user add-on folder: the data folder + "AddOns/", laid out like
// the program folder ("Lang/", "help/", data files); empty without a data
// folder. It is made by the first installation, not here.
QString GetAddOnFolder();
// Forgets the cached folder (the settings root moved, a module ends).
void ResetUserDataFolderCache();
// Makes folder (with a trailing '/') the per-user data folder of this
// process: the fallback of a module whose data folder cannot be made.
void SetUserDataFolder(const QString& folder);

// The per-user copies of the sample script lists, which a new installation
// replaces by its own.
inline constexpr const char* UserSampleListFiles[] = {"FunctScriptsSamples.dat", "FunctScriptsLibSamples.dat",
                                                      "MyScriptsSamples.dat", "MyScriptsLibsSamples.dat"};
// After a new installation the sample lists beside the program are used
// again: deletes the per-user copies, unless the data folder is the
// installation folder itself (one folder on the file system, however named).
// Returns how many files were deleted.
int DeleteUserSampleLists(const QString& installationFolder);

} // namespace tessivo
