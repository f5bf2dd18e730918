/*
 * Wraps zlib as two QIODevices. What is written to the compressing one goes through deflate into a
 * fixed buffer and on to the target; finish writes the end of the zlib stream, at the latest from
 * the destructor, so the target must outlive the device. The decompressing one pulls blocks from
 * its source on demand and inflates no more than a cap allows. Damage and a crossed cap stay set
 * as flags, and readData then fails.
 */
#include "core/streaming/ZStreams.h"

#include <zlib.h>

#include <algorithm>

namespace tessivo {

struct TZCompressionStream::Impl {
    QIODevice* target = nullptr;
    z_stream z{};
    bool ok = true;
    bool finished = false;
    char out[16384];

    // Calls deflate until nothing is pending. A full buffer may hide more output, so 40000 bytes
    // of output take three rounds: 16384, 16384 and 7232. Z_FINISH goes on until Z_STREAM_END.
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
        // avail_in is a 32-bit count, so longer data go in pieces of at most 1 GiB.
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
        // Set before the work, so that the calls from close and the destructor end the stream once
        // and later writes are refused.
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
    bool tooLarge = false;
    qint64 maxOutput = 0;
    qint64 inflated = 0;
    char in[4096];

    // Inflates into out, at most size bytes; returns what was produced.
    qint64 inflateInto(char* out, qint64 size)
    {
        // The loop is left with at least one byte produced, or with ended or damaged set; a result
        // of 0 thus means that no more will come.
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = uInt(size);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) {
                const qint64 n = source->read(in, sizeof in);
                if (n <= 0) {
                    // The zlib stream ends before its end marker.
                    damaged = true;
                    break;
                }
                z.next_in = reinterpret_cast<Bytef*>(in);
                z.avail_in = uInt(n);
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                damaged = true;
                break;
            }
            // Return what is there rather than wait for a full buffer.
            if (z.avail_out < uInt(size))
                break;
        }
        return qint64(reinterpret_cast<char*>(z.next_out) - out);
    }
};

TZDecompressionStream::TZDecompressionStream(QIODevice& source, qint64 maxOutput) : d(new Impl)
{
    d->source = &source;
    d->maxOutput = std::max<qint64>(maxOutput, 0);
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

bool TZDecompressionStream::tooLarge() const
{
    return d->tooLarge;
}

qint64 TZDecompressionStream::maxOutput() const
{
    return d->maxOutput;
}

qint64 TZDecompressionStream::maxRemaining() const
{
    // An upper bound, not a promise: with a cap of 1000, 600 inflated and 100 of them still
    // buffered, at most 500 can follow.
    return QIODevice::bytesAvailable() + d->maxOutput - d->inflated;
}

bool TZDecompressionStream::atEnd() const
{
    // False until the end marker has been read, so a last read may still return 0 bytes.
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
    const qint64 allowed = d->maxOutput - d->inflated;
    if (allowed <= 0) {
        // At the cap the zlib stream must end: one byte more is too much.
        char more;
        // An end marker here sets ended and the read returns 0; with a cap of 10, an eleventh byte
        // sets tooLarge.
        if (d->inflateInto(&more, 1) > 0)
            d->damaged = d->tooLarge = true;
        return d->damaged ? -1 : 0;
    }
    const qint64 produced = d->inflateInto(data, std::min<qint64>({maxSize, allowed, 1 << 30}));
    d->inflated += produced;
    // Bytes inflated before the damage are delivered first; the next call then returns -1.
    if (produced == 0 && d->damaged)
        return -1;
    return produced;
}

} // namespace tessivo
