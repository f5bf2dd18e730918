#pragma once
// zlib streams as devices: the compression stream writes a zlib stream (RFC
// 1950) into another device as data arrives; the decompression stream reads
// one and inflates only as much as its reader asks for, so the bytes after a
// component stay readable by whoever reads next.

#include <QIODevice>
#include <memory>

namespace tessivo {

class TZCompressionStream : public QIODevice {
public:
    // level: zlib's 0..9, -1 its default.
    explicit TZCompressionStream(QIODevice& target, int level = -1);
    ~TZCompressionStream() override;
    bool isSequential() const override { return true; }
    // Writes the end of the zlib stream; false when zlib or the target failed.
    bool finish();
    void close() override;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class TZDecompressionStream : public QIODevice {
public:
    explicit TZDecompressionStream(QIODevice& source);
    ~TZDecompressionStream() override;
    bool isSequential() const override { return true; }
    // True when the data is damaged (zlib refused it) or ended before the
    // zlib stream did.
    bool damaged() const;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tessivo
