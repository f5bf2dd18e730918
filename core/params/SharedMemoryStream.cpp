/*
 * Reads and writes typed fields at one cursor over either a growable byte buffer or, once m_shm is
 * set, a mapped shared-memory block. A writer fills the buffer, then SaveToMapping copies it into
 * a new block and switches over to that; a reader starts from OpenExisting and must take the
 * fields in the order they were written, since nothing in the block labels them. Fit checks
 * against remaining() keep the cursor between 0 and Size(). The free functions at the end handle
 * the block-read event and cut file-list text into names.
 */
#include "core/params/SharedMemoryStream.h"

#include "platform/ipc/NamedSemaphore.h"

#include <QtEndian>
#include <cstring>
#include <limits>

// Integers go through Qt's endian helpers, but wide strings are copied straight between QString
// memory and the block, which gives UTF-16LE only on a little-endian machine.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "blocks are copied as little-endian memory");

namespace tessivo {

TSharedMemoryStream::TSharedMemoryStream() = default;
TSharedMemoryStream::~TSharedMemoryStream() = default;

std::unique_ptr<TSharedMemoryStream> TSharedMemoryStream::OpenExisting(const QString& mappingName,
                                                                       std::int32_t blockSize)
{
    if (blockSize <= 0)
        return nullptr;
    auto shm = platform::SharedMemory::openExisting(mappingName, static_cast<std::size_t>(blockSize));
    if (!shm)
        return nullptr;
    std::unique_ptr<TSharedMemoryStream> s(new TSharedMemoryStream);
    s->m_shm = std::move(shm);
    return s;
}

void TSharedMemoryStream::LoadFromBytes(const QByteArray& bytes)
{
    // While m_shm is set it hides m_buffer from Size, Memory and data, so the mapping has to go
    // for the new bytes to be seen.
    m_shm.reset();
    m_buffer = bytes;
    m_position = 0;
}

void TSharedMemoryStream::SetPosition(qint64 position)
{
    // Clamping keeps remaining() from going negative, which the fit checks rely on: 50 asked of a
    // 20-byte stream gives 20, and -1 gives 0.
    m_position = qBound<qint64>(0, position, Size());
}

qint64 TSharedMemoryStream::Size() const
{
    return m_shm ? static_cast<qint64>(m_shm->size()) : m_buffer.size();
}

const std::uint8_t* TSharedMemoryStream::Memory() const
{
    return m_shm ? m_shm->data() : reinterpret_cast<const std::uint8_t*>(m_buffer.constData());
}

std::uint8_t* TSharedMemoryStream::data()
{
    // The non-const QByteArray::data() detaches, so writing here leaves other holders of the same
    // bytes, such as the array given to LoadFromBytes, unchanged.
    return m_shm ? m_shm->data() : reinterpret_cast<std::uint8_t*>(m_buffer.data());
}

QByteArray TSharedMemoryStream::Bytes() const
{
    return QByteArray(reinterpret_cast<const char*>(Memory()), Size());
}

QString TSharedMemoryStream::MappingName() const
{
    return m_shm ? m_shm->name() : QString();
}

qint64 TSharedMemoryStream::remaining() const
{
    return Size() - m_position;
}

bool TSharedMemoryStream::ReadRaw(void* dest, qint64 count)
{
    if (count < 0 || count > remaining()) {
        if (count > 0)
            std::memset(dest, 0, static_cast<std::size_t>(count));
        // Jumping to the end makes the failure stick: later fields find nothing left instead of
        // reading misaligned leftovers.
        m_position = Size();
        return false;
    }
    if (count > 0)
        std::memcpy(dest, Memory() + m_position, static_cast<std::size_t>(count));
    m_position += count;
    return true;
}

std::int32_t TSharedMemoryStream::ReadInteger()
{
    std::uint8_t raw[4];
    if (!ReadRaw(raw, 4))
        return 0;
    return qFromLittleEndian<std::int32_t>(raw);
}

std::uint8_t TSharedMemoryStream::ReadByte()
{
    std::uint8_t b = 0;
    ReadRaw(&b, 1);
    return b;
}

QByteArray TSharedMemoryStream::ReadAnsiString()
{
    const std::int32_t n = ReadInteger();
    if (n <= 0)
        return {};
    // The count comes from the block: it never sizes more than the block holds.
    if (n > remaining()) {
        m_position = Size();
        return {};
    }
    QByteArray text(reinterpret_cast<const char*>(Memory() + m_position), n);
    m_position += n;
    return text;
}

QString TSharedMemoryStream::ReadWideString()
{
    const std::int32_t n = ReadInteger();
    if (n <= 0)
        return {};
    if (n > remaining()) {
        m_position = Size();
        return {};
    }
    // An odd count leaves its last byte out of the text but consumed.
    if (n < 2) {
        m_position += n;
        return {};
    }
    // n counts bytes, so n = 7 gives 3 characters from 6 bytes while the position moves by 7.
    QString text(n / 2, Qt::Uninitialized);
    std::memcpy(text.data(), Memory() + m_position, static_cast<std::size_t>(n / 2) * 2);
    m_position += n;
    return text;
}

bool TSharedMemoryStream::WriteRaw(const void* source, qint64 count)
{
    if (count < 0)
        return false;
    if (count == 0)
        return true;
    if (count > remaining()) {
        if (m_shm)
            return false;
        if (m_position + count > std::numeric_limits<int>::max())
            return false;
        // The write may begin inside the old bytes: with 10 bytes, position 8 and count 4, the
        // buffer grows to 12, two bytes are overwritten and two added.
        m_buffer.resize(m_position + count);
    }
    std::memcpy(data() + m_position, source, static_cast<std::size_t>(count));
    m_position += count;
    return true;
}

bool TSharedMemoryStream::WriteInteger(std::int32_t value)
{
    std::uint8_t raw[4];
    qToLittleEndian(value, raw);
    return WriteRaw(raw, 4);
}

bool TSharedMemoryStream::WriteByte(std::uint8_t value)
{
    return WriteRaw(&value, 1);
}

bool TSharedMemoryStream::WriteAnsiString(const QByteArray& text)
{
    // Count and text are checked as one, so that a published block never receives a count without
    // its text.
    if (m_shm && 4 + static_cast<qint64>(text.size()) > remaining())
        return false;
    return WriteInteger(static_cast<std::int32_t>(text.size())) && WriteRaw(text.constData(), text.size());
}

bool TSharedMemoryStream::WriteWideString(const QString& text)
{
    const qint64 bytes = static_cast<qint64>(text.size()) * 2;
    if (bytes > std::numeric_limits<std::int32_t>::max())
        return false;
    if (m_shm && 4 + bytes > remaining())
        return false;
    return WriteInteger(static_cast<std::int32_t>(bytes)) && WriteRaw(text.utf16(), bytes);
}

bool TSharedMemoryStream::WriteFileList(const QStringList& files)
{
    // Names "a" and "b" become 6 characters, hence a count of 12; an empty list writes just a zero
    // count.
    QString text;
    for (const QString& f : files) {
        text += f;
        text += QLatin1String("\r\n");
    }
    return WriteWideString(text);
}

bool TSharedMemoryStream::SaveToMapping(const QString& mappingName, platform::SharedMemory::Error* error)
{
    if (m_shm || m_buffer.isEmpty()) {
        if (error)
            *error = platform::SharedMemory::Error::InvalidArgument;
        return false;
    }
    // Buffer and position are untouched until the block exists, so after a failure such as a taken
    // name the caller can try again with another name.
    auto shm = platform::SharedMemory::create(mappingName, static_cast<std::size_t>(m_buffer.size()), error);
    if (!shm)
        return false;
    std::memcpy(shm->data(), m_buffer.constData(), static_cast<std::size_t>(m_buffer.size()));
    m_shm = std::move(shm);
    m_buffer = QByteArray();
    m_position = 0;
    return true;
}

void TSharedMemoryStream::CloseMapping()
{
    m_shm.reset();
    m_buffer = QByteArray();
    m_position = 0;
}

bool WriteByteToStream(TSharedMemoryStream& stream, std::uint8_t value)
{
    return stream.WriteByte(value);
}

bool WriteWideStringToStream(TSharedMemoryStream& stream, const QString& text)
{
    return stream.WriteWideString(text);
}

QString BlockReadEventName(const QString& mappingName, const QString& base)
{
    return base + mappingName;
}

void SignalParamBlockRead(const QString& mappingName, const QString& base)
{
    if (auto event = platform::NamedEvent::openExisting(BlockReadEventName(mappingName, base)))
        event->set();
}

QStringList SplitFileListText(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A blank line yields an empty name: "a", CR LF, CR LF, "b" gives three entries, the
            // middle one empty.
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

} // namespace tessivo
