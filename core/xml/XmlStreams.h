#pragma once
// Byte streams under the XML reader and writer: a small stream interface, a
// memory stream, a stream over a QIODevice, the 64 KiB buffered read and write
// streams, and the character codecs that detect and convert byte encodings.

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessivo::xml {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data) : fData(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return fData.size(); }
    const QByteArray& Data() const { return fData; }

private:
    QByteArray fData;
    int64_t fPos = 0;
};

// A QIODevice (QFile, QSaveFile, QBuffer) as a stream; the device is not owned.
class TIODeviceStream : public TStream {
public:
    explicit TIODeviceStream(QIODevice* device) : fDevice(device) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

private:
    QIODevice* fDevice;
};

class TBufferedReadStream : public TStream {
public:
    static constexpr int64_t BlockSize = 65536;
    TBufferedReadStream(TStream* source, bool ownsSource);
    ~TBufferedReadStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return fSource ? fSource->Size() : 0; }

private:
    void reload();
    void loadBlock(int64_t block);

    TStream* fSource;
    std::vector<unsigned char> fBuffer;
    int64_t fBlock = -1;
    int64_t fOffset = 0;
    int64_t fBytesInBlock = 0;
    int64_t fPosition = 0;
    bool fOwnsSource;
    bool fNeedsReload = true;
};

class TBufferedWriteStream : public TStream {
public:
    static constexpr int64_t BufferSize = 65536;
    TBufferedWriteStream(TStream* target, bool ownsTarget);
    // Writes out what is still buffered; a failure there is lost, so callers
    // that must know call Flush first.
    ~TBufferedWriteStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return fTotal; }
    // Raises EStreamError when the target takes less than all of the bytes.
    void Flush();

private:
    TStream* fTarget;
    std::vector<unsigned char> fBuffer;
    int64_t fBuffered = 0;
    int64_t fTotal = 0;
    bool fOwnsTarget;
};

// Byte encodings of files and streams.
enum XmlEncodingId : uint8_t {
    encAnsi = 0,
    encUcs4_1234 = 1,
    encUcs4_4321 = 2,
    encUcs4_2143 = 3,
    encUcs4_3412 = 4,
    encUtf16BeNoMark = 5,
    encUtf16LeNoMark = 6,
    encUtf8 = 7,
    encUtf16Be = 8,
    encUtf16Le = 9,
    encEbcdic = 10,
};

// Document text one byte at a time over a byte stream in another encoding.
class TCodecStream : public TStream {
public:
    explicit TCodecStream(TStream* source) : fSource(source) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    uint8_t Encoding() const { return fEncoding; }
    void SetEncoding(uint8_t id);
    bool Mark() const { return fMark; }
    std::function<void()> OnUnicodeLoss;

    virtual unsigned char ReadChar() { return 0; }
    void MarkPosition();
    virtual void WriteChar(unsigned char b) {}
    virtual void WriteBuf(const unsigned char* buffer, int64_t count);

protected:
    // Source helpers: a 16-bit unit in the codec's byte order; false at the end.
    bool readUnit(char16_t& unit);
    void writeUnit(char16_t unit);
    void writeSourceBytes(const void* bytes, int64_t count);
    void reportLoss();

    std::string fCharBuffer;
    int fBufferIndex = 0;
    uint8_t fEncoding = encAnsi;
    uint8_t fMode = 0;
    int64_t fLastPosition = 0;
    int64_t fPreviousPosition = 0;
    TStream* fSource;
    bool fBigEndian = false;
    bool fLossReported = false;
    bool fMark = false;

private:
    void firstRead();
    void firstWrite();
};

// Document text in UTF-8.
class TUtf8Stream : public TCodecStream {
public:
    using TCodecStream::TCodecStream;
    unsigned char ReadChar() override;
    void WriteChar(unsigned char b) override;
    void WriteBuf(const unsigned char* buffer, int64_t count) override;
};

// Document text in the ANSI code page (Windows-1252).
class TAnsiStream : public TCodecStream {
public:
    using TCodecStream::TCodecStream;
    unsigned char ReadChar() override;
    void WriteChar(unsigned char b) override;
    void WriteBuf(const unsigned char* buffer, int64_t count) override;
};

// Writes the bytes of text; nothing for an empty text.
void WriteStringToStream(TStream& stream, const std::string& text);

} // namespace tessivo::xml
