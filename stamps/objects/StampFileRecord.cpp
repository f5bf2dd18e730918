/*
 * Stores a stamp's file in the model stream as a length-prefixed name, optionally followed by an
 * entry with the file's bytes. The name must be read first, since the leaf of the temporary file
 * comes from it. An entry of length zero stands for a file that could not be carried.
 */
#include "StampFileRecord.h"

#include "core/text/Encodings.h"
#include "pdf/engine/stamp/StampStream.h"

#include <QFile>
#include <QtEndian>
#include <sys/stat.h>

namespace tessivo::stamps {

using namespace tessivo::pdf::engine;

namespace {
constexpr int32_t kMaxStoredName = 65000;
}

QString StoredNameLeaf(const QString& name)
{
    // A missing separator gives -1, so a bare name comes back whole; "emb:\\a.swf" gives "a.swf".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

bool IsEmbeddedName(const QString& name) { return name.startsWith(QLatin1String(kEmbeddedPrefix)); }

QString ReadStampFileName(QIODevice& stream, int32_t version)
{
    // Taken before the count is read, so the error points at the record's start.
    const qint64 at = stream.pos();
    const int32_t count = StampReadInt32(stream, "file name");
    if (count > kMaxStoredName)
        throw EStampStreamError(at, "file name longer than 65000 bytes");
    const QByteArray bytes = StampReadBytes(stream, count, "file name");
    return version < 8 ? CodePageToWideStr(bytes, kAnsiCodePage) : QString::fromUtf8(bytes);
}

void WriteStampFileName(QIODevice& stream, const QString& name) { StampWriteString(stream, name.toUtf8()); }

void WriteStampFileData(TStampObject& object, QIODevice& stream, const QString& file)
{
    if (!WriteEmbeddedFileData(&object, file, stream))
        StampWriteInt32(stream, 0);
}

QString ReadStampFileData(TStampObject& object, QIODevice& stream, const QString& storedName)
{
    // An empty entry carries nothing: the name stays as stored.
    char count[4];
    // Peeking leaves a nonzero count in the stream for ReadEmbeddedFileData.
    if (stream.peek(count, 4) == 4 && qFromLittleEndian<qint32>(count) == 0) {
        stream.read(count, 4);
        return {};
    }
    QByteArray name = storedName.toUtf8();
    if (!ReadEmbeddedFileData(&object, name, stream, true))
        return {};
    return QString::fromUtf8(name);
}

QByteArray FileIdentity(const QString& file)
{
    struct stat st {};
    // stat follows symbolic links, so a link and its target share one identity; a directory gives
    // none.
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
}

} // namespace tessivo::stamps
