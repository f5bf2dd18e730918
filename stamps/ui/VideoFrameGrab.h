#pragma once
// Frames of local video files for a multimedia stamp's poster, taken by the
// ffmpeg program when it is installed. The program always runs from an
// argument vector with a time limit and a cap on what it prints; the file
// is handed over as "file:" and its absolute path, so no name is read as an
// option or as another input protocol.

#include <QImage>
#include <QString>

namespace tessivo::stamps {

// The seconds one grab or one duration probe may take by default.
inline constexpr int kGrabTimeoutSeconds = 15;

// The installed ffmpeg and ffprobe found on the search path; empty when
// absent.
QString FFmpegProgram();
QString FFprobeProgram();

// What the grabber says when ffmpeg is not installed.
QString FFmpegMissingNotice();

// Why frames of this media cannot be grabbed (a URL, a Flash movie, a sound,
// an unsupported kind, a file that does not exist), or empty when they can.
QString GrabUnavailableReason(const QString& media);

struct TVideoGrabResult {
    QImage Picture; // null when the grab failed
    QString Error;  // why, when it failed
};

// The length of the video in seconds by ffprobe; below 0 when it cannot be
// told (no ffprobe, not a video, a time-out).
double ProbeVideoDuration(const QString& file, int timeoutSeconds = kGrabTimeoutSeconds);

// The frame at seconds: ffmpeg decodes it to PNG on its standard output,
// which is read within the project's pixel budget. A grab that fails, runs
// past the time limit or gives no picture says so in Error.
TVideoGrabResult GrabVideoFrame(const QString& file, double seconds, int timeoutSeconds = kGrabTimeoutSeconds);

} // namespace tessivo::stamps
