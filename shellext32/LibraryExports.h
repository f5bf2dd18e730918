#pragma once
// The command-line exports that the library serves itself, with no program
// and no window: listing, extracting and deleting attachments, writing and
// exporting the standard metadata of many files. Their lines go to standard
// output as they come (UTF-8), or, with "OutFilename", into that file.
// Documents open with the remembered passwords only: a file that needs
// another one is skipped like an unreadable one.

#include "shellext32/CommandLine.h"

#include <QString>
#include <QStringList>

namespace tessivo {

// The names of these exports.
const QStringList& LibraryExportNames();
bool IsLibraryExport(const QString& name);

// Runs the export name over its parsed command line (not empty). 1 only
// when it did its work; 0 otherwise, with why on standard error.
int RunLibraryExport(const QString& name, const TCommandLineParser& items);

// A whole-text match: "*" matches any run of characters (also none), "?"
// exactly one, a backslash makes a following "*", "?" or backslash literal.
// Without caseSensitive both texts are compared in lower case.
bool MatchWildcard(const QString& pattern, const QString& text, bool caseSensitive);

// A text from a document as it may be printed: control characters become
// "\xNN", so a listing cannot drive the terminal it is shown on.
QString PrintableDocumentText(const QString& text);

} // namespace tessivo
