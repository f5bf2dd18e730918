#pragma once
// The nine standard Info keys and one document's information record: the
// values of the standard and custom metadata fields, file data and flags.

#include "core/time/DateTimeUtils.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace tessivo {

inline constexpr int StandardInfoKeyCount = 9;
inline constexpr int MaxCustomMetadataFields = 100;
inline constexpr int InfoDataCount = StandardInfoKeyCount + MaxCustomMetadataFields; // 109

// 1-based in the record: StandardInfoKeys[n - 1] is key n.
extern const std::array<const char*, StandardInfoKeyCount> StandardInfoKeys;

// A value as a PDF text string holds it: single-byte PDFDocEncoding text, or
// UTF-16BE with FE FF. Kept apart from UTF-8 byte strings so that no caller
// takes one for the other.
struct PdfTextBytes {
    QByteArray bytes;

    PdfTextBytes() = default;
    explicit PdfTextBytes(const QByteArray& b) : bytes(b) {}
    static PdfTextBytes fromString(const QString& text);
    QString toString() const;
    bool isEmpty() const { return bytes.isEmpty(); }
    bool operator==(const PdfTextBytes& o) const { return bytes == o.bytes; }
};

// How a document is encrypted, as the information reader reports it.
enum TEncryptLevel : uint8_t {
    elNotEncrypted = 0,
    elOpensWithoutPassword = 1, // encrypted; the empty password opens it
    elPasswordNeeded = 2,       // also when the password given opened it
    elStringsNotEncrypted = 3,  // no string handler: only streams or embedded files are encrypted
    elUnsupported = 4,          // a security handler other than the standard one, or a method it lacks
    elDamaged = 5,              // the standard handler's dictionary cannot be used (shown as damaged)
};

// Entry n (1-based: 1..9 the standard keys, 10..109 custom fields 1..100) is
// at index n - 1.
using TInfoData = std::array<PdfTextBytes, InfoDataCount>;

struct TInfoDic {
    TInfoData Data;
    int64_t FileSize = 0;
    int32_t FileDate = -1;  // DOS date and time of the last write; -1 unknown
    int32_t PageCount = 0;
    int32_t PDFVersion = 0; // 17 = 1.7
    // A TEncryptLevel value.
    uint8_t EncryptLevel = 0;
    // One flag per Data entry: found by the reader, or to be written.
    std::array<uint8_t, InfoDataCount> Present{};
    FILETIME CreationDate = 0;
    FILETIME ModDate = 0;
};

// 9 + n when n > 0, else 9 + the current number of custom fields.
int InfoFieldCount(int customCount);

// Case-sensitive; index is 1-based.
bool FindStandardInfoKey(const QByteArray& key, int& index);

} // namespace tessivo
