#pragma once
// The command-line exports of the library: one entry per document tool in
// the rundll32 shape, each turning its command line (keys, switches and the
// file argument last) into its tool's job and running it in console mode.

#include "platform/shell/ShellTypes.h"

#include <QString>
#include <QStringList>

namespace tessivo {

// The names of the exports, in the order of the tool list, then those the
// library serves itself.
const QStringList& CommandExportNames();

// Runs the export name (exact case) with the command line (UTF-8 text, as
// the host and the launcher pass it). 1 when the job was handed off and the
// program ended with exit code 0; else 0 after one line on standard error
// saying why. An unknown name answers 0 too. The exports the library serves
// itself answer as RunLibraryExport does.
int RunCommandExport(const QString& name, HWND window, const QString& commandLine);

// The output file of a merge or a package as the command line gives it: a
// name without an extension is a folder (with its "/"), a relative name is
// taken from the current folder. Empty stays empty. False when the folder
// it would go to does not exist.
bool CommandLineOutputFile(const QString& given, QString& outputFile);

} // namespace tessivo
