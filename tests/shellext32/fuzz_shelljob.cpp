// The job records TV64 reads: the first input byte picks the 32-bit layout
// (odd) or the 64-bit one, the rest is the block. A record that reads must
// read the same once written again by a plain encoder of its fields.

#include "shellext32/ShellJobReplay.h"

#include <QByteArray>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void le32(QByteArray& b, std::uint32_t v)
{
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}

void wide(QByteArray& b, const QString& text)
{
    le32(b, std::uint32_t(text.size() * 2));
    for (const QChar c : text) {
        char u[2];
        qToLittleEndian(c.unicode(), u);
        b.append(u, 2);
    }
}

QString lines(const QStringList& files)
{
    QString t;
    for (const QString& f : files)
        t += f + QStringLiteral("\r\n");
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool from32 = data[0] & 1;
    tessivo::TShellJob job;
    if (!tessivo::ReadShellJobRecord(data + 1, qint64(size - 1), from32, job))
        return 0;
    QByteArray again(1, char(job.Kind));
    if (job.Kind == 0) {
        wide(again, lines(job.Files));
        QByteArray raw(int(job.CbSize), '\0');
        qToLittleEndian(job.CbSize, raw.data());
        qToLittleEndian(job.Mask, raw.data() + 4);
        qToLittleEndian(job.Window, raw.data() + 8);
        qToLittleEndian(job.Offset, raw.data() + (from32 ? 12 : 16));
        again += raw;
    } else {
        le32(again, job.KeyState);
        wide(again, job.Target);
        wide(again, lines(job.Files));
    }
    tessivo::TShellJob second;
    if (!tessivo::ReadShellJobRecord(reinterpret_cast<const std::uint8_t*>(again.constData()), again.size(), from32,
                                     second)
        || second.Kind != job.Kind || second.Files != job.Files || second.Offset != job.Offset
        || second.Mask != job.Mask || second.KeyState != job.KeyState || second.Target != job.Target)
        std::abort();
    // The arguments parser on the same bytes.
    std::int32_t blockSize = 0;
    QString name;
    bool is32 = false;
    if (tessivo::ParseTV64CommandLine(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)),
                                      blockSize, name, is32)
        && (blockSize <= 0 || name.isEmpty()))
        std::abort();
    return 0;
}
