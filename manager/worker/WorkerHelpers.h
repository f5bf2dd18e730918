#pragma once
// What the two modes of the settings worker share.

#include "core/files/SafeOutput.h"

#include <QString>

namespace tessivo::worker {

// One line on standard error, flushed.
void Say(const QString& line);
// '-' or '/' and name in any case.
bool IsSwitch(const QString& arg, const char* name);
// A file the worker puts beside the program: 0644, the worker's own, and a
// link planted at its name replaced rather than written through.
TSafeOutputOptions InstalledFileOptions();
// Writes data to target so; false with why set.
bool InstallData(const QString& target, const QByteArray& data, QString& why);

} // namespace tessivo::worker
