#pragma once
// The desktop's applications for a file's content type, through GIO: the
// ones it recommends, all others, launching one with a file and making one
// the type's default. A file is always handed over as one argument of the
// application's own command line, never through a shell.

#include <QString>
#include <vector>

namespace tessivo::platform {

struct TDesktopAppEntry {
    QString Id;       // the desktop file's id ("org.example.Viewer.desktop")
    QString Name;     // its shown name
    QString IconName; // a theme icon name, or
    QString IconFile; // an icon file; both empty when it has no icon
};

// The content type guessed from the file's name ("application/pdf"); the
// type of unknown data when the name tells nothing.
QString ContentTypeOfName(const QString& fileName);
// The applications recommended for the type, the default first, as the
// desktop lists them.
std::vector<TDesktopAppEntry> RecommendedApplications(const QString& contentType);
// Every application that declares the type (recommended and fallback).
std::vector<TDesktopAppEntry> ApplicationsForType(const QString& contentType);
// Every application shown in menus.
std::vector<TDesktopAppEntry> AllApplications();
// Starts the application with the file. False with the desktop's reason.
bool LaunchApplication(const QString& id, const QString& fileName, QString* error);
// Makes the application the type's default for this user.
bool SetDefaultApplication(const QString& id, const QString& contentType, QString* error);

} // namespace tessivo::platform
