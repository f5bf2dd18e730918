#pragma once
// The little-endian fields of the stamp model stream, read with every count
// and length checked against what the stream still holds, and written with
// every write checked. A damaged stream throws EStampStreamError, which
// names what was being read and where.

#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessivo::pdf::engine {

class EStampStreamError : public std::runtime_error {
public:
    EStampStreamError(qint64 offset, const std::string& what);
    qint64 Offset;
};

// Bytes the stream still holds; for a sequential device what is available.
int64_t StampStreamRemaining(QIODevice& stream);

uint8_t StampReadByte(QIODevice& stream, const char* what);
int32_t StampReadInt32(QIODevice& stream, const char* what);
float StampReadSingle(QIODevice& stream, const char* what);
// Exactly count bytes; a count beyond what remains fails before anything
// is allocated.
QByteArray StampReadBytes(QIODevice& stream, int64_t count, const char* what);
// int32 byte count, then the bytes.
QByteArray StampReadString(QIODevice& stream, const char* what);

void StampWriteBytes(QIODevice& stream, const QByteArray& bytes);
void StampWriteByte(QIODevice& stream, uint8_t value);
void StampWriteInt32(QIODevice& stream, int32_t value);
void StampWriteSingle(QIODevice& stream, float value);
void StampWriteString(QIODevice& stream, const QByteArray& text);

} // namespace tessivo::pdf::engine
