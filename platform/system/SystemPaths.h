#pragma once
// Where things are on this system: the running module, the user's folders.

#include <QString>

namespace tessivo::platform {

// Full path of the module this code is linked into: the executable, or the
// shared library when it is compiled into one.
QString currentModulePath();
// Full path of the running executable.
QString executablePath();

enum class SpecialFolder {
    AppData,       // per-user application data (roaming)
    LocalAppData,  // per-user local application data
    CommonAppData, // machine-wide application data
    Documents,
    Desktop,
    Temp,
};

// With a trailing '/'; empty when the system has no such folder. Under
// TESSIVO_CONFIG_ROOT the per-user folders lie below that root.
QString specialFolderPath(SpecialFolder folder);

QString currentUserName();

} // namespace tessivo::platform
