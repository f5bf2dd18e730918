#pragma once
// Packs parameter blocks byte by byte, independently of the project's
// stream class, so that tests can hold the reader and the writer against
// the same expected bytes.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessivo::test {

class BlockPacker {
public:
    BlockPacker& i32(std::int32_t v)
    {
        char b[4];
        std::memcpy(b, &v, 4); // the block is little-endian, as is the host
        m_bytes.append(b, 4);
        return *this;
    }
    BlockPacker& u8(std::uint8_t v)
    {
        m_bytes.append(static_cast<char>(v));
        return *this;
    }
    // Count, then the bytes as given (Windows-1252 in the tests).
    BlockPacker& narrow(std::string_view s)
    {
        i32(static_cast<std::int32_t>(s.size()));
        m_bytes.append(s.data(), static_cast<qsizetype>(s.size()));
        return *this;
    }
    // Byte count, then UTF-16LE.
    BlockPacker& wide(std::u16string_view s)
    {
        i32(static_cast<std::int32_t>(s.size() * 2));
        const qsizetype at = m_bytes.size();
        m_bytes.resize(at + static_cast<qsizetype>(s.size() * 2));
        std::memcpy(m_bytes.data() + at, s.data(), s.size() * 2);
        return *this;
    }
    BlockPacker& raw(const QByteArray& bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    const QByteArray& bytes() const { return m_bytes; }
    std::int32_t size() const { return static_cast<std::int32_t>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// A fixed-size raw area with values put at byte offsets.
class RawArea {
public:
    explicit RawArea(int size) : m_bytes(size, '\0') {}
    RawArea& u8(int offset, std::uint8_t v)
    {
        m_bytes[offset] = static_cast<char>(v);
        return *this;
    }
    RawArea& i32(int offset, std::int32_t v)
    {
        std::memcpy(m_bytes.data() + offset, &v, 4);
        return *this;
    }
    RawArea& bytes(int offset, std::string_view s)
    {
        std::memcpy(m_bytes.data() + offset, s.data(), s.size());
        return *this;
    }
    const QByteArray& data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

inline QString qs(std::u16string_view s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace tessivo::test
