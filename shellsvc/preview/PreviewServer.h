#pragma once
// The program's server switches: "-EMBEDDING" / "-AUTOMATION" serve the
// class factories on the session bus, "-REGSERVER" / "-UNREGSERVER" write
// and remove the bus's activation files for every service the program
// serves (the thumbnail provider, the preview handler, the scripts' root
// object and the reader's drop target) and the reader's launcher.

#include "shellsvc/bus/ServiceActivation.h"

#include <QString>

namespace tessivo::shellsvc {

// Writes (through a temporary file and rename) or removes the activation
// file of every service the program serves. False with a one-line reason.
bool RegisterServices(const QString& program, QString* error);
bool UnregisterServices(QString* error);

// The reader's launcher: $XDG_DATA_HOME/applications/PDF-Tessivo.desktop,
// which starts the program with the files given to it and offers the
// settings manager as its "Manager" action (named managerName).
QString ReaderLauncherFile();
// The types the reader opens, as the launcher's "MimeType" line lists them
// (the installed desktop entry lists the same).
inline constexpr const char* ReaderMimeTypes = "application/pdf;image/jpeg;image/png;image/tiff;image/gif;image/bmp;";
// Empty for a program path that no launcher can carry (a line break in it).
QByteArray ReaderLauncherText(const QString& program, const QString& managerName);
bool RegisterReaderLauncher(const QString& program, const QString& managerName, QString* error);
bool UnregisterReaderLauncher(QString* error);

// Serves the preview handler's class factory on the session bus; the
// application quits when the service has nothing left to serve. False with a
// one-line reason (no bus, or the name owned by another process).
bool StartPreviewService(QString* error);

} // namespace tessivo::shellsvc
