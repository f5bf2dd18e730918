// tessivo-probe formats [--decoders]
// One line per registered picture format, "EXT<TAB>CLASS<TAB>MULTI<TAB>
// DESCRIPTION" (MULTI 0 or 1), in extension order; with --decoders the
// extensions Qt's image readers decode instead, as one dotted text.

#include "Probe.h"

#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/WICImage.h"

using namespace tessivo::probe;
using namespace tessivo::imaging;

namespace {

int runFormats(const Args& args)
{
    if (args.has("decoders")) {
        writeOut(GetWICDecoderExtensions() + '\n');
        return Ok;
    }
    QString out;
    for (const TGraphicFormat& f : RegisteredGraphicFormats())
        out += QStringLiteral("%1\t%2\t%3\t%4\n")
                   .arg(f.Extension, QString::fromLatin1(f.Class->ClassName))
                   .arg(f.MultiPage ? 1 : 0)
                   .arg(f.Description);
    writeOut(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"formats", "formats [--decoders]", runFormats, 0, 0});
