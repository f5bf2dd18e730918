#pragma once
// zlib streams as devices: the compression stream writes a zlib stream (RFC
// 1950) into another device as data arrives; the decompression stream reads
// one and inflates only as much as its reader asks for, so the bytes after a
// component stay readable by whoever reads next, and never more than a cap.

#include "core/streaming/DecodeLimits.h"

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
    // The data may inflate to maxOutput bytes at most; checked as it
    // inflates, so no more is ever held.
    explicit TZDecompressionStream(QIODevice& source, qint64 maxOutput = MaxDecodedStreamBytes);
    ~TZDecompressionStream() override;
    bool isSequential() const override { return true; }
    // True when the data is damaged (zlib refused it), ended before the
    // zlib stream did, or inflates to more than the cap (tooLarge).
    bool damaged() const;
    bool tooLarge() const;
    qint64 maxOutput() const;
    // The most the cap lets this device still deliver: what waits in its
    // buffer and what the cap leaves to inflate.
    qint64 maxRemaining() const;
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
