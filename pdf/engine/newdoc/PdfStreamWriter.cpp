/*
 * Writes numbered PDF stream objects to a device and prepares text for literal strings. Stream
 * data takes one of two paths: what must be deflated or encrypted is first gathered in memory and
 * goes through those steps in that order, and anything else is copied through in chunks. Text
 * streams are wrapped in a buffer and take the same route. An object's cross-reference entry is
 * added only after its last byte is written.
 */
#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QBuffer>
#include <algorithm>
#include <limits>
#include <zlib.h>

namespace tessivo::pdf::engine {

namespace {

constexpr int64_t kChunk = 1 << 20;

QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

bool writeAll(QIODevice* out, const QByteArray& bytes) { return out->write(bytes) == bytes.size(); }

// The number of bytes to take from source's position.
int64_t available(QIODevice* source, int64_t byteCount)
{
    // A position past the end counts as nothing left, and a byteCount beyond the end is cut to
    // what is there: size 100, position 90 and byteCount 20 give 10.
    const int64_t rest = std::max<int64_t>(0, source->size() - source->pos());
    return byteCount < 0 ? rest : std::min(byteCount, rest);
}

bool readExactly(QIODevice* source, int64_t count, QByteArray& data)
{
    data.clear();
    if (count > std::numeric_limits<qsizetype>::max() / 2)
        return false;
    data.reserve(qsizetype(count));
    while (data.size() < count) {
        const QByteArray chunk = source->read(std::min<int64_t>(kChunk, count - data.size()));
        if (chunk.isEmpty())
            return false;
        data += chunk;
    }
    return true;
}

} // namespace

bool DeflateBytes(const QByteArray& in, QByteArray& out, int level)
{
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        return false;
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can take
    // the whole input; any result but Z_STREAM_END is a failure.
    out.resize(qsizetype(deflateBound(&z, uLong(in.size()))));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        return false;
    out.resize(qsizetype(produced));
    return true;
}

bool WriteStreamObject(QIODevice* source, bool compress, int32_t number, QIODevice* output, const QByteArray& extra,
                       TPasswordPDFSecurity* handler, TPDFXrefObj* xref, int32_t generation, int64_t byteCount)
{
    if (!source || !output || number <= 0)
        return false;
    const int64_t count = available(source, byteCount);
    const bool encrypt = handler && handler->HasStreamHandler();
    QByteArray filter;
    QByteArray data;
    const bool inMemory = compress || encrypt;
    if (inMemory) {
        // zlib counts its input in a uInt, so a longer source is refused before anything is read.
        if (count > std::numeric_limits<uInt>::max() || !readExactly(source, count, data))
            return false;
        // Deflating comes before encrypting because a reader decrypts first and then applies
        // /Filter.
        if (compress) {
            QByteArray packed;
            if (!DeflateBytes(data, packed))
                return false;
            data.swap(packed);
            filter = "/Filter/FlateDecode";
        }
        if (encrypt) {
            QBuffer buffer;
            buffer.setData(data);
            if (!buffer.open(QIODevice::ReadWrite) ||
                !handler->EncryptMemoryStream(&buffer, dkStream, number, generation, false))
                return false;
            data = buffer.data();
        }
    }
    // /Length stands ahead of the data, so it must be known here: the size after deflating and
    // encrypting, or the plain count.
    const int64_t length = inMemory ? data.size() : count;
    // Taken before the head is written, so that the xref entry points at the object number.
    const int64_t at = output->pos();
    const QByteArray head =
        num(number) + ' ' + num(generation) + " obj\n<</Length " + num(length) + filter + extra + ">>stream\n";
    if (!writeAll(output, head))
        return false;
    if (inMemory) {
        if (!writeAll(output, data))
            return false;
    } else {
        for (int64_t left = count; left > 0;) {
            const QByteArray chunk = source->read(std::min(kChunk, left));
            // The head already promises count bytes, so a source that ends early fails the call,
            // with the output left partly written.
            if (chunk.isEmpty() || !writeAll(output, chunk))
                return false;
            left -= chunk.size();
        }
    }
    if (!writeAll(output, "\nendstream\nendobj\r\n"))
        return false;
    if (xref)
        xref->AddEntry(number, generation, xtInUse, at);
    return true;
}

bool WriteTextStreamObject(const QByteArray& text, bool compress, int32_t number, QIODevice* output,
                           const QByteArray& extra, TPasswordPDFSecurity* handler, TPDFXrefObj* xref,
                           int32_t generation)
{
    QBuffer buffer;
    buffer.setData(text);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return WriteStreamObject(&buffer, compress, number, output, extra, handler, xref, generation, -1);
}

bool EncodeStringForOutput(const QByteArray& text, TPasswordPDFSecurity* handler, int32_t number, QByteArray& out,
                           int32_t generation)
{
    out.clear();
    QByteArray bytes = text;
    // Empty text skips the handler. When encryption is refused, out stays empty and the result is
    // false.
    if (handler && handler->HasStringHandler() && !text.isEmpty()) {
        bool ok = false;
        bytes = handler->EncryptString(text, dkString, number, generation, false, &ok);
        if (!ok)
            return false;
    }
    out = EscapePDFString(bytes);
    return true;
}

} // namespace tessivo::pdf::engine
