#pragma once
// The settings worker: the program started again, through pkexec when the
// user is not root, to do what needs the machine's rights, and to say in
// its exit code what succeeded. It takes only its own switches, writes only
// into the program's folder and the machine settings, and checks again
// every list it is handed (see PrivateFolder.h).

#include <QString>
#include <QStringList>

namespace tessivo::worker {

// Exit bits of the "Update" mode.
enum TWorkerBit : int {
    wbRegistration = 1,     // every handler asked for was registered or unregistered
    wbPropertySchema = 2,   // the property schema was installed or removed
    wbPreviewDetails = 4,   // "-rpreviewdetails" applied
    wbFullDetails = 8,      // "-rfulldetails" applied
    wbPreviewUserExt = 16,  // "-prevhandleruext" applied
};

// The index of the preview handler in the library's handler list.
inline constexpr int PreviewHandlerIndex = 5;
// The schema file's name in the program's folder.
inline constexpr const char* PropertySchemaFileName = "PDFTessivo.propdesc";

// The program's folder (the running program's), without a trailing '/'.
QString ProgramFolder();

// args[0] is the program. The "Update" mode: the exit value.
int ProcessElevatedHelperSwitches(const QStringList& args);
// The "SetAllUsersDefauls" mode: the number of steps done.
int ProcessAllUsersDefaultsSwitches(const QStringList& args);

// Index (from 1) of the first parameter equal to text, case-sensitive; -1
// when none.
int FindParamIndex(const QStringList& args, const QString& text);

// Calls the library's `e` once, holding the manager's lock; false when that
// failed (the run then ends with 0).
bool InitShellExtensionLibrary();
// A details list (extension, value name, value) for the current user
// through `h`; the file is deleted after it was read.
int ApplyDetailsListFile(const QString& path);
// The same for the machine through `k`.
int SetAllUsersDetailsFromFile(const QString& path);

// Whether bytes named name may be installed as a data file: no program, no
// library, no script and nothing a desktop would start.
bool IsDataFile(const QString& name, const QByteArray& bytes, QString& why);

} // namespace tessivo::worker
