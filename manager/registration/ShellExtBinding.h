#pragma once
// The program's binding to the registration API of libPDFTessivo.so: one
// function per export, named after it, that loads the library on first need
// and resolves the export by name on first call. While the library or the
// export is missing each answers the default its comment gives, and the next
// call tries again.
//
// The library is loaded once per process by its full path (never through
// the loader's search), beside the running program unless a caller named
// another file first, and freed when the process ends.

#include <QString>
#include <cstdint>
#include <optional>

namespace tessivo::ShellExt {

// Roots of DeleteRegKey, ExistsKey and k.
inline constexpr std::uintptr_t HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr std::uintptr_t HKEY_CURRENT_USER = 0x80000001u;
inline constexpr std::uintptr_t HKEY_LOCAL_MACHINE = 0x80000002u;
// The schema exports' answer when they cannot be called.
inline constexpr int E_FAIL = int(0x80004005u);

// The library's file name; a short text is at most this many bytes.
inline constexpr const char* LibraryFileName = "libPDFTessivo.so";
inline constexpr int ShortTextSize = 256;

// The file LoadShellExtensionLibrary loads: the program's folder followed by
// the library's name, unless SetShellExtensionLibraryPath named another.
QString ShellExtensionLibraryPath();
// Before the first load (a tool that is not beside the library); later calls
// change nothing.
void SetShellExtensionLibraryPath(const QString& path);
// Loads the library when it is not loaded; true when it is.
bool LoadShellExtensionLibrary();
bool IsShellExtensionLibraryLoaded();

int a();                                                              // 0
bool b(int index, QString& description, bool& registered);            // false
int c(int index, const QString& libraryPath, const std::optional<QString>& fileClass); // 0
int d(int index, const std::optional<QString>& fileClass);            // 0
int l(const QString& fileClass);                                      // 0
void e();                                                             // nothing
void f();                                                             // nothing
void g(bool flag, QString& version);                                  // version empty
int h(const QString& extension, const QString& valueName, const std::optional<QString>& value); // 0
void i(const QString& extension, QString& progId);                    // progId empty
bool DeleteRegKey(const QString& keyPath, std::uintptr_t root);       // false
bool ExistsKey(const QString& keyPath, std::uintptr_t root);          // false
int k(const QString& extension, std::uintptr_t root, const QString& valueName,
      const std::optional<QString>& value);                           // 0
int InstallPropertySchema();                                          // E_FAIL
int UninstallPropertySchema();                                        // E_FAIL
// The library's tool entry in its command-line form (window, instance 0,
// the command line as UTF-8, show 0): its answer, or none when the library
// or the export is missing.
std::optional<int> RunTool(std::uint64_t window, const QString& commandLine);

} // namespace tessivo::ShellExt
