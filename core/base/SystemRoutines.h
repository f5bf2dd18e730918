#pragma once
// Questions about the running program and the system, version texts, the
// command line, and string lists kept as numbered settings values.

#include "core/base/Registry.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace tessivo {

// Full path of the running module: the program, or the extension library
// this code is compiled into.
QString GetModulePath();
QString GetModulePathW();

// The file's version stamp formatted with four numbers (major, minor,
// release, build); empty when the file carries none. Our own modules carry
// the stamp that GetFileVersionStr("") reports for the running module.
QString GetFileVersionFormatted(const QString& fileName, const char* format);
QString GetFileVersionStr(const QString& fileName);
// The running program's version ("" as the file) answers the override
// while one is set: a window that speaks for another module sets it.
QString GetVersionStr(const QString& fileName);
void SetVersionStrOverride(std::function<QString()> version);

quint64 VersionToNumber(const QString& version);
int CompareVersionStrings(const QString& a, const QString& b);

// Folder identifiers as the settings and callers store them.
enum : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_APPDATA = 0x001A,
    CSIDL_LOCAL_APPDATA = 0x001C,
    CSIDL_COMMON_APPDATA = 0x0023,
};
// The folder's path with a trailing '/'; empty on any failure.
QString GetSpecialFolderPath(int csidl);
QString GetDesktopPath();
QString GetWindowsUserName();
// There is no 32-bit-on-64-bit layer here: always false.
bool IsWow64();
// Standard output and error are inherited from the parent; true when there
// is a terminal or pipe to write progress to.
bool AttachParentConsole();

// Index (from 1) of the first command-line parameter that matches text as a
// switch (first character in switchChars, or any when empty) or, failing
// that, as a plain prefix; 0 when none. args[0] is the program.
int FindCmdLineParam(const QStringList& args, const QString& text, const QString& switchChars,
                     bool ignoreCase);
int FindCmdLineParam(const QString& text, const QString& switchChars, bool ignoreCase);

// Lists as values "str0", "str1", ... of the open key. The binary form
// stores each line's Windows-1252 bytes (a character outside it becomes '?').
void SaveStringsToRegistry(TRegistry& reg, const QStringList& lines, bool deleteFollowing);
void SaveStringsToRegistryBinary(TRegistry& reg, const QStringList& lines, bool deleteFollowing);
// Values whose names carry a number from the fourth character on, in the
// store's order: string values, and binary ones read as Windows-1252 bytes.
void LoadStringsFromRegistry(TRegistry& reg, QStringList& lines);
// The string values of such names only, each with its number.
void LoadIndexedStringsFromRegistry(TRegistry& reg, std::vector<std::pair<QString, int>>& lines);

} // namespace tessivo
