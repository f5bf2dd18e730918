// Mobipocket books read by the book reader and its picture class: books made
// by the small writer of the tests, the refusals, the pages a book's records
// give (FLIS, FCIS, the end record, tags and a second part's text are no
// pages), the metadata in both text encodings, and the picture selected.

#include "ImagesTestUtil.h"

#include "imaging/pictures/Graphic.h"
#include "pdf/engine/mobi/PalmDocImages.h"

#include <QBuffer>
#include <QImageWriter>

using namespace tessivo::test;
using namespace tessivo::test::images;
using namespace tessivo::pdf::engine;

namespace {

// Encodes the picture in memory with Qt's image writer. A failed write is recorded without
// stopping, so the bytes returned may then be incomplete. JPEG does not keep colours exactly, so
// tests that compare pixels need a lossless format such as PNG.
QByteArray encoded(const QImage& image, const char* format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return buffer.data();
}

QImage colourPicture(int w, int h, QRgb c)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

// A 1 x 1 GIF with a transparent index.
const QByteArray kTinyGif = QByteArray::fromHex("474946383961010001008000000000" "00ffffff21f90401000000002c00000000"
                                                 "010001000002024401003b");

// The path comes back even when writing failed; the recorded failure then stands beside whatever
// the load reports.
QString bookFile(const QString& name, const QByteArray& bytes)
{
    const QString path = work(name);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

struct Loaded {
    bool ok = false;
    QString error;
};

// The picture lives only for this call, so the outcome and its message are copied out. Each call
// writes the same file name, and the reader of the previous call is gone by then.
Loaded load(const QByteArray& bytes)
{
    TPalmDocImages picture;
    Loaded r;
    r.ok = picture.LoadFromFile(bookFile("book.mobi", bytes));
    r.error = picture.LastError();
    return r;
}

// A book of records: record 0 as given, then the others.
QByteArray book(const Record0& r0, const std::vector<QByteArray>& rest, const QByteArray& typeCreator = "BOOKMOBI")
{
    // Record 0 goes first, so rest[i] becomes record i + 1 and a FirstImage of 1 points at the
    // first entry of rest.
    std::vector<QByteArray> records{record0(r0)};
    records.insert(records.end(), rest.begin(), rest.end());
    return palmDatabase(records, typeCreator);
}

} // namespace

// Each case starts from one good book or its record 0 and spoils one thing, so a refusal can be
// traced to that change.
TEST(MobiBook, RefusedBooksSayInvalidFileFormat)
{
    Record0 plain;
    plain.FirstImage = 1;
    const QByteArray jpeg = encoded(colourPicture(4, 3, qRgb(200, 10, 10)), "jpeg");
    const QByteArray good = book(plain, {jpeg});

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    std::vector<Case> cases;
    // One byte short of the 78-byte header: the cut falls inside the two-byte record count at
    // offset 76.
    cases.push_back({"77 bytes", good.left(77)});
    {
        QByteArray none = good;
        // Only the big-endian count at offset 76 changes; the offset table and the records stay in
        // place.
        none.replace(76, 2, be16(0));
        cases.push_back({"no record", none});
    }
    {
        // Offsets 200, 100: the second record starts before the first.
        std::vector<uint32_t> offsets{200, 100};
        cases.push_back({"decreasing offsets", palmDatabase({record0(plain), jpeg}, "BOOKMOBI", &offsets)});
    }
    {
        // The table of 3 records does not fit in the file.
        QByteArray shortTable = good.left(78 + 8);
        // The file keeps 78 + 8 = 86 bytes, the header and one 8-byte table entry, while a count
        // of 3 needs 78 + 24 = 102.
        shortTable.replace(76, 2, be16(3));
        cases.push_back({"offset table past the end", shortTable});
    }
    cases.push_back({"unknown type", book(plain, {jpeg}, "BOOKMOBX")});
    // Sixteen bytes end just where the MOBI header would begin, as its fields are counted from
    // offset 16 of record 0.
    cases.push_back({"record 0 of 16 bytes", palmDatabase({record0(plain).left(16), jpeg})});
    cases.push_back({"record 0 of 131 bytes", palmDatabase({record0(plain).left(131), jpeg})});
    {
        Record0 r = plain;
        r.Drm = 5;
        cases.push_back({"DRM offset", book(r, {jpeg})});
    }
    {
        Record0 r = plain;
        // 17480 is the number that stands for HUFF/CDIC compression in record 0.
        r.Compression = 17480;
        r.Huffman = 1;
        cases.push_back({"HUFF/CDIC", book(r, {jpeg})});
    }
    {
        Record0 r = plain;
        r.Compression = 3;
        cases.push_back({"compression 3", book(r, {jpeg})});
    }
    {
        Record0 r = plain;
        r.Field14 = 1;
        cases.push_back({"field after the encryption type", book(r, {jpeg})});
    }
    {
        Record0 r = plain;
        r.Identifier = "mobi";
        cases.push_back({"identifier in lower case", book(r, {jpeg})});
    }
    {
        // The header says 500 bytes; record 0 holds fewer.
        QByteArray r0 = record0(plain);
        // The length is a four-byte big-endian number at offset 4 of the header, so at byte 20 of
        // record 0. It is patched in the finished bytes.
        r0.replace(16 + 4, 4, be32(500));
        cases.push_back({"header longer than record 0", palmDatabase({r0, jpeg})});
    }
    // All refusals must give the same message, so the trace label is what tells a failing case
    // apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded r = load(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "Invalid file format");
    }

    // Type and creator in lower case are the same book.
    const Loaded lower = load(book(plain, {jpeg}, "bookmobi"));
    EXPECT_TRUE(lower.ok) << lower.error.toStdString();
    // The unspoiled book opens, which shows that the refusals above come from the spoiled part and
    // not from the common base.
    EXPECT_TRUE(load(good).ok);
    EXPECT_TRUE(load(book(plain, {jpeg}, "TEXtREAd")).ok);
}

// The pages are the picture records from the first image record on; a
// second part after BOUNDARY adds its own pictures, its text is passed over.
TEST(MobiBook, PagesAreThePictureRecords)
{
    const QByteArray jpeg = encoded(colourPicture(5, 4, qRgb(250, 0, 0)), "jpeg");
    const QByteArray png = encoded(colourPicture(6, 3, qRgb(0, 250, 0)), "png");
    const QByteArray bmp = encoded(colourPicture(7, 2, qRgb(0, 0, 250)), "bmp");
    const QByteArray fakeBmp = "BMW driving text that starts like a bitmap file";
    Record0 second;
    second.FirstImage = 3; // counts from the second record 0
    const QByteArray textLikeJpeg = "\xFF\xD8 is not enough";
    const std::vector<QByteArray> records = {
        record0([] {
            Record0 r;
            // Counting starts at record 2, so the text in record 1 is never looked at as a
            // picture.
            r.FirstImage = 2;
            return r;
        }()),
        "first part text",                               // 1
        jpeg,                                            // 2 page 0
        "FLIS" + QByteArray(32, '\0'),                   // 3
        png,                                             // 4 page 1
        kTinyGif,                                        // 5 page 2
        fakeBmp,                                         // 6
        bmp,                                             // 7 page 3
        "FCIS" + QByteArray(40, '\0'),                   // 8
        "RESC" + QByteArray(8, '\0'),                    // 9
        QByteArray("\xE9\x8E\x0D\x0A", 4),               // 10 the end record
        "BOUNDARY",                                      // 11
        record0(second),                                 // 12 second record 0
        jpeg,                                            // 13 second part text that holds a picture's bytes
        textLikeJpeg,                                    // 14 second part text
        png,                                             // 15 = 12 + 3: page 4
        "FONT" + QByteArray(16, '\0'),                   // 16
        QByteArray(),                                    // 17 an empty record
        jpeg,                                            // 18 page 5
    };
    TPalmDocImages picture;
    // An assertion that stops the test, because the book is dereferenced right after it.
    ASSERT_TRUE(picture.LoadFromFile(bookFile("pages.mobi", palmDatabase(records)))) << picture.LastError().toStdString();
    const TMobiDoc& b = *picture.Book();
    // Record 6 starts with the letters BM and is still left out, so two letters do not make a
    // bitmap. Record 13 holds a whole JPEG and is left out for its place alone: it lies before 12
    // + 3 = 15.
    EXPECT_EQ(b.ImageRecords, (std::vector<int>{2, 4, 5, 7, 15, 18}));
    EXPECT_EQ(b.BoundaryRecord, 11);
    EXPECT_EQ(picture.PageCount(), 6);

    // In page order. Pages 4 and 5 repeat the sizes of pages 1 and 0 because the second part holds
    // the same PNG and JPEG again.
    const std::vector<QSize> sizes{{5, 4}, {6, 3}, {1, 1}, {7, 2}, {6, 3}, {5, 4}};
    for (int i = 0; i < picture.PageCount(); ++i) {
        picture.SetImageIndex(i);
        EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), sizes[size_t(i)]) << "page " << i;
        QByteArray data;
        ASSERT_TRUE(picture.GetImageData(data));
        // The data must be the record's bytes unchanged, not a new encoding. Page 4, for example,
        // maps to record 15 and so to the PNG.
        EXPECT_EQ(data, records[size_t(b.ImageRecords[size_t(i)])]);
    }
    // With six pages the last valid index is 5, so 6 tests the first one past the end.
    for (int bad : {-1, 6, 100}) {
        try {
            picture.SetImageIndex(bad);
            ADD_FAILURE() << "index " << bad << " was taken";
        } catch (const tessivo::imaging::EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Invalid image index");
        }
    }
    // The loop over the pages ended on 5, and the refused indexes must not have moved it.
    EXPECT_EQ(picture.ImageIndex(), 5);
}

TEST(MobiBook, BooksWithoutPictures)
{
    const QByteArray jpeg = encoded(colourPicture(2, 2, qRgb(1, 2, 3)), "jpeg");
    struct Case {
        const char* what;
        uint32_t firstImage;
        std::vector<QByteArray> rest;
    };
    const std::vector<Case> cases = {
        {"first image record 0", 0, {jpeg, jpeg}},
        {"first image record past the records", 9, {jpeg, jpeg}},
        {"only tags and an empty record", 1, {"FLIS" + QByteArray(8, '\0'), QByteArray(), "DATP" + QByteArray(8, 'x')}},
        {"a picture record that does not decode", 1, {"\xFF\xD8\xFF garbage after the JPEG signature"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record0 r;
        r.FirstImage = c.firstImage;
        TPalmDocImages picture;
        // Having no pictures is no error: each of these books must load.
        ASSERT_TRUE(picture.LoadFromFile(bookFile("none.mobi", book(r, c.rest))));
        // The branch hangs on the wording of the case's label, so a label reworded here must still
        // start with "a picture" to get these checks. Such a record counts as a page by its first
        // bytes; that it does not decode shows only when the picture is asked for.
        if (QByteArray(c.what).startsWith("a picture")) {
            // A page without a picture: size 0, nothing to draw.
            ASSERT_EQ(picture.PageCount(), 1);
            EXPECT_EQ(picture.GetWidth(), 0);
            EXPECT_EQ(picture.GetHeight(), 0);
            EXPECT_TRUE(picture.CurrentImage().isNull());
        } else {
            EXPECT_EQ(picture.PageCount(), 0);
            picture.SetImageIndex(3); // a book without pictures keeps its index
            EXPECT_EQ(picture.ImageIndex(), 0);
        }
    }
}

TEST(MobiBook, MetadataInBothEncodings)
{
    struct Case {
        uint32_t encoding;
        QByteArray author;   // bytes in the book
        QString expected;    // as read
    };
    // The same text in two codings: é is C3 A9 in UTF-8 and E9 in Windows-1252, € is E2 82 AC and
    // 80.
    const std::vector<Case> cases = {
        {65001, "Jos\xC3\xA9 \xE2\x82\xAC", QString::fromUtf8("José €")},
        {1252, "Jos\xE9 \x80", QString::fromUtf8("José €")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        Record0 r;
        r.Encoding = c.encoding;
        r.FirstImage = 1;
        r.FullName = c.author + " &amp; co";
        // The length 5 is given so that the leading zero byte is kept. The author read back has no
        // "tail", so the value ends at the first zero byte.
        r.Exth = {{100, c.author + QByteArray("\0tail", 5)},
                  {105, "Subject"},
                  {106, "2021-03-04"},
                  {108, "Contributor"},
                  {201, be32(2)},
                  {204, be32(202)},
                  {205, be32(3)},
                  {206, be32(7)},
                  {999, "skipped"}};
        TPalmDocImages picture;
        ASSERT_TRUE(picture.LoadFromFile(bookFile("meta.mobi", book(r, {"text"}))));
        const TMobiDoc& b = *picture.Book();
        EXPECT_EQ(b.Author, c.expected);
        EXPECT_EQ(b.BookTitle, c.expected + " & co"); // character references decoded
        EXPECT_EQ(b.Subject, "Subject");
        EXPECT_EQ(b.PublishingDate, "2021-03-04");
        EXPECT_EQ(b.Contributor, "Contributor");
        // The cover entry counts from the first image record: 1 + 2 = 3.
        EXPECT_EQ(b.CoverRecord, 3u);
        EXPECT_EQ(b.CreatorSoftware, 202u);
        EXPECT_EQ(b.CreatorMajor, 3u);
        EXPECT_EQ(b.CreatorMinor, 7u);
        EXPECT_EQ(b.TextEncoding, c.encoding);
    }

    // 503 replaces the full name; a cover entry of another length is 0.
    Record0 r;
    r.FirstImage = 1;
    r.Exth = {{503, "Updated"}, {201, be16(5)}};
    TPalmDocImages picture;
    ASSERT_TRUE(picture.LoadFromFile(bookFile("title.mobi", book(r, {"text"}))));
    EXPECT_EQ(picture.Book()->BookTitle, "Updated");
    // Entry 201 has two bytes here instead of four, so its 5 is not used and the cover is 1 + 0 =
    // 1.
    EXPECT_EQ(picture.Book()->CoverRecord, 1u);

    // An entry whose length runs past the block ends the reading there.
    r.Exth = {{100, "Kept"}, {105, "Lost"}};
    QByteArray r0 = record0(r);
    // An entry is a four-byte type, a four-byte length and its data. Eight bytes before "Lost" is
    // therefore the start of the entry, and its length field lies 4 bytes further on.
    const qsizetype second = r0.indexOf("Lost") - 8;
    r0.replace(second + 4, 4, be32(5000));
    TPalmDocImages cut;
    // A broken entry does not refuse the book: what was read before it is kept, and its own value
    // stays empty.
    ASSERT_TRUE(cut.LoadFromFile(bookFile("cut.mobi", palmDatabase({r0, "text"}))));
    EXPECT_EQ(cut.Book()->Author, "Kept");
    EXPECT_TRUE(cut.Book()->Subject.isEmpty());
}

// Loaded from a device, the pictures are read from it on demand.
TEST(MobiBook, LoadsFromADevice)
{
    Record0 r;
    r.FirstImage = 1;
    const QByteArray png = encoded(colourPicture(9, 8, qRgb(10, 20, 30)), "png");
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(book(r, {png, png}));
    // The device is opened for reading before it is handed over.
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    TPalmDocImages picture;
    ASSERT_TRUE(picture.LoadFromStream(buffer));
    EXPECT_EQ(picture.PageCount(), 2);
    picture.SetImageIndex(1);
    const QImage image = picture.CurrentImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(9, 8));
    // PNG is lossless, so the colour must match exactly.
    EXPECT_EQ(QColor(image.pixel(4, 4)), QColor(10, 20, 30));

    TPalmDocImages copy;
    // The copy takes over the selected page along with the book, and it can read that page's
    // picture size itself.
    copy.Assign(&picture);
    EXPECT_EQ(copy.PageCount(), 2);
    EXPECT_EQ(copy.ImageIndex(), 1);
    EXPECT_EQ(copy.GetWidth(), 9);
}

TEST(MobiBook, RegisteredOnceAsAMultiPagePicture)
{
    // Registering twice must do no harm: the lookup below still has to find the format.
    RegisterPalmDocImages();
    RegisterPalmDocImages();
    tessivo::imaging::TGraphicFormat format;
    ASSERT_TRUE(tessivo::imaging::GetRegisteredGraphicFormat(".MOBI", format));
    // Compared by address, so the entry must point at this very class object.
    EXPECT_EQ(format.Class, &TPalmDocImages::Class);
    EXPECT_EQ(format.Description, "Mobipocket eBook file");
    EXPECT_TRUE(format.MultiPage);
}
