#pragma once
// The session bus's activation files of the services the program serves:
// where they lie and what they say. The program's "-REGSERVER" and the shell
// library's registration write the same text, so either may come first.
// No widgets here: the shell library links it.

#include <QByteArray>
#include <QString>

namespace tessivo::shellsvc {

// $XDG_DATA_HOME (an absolute one), else ~/.local/share.
QString DataHome();

// $XDG_DATA_HOME/dbus-1/services/<name>.service.
QString ServiceActivationFile(const QString& serviceName);

// The activation file's text: the name, and the program (quoted where the
// bus's parser needs it) with "-EMBEDDING". Empty for a program path that no
// activation file can carry (a line break in it).
QByteArray ServiceActivationText(const QString& serviceName, const QString& program);

// Writes a small file through a temporary file and rename, making its
// folder; removes one (a missing file is no failure). False with a one-line
// reason.
bool WriteSmallFile(const QString& file, const QByteArray& text, QString* error);
bool RemoveSmallFile(const QString& file, QString* error);

// The service's activation file naming program (absolute). False with a reason.
bool WriteServiceActivation(const QString& serviceName, const QString& program, QString* error);
// Removes the service's activation file only while it holds exactly the text
// that names program; a file naming another program is left. True when the
// file is gone or was not ours.
bool RemoveServiceActivationOf(const QString& serviceName, const QString& program);

// The file managers' per-user thumbnailer entry for PDF files
// (DataHome()/thumbnailers/pdf-tessivo.thumbnailer) naming thumbnailer.
QString ThumbnailerEntryFile();
QByteArray ThumbnailerEntryText(const QString& thumbnailer);
bool WriteThumbnailerEntry(const QString& thumbnailer, QString* error);
// Removed only while it names thumbnailer, as the activation files are.
bool RemoveThumbnailerEntryOf(const QString& thumbnailer);

} // namespace tessivo::shellsvc
