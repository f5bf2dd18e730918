#pragma once
// The tool parameter block: a run of typed fields that carries one tool job
// from the file-manager extension into the program through named shared
// memory.
//
// Field encodings, little-endian, no alignment, no gaps:
//   Int32          4 bytes, signed
//   byte           1 byte (as a Boolean: 0 False, else True)
//   narrow string  Int32 byte count n, then n bytes of Windows-1252
//   wide string    Int32 BYTE count n, then n bytes of UTF-16LE
//   file list      one wide string, every name followed by CR LF
//
// TSharedMemoryStream serves both sides. The writer fills it as a growing
// memory stream and publishes it with SaveToMapping; the reader opens the
// writer's block with OpenExisting. Reads never go past the block: a field
// that does not fit reads as zero or empty and leaves the position at the
// end, so every later field reads the same way.

#include "platform/ipc/SharedMemory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace tessivo {

class TSharedMemoryStream {
public:
    // An empty memory stream for writing a block.
    TSharedMemoryStream();
    ~TSharedMemoryStream();
    TSharedMemoryStream(const TSharedMemoryStream&) = delete;
    TSharedMemoryStream& operator=(const TSharedMemoryStream&) = delete;

    // Opens the writer's block of that name; the stream's size is blockSize.
    // nullptr when no such block exists, when it is smaller than blockSize,
    // or when blockSize is not positive.
    static std::unique_ptr<TSharedMemoryStream> OpenExisting(const QString& mappingName,
                                                             std::int32_t blockSize);

    // Makes the stream an unpublished memory stream holding these bytes,
    // position 0 (a block kept in a file, a fuzzer's input).
    void LoadFromBytes(const QByteArray& bytes);

    qint64 Position() const { return m_position; }
    void SetPosition(qint64 position);
    qint64 Size() const;
    const std::uint8_t* Memory() const;
    // The bytes of the stream, a copy.
    QByteArray Bytes() const;
    bool IsMapped() const { return m_shm != nullptr; }
    QString MappingName() const;

    // Reading side.
    std::int32_t ReadInteger();
    std::uint8_t ReadByte();
    QByteArray ReadAnsiString();
    QString ReadWideString();
    // Reads count raw bytes into dest; zero-fills dest when they do not fit.
    bool ReadRaw(void* dest, qint64 count);

    // Writing side: writes at the position. The memory grows while the
    // stream is not published; a published block never grows, and a field
    // that does not fit is not written at all (false).
    bool WriteRaw(const void* data, qint64 count);
    bool WriteInteger(std::int32_t value);
    bool WriteByte(std::uint8_t value);
    bool WriteAnsiString(const QByteArray& text);
    bool WriteWideString(const QString& text);
    bool WriteFileList(const QStringList& files);

    // Publishes the stream's bytes as the block "mappingName" of the stream's
    // size and switches the stream onto it, position 0. Fails when the name
    // is taken (blocks are created exclusively), when the stream is empty or
    // already published.
    bool SaveToMapping(const QString& mappingName,
                       platform::SharedMemory::Error* error = nullptr);
    // Frees the published block (its name goes with it when this stream
    // created it); the stream is then empty.
    void CloseMapping();

private:
    std::uint8_t* data();
    qint64 remaining() const;

    QByteArray m_buffer;
    std::unique_ptr<platform::SharedMemory> m_shm;
    qint64 m_position = 0;
};

// Writers for the answer that the program puts back into a block.
bool WriteByteToStream(TSharedMemoryStream& stream, std::uint8_t value);
bool WriteWideStringToStream(TSharedMemoryStream& stream, const QString& text);

// The event that tells a writer its block has been read. Its name is the
// base followed by the block's name, so two jobs in flight never release
// each other's writer.
inline const QString kBlockReadEventBase = QStringLiteral("PDFTVWaiting");
inline const QString kBlockRead64EventBase = QStringLiteral("PDFTV64Waiting");
QString BlockReadEventName(const QString& mappingName, const QString& base = kBlockReadEventBase);

// Sets the block-read event of that block; nothing when it does not exist
// (console and "InfoEdit" starts create none).
void SignalParamBlockRead(const QString& mappingName, const QString& base = kBlockReadEventBase);

// Splits a file-list text into names at CR LF (also a lone CR or LF); an
// empty text gives no name, and a last name without a line end still counts.
QStringList SplitFileListText(const QString& text);

} // namespace tessivo
