// tessivo-probe icon NAME...
// Looks each NAME's file type icon up through one file-type icon cache, as a
// file list does, and prints one line per NAME, fields separated by tabs:
// the key (NAME's file name, looked up whole; a NAME that is only an
// extension such as ".pdf" or "*.pdf" stays one), the index in the shared
// system image list, "miss" or "hit" (answered from the cache), and the icon
// names asked of the theme, separated by commas.

#include "Probe.h"

#include "core/files/FileUtils.h"
#include "core/shell/FileAssociationIcons.h"

using namespace tessivo::probe;

namespace {

int runIcon(const Args& args)
{
    tessivo::TFileAssociationIcons icons;
    QString out;
    for (const QString& name : args.positional) {
        const QString key = tessivo::ExtractFileNameW(name);
        const tessivo::TIconLookup lookup = icons.LookUpIcon(key);
        out += key + '\t' + QString::number(lookup.index) + '\t' +
               (lookup.hit ? QStringLiteral("hit") : QStringLiteral("miss")) + '\t' +
               lookup.namesTried.join(',') + '\n';
    }
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"icon", "icon NAME...", runIcon, 1, -1, {}, true});
