#pragma once
// The user's guide: HTML pages in the "help" folder beside the program, one
// page per help topic. Each guide folder holds "topics.map", lines of
// "context=page" that say which page answers a help context number. Pages are
// opened with the desktop's browser.

#include <QString>
#include <functional>

namespace tessivo {

// The program's help folder: program folder + "help/".
QString HelpFolder(const QString& programFolder);
// The English guide's start page.
QString DefaultHelpFile(const QString& programFolder);

// True when path names an HTML page inside programFolder's help folder (after
// resolving "..", and links when the page exists). A language file may name
// nothing else as its guide.
bool IsHelpPageAllowed(const QString& programFolder, const QString& path);

// The page of the guide whose start page is helpFile for a help context, from
// the "topics.map" beside it; empty when the map has no such context or the
// page is missing or lies outside the guide's folder.
QString HelpPageForContext(const QString& helpFile, int context);

// Opens a page or file with the desktop's default program. Without a person
// to read it (TESSIVO_NONINTERACTIVE=1) the page is named on standard error
// instead. Returns whether it was handed over.
bool OpenHelpPage(const QString& path);
// Replaces the opener (tests watch which page would open); empty restores it.
void SetHelpPageOpener(std::function<bool(const QString&)> opener);

} // namespace tessivo
