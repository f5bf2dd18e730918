#include "core/streaming/ZStreams.h"

#include <zlib.h>

namespace tessivo {

struct TZCompressionStream::Impl {
    QIODevice* target = nullptr;
    z_stream z{};
    bool ok = true;
    bool finished = false;
    char out[16384];

    bool drain(int flush)
    {
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                return false;
            }
            const qint64 n = qint64(sizeof out - z.avail_out);
            if (n > 0 && target->write(out, n) != n) {
                ok = false;
                return false;
            }
            if (flush == Z_FINISH && rc == Z_STREAM_END)
                return true;
        } while (z.avail_out == 0 || (flush == Z_FINISH));
        return true;
    }
};

TZCompressionStream::TZCompressionStream(QIODevice& target, int level) : d(new Impl)
{
    d->target = &target;
    d->ok = deflateInit(&d->z, level) == Z_OK;
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TZCompressionStream::~TZCompressionStream()
{
    finish();
    deflateEnd(&d->z);
}

qint64 TZCompressionStream::writeData(const char* data, qint64 len)
{
    if (!d->ok || d->finished)
        return -1;
    qint64 done = 0;
    while (done < len) {
        const qint64 piece = std::min<qint64>(len - done, 1 << 30);
        d->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + done));
        d->z.avail_in = uInt(piece);
        if (!d->drain(Z_NO_FLUSH))
            return -1;
        done += piece;
    }
    return len;
}

bool TZCompressionStream::finish()
{
    if (!d->finished) {
        d->finished = true;
        if (d->ok) {
            d->z.next_in = nullptr;
            d->z.avail_in = 0;
            d->drain(Z_FINISH);
        }
    }
    return d->ok;
}

void TZCompressionStream::close()
{
    finish();
    QIODevice::close();
}

struct TZDecompressionStream::Impl {
    QIODevice* source = nullptr;
    z_stream z{};
    bool initOk = false;
    bool ended = false;
    bool damaged = false;
    char in[4096];
};

TZDecompressionStream::TZDecompressionStream(QIODevice& source) : d(new Impl)
{
    d->source = &source;
    d->initOk = inflateInit(&d->z) == Z_OK;
    d->damaged = !d->initOk;
    // Bytes inflated ahead of the reader wait in this device's own buffer, so
    // the next reader of this device still gets them.
    open(QIODevice::ReadOnly);
}

TZDecompressionStream::~TZDecompressionStream()
{
    if (d->initOk)
        inflateEnd(&d->z);
}

bool TZDecompressionStream::damaged() const
{
    return d->damaged;
}

bool TZDecompressionStream::atEnd() const
{
    return (d->ended || d->damaged) && QIODevice::bytesAvailable() == 0;
}

qint64 TZDecompressionStream::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 TZDecompressionStream::readData(char* data, qint64 maxSize)
{
    if (d->ended || d->damaged || maxSize <= 0)
        return d->damaged ? -1 : 0;
    d->z.next_out = reinterpret_cast<Bytef*>(data);
    d->z.avail_out = uInt(std::min<qint64>(maxSize, 1 << 30));
    while (d->z.avail_out > 0) {
        if (d->z.avail_in == 0) {
            const qint64 n = d->source->read(d->in, sizeof d->in);
            if (n <= 0) {
                // The zlib stream ends before its end marker.
                d->damaged = true;
                break;
            }
            d->z.next_in = reinterpret_cast<Bytef*>(d->in);
            d->z.avail_in = uInt(n);
        }
        const int rc = inflate(&d->z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            d->ended = true;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            d->damaged = true;
            break;
        }
        // Return what is there rather than wait for a full buffer.
        if (d->z.avail_out < uInt(std::min<qint64>(maxSize, 1 << 30)))
            break;
    }
    const qint64 produced = qint64(reinterpret_cast<char*>(d->z.next_out) - data);
    if (produced == 0 && d->damaged)
        return -1;
    return produced;
}

} // namespace tessivo
