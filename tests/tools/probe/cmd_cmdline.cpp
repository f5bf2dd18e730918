// tessivo-probe cmdline TEXT [--filter EXTS] [--folders]
//   The command line of the library's exports: {"items": [...], "files": [...]}
//   (the items after any parameter file; the last item decoded and expanded
//   in the current folder, by default as the exports do: PDF files only, no
//   folders; --filter "" takes every file).

#include "Probe.h"

#include "shellext32/CommandLine.h"
#include "shellext32/ShellHandlers.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runCmdline(const Args& a)
{
    const TCommandLineParser items(a.positional[0]);
    QStringList files;
    if (!items.isEmpty())
        ExpandFileArguments(DecodeFileListArgument(items.last()), files,
                            a.value("filter").value_or(QLatin1String(PDFFilter)), a.has("folders"));
    printJson({{"items", QJsonArray::fromStringList(items)}, {"files", QJsonArray::fromStringList(files)}});
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"cmdline", "cmdline TEXT [--filter EXTS] [--folders]", runCmdline, 1, 1, {"filter"}});
