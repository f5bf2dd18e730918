// tessivo-probe mediakind TEXT: the media kind of a file name or URL, 0 to 5
// (0 unsupported, 1 Flash movie, 2 sound or playlist, 3 video, 4 and 5 the
// two clip sites), on one line.
// tessivo-probe grabframe FILE SECONDS OUT.png [--timeout S]: one frame of a
// local video taken as the multimedia dialog's grabber takes it, saved as
// PNG; prints "W H" of the picture. Exit 1 with one line saying why when
// nothing was grabbed (no ffmpeg, a time-out, no picture at that time).

#include "Probe.h"

#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/ui/VideoFrameGrab.h"

#include <QLocale>
#include <QSaveFile>

using namespace tessivo;
using namespace tessivo::stamps;

namespace tessivo::probe {

namespace {

int runMediaKind(const Args& args)
{
    writeOut(QByteArray::number(GetMediaKind(args.positional[0])) + '\n');
    return Ok;
}

int runGrabFrame(const Args& args)
{
    int timeout = kGrabTimeoutSeconds;
    if (const int code = TimeoutOption(args, timeout))
        return code;
    bool ok = false;
    const double seconds = QLocale::c().toDouble(args.positional[1], &ok);
    if (!ok || seconds < 0)
        return fail(QStringLiteral("SECONDS must be a number of seconds from 0 on"));
    const TVideoGrabResult r = GrabVideoFrame(args.positional[0], seconds, timeout);
    if (r.Picture.isNull())
        return fail(r.Error);
    QSaveFile out(args.positional[2]);
    if (!out.open(QIODevice::WriteOnly) || !r.Picture.save(&out, "PNG") || !out.commit())
        return fail(args.positional[2] + QStringLiteral(": cannot be written"));
    writeOut(QStringLiteral("%1 %2\n").arg(r.Picture.width()).arg(r.Picture.height()));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"mediakind", "mediakind TEXT", runMediaKind, 1, 1});
TESSIVO_PROBE_COMMAND({"grabframe", "grabframe FILE SECONDS OUT.png [--timeout S]", runGrabFrame, 3, 3, {"timeout"},
                       true});

} // namespace tessivo::probe
