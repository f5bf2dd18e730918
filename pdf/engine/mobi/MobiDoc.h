#pragma once
// TMobiDoc: a Mobipocket book's headers and its pictures. Only record 0
// (PalmDOC header, MOBI header, EXTH metadata) and the picture records are
// read; the text is never decoded, and books whose text is compressed with
// the HUFF/CDIC scheme or that carry DRM are refused.
//
// The pages of a book are its picture records, found in one pass when the
// book is loaded: from the first image record on, every record that holds a
// JPEG, PNG, GIF or BMP file. A BOUNDARY record starts the book's second
// part; its text records are passed over up to the second part's own first
// image record. Page i is always the i-th such record.

#include "pdf/engine/mobi/PDBReader.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

enum TMobiBookType : uint8_t { mbtNone = 0, mbtBookMobi = 1, mbtTextRead = 2, mbtTextTlDc = 3 };

// The PalmDOC compression values.
inline constexpr int MobiCompressionNone = 1;
inline constexpr int MobiCompressionPalmDoc = 2;
inline constexpr int MobiCompressionHuffCdic = 17480;

class TMobiDoc {
public:
    // Both open the container and read the book; false when either refuses.
    bool OpenFile(const QString& fileName);
    bool OpenStream(const std::shared_ptr<QIODevice>& stream);

    int ImageCount() const { return int(ImageRecords.size()); }
    // The bytes of picture index (a negative index: the cover record); false
    // when there is no such picture.
    bool GetImageData(int index, QByteArray& bytes) const;

    // True when bytes start like a JPEG, PNG, GIF or BMP file.
    static bool IsImageRecord(const QByteArray& head);

    std::unique_ptr<TPDBReader> Reader;
    TMobiBookType BookType = mbtNone;
    int32_t Compression = 0;
    uint16_t TextRecordCount = 0;
    uint32_t TextLength = 0;
    uint32_t TextEncoding = 0;
    uint32_t FirstImageRecord = 0;
    uint32_t CoverRecord = 0;
    uint8_t MultibyteTrailing = 0;
    int32_t TrailingEntryCount = 0;
    // Texts decoded from UTF-8 for encoding 65001, else from Windows-1252.
    QString BookTitle, PublishingDate, Subject, Author, Contributor;
    uint32_t CreatorSoftware = 0, CreatorMajor = 0, CreatorMinor = 0;
    // The record numbers of the pages, in order.
    std::vector<int> ImageRecords;
    // The BOUNDARY record, -1 when the book has none.
    int BoundaryRecord = -1;

private:
    bool load();
    void readExth(const QByteArray& record0, int64_t start);
    QString text(const QByteArray& bytes) const;
    void findImages();
};

} // namespace tessivo::pdf::engine
