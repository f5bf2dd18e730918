// tessivo-probe zip list FILE
//     The file entries of a ZIP archive (ListZipEntries), one per line.
// tessivo-probe zip extract FILE SPEC FOLDER
//     ExtractFromZip: the names of the files written, one per line; exit 1
//     when none was.

#include "Probe.h"

#include "core/archive/ZipRoutines.h"

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runZip(const Args& args)
{
    const QString verb = args.positional[0];
    if (verb == QLatin1String("list") && args.positional.size() == 2) {
        QStringList names;
        ListZipEntries(args.positional[1], names);
        for (const QString& name : names)
            writeOut(name + QLatin1Char('\n'));
        return Ok;
    }
    if (verb == QLatin1String("extract") && args.positional.size() == 4) {
        QStringList written;
        if (!ExtractFromZip(args.positional[1], args.positional[2], args.positional[3], {}, &written))
            return fail(QStringLiteral("%1: nothing extracted for %2").arg(args.positional[1], args.positional[2]));
        for (const QString& name : written)
            writeOut(name + QLatin1Char('\n'));
        return Ok;
    }
    return fail(QStringLiteral("usage: tessivo-probe zip list FILE | zip extract FILE SPEC FOLDER"));
}

} // namespace

TESSIVO_PROBE_COMMAND({"zip", "zip list FILE | zip extract FILE SPEC FOLDER", runZip, 2, 4});
