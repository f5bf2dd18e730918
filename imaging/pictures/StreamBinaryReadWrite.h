#pragma once
// TStreamBinaryReadWrite: a device over another device that reads 16-, 32-
// and 64-bit integers in either byte order (box and marker headers of JPEG
// 2000 files, records of Mobipocket books). Reads, writes, seeks and sizes
// pass straight to the wrapped device.

#include <QIODevice>
#include <QString>
#include <cstdint>
#include <memory>

namespace tessivo::imaging {

// Exchanges the two low bytes and keeps the high 16 bits.
std::uint32_t SwapEndian16(std::uint32_t value);
std::uint32_t SwapEndian32(std::uint32_t value);
std::uint64_t SwapEndian64(std::uint64_t value);

class TStreamBinaryReadWrite : public QIODevice {
public:
    // stream must be open; with ownsStream it is deleted with the wrapper.
    TStreamBinaryReadWrite(QIODevice* stream, bool ownsStream, bool bigEndian);
    // Opens the file in mode and owns it; raises std::runtime_error when it
    // cannot be opened.
    static std::unique_ptr<TStreamBinaryReadWrite> CreateFromFile(const QString& fileName,
                                                                  QIODevice::OpenMode mode,
                                                                  bool bigEndian);
    ~TStreamBinaryReadWrite() override;

    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Files and buffers only; false for other devices.
    bool SetSize(qint64 size);

    bool BigEndian() const { return m_bigEndian; }
    bool OwnsStream() const { return m_ownsStream; }
    QIODevice* Stream() const { return m_stream; }

    // Unchecked reads: bytes missing at the end count as zero.
    std::uint16_t GetUInt16();
    std::uint32_t GetUInt32();
    std::uint16_t ReadWord(std::uint16_t& value);
    std::uint32_t ReadCardinal(std::uint32_t& value);
    std::int32_t ReadInteger(std::int32_t& value);
    // False when fewer bytes remain (value then holds what was read, in file
    // order, the rest zero).
    bool TryReadUInt32(std::uint32_t& value);
    bool TryReadUInt64(std::uint64_t& value);

    // Hands the wrapped device to the caller, who owns it from now on.
    QIODevice* DetachStream();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // Reads up to n bytes into the zeroed buffer; the number read.
    qint64 readRaw(unsigned char* buffer, qint64 n);

    QIODevice* m_stream;
    bool m_ownsStream;
    bool m_bigEndian;
};

} // namespace tessivo::imaging
