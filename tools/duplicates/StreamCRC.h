#pragma once
// CRC-32 of whole files for the duplicate finder: the parameters of
// CRC-32/BZIP2 (polynomial 0x04C11DB7 most significant bit first, initial
// value and final complement 0xFFFFFFFF; "123456789" gives FC891918).

#include <QString>
#include <cstdint>
#include <functional>

class QIODevice;

namespace tessivo {

void CRC32Init(uint32_t& crc);
void CRC32Update(uint32_t& crc, const void* bytes, size_t count);
// The complemented register as 8 upper-case hexadecimal digits.
QString CRC32Final(uint32_t crc);

inline constexpr int64_t CRCBlockSize = 102400;

// Told of the stream position after each full block; setting cancel ends the
// computation with an empty result.
using TCRCProgress = std::function<void(void* user, bool& cancel, int64_t position)>;

// The CRC of the whole stream, read from position 0; empty when cancelled or
// when the stream gives fewer bytes than its size.
QString CalcStreamCRC32(QIODevice& stream, void* user, const TCRCProgress& progress);

// The CRC of a regular file, opened for reading with writes by others
// denied; empty when the file cannot be opened or is no regular file (a
// FIFO or a device would block or never end).
QString GetFileCRCText(const QString& fileName, void* user = nullptr, const TCRCProgress& progress = {});

// True when both regular files hold the same bytes; a cancel from progress
// (given the position in the first file) ends with false.
bool SameFileContents(const QString& first, const QString& second, void* user = nullptr,
                      const TCRCProgress& progress = {});

} // namespace tessivo
