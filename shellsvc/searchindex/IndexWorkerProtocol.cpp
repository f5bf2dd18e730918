/*
 * Turns worker requests and replies into QDataStream bodies and carries them over a descriptor as
 * length-prefixed frames. A sender encodes a body and hands it to WriteFrame; the receiver takes
 * it from ReadFrame and passes it to the matching decoder. The frame functions check only lengths,
 * while the decoders check the magic, the ranges and that no bytes are left over. Fields are read
 * in the exact order they are written, so an encoder and its decoder must change together.
 */
#include "shellsvc/searchindex/IndexWorkerProtocol.h"

#include <QDataStream>
#include <QIODevice>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tessivo::searchindex {

namespace {

constexpr quint32 kReplyMagic = 0x54495752;   // "TIWR"
constexpr quint32 kRequestMagic = 0x54495751; // "TIWQ"
constexpr quint32 kMaxProps = 4096;

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        // send() works on sockets only; on a pipe it fails with ENOTSOCK and the same bytes go
        // through write(), whose result then meets the checks below.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool readAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the other end has closed, so a frame cut short counts as a failure just like
        // a read error.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

QByteArray EncodeWorkerReply(const TWorkerReply& r)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kReplyMagic << qint32(r.State) << r.Error << quint32(r.Props.size());
    // Values are text or whole numbers, tagged.
    for (const auto& [name, value] : r.Props) {
        // A value of another type travels as its toString() text, so a double 1.5 arrives as the
        // text "1.5"; an int arrives as a 64-bit number.
        const bool number = value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
        out << name << quint8(number ? 1 : 0);
        if (number)
            out << qint64(value.toLongLong());
        else
            out << value.toString();
    }
    out << r.Title << r.Author << r.Subject << r.Keywords << r.Text << r.Cut;
    return body;
}

bool DecodeWorkerReply(const QByteArray& body, TWorkerReply& r)
{
    r = TWorkerReply();
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, count = 0;
    qint32 state = 0;
    in >> magic >> state >> r.Error >> count;
    // The count is checked before the loop uses it, and the state test relies on itemRead and
    // itemFailed being the lowest and highest values.
    if (in.status() != QDataStream::Ok || magic != kReplyMagic || state < itemRead || state > itemFailed || count > kMaxProps)
        return false;
    r.State = state;
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        quint8 tag = 0;
        in >> name >> tag;
        QVariant value;
        if (tag == 1) {
            qint64 n = 0;
            in >> n;
            value = n;
        } else if (tag == 0) {
            QString t;
            in >> t;
            value = t;
        } else {
            return false;
        }
        if (in.status() != QDataStream::Ok)
            return false;
        r.Props.emplace_back(name, value);
    }
    in >> r.Title >> r.Author >> r.Subject >> r.Keywords >> r.Text >> r.Cut;
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray EncodeWorkerRequest(const QString& path, int64_t textLimit)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << kRequestMagic << path << qint64(textLimit);
    return body;
}

bool DecodeWorkerRequest(const QByteArray& body, QString& path, int64_t& textLimit)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    qint64 limit = 0;
    in >> magic >> path >> limit;
    textLimit = limit;
    return in.status() == QDataStream::Ok && magic == kRequestMagic && in.atEnd() && limit >= 0;
}

bool WriteFrame(int fd, const QByteArray& body)
{
    if (quint64(body.size()) > kMaxWorkerFrame)
        return false;
    const quint32 n = quint32(body.size());
    // High byte first: a body of 300 bytes gets the head 0, 0, 1, 44.
    const unsigned char head[4] = {uchar(n >> 24), uchar(n >> 16), uchar(n >> 8), uchar(n)};
    return writeAll(fd, reinterpret_cast<const char*>(head), 4) && writeAll(fd, body.constData(), size_t(body.size()));
}

bool ReadFrame(int fd, QByteArray& body, uint32_t maxSize)
{
    unsigned char head[4];
    if (!readAll(fd, reinterpret_cast<char*>(head), 4))
        return false;
    const quint32 n = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    // Refused before the buffer is resized; the body is still unread then, so another read on this
    // descriptor would not start at a frame head.
    if (n > maxSize)
        return false;
    body.resize(qsizetype(n));
    return readAll(fd, body.data(), n);
}

} // namespace tessivo::searchindex
