// tessivo-probe shellthumb FILE W H OUTBASE
// Writes FILE's thumbnail from the desktop's thumbnail cache, fitted to a
// W x H request, as OUTBASE.png. Exit 3 with one line on standard error and
// nothing written when the cache holds no current thumbnail of FILE; 1 when
// W or H is no positive whole number or the PNG cannot be written.

#include "Probe.h"

#include "core/shell/ShellItems.h"

#include <QImage>

using namespace tessivo::probe;

namespace {

constexpr int NoThumbnail = 3;

int runShellThumb(const Args& args)
{
    const QString file = args.positional[0];
    bool okW = false, okH = false;
    const int width = args.positional[1].toInt(&okW);
    const int height = args.positional[2].toInt(&okH);
    if (!okW || !okH || width <= 0 || height <= 0)
        return fail(QStringLiteral("W and H take positive whole numbers"));
    const QString outBase = args.positional[3];
    if (tessivo::SaveShellThumbnailAsPNG(file, outBase, width, height))
        return Ok;
    QImage bitmap;
    if (!tessivo::GetShellThumbnail(file, width, height, bitmap))
        return fail(QStringLiteral("no current thumbnail of %1").arg(file), NoThumbnail);
    return fail(QStringLiteral("cannot write %1.png").arg(outBase));
}

} // namespace

TESSIVO_PROBE_COMMAND({"shellthumb", "shellthumb FILE W H OUTBASE", runShellThumb, 4, 4});
