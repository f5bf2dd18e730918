/*
 * Walks the RIFF chunks of a WAV stream to fill a TWAVfile, decides whether that format can become
 * a PDF sound stream, and converts the sample data to match. ReadHeader has to succeed first,
 * because the format check and the conversion both work from the fields it sets. ReadPDFSoundData
 * repeats the format check itself, then seeks to DataPos and reads DataSize bytes at once.
 * IsSupportedWaveFile stops after the header and format steps and reads no samples.
 */
#include "pdf/engine/stamp/WavFile.h"

#include <QFile>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessivo::pdf::engine {

namespace {

// Chunks walked before "fmt " and "data" must have shown up.
constexpr int kMaxChunks = 10000;
// Sample data that is converted in memory.
constexpr int64_t kMaxSoundData = int64_t(1) << 30;

bool readExact(QIODevice& s, char* data, qint64 n) { return s.read(data, n) == n; }

uint16_t le16(const char* p) { return qFromLittleEndian<quint16>(p); }
uint32_t le32(const char* p) { return qFromLittleEndian<quint32>(p); }

QByteArray numBytes(int64_t v) { return QByteArray::number(qlonglong(v)); }

} // namespace

bool TWAVfile::ReadHeader(QIODevice& stream)
{
    *this = TWAVfile();
    if (!stream.seek(0))
        return false;
    const int64_t size = stream.size();
    char riff[12];
    if (!readExact(stream, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size may claim more or less than the file holds; the file
    // decides.
    const int64_t end = size;

    bool haveFormat = false;
    uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, avg = 0;
    // The first chunk follows the 12 bytes of "RIFF", size and "WAVE".
    int64_t pos = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        if (pos + 8 > end || !stream.seek(pos))
            return false;
        char head[8];
        if (!readExact(stream, head, 8))
            return false;
        const int64_t chunkSize = le32(head + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (chunkSize < 16)
                return false;
            // Zero-filled, and at most 40 bytes are read: enough for the extensible layout, while
            // a longer chunk is skipped by its own size below.
            char fmt[40] = {};
            const qint64 want = std::min<int64_t>(chunkSize, 40);
            if (!readExact(stream, fmt, want))
                return false;
            tag = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            avg = le32(fmt + 8);
            blockAlign = le16(fmt + 12);
            bits = le16(fmt + 14);
            // An extensible format names its real one in the first two
            // bytes of its sub-format.
            if (tag == kWaveExtensible) {
                // The sub-format starts at byte 24 and ends at byte 40, and the extension size at
                // byte 16 must cover those 22 bytes.
                if (want < 40 || le16(fmt + 16) < 22)
                    return false;
                tag = le16(fmt + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0 && DataPos == 0) {
            // Once set, DataPos is at least 20, so it doubles as the "found" mark and later data
            // chunks are passed over.
            DataPos = body;
            DataSize = std::min<int64_t>(chunkSize, std::max<int64_t>(0, size - body));
        }
        if (haveFormat && DataPos > 0)
            break;
        // An odd chunk has a pad byte that its size leaves out: 5 bytes at 20 put the next chunk
        // at 26.
        pos = body + chunkSize + (chunkSize & 1);
    }
    if (DataPos == 0 || (channels != 1 && channels != 2) || bits == 0 || bits > 64 || blockAlign == 0)
        return false;
    // Cuts a partial frame off the end: 1003 bytes with a BlockAlign of 4 become 1000.
    DataSize -= DataSize % blockAlign;
    FormatTag = tag;
    Channels = uint8_t(channels);
    SampleRate = int32_t(std::min<uint32_t>(rate, uint32_t(std::numeric_limits<int32_t>::max())));
    AvgBytesPerSec = int32_t(std::min<uint32_t>(avg, uint32_t(std::numeric_limits<int32_t>::max())));
    BlockAlign = blockAlign;
    BitsPerSample = uint8_t(bits);
    Valid = 1;
    return true;
}

namespace {

// Bytes that hold one sample, from the frame size.
int containerBytes(const TWAVfile& wav) { return wav.Channels ? wav.BlockAlign / wav.Channels : 0; }

} // namespace

bool IsWritableWaveFormat(const TWAVfile& wav)
{
    // Valid is tested first because it guarantees one or two channels, so the remainder never
    // divides by zero.
    if (!wav.Valid || wav.SampleRate <= 0 || wav.BlockAlign % wav.Channels != 0)
        return false;
    const int bytes = containerBytes(wav);
    switch (wav.FormatTag) {
    case kWavePCM:
        // The container must be the smallest whole number of bytes for the sample: 12 bits need
        // (12 + 7) / 8 = 2.
        return wav.BitsPerSample >= 1 && wav.BitsPerSample <= 32 && bytes == (wav.BitsPerSample + 7) / 8;
    case kWaveIEEEFloat:
        return (wav.BitsPerSample == 32 && bytes == 4) || (wav.BitsPerSample == 64 && bytes == 8);
    case kWaveALaw: case kWaveMuLaw:
        return wav.BitsPerSample == 8 && bytes == 1;
    default:
        return false;
    }
}

QByteArray TPDFSoundData::DictionaryEntries(const TWAVfile& wav) const
{
    return "/E/" + Encoding + "/R " + numBytes(wav.SampleRate) + "/C " + numBytes(wav.Channels) + "/B " + numBytes(Bits);
}

bool ReadPDFSoundData(QIODevice& stream, const TWAVfile& wav, TPDFSoundData& out)
{
    out = TPDFSoundData();
    if (!IsWritableWaveFormat(wav) || wav.DataSize > kMaxSoundData || !stream.seek(wav.DataPos))
        return false;
    const QByteArray data = stream.read(wav.DataSize);
    if (data.size() != wav.DataSize)
        return false;
    const int bytes = containerBytes(wav);
    switch (wav.FormatTag) {
    case kWaveALaw: case kWaveMuLaw:
        out.Encoding = wav.FormatTag == kWaveALaw ? "ALaw" : "muLaw";
        out.Bits = 8;
        out.Samples = data;
        return true;
    case kWavePCM:
        if (bytes == 1) {
            out.Encoding = "Raw";
            out.Bits = 8;
            out.Samples = data;
            return true;
        }
        out.Encoding = "Signed";
        out.Bits = bytes * 8;
        out.Samples.resize(data.size());
        // Reverses the bytes of each sample, little-endian to big-endian. DataSize is a multiple
        // of BlockAlign, which is bytes times Channels, so the inner loop cannot run past the end.
        for (qsizetype i = 0; i < data.size(); i += bytes)
            for (int k = 0; k < bytes; ++k)
                out.Samples[i + k] = data[i + bytes - 1 - k];
        return true;
    case kWaveIEEEFloat: {
        out.Encoding = "Signed";
        out.Bits = 16;
        const qsizetype count = data.size() / bytes;
        out.Samples.resize(count * 2);
        for (qsizetype i = 0; i < count; ++i) {
            const char* p = data.constData() + i * bytes;
            double x = 0;
            if (bytes == 4) {
                const quint32 bitsValue = qFromLittleEndian<quint32>(p);
                float f;
                std::memcpy(&f, &bitsValue, 4);
                x = f;
            } else {
                const quint64 bitsValue = qFromLittleEndian<quint64>(p);
                std::memcpy(&x, &bitsValue, 8);
            }
            // NaN becomes silence. 0.5 gives 16384, while 1.0 gives 32768, which the clamp brings
            // down to 32767 so that the cast to 16 bits cannot overflow.
            double s = std::isnan(x) ? 0 : std::nearbyint(x * 32768.0);
            s = std::clamp(s, -32768.0, 32767.0);
            qToBigEndian<qint16>(qint16(s), out.Samples.data() + i * 2);
        }
        return true;
    }
    default:
        return false;
    }
}

bool IsSupportedWaveFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    TWAVfile wav;
    return wav.ReadHeader(f) && IsWritableWaveFormat(wav);
}

} // namespace tessivo::pdf::engine
