// Sound actions against sox: WAV files of every supported sample form, as
// sox writes them (and with chunks sox does not write), become sound
// streams whose samples are what "sox FILE -t raw -B" gives.

#include "StampTestUtil.h"

#include "pdf/engine/stamp/WavFile.h"

#include <QFile>
#include <QtEndian>
#include <zlib.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::stamp;

namespace {

QString sox(const QString& name, const QStringList& format)
{
    const QString path = testTempDir() + "/" + name;
    QStringList args = {"-n", "-r", "8000", "-c", "1", "-b", "16"};
    args << "-t" << "wav" << testTempDir() + "/source.wav" << "synth" << "0.05" << "sine" << "300-900";
    // The static flag limits the synthesis to the first call in the process, so later calls
    // convert the same source.wav.
    static bool made = false;
    if (!made) {
        const ProcessResult r = runProcess("sox", args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        made = true;
    }
    // The format options stand between input and output, where sox applies them to the output
    // file.
    const ProcessResult r = runProcess("sox", QStringList{testTempDir() + "/source.wav"} + format + QStringList{path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return path;
}

// What sox gives as big-endian raw samples.
QByteArray soxRaw(const QString& wav, const QStringList& format = {})
{
    const QString out = wav + ".raw";
    // The expected samples come from the converted file itself, so resampling or dithering done
    // while making it cannot cause a difference. -D turns dithering off for this second step,
    // where the float files are reduced to 16 bits and added noise would spoil the byte
    // comparison.
    const ProcessResult r =
        runProcess("sox", QStringList{wav, "-t", "raw"} + format + QStringList{"-B", "-D", out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readFileBytes(out);
}

// The dictionary is held without its << and >>, and the samples are already inflated. Both stay
// empty when no stream object was written.
struct Written {
    QByteArray action;
    QByteArray dictionary;
    QByteArray samples;
};

// The sound action's text and stream for a file.
Written writeSound(const QString& file)
{
    TStampObjectPlaySoundOnClickAction sound;
    sound.SoundFilename = file;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    TPDFXrefObj xref;
    // The sound stream takes the counter's number, 21, and leaves the counter at 22. With no
    // usable sound nothing is written to the output and just the action text is returned.
    int32_t counter = 21;
    Written w;
    EXPECT_TRUE(sound.WriteAction(20, counter, &xref, w.action, &out, nullptr));
    const QByteArray data = out.data();
    if (data.isEmpty())
        return w;
    EXPECT_EQ(counter, 22);
    EXPECT_TRUE(data.startsWith("21 0 obj\n<<"));
    const qsizetype dictEnd = data.indexOf(">>stream\n");
    // "21 0 obj\n<<" is 11 bytes long and ">>stream\n" is 9, which gives the two offsets used
    // here.
    w.dictionary = data.mid(11, dictEnd - 11);
    const qsizetype start = dictEnd + 9;
    // The compressed bytes may themselves contain "\nendstream", so the last occurrence marks the
    // end.
    const QByteArray packed = data.mid(start, data.lastIndexOf("\nendstream") - start);
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = uInt(packed.size());
    char buffer[65536];
    int r = Z_OK;
    // Inflates in pieces of up to 64 KiB until the stream ends or zlib reports an error. Truncated
    // data stops the loop with an error code, which the check for Z_STREAM_END then catches.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        w.samples += QByteArray(buffer, int(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    EXPECT_EQ(r, Z_STREAM_END);
    return w;
}

// The file with a chunk put in front of "fmt ".
QByteArray withChunkFirst(const QByteArray& wav, const QByteArray& id, const QByteArray& body)
{
    // The size field counts the body without its pad byte. "INFOx" is stored with size 5 but takes
    // 8 + 5 + 1 = 14 bytes in the file.
    QByteArray chunk = id + le32(int32_t(body.size())) + body;
    if (body.size() % 2)
        chunk += '\0';
    // The first 12 bytes are "RIFF", the size and "WAVE". The size at offset 4 covers what follows
    // it, hence the total less 8.
    QByteArray out = wav.left(12) + chunk + wav.mid(12);
    out.replace(4, 4, le32(int32_t(out.size() - 8)));
    return out;
}

} // namespace

TEST(StampSound, SoxFilesBecomeSoundStreams)
{
    TESSIVO_REQUIRE_TOOL("sox");
    struct Case {
        const char* name;
        QStringList format;
        QByteArray dictionary;
        QStringList rawFormat; // how sox is asked for the expected samples
    };
    const Case cases[] = {
        {"u8.wav", {"-b", "8", "-e", "unsigned-integer"}, "/Length %/Filter/FlateDecode/E/Raw/R 8000/C 1/B 8", {}},
        {"s16-44100.wav", {"-r", "44100", "-c", "2"}, "/E/Signed/R 44100/C 2/B 16", {}},
        {"s16-96000.wav", {"-r", "96000", "-c", "2"}, "/E/Signed/R 96000/C 2/B 16", {}},
        {"s24.wav", {"-b", "24"}, "/E/Signed/R 8000/C 1/B 24", {}},
        {"s32.wav", {"-b", "32", "-e", "signed-integer"}, "/E/Signed/R 8000/C 1/B 32", {}},
        {"f32.wav", {"-b", "32", "-e", "floating-point"}, "/E/Signed/R 8000/C 1/B 16",
         {"-e", "signed-integer", "-b", "16"}},
        {"f64.wav", {"-b", "64", "-e", "floating-point", "-c", "2"}, "/E/Signed/R 8000/C 2/B 16",
         {"-e", "signed-integer", "-b", "16"}},
        {"alaw.wav", {"-e", "a-law"}, "/E/ALaw/R 8000/C 1/B 8", {"-e", "a-law"}},
        {"ulaw.wav", {"-e", "u-law"}, "/E/muLaw/R 8000/C 1/B 8", {"-e", "u-law"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = sox(c.name, c.format);
        EXPECT_TRUE(IsSupportedWaveFile(file));
        const Written w = writeSound(file);
        EXPECT_EQ(w.action, "/S/Sound/Sound 21 0 R");
        // The comparison starts at "/E/", so the length and filter entries before it are not
        // checked; the compressed length is not known in advance.
        EXPECT_TRUE(w.dictionary.endsWith(c.dictionary.mid(c.dictionary.indexOf("/E/"))))
            << w.dictionary.toStdString();
        const QByteArray expected = soxRaw(file, c.rawFormat);
        // Guards against two empty results passing as equal. The smallest forms here, with one
        // byte per sample, still give 400 bytes.
        ASSERT_GT(expected.size(), 100);
        EXPECT_EQ(w.samples.size(), expected.size());
        EXPECT_TRUE(w.samples == expected);
    }
}

TEST(StampSound, ChunksAreWalkedAndBounded)
{
    TESSIVO_REQUIRE_TOOL("sox");
    // Two channels of 16 bits make a frame of 4 bytes, so the data chunk holds 400 * 4 = 1600
    // bytes.
    const QString base = sox("base.wav", {"-c", "2"});
    const QByteArray wav = readFileBytes(base);
    const QByteArray expected = soxRaw(base);

    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype samples; // -1: all of them
    };
    QByteArray cut = wav.left(wav.size() - 101); // the data chunk claims more than the file holds
    QByteArray evenRiff = wav;
    evenRiff.replace(4, 4, le32(4)); // a RIFF size that says nothing
    // In the cut file 1600 - 101 = 1499 data bytes remain, and whole frames make 1499 / 4 * 4 =
    // 1496 of them. The RIFF size of 4 would end right after "WAVE", yet all samples are expected,
    // so the walk must not stop at that size.
    const Case cases[] = {
        {"JUNK first", withChunkFirst(wav, "JUNK", QByteArray(28, '\0')), -1},
        {"odd LIST first", withChunkFirst(wav, "LIST", "INFOx"), -1},
        {"odd chunk between", [&] {
             // The chunk has 3 body bytes and a pad byte. A walk that skipped just the stated 3
             // would look for the "data" id one byte too early.
             const qsizetype data = wav.indexOf("data");
             QByteArray out = wav.left(data) + "odd " + le32(3) + "abc" + '\0' + wav.mid(data);
             out.replace(4, 4, le32(int32_t(out.size() - 8)));
             return out;
         }(), -1},
        {"data beyond the file", cut, (cut.size() - wav.indexOf("data") - 8) / 4 * 4},
        {"RIFF size too small", evenRiff, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = testTempDir() + "/case.wav";
        writeFileBytes(file, c.bytes);
        const Written w = writeSound(file);
        EXPECT_EQ(w.action, "/S/Sound/Sound 21 0 R");
        EXPECT_TRUE(w.dictionary.endsWith("/E/Signed/R 8000/C 2/B 16")) << w.dictionary.toStdString();
        EXPECT_TRUE(w.samples == (c.samples < 0 ? expected : expected.left(c.samples)));
    }

    // Files that give no sound.
    QByteArray threeChannels = readFileBytes(sox("three.wav", {"-c", "3"}));
    QByteArray noData = wav.left(wav.indexOf("data"));
    QByteArray notRiff = wav;
    notRiff[0] = 'X';
    QByteArray dataFirst = [&] {
        // "data" before "fmt ": read once both are found.
        const qsizetype fmt = wav.indexOf("fmt "), data = wav.indexOf("data");
        // Both chunks keep their bytes and merely change places, so the total length and the RIFF
        // size still agree.
        QByteArray out = wav.left(12) + wav.mid(data) + wav.mid(fmt, data - fmt);
        return out;
    }();
    const QString adpcm = sox("adpcm.wav", {"-e", "ms-adpcm"});
    struct Bad {
        const char* name;
        QByteArray bytes;
        bool supported;
    };
    const Bad bad[] = {
        {"three channels", threeChannels, false},
        {"no data chunk", noData, false},
        {"not RIFF", notRiff, false},
        {"ADPCM", readFileBytes(adpcm), false},
        {"empty", QByteArray(), false},
        {"data before fmt", dataFirst, true},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const QString file = testTempDir() + "/bad.wav";
        writeFileBytes(file, b.bytes);
        EXPECT_EQ(IsSupportedWaveFile(file), b.supported);
        // WriteAction must succeed for unusable files too: they give a null sound in the action,
        // not a failure.
        const Written w = writeSound(file);
        if (b.supported)
            EXPECT_TRUE(w.samples == expected);
        else
            EXPECT_EQ(w.action, "/S/Sound/Sound null");
    }
    EXPECT_FALSE(IsSupportedWaveFile(testTempDir() + "/missing.wav"));
    EXPECT_EQ(writeSound(testTempDir() + "/missing.wav").action, "/S/Sound/Sound null");
}

TEST(StampSound, HeaderFields)
{
    TESSIVO_REQUIRE_TOOL("sox");
    QFile f(sox("hdr.wav", {"-r", "22050", "-c", "2", "-b", "24"}));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TWAVfile wav;
    ASSERT_TRUE(wav.ReadHeader(f));
    EXPECT_EQ(wav.Valid, 1);
    EXPECT_EQ(wav.FormatTag, kWavePCM); // from the extensible header's sub-format
    EXPECT_EQ(wav.Channels, 2);
    EXPECT_EQ(wav.SampleRate, 22050);
    // One frame is 2 channels * 3 bytes = 6 bytes, so a second takes 22050 * 6 = 132300 bytes.
    EXPECT_EQ(wav.AvgBytesPerSec, 22050 * 6);
    EXPECT_EQ(wav.BlockAlign, 6);
    EXPECT_EQ(wav.BitsPerSample, 24);
    // The data chunk is the last one in this file, so its samples must end exactly where the file
    // does.
    EXPECT_EQ(wav.DataPos + wav.DataSize, f.size());
    EXPECT_EQ(wav.DataSize % 6, 0);
}
