#pragma once
// The desktop's applications for a file's type, read from the desktop entry
// files and the default-application lists of the freedesktop layout: the
// "Open with" choices and the name a launch question tells.

#include <QString>
#include <QStringList>
#include <vector>

namespace tessivo {

struct TDesktopApplication {
    QString Id;    // the entry's file name ("org.example.Viewer.desktop")
    QString Name;  // its shown name
    QString Exec;  // the Exec line as written
};

// The applications that declare the file's type (its MIME type and the
// types it inherits), the default ones first; none when nothing declares it.
std::vector<TDesktopApplication> ApplicationsForFile(const QString& fileName);
// The argument vector that opens file with the application: the Exec line
// split by its quoting rules, its field codes replaced (%f %F %u %U by the
// file, the others dropped; the file last when the line has no place for
// it); empty when the line has no program.
QStringList ApplicationArguments(const TDesktopApplication& application, const QString& fileName);

} // namespace tessivo
