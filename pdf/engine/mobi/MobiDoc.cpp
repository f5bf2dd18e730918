/*
 * Opens a Mobipocket book through TPDBReader, checks its record 0 and lists the records that hold
 * pictures. Both open methods end in load, which reads the fixed header fields, then the EXTH
 * metadata when it is flagged, and last calls findImages. FirstImageRecord has to be set before
 * those two steps, because the cover number and the picture scan both count from it. The scan
 * keeps record numbers, not bytes, so GetImageData goes back to the reader for each picture.
 */
#include "pdf/engine/mobi/MobiDoc.h"

#include "core/text/Encodings.h"

#include <QtEndian>
#include <cstring>

namespace tessivo::pdf::engine {

namespace {

constexpr int PalmDocHeaderSize = 16;
// Record 0 must hold the PalmDOC header and the MOBI header's first 116 bytes.
constexpr int MinimumRecord0 = PalmDocHeaderSize + 116;
// The MOBI header counts as complete from this length on.
constexpr uint32_t CompleteMobiHeader = 228;
constexpr uint32_t NoDrm = 0xFFFFFFFFu;
// The BMP test reads furthest: a 4-byte size at offset 14, which ends at byte 18.
constexpr int HeadBytes = 18; // enough to tell a BMP file header from text

// Big-endian fields of a record held in memory; bytes past its end read as 0.
uint32_t u32(const QByteArray& b, int64_t at)
{
    uint8_t v[4] = {};
    for (int i = 0; i < 4; ++i)
        if (at + i >= 0 && at + i < b.size())
            v[i] = uint8_t(b[qsizetype(at + i)]);
    return qFromBigEndian<uint32_t>(v);
}

uint16_t u16(const QByteArray& b, int64_t at)
{
    uint8_t v[2] = {};
    for (int i = 0; i < 2; ++i)
        if (at + i >= 0 && at + i < b.size())
            v[i] = uint8_t(b[qsizetype(at + i)]);
    return qFromBigEndian<uint16_t>(v);
}

bool sameText(const char* a, const char* b, int n) { return std::memcmp(a, b, size_t(n)) == 0; }

bool equalsIgnoringCase(const QByteArray& a, const char* b)
{
    return a.size() == qsizetype(std::strlen(b)) && a.compare(QByteArray(b), Qt::CaseInsensitive) == 0;
}

// The data up to its first zero byte.
QByteArray untilZero(const QByteArray& data)
{
    const qsizetype zero = data.indexOf('\0');
    return zero < 0 ? data : data.left(zero);
}

} // namespace

bool TMobiDoc::OpenFile(const QString& fileName)
{
    Reader = std::make_unique<TPDBReader>();
    if (!Reader->OpenFile(fileName)) {
        Reader.reset();
        return false;
    }
    return load();
}

bool TMobiDoc::OpenStream(const std::shared_ptr<QIODevice>& stream)
{
    Reader = std::make_unique<TPDBReader>();
    if (!Reader->OpenStream(stream)) {
        Reader.reset();
        return false;
    }
    return load();
}

QString TMobiDoc::text(const QByteArray& bytes) const
{
    return CodePageToWideStr(bytes, TextEncoding == uint32_t(CP_UTF8) ? CP_UTF8 : kAnsiCodePage);
}

bool TMobiDoc::load()
{
    ImageRecords.clear();
    BoundaryRecord = -1;
    BookType = mbtNone;
    // Both fields are four bytes without a terminating zero, so each is taken by explicit length.
    const QByteArray kind = QByteArray(Reader->DatabaseType, 4) + QByteArray(Reader->Creator, 4);
    if (equalsIgnoringCase(kind, "BOOKMOBI"))
        BookType = mbtBookMobi;
    else if (equalsIgnoringCase(kind, "TEXtREAd"))
        BookType = mbtTextRead;
    else if (equalsIgnoringCase(kind, "TEXtTlDc"))
        BookType = mbtTextTlDc;
    else
        return false;

    QByteArray r0;
    if (!Reader->GetRecordBytes(0, r0) || r0.size() < PalmDocHeaderSize)
        return false;
    Compression = u16(r0, 0);
    if (Compression != MobiCompressionNone && Compression != MobiCompressionPalmDoc &&
        Compression != MobiCompressionHuffCdic)
        return false;
    // The field after the encryption type; the DRM offset below refuses
    // books that name a DRM record.
    if (BookType == mbtBookMobi && u16(r0, 14) != 0)
        return false;
    TextLength = u32(r0, 4);
    TextRecordCount = u16(r0, 8);

    // Past this test the fixed fields can be read in full: the last of them, the flags at m + 112,
    // ends at byte 16 + 116 = 132.
    if (r0.size() == PalmDocHeaderSize || r0.size() < MinimumRecord0)
        return false;
    const int64_t m = PalmDocHeaderSize;
    if (!r0.mid(m, 4).startsWith("MOBI"))
        return false;
    const uint32_t headerLength = u32(r0, m + 4);
    TextEncoding = u32(r0, m + 12);

    const uint32_t nameOffset = u32(r0, m + 68);
    const uint32_t nameLength = u32(r0, m + 72);
    // The name's offset counts from the start of record 0, unlike the header fields, which count
    // from m. A name that runs past the record is cut at its end.
    if (nameLength > 0 && nameOffset < uint32_t(r0.size())) {
        const QByteArray name = r0.mid(qsizetype(nameOffset), qsizetype(std::min<int64_t>(nameLength, r0.size())));
        BookTitle = DecodeHTMLEntities(text(name));
    }

    // A header shorter than 164 bytes is taken to have no DRM field and passes as a book without
    // DRM.
    const uint32_t drm = headerLength >= 164 ? u32(r0, m + 152) : NoDrm;
    if (drm != NoDrm)
        return false;

    const int records = Reader->NumberOfRecords();
    const uint32_t firstImage = u32(r0, m + 92);
    // A number past the last record is not stored. FirstImageRecord is then 0 in a new book, which
    // the cover entry and findImages both take as having no pictures.
    if (firstImage < uint32_t(records))
        FirstImageRecord = firstImage;

    // The whole MOBI header must lie in record 0; readExth relies on this for its start. The sum
    // is made in 64 bits because a length of 0xFFFFFFFF plus 16 would wrap to 15 in 32 bits and
    // pass.
    if (int64_t(r0.size()) < int64_t(headerLength) + PalmDocHeaderSize)
        return false;
    if (headerLength >= CompleteMobiHeader) {
        // Bit 0 is kept apart and each higher bit that is set counts as one trailing entry: a
        // value of 7 gives MultibyteTrailing 1 and TrailingEntryCount 2.
        const uint16_t extra = u16(r0, m + 226);
        MultibyteTrailing = uint8_t(extra & 1);
        TrailingEntryCount = 0;
        for (int bit = 1; bit < 16; ++bit)
            TrailingEntryCount += (extra >> bit) & 1;
    }

    // The HUFF/CDIC text decoder is not part of this program: such books
    // are refused whatever their pictures.
    if (Compression == MobiCompressionHuffCdic)
        return false;

    // Bit 0x40 announces the EXTH block, which begins right after the MOBI header.
    if (u32(r0, m + 112) & 0x40)
        readExth(r0, m + headerLength);
    findImages();
    return true;
}

// Walks the EXTH entries, each a 4-byte type and a 4-byte size followed by the data. A damaged
// entry ends the walk, and the values read before it stay.
void TMobiDoc::readExth(const QByteArray& r0, int64_t start)
{
    const int64_t length = int64_t(r0.size()) - start;
    if (length < 12 || !r0.mid(qsizetype(start), 4).startsWith("EXTH"))
        return;
    const uint32_t headerLength = u32(r0, start + 4);
    const uint32_t count = u32(r0, start + 8);
    if (uint64_t(length) < headerLength || count == 0)
        return;
    // The first entry follows the identifier, the block length and the entry count, four bytes
    // each.
    int64_t at = 12;
    for (uint32_t i = 0; i < count; ++i) {
        if (at > length - 8)
            break;
        const uint32_t type = u32(r0, start + at);
        const uint32_t size = u32(r0, start + at + 4);
        // The size includes its own 8-byte head, so a smaller one would wrap in size - 8, and a
        // size of 0 would never move the walk on. With length 40 and at 12 the largest size
        // accepted is 28.
        if (size < 8 || int64_t(size) - 8 > length - at - 8)
            break;
        const QByteArray data = r0.mid(qsizetype(start + at + 8), qsizetype(size - 8));
        // Numeric entries are 8 + 4 bytes long; an entry of another size gives 0.
        const uint32_t number = size == 12 ? u32(data, 0) : 0;
        switch (type) {
        case 100: Author = text(untilZero(data)); break;
        case 105: Subject = text(untilZero(data)); break;
        case 106: PublishingDate = text(untilZero(data)); break;
        case 108: Contributor = text(untilZero(data)); break;
        case 201:
            // The entry counts from the first picture record: with FirstImageRecord 20, a number
            // of 3 makes record 23 the cover.
            if (FirstImageRecord != 0)
                CoverRecord = number + FirstImageRecord;
            break;
        case 204: CreatorSoftware = number; break;
        case 205: CreatorMajor = number; break;
        case 206: CreatorMinor = number; break;
        // Replaces the title that load took from record 0 before this block was read.
        case 503: BookTitle = text(untilZero(data)); break;
        default: break;
        }
        at += size;
    }
}

bool TMobiDoc::IsImageRecord(const QByteArray& head)
{
    const char* d = head.constData();
    const qsizetype n = head.size();
    if (n >= 3 && uint8_t(d[0]) == 0xFF && uint8_t(d[1]) == 0xD8 && uint8_t(d[2]) == 0xFF)
        return true;
    if (n >= 8 && sameText(d, "\x89PNG\r\n\x1a\n", 8))
        return true;
    if (n >= 6 && (sameText(d, "GIF87a", 6) || sameText(d, "GIF89a", 6)))
        return true;
    if (n >= 18 && sameText(d, "BM", 2)) {
        // Two letters are common in text: the info header's size must be
        // one of the known ones too.
        const uint32_t info = qFromLittleEndian<uint32_t>(reinterpret_cast<const uchar*>(d + 14));
        for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == known)
                return true;
    }
    return false;
}

// Collects the picture records in file order, which is the order of the page indexes. Without a
// first image record the list stays empty.
void TMobiDoc::findImages()
{
    const int records = Reader->NumberOfRecords();
    if (FirstImageRecord == 0)
        return;
    for (int r = int(FirstImageRecord); r < records; ++r) {
        QByteArray head;
        // A record that cannot be read is passed over and the scan goes on behind it.
        if (!Reader->GetRecordHead(r, HeadBytes, head))
            continue;
        if (head.startsWith("BOUNDARY")) {
            // The first BOUNDARY alone splits the book; later ones are skipped like any record
            // without a picture.
            if (BoundaryRecord >= 0)
                continue;
            BoundaryRecord = r;
            // The second part's record 0 follows; its own first image record
            // counts from there, and what stands before it is text.
            QByteArray second;
            // Up to 248 bytes are asked for and at least 16 + 228 = 244 must come. When the second
            // header is missing, short or not a MOBI one, the scan ends and the pictures of the
            // first part remain.
            if (!Reader->GetRecordHead(r + 1, MinimumRecord0 + 116, second) ||
                second.size() < PalmDocHeaderSize + int(CompleteMobiHeader) ||
                !second.mid(PalmDocHeaderSize, 4).startsWith("MOBI") ||
                u32(second, PalmDocHeaderSize + 4) < CompleteMobiHeader)
                break;
            const uint32_t first = u32(second, PalmDocHeaderSize + 92);
            // With BOUNDARY at record 100 and first 30, the second part starts at 101 and its
            // pictures at 131. Since first is not 0 below, next lies beyond r + 1 and the scan
            // cannot turn back.
            const int64_t next = int64_t(r) + 1 + first;
            if (first == 0 || next >= records)
                break;
            // One less, because the loop's increment follows the continue.
            r = int(next) - 1;
            continue;
        }
        if (IsImageRecord(head))
            ImageRecords.push_back(r);
    }
}

bool TMobiDoc::GetImageData(int index, QByteArray& bytes) const
{
    bytes.clear();
    if (!Reader)
        return false;
    int record = -1;
    // The limit keeps the conversion to int from turning negative; a number that large is then
    // refused by the reader as no record.
    if (index < 0)
        record = CoverRecord != 0 ? int(std::min<uint32_t>(CoverRecord, 0x7FFFFFFF)) : -1;
    else if (index < ImageCount())
        record = ImageRecords[size_t(index)];
    if (record < 0 || !Reader->GetRecordBytes(record, bytes))
        return false;
    // The cover number comes straight from the metadata and was not tested by findImages, so the
    // content is checked before it is handed out.
    if (!IsImageRecord(bytes.left(HeadBytes))) {
        bytes.clear();
        return false;
    }
    return true;
}

} // namespace tessivo::pdf::engine
