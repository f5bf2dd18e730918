/*
 * Runs ffprobe and ffmpeg as child programs to read a local video's length and to turn one of its
 * frames into a QImage. GrabUnavailableReason judges the media by its kind and file; it does not
 * ask whether ffmpeg is installed, which GrabVideoFrame finds out itself. Both program runs go
 * through RunConsoleCapture with limits from limitsFor, and their results are tested in the order
 * started, limit hit, exit code, output. Nothing is kept between calls, and the programs are
 * looked up anew each time.
 */
#include "stamps/ui/VideoFrameGrab.h"

#include "core/exec/ExternalPrograms.h"
#include "core/graphics/BitmapBudget.h"
#include "core/text/StrUtils.h"
#include "stamps/multimedia/StampMultimediaObject.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <algorithm>

namespace tessivo::stamps {

namespace {

// A PNG of the largest frame the budget allows, with room to spare; more
// output than this is not a single frame.
constexpr qint64 kMaxGrabOutput = 256LL * 1024 * 1024;

// Turns seconds into polls at ten per second, less one for the first read: 15 seconds give 149. A
// timeout of 0 would come to -1, so the count is held at 1 or more.
TCaptureLimits limitsFor(int timeoutSeconds, qint64 maxBytes)
{
    TCaptureLimits limits;
    limits.maxBytes = maxBytes;
    // The first read does not count as a poll.
    limits.maxPolls = std::max(1, timeoutSeconds * 10 - 1);
    return limits;
}

// The input argument: never read as an option, a protocol or a pattern.
QString inputArgument(const QString& file) { return QStringLiteral("file:") + QFileInfo(file).absoluteFilePath(); }

// Seconds as ffmpeg reads them, whatever the locale.
QString secondsText(double seconds) { return QString::number(std::max(0.0, seconds), 'f', 3); }

} // namespace

QString FFmpegProgram() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }
QString FFprobeProgram() { return QStandardPaths::findExecutable(QStringLiteral("ffprobe")); }

QString FFmpegMissingNotice()
{
    return QStringLiteral("Grabbing a frame needs the ffmpeg program (package ffmpeg), which is not installed.");
}

QString GrabUnavailableReason(const QString& media)
{
    if (media.trimmed().isEmpty())
        return QStringLiteral("No media file is chosen.");
    // Tested before the kind and the disk, since a web address would otherwise be reported as a
    // wrong kind or a missing file.
    if (IsURL(media))
        return QStringLiteral("Frames can only be grabbed from a video file on this computer, not from a web "
                              "address.");
    switch (GetMediaKind(media)) {
    case 1:
        return QStringLiteral("Flash movies cannot be played in this build, so no frame can be grabbed from them.");
    case 2:
        return QStringLiteral("A sound or a playlist has no picture to grab.");
    case 3:
        break;
    default:
        return QStringLiteral("The media is not a supported video file.");
    }
    const QFileInfo info(media);
    if (!info.exists())
        return QStringLiteral("The video file does not exist: %1").arg(media);
    // A pipe or a device would only keep the grabber waiting.
    if (!info.isFile())
        return QStringLiteral("The video is not a regular file: %1").arg(media);
    return {};
}

double ProbeVideoDuration(const QString& file, int timeoutSeconds)
{
    const QString program = FFprobeProgram();
    if (program.isEmpty())
        return -1;
    // ffprobe is told to print the bare number, without key or section lines, so the whole output
    // parses as one value and 4096 bytes are ample.
    const TCaptureResult r = RunConsoleCapture(
        program,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"),
         inputArgument(file)},
        {}, limitsFor(timeoutSeconds, 4096));
    if (!r.started || r.limitHit || r.exitCode != 0)
        return -1;
    bool ok = false;
    const double seconds = QString::fromLatin1(r.output).trimmed().toDouble(&ok);
    // Text such as "N/A" does not parse and gives -1, while a length of 0 is a valid answer.
    return ok && seconds >= 0 ? seconds : -1;
}

TVideoGrabResult GrabVideoFrame(const QString& file, double seconds, int timeoutSeconds)
{
    TVideoGrabResult result;
    const QString program = FFmpegProgram();
    if (program.isEmpty()) {
        result.Error = FFmpegMissingNotice();
        return result;
    }
    if (!QFileInfo::exists(file)) {
        result.Error = QStringLiteral("The video file does not exist: %1").arg(file);
        return result;
    }
    // "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding everything up to
    // that time. "-nostdin" keeps it from reading the caller's input, and the final "-" sends the
    // single PNG to standard output.
    const TCaptureResult r = RunConsoleCapture(
        program,
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-ss"),
         secondsText(seconds), QStringLiteral("-i"), inputArgument(file), QStringLiteral("-frames:v"),
         QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-c:v"),
         QStringLiteral("png"), QStringLiteral("-")},
        {}, limitsFor(timeoutSeconds, kMaxGrabOutput));
    if (!r.started) {
        result.Error = QStringLiteral("The ffmpeg program could not be started.");
        return result;
    }
    // Both limits raise the same flag: output that reached kMaxGrabOutput means the size cap,
    // anything shorter the time limit.
    if (r.limitHit) {
        result.Error = r.output.size() >= kMaxGrabOutput
                           ? QStringLiteral("The frame is too large to be used as a poster.")
                           : QStringLiteral("Grabbing the frame took longer than %1 seconds and was stopped.")
                                 .arg(timeoutSeconds);
        return result;
    }
    if (r.exitCode != 0) {
        result.Error = QStringLiteral("The ffmpeg program could not read a frame of the video (exit code %1).")
                           .arg(r.exitCode);
        return result;
    }
    // ffmpeg can end with exit code 0 and write nothing, for instance when the time lies past the
    // end of the video.
    if (r.output.isEmpty()) {
        result.Error = QStringLiteral("The video has no picture at %1 seconds.").arg(secondsText(seconds));
        return result;
    }
    QBuffer buffer;
    buffer.setData(r.output);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // The size comes from the PNG header, so an oversized frame is turned away before its pixels
    // are decoded.
    const QSize size = reader.size();
    if (!size.isValid() || !BitmapSizeAllowed(size.width(), size.height())) {
        result.Error = QStringLiteral("The grabbed frame is not a picture that can be used.");
        return result;
    }
    // A failed read may leave part of a picture behind; it is cleared so that Picture stays null
    // whenever Error is set.
    if (!reader.read(&result.Picture) || result.Picture.isNull()) {
        result.Picture = QImage();
        result.Error = QStringLiteral("The grabbed frame is not a picture that can be used.");
    }
    return result;
}

} // namespace tessivo::stamps
