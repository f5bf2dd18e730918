// Frames of a local video grabbed for a multimedia stamp's poster: compared
// with ffmpeg's own extraction of the same instant, and the grabs that must
// fail saying why (no ffmpeg, a FIFO that never delivers, media without
// frames, a name that looks like an option).

#include "../imagesources/SourcesTestSupport.h"

#include "stamps/ui/VideoFrameGrab.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::stamps;

namespace {

using tessivo::test::sources::psnr;

// The clip is made once for the whole suite and shared through the static members. Tests only read
// it and put their own files beside it in dir under names of their own, so they don't depend on
// the order they run in.
class MultimediaGrab : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning here skips nothing by itself: dir and video stay empty, and SetUp then skips
        // each test before its body can use them.
        if (FFmpegProgram().isEmpty())
            return;
        dir = testTempDir() + QStringLiteral("/grab/");
        QDir().mkpath(dir);
        // Four seconds of the test pattern, whose counter and moving bar make
        // every second's frames differ.
        video = dir + QStringLiteral("v.mp4");
        // Ten frames a second for four seconds gives 40 frames, 0.1 seconds apart, so 0.5 and 2.7
        // fall on frames 5 and 27, counted from 0.
        const ProcessResult r = runProcess(FFmpegProgram(),
                                           {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                            "testsrc=duration=4:size=160x120:rate=10", "-pix_fmt", "yuv420p", video});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    void SetUp() override
    {
        if (FFmpegProgram().isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed (package ffmpeg)";
    }
    // ffmpeg's own extraction of the frame at seconds.
    static QImage reference(const QString& seconds)
    {
        // The time stays text so that the same characters name the file and go to -ss: "0.5" gives
        // ref0.5.png.
        const QString out = dir + "ref" + seconds + ".png";
        const ProcessResult r =
            runProcess(FFmpegProgram(),
                       {"-v", "error", "-nostdin", "-y", "-ss", seconds, "-i", video, "-frames:v", "1", out});
        // EXPECT rather than ASSERT, which can't be used in a function that returns a value. An
        // image that can't be loaded comes back null.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QImage(out);
    }
    static inline QString dir;
    static inline QString video;
};

TEST_F(MultimediaGrab, TheFrameAtATimeIsFfmpegsFrameOfThatTime)
{
    const QImage early = reference("0.5"), late = reference("2.7");
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(late.isNull());
    // Without this the check against the other instant would prove nothing, as a grab that ignored
    // the time could match both pictures.
    ASSERT_LT(psnr(early, late), 20.0) << "the fixture's two instants must differ";
    // Each instant is paired with its own reference and with the other's. The references point at
    // early and late, which outlive the table.
    const struct {
        double seconds;
        const QImage& same;
        const QImage& other;
    } cases[] = {{0.5, early, late}, {2.7, late, early}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const TVideoGrabResult r = GrabVideoFrame(video, c.seconds);
        ASSERT_FALSE(r.Picture.isNull()) << r.Error.toStdString();
        EXPECT_EQ(r.Picture.size(), QSize(160, 120));
        EXPECT_GT(psnr(r.Picture, c.same), 40.0);
        EXPECT_LT(psnr(r.Picture, c.other), 20.0);
    }
    const double duration = ProbeVideoDuration(video);
    // The tolerance is two frames' worth at ten frames a second.
    EXPECT_NEAR(duration, 4.0, 0.2);
}

TEST_F(MultimediaGrab, ANameThatLooksLikeAnOptionIsReadAsAFile)
{
    // The name begins with a dash only when it is given without a directory, so the grab has to
    // run from inside dir.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    // QFile::copy refuses to overwrite, so a leftover copy would fail the test.
    QFile::remove(dir + "-i.mp4");
    ASSERT_TRUE(QFile::copy(video, dir + "-i.mp4"));
    const TVideoGrabResult r = GrabVideoFrame(QStringLiteral("-i.mp4"), 1.0);
    QDir::setCurrent(old);
    EXPECT_FALSE(r.Picture.isNull()) << r.Error.toStdString();
    EXPECT_GT(psnr(r.Picture, reference("1")), 40.0);
}

TEST_F(MultimediaGrab, AGrabThatFailsSaysWhyAndGivesNoPicture)
{
    const QString fifo = dir + "pipe.mp4";
    QFile::remove(fifo);
    // mkfifo fails if the name is already taken, hence the removal before it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString text = dir + "not-a-video.mp4";
    ASSERT_TRUE(writeFileBytes(text, "plain text, no video\n"));
    // Limits are in seconds. The second case asks for 30 seconds of a four-second clip, so it
    // fails on the time and not on the file.
    const struct {
        QString file;
        double seconds;
        int limit;
        const char* says;
    } cases[] = {
        // Nobody ever writes into the FIFO: the time limit ends the wait.
        {fifo, 0, 1, "took longer than 1 seconds"},
        // The others end by themselves; a busy machine may take its time.
        {video, 30, 120, "no picture at 30.000 seconds"},
        {text, 0, 120, "could not read a frame"},
        {dir + "gone.mp4", 0, 120, "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const TVideoGrabResult r = GrabVideoFrame(c.file, c.seconds, c.limit);
        EXPECT_TRUE(r.Picture.isNull());
        EXPECT_TRUE(r.Error.contains(QLatin1String(c.says))) << r.Error.toStdString();
    }
}

TEST_F(MultimediaGrab, MediaWithoutFramesAndAMissingFfmpegAreSaidSo)
{
    // None of these files is created here, yet movie.swf and song.mp3 must be refused for their
    // kind: that reason comes before "does not exist".
    const struct {
        const char* media;
        const char* says;
    } cases[] = {
        {"https://h.org/clip.mp4", "not from a web address"},
        {"https://youtu.be/abc", "not from a web address"},
        {"movie.swf", "Flash movies cannot be played"},
        {"song.mp3", "no picture to grab"},
        {"list.xspf", "no picture to grab"},
        {"notes.txt", "not a supported video"},
        {"/nowhere/clip.mp4", "does not exist"},
    };
    const QString fifo = dir + "named-pipe.mp4";
    QFile::remove(fifo);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(GrabUnavailableReason(fifo).contains("not a regular file")) << GrabUnavailableReason(fifo).toStdString();
    for (const auto& c : cases)
        EXPECT_TRUE(GrabUnavailableReason(c.media).contains(QLatin1String(c.says)))
            << c.media << ": " << GrabUnavailableReason(c.media).toStdString();
    EXPECT_EQ(GrabUnavailableReason(video), QString());

    // An empty directory as the whole PATH hides ffmpeg. The fixture has already found the program
    // in this process, so the grab must look it up again and not rely on that earlier result.
    const QByteArray path = qgetenv("PATH");
    const QString empty = dir + "empty-bin";
    QDir().mkpath(empty);
    qputenv("PATH", QFile::encodeName(empty));
    const TVideoGrabResult r = GrabVideoFrame(video, 1);
    const double duration = ProbeVideoDuration(video);
    // PATH belongs to the whole process, so it is put back before anything is checked; later tests
    // need ffmpeg again.
    qputenv("PATH", path);
    EXPECT_TRUE(r.Picture.isNull());
    EXPECT_EQ(r.Error, FFmpegMissingNotice());
    EXPECT_TRUE(r.Error.contains("package ffmpeg"));
    // A negative duration means it could not be found out, which no real length can be mistaken
    // for.
    EXPECT_LT(duration, 0);
}

TEST_F(MultimediaGrab, TheProbeGrabsAsTheDialogDoes)
{
    const QString out = dir + "probe.png";
    const ProcessResult ok = runProbe({"grabframe", video, "2.7", out});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(ok.out.trimmed(), "160 120");
    EXPECT_GT(psnr(QImage(out), reference("2.7")), 40.0);
    // A time past the end must give exit code 1 and the reason on stderr, and leave no output file
    // behind.
    const ProcessResult late = runProbe({"grabframe", video, "30", dir + "none.png", "--timeout", "5"});
    EXPECT_EQ(late.exitCode, 1);
    EXPECT_TRUE(late.err.contains("no picture")) << late.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "none.png"));
    // Scheme and host are in capitals, so the address must be recognised whatever its letter case.
    const ProcessResult kind = runProbe({"mediakind", "HTTPS://M.YOUTUBE.COM/watch?v=1"});
    EXPECT_EQ(kind.out.trimmed(), "4");
}

} // namespace
