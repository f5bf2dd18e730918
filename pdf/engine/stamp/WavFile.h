#pragma once
// WAV files as a sound action carries them: the header read by walking the
// RIFF chunks, and the samples in the form a PDF sound stream wants.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>

namespace tessivo::pdf::engine {

// WAVE format tags the sound action writes.
enum : uint16_t {
    kWavePCM = 1,
    kWaveIEEEFloat = 3,
    kWaveALaw = 6,
    kWaveMuLaw = 7,
    kWaveExtensible = 0xFFFE,
};

class TWAVfile {
public:
    // Reads the header from the stream's start: "RIFF", size, "WAVE", then
    // the chunks in turn (each followed by a pad byte when its size is odd)
    // until both "fmt " and "data" are found. An extensible format takes
    // the tag of its sub-format. The data chunk is cut to what the stream
    // holds and to whole sample frames. Valid for one or two channels only.
    bool ReadHeader(QIODevice& stream);

    uint8_t Valid = 0;
    uint16_t FormatTag = 0;
    uint8_t Channels = 0;
    int32_t SampleRate = 0;
    int32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint8_t BitsPerSample = 0;
    int64_t DataPos = 0;
    int64_t DataSize = 0;
};

// A sound stream's samples and its dictionary entries.
struct TPDFSoundData {
    QByteArray Encoding; // "Raw", "Signed", "ALaw" or "muLaw"
    int32_t Bits = 0;
    QByteArray Samples;  // big-endian
    // "/E/Signed/R 44100/C 2/B 16"
    QByteArray DictionaryEntries(const TWAVfile& wav) const;
};

// True when the format can be written: PCM of 8 to 32 bits, IEEE float of
// 32 or 64 bits, A-law or mu-law of 8 bits, with whole samples per frame.
bool IsWritableWaveFormat(const TWAVfile& wav);
// The samples of the data chunk, converted: 8-bit PCM unsigned as it is;
// wider PCM as signed big-endian samples of its container size; IEEE float
// as 16-bit signed (clipped); A-law and mu-law as they are. False when the
// format is not writable or the data cannot be read.
bool ReadPDFSoundData(QIODevice& stream, const TWAVfile& wav, TPDFSoundData& out);

// True when the file opens, its header reads and its tag is PCM, IEEE
// float, A-law or mu-law in a form the sound action writes.
bool IsSupportedWaveFile(const QString& fileName);

} // namespace tessivo::pdf::engine
