// TJpeg2KBitmap on files made by opj_compress and on crafted variants of
// them: the size from the header against opj_dump before any decoding, the
// pixels against opj_decompress's PNG, the registry entries, the budget and
// the probe's jpx subcommand.

#include "TestSupport.h"

#include "core/files/FileUtils.h"
#include "imaging/dct/DCTDecode.h"
#include "imaging/jpeg2000/Jpeg2000.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

using namespace tessivo::imaging;
using namespace tessivo::test;
using tessivo::fmCreate;
using tessivo::fmOpenRead;
using tessivo::fmShareDenyWrite;
using tessivo::IsFileInUse;
using tessivo::TryOpenFileHandleW;

namespace {

QString fixturePath(const QString& name)
{
    return QStringLiteral(TESSIVO_SOURCE_DIR "/tests/jpeg2000/fixtures/") + name;
}

QByteArray fixture(const QString& name) { return readFileBytes(fixturePath(name)); }

// Reads four bytes as a big-endian number: 00 00 00 0D gives 13. There is no bounds check, so the
// caller must make sure that at + 4 does not pass the end of the array.
uint32_t be32(const QByteArray& b, qsizetype at)
{
    // Each byte goes through uint8_t first because char may be signed: a byte of 0xEA would
    // otherwise widen to a negative int and set the upper bits of the result.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// The inverse of be32, used to patch box lengths and header fields: 60000 (0xEA60) becomes 00 00
// EA 60.
QByteArray bytes32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// One box of a JP2 file: at is the offset of its length field from the start of the array, even
// for a nested box, and length counts the 8 header bytes too. The contents therefore run from at +
// 8 to at + length.
struct Box {
    qsizetype at;
    uint32_t length;
    QByteArray type;
};

// The top-level boxes after the signature (plain 32-bit lengths, as
// opj_compress writes them).
QList<Box> boxes(const QByteArray& jp2, qsizetype from = 12, qsizetype end = -1)
{
    // The default of -1 stands for the end of the array. To list the children of a superbox, pass
    // from = its at + 8 and end = its at + length.
    if (end < 0)
        end = jp2.size();
    QList<Box> list;
    // The condition keeps the whole 8-byte header inside the range before it is read. A length
    // that reaches past the end simply ends the loop.
    for (qsizetype at = from; at + 8 <= end;) {
        const uint32_t length = be32(jp2, at);
        // Appended before the length is judged, so a box with the special length 0 or 1 is still
        // listed, as the last one.
        list.append({at, length, jp2.mid(at + 4, 4)});
        // A length of 0 would leave the offset where it is and loop forever; 1 to 7 would step
        // into the middle of this header.
        if (length < 8)
            break;
        at += length;
    }
    return list;
}

// Returns the first box of that type. ADD_FAILURE marks the test as failed but does not stop it,
// so the caller goes on with a box at offset 0 of length 0.
Box findBox(const QList<Box>& list, const char* type)
{
    for (const Box& b : list)
        if (b.type == type)
            return b;
    ADD_FAILURE() << "no box " << type;
    return {};
}

// opj_dump's x1 - x0 by y1 - y0 of the image header.
QSize opjDumpSize(const QString& path)
{
    const ProcessResult r = runProcess("opj_dump", {"-i", path});
    const QString out = QString::fromLatin1(r.out);
    const auto m0 = QRegularExpression("x0=(\\d+), y0=(\\d+)").match(out);
    const auto m1 = QRegularExpression("x1=(\\d+), y1=(\\d+)").match(out);
    // The default QSize is invalid (-1 by -1), which callers tell from a real size with isValid().
    if (r.exitCode != 0 || !m0.hasMatch() || !m1.hasMatch())
        return {};
    return QSize(m1.captured(1).toInt() - m0.captured(1).toInt(), m1.captured(2).toInt() - m0.captured(2).toInt());
}

// opj_decompress's PNG in our picture's format; null when it fails.
QImage opjDecompress(const QString& path, QImage::Format format)
{
    // The counter gives each call its own PNG name, so a picture left by an earlier call can't
    // pass for the result of a run that wrote nothing.
    static int serial = 0;
    const QString png = testTempDir() + QStringLiteral("/opj-%1.png").arg(++serial);
    const ProcessResult r = runProcess("opj_decompress", {"-i", path, "-o", png});
    if (r.exitCode != 0 || !QFile::exists(png))
        return {};
    return QImage(png).convertToFormat(format);
}

// The largest difference between two bytes at the same place, or -1 when the pictures can't be
// compared: a null picture, another size or another format. Expecting 0 thus also checks size and
// format.
int maxDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size() || a.format() != b.format())
        return -1;
    // Counts just the bytes that hold pixels, because scan lines may be padded: an RGB888 row of
    // 97 pixels has 291 bytes of samples. The division needs a format of whole bytes per pixel.
    const int bytes = a.width() * (a.depth() / 8);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < bytes; ++x)
            worst = std::max(worst, std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x])));
    return worst;
}

// A failed write is recorded without stopping the test, and the path is returned all the same. The
// same name within one directory replaces the earlier file.
QString writeTemp(const QString& name, const QByteArray& data)
{
    const QString path = testTempDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(path, data));
    return path;
}

struct FixtureCase {
    const char* name;
    QImage::Format format;
    // The largest difference allowed in any channel byte; 0 demands identical samples.
    int tolerance; // one level when scaled from 16 bits
};

class Jpeg2000Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Jpeg2000Fixture, SizeBeforeDecodingAndPixelsEqualOpenJpegTools)
{
    TESSIVO_REQUIRE_TOOL("opj_dump");
    TESSIVO_REQUIRE_TOOL("opj_decompress");
    const FixtureCase& c = GetParam();
    const QString path = fixturePath(QString::fromLatin1(c.name));
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    // Loading by file name stops at the header, so the size compared below can't come from decoded
    // pixels.
    EXPECT_FALSE(picture.Decoded());
    EXPECT_FALSE(picture.GetEmpty());
    const QSize dumped = opjDumpSize(path);
    ASSERT_TRUE(dumped.isValid());
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), dumped);
    EXPECT_EQ(picture.CodecFormat(),
              QString::fromLatin1(c.name).endsWith(".j2k") ? TJpeg2KBitmap::CodecJ2K : TJpeg2KBitmap::CodecJP2);

    ASSERT_TRUE(picture.EnsureDecoded());
    const QImage ours = picture.CurrentImage();
    EXPECT_EQ(ours.format(), c.format);
    EXPECT_EQ(ours.size(), dumped);
    const QImage theirs = opjDecompress(path, c.format);
    ASSERT_FALSE(theirs.isNull());
    const int diff = maxDifference(ours, theirs);
    // The lower bound matters: maxDifference reports pictures it can't compare as -1, which would
    // pass the tolerance check alone.
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, c.tolerance);
    // Not blank.
    EXPECT_NE(ours.pixel(0, 0), ours.pixel(ours.width() / 2, ours.height() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    OpjCompress, Jpeg2000Fixture,
    ::testing::Values(FixtureCase{"rgb.jp2", QImage::Format_RGB888, 0},
                      FixtureCase{"grey.jp2", QImage::Format_Grayscale8, 0},
                      FixtureCase{"grey16.jp2", QImage::Format_Grayscale8, 1},
                      FixtureCase{"rgba.jp2", QImage::Format_RGBA8888, 0},
                      FixtureCase{"tiles-rpcl.jp2", QImage::Format_RGB888, 0},
                      FixtureCase{"lossy-irreversible.jp2", QImage::Format_RGB888, 0},
                      FixtureCase{"rgb.j2k", QImage::Format_RGB888, 0},
                      FixtureCase{"offset.j2k", QImage::Format_RGB888, 0},
                      FixtureCase{"offset.jp2", QImage::Format_RGB888, 0},
                      FixtureCase{"sycc420.j2k", QImage::Format_RGB888, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, and must be unique. The
        // extension stays in the name to keep rgb.jp2 (rgb_jp2) apart from rgb.j2k (rgb_j2k).
        QString n = QString::fromLatin1(info.param.name);
        return n.replace('.', '_').replace('-', '_').toStdString();
    });

// Four components whose colour box says CMYK go through the DCT decoder's
// CMYK rule; the same samples under sRGB are RGBA.
TEST(Jpeg2000, CMYKColourBoxUsesTheCMYKRule)
{
    const QByteArray rgba = fixture("rgba.jp2");
    const Box h = findBox(boxes(rgba), "jp2h");
    // colr is a child of the superbox jp2h, so the search covers the contents of jp2h, past its
    // 8-byte header.
    const Box colr = findBox(boxes(rgba, h.at + 8, h.at + h.length), "colr");
    ASSERT_EQ(rgba[colr.at + 8], 1); // an enumerated colour space
    // Behind the 8-byte header, colr holds one byte each for method, precedence and approximation,
    // so the enumerated colour space starts at offset 11.
    ASSERT_EQ(be32(rgba, colr.at + 11), 16u); // sRGB
    QByteArray cmyk = rgba;
    // Four bytes replace four, so no box length needs adjusting and the codestream stays the same;
    // the two pictures differ in nothing but the declared colour space.
    cmyk.replace(colr.at + 11, 4, bytes32(12));

    TJpeg2KBitmap plain, inked;
    ASSERT_TRUE(plain.LoadFromBuffer(rgba));
    ASSERT_TRUE(inked.LoadFromBuffer(cmyk));
    // No EnsureDecoded call comes first: a picture loaded from a buffer is decoded during the
    // load, unlike one loaded by file name.
    ASSERT_TRUE(plain.Decoded());
    ASSERT_TRUE(inked.Decoded());
    const QImage samples = plain.CurrentImage();
    const QImage rgb = inked.CurrentImage();
    ASSERT_EQ(samples.format(), QImage::Format_RGBA8888);
    ASSERT_EQ(rgb.format(), QImage::Format_RGB888);
    // The RGBA picture carries the four raw samples of each pixel, so converting its rows with the
    // DCT decoder's function gives what the CMYK picture must equal.
    QImage expected(samples.size(), QImage::Format_RGB888);
    for (int y = 0; y < samples.height(); ++y)
        DCTCMYKToRGB(samples.constScanLine(y), expected.scanLine(y), samples.width());
    EXPECT_EQ(maxDifference(rgb, expected), 0);
}

// Loading still succeeds and reports size and component count, since both come from the header;
// the refusal comes at decoding and leaves no image.
TEST(Jpeg2000, MoreThanFourComponentsFail)
{
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(fixturePath("five.j2k")));
    EXPECT_EQ(picture.Components(), 5);
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(16, 16));
    EXPECT_FALSE(picture.EnsureDecoded());
    EXPECT_TRUE(picture.CurrentImage().isNull());
}

// The SIZ marker gives the far corner of the image on the reference grid and the offset of its
// near corner. The size is the difference, so taking the far corner alone would make this picture
// too large.
TEST(Jpeg2000, CodestreamSizeLeavesTheOffsetOut)
{
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(fixturePath("offset.j2k")));
    EXPECT_EQ(picture.GetWidth(), 97);
    EXPECT_EQ(picture.GetHeight(), 61);
    EXPECT_EQ(picture.Components(), 3);
}

// The jp2h box written with an XLBox (LBox 1, 8-byte length).
TEST(Jpeg2000, ExtendedBoxLength)
{
    TESSIVO_REQUIRE_TOOL("opj_decompress");
    QByteArray jp2 = fixture("rgb.jp2");
    const Box h = findBox(boxes(jp2), "jp2h");
    // The extended header takes 16 bytes in place of 8, so the box grows by 8: a length of 45 is
    // written as 53. The 64-bit length goes out as two halves, the upper one zero.
    QByteArray header = bytes32(1) + "jp2h" + bytes32(0) + bytes32(h.length + 8);
    jp2.replace(h.at, 8, header);
    const QString path = writeTemp("xlbox.jp2", jp2);
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(97, 61));
    ASSERT_TRUE(picture.EnsureDecoded());
    EXPECT_EQ(maxDifference(picture.CurrentImage(), opjDecompress(path, QImage::Format_RGB888)), 0);
}

// A jp2h that holds only ihdr ends where its sub-box ends: the size counts.
TEST(Jpeg2000, HeaderBoxWithOnlyIhdr)
{
    TESSIVO_REQUIRE_TOOL("opj_decompress");
    QByteArray jp2 = fixture("rgb.jp2");
    const Box h = findBox(boxes(jp2), "jp2h");
    const QList<Box> inner = boxes(jp2, h.at + 8, h.at + h.length);
    const Box ihdr = findBox(inner, "ihdr");
    // The new superbox is its own 8-byte header plus the whole ihdr box, so a 22-byte ihdr gives a
    // length of 30. Its length must shrink with its contents, or it would swallow the boxes that
    // follow.
    const QByteArray only = bytes32(8 + ihdr.length) + "jp2h" + jp2.mid(ihdr.at, ihdr.length);
    jp2.replace(h.at, h.length, only);
    const QString path = writeTemp("ihdr-only.jp2", jp2);
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(97, 61));
    // Decoding follows libopenjp2's judgement of the missing colour box.
    const QImage theirs = opjDecompress(path, QImage::Format_RGB888);
    // Either outcome passes as long as the picture and the tool agree on it.
    EXPECT_EQ(picture.EnsureDecoded(), !theirs.isNull());
    if (!theirs.isNull()) {
        EXPECT_EQ(maxDifference(picture.CurrentImage(), theirs), 0);
    }
}

TEST(Jpeg2000, BoxesOfLengthZero)
{
    TESSIVO_REQUIRE_TOOL("opj_decompress");
    const QByteArray original = fixture("rgb.jp2");
    // The codestream box running to the end of the file.
    QByteArray last = original;
    // Just the length field changes, and a length of 0 means that the box reaches the end of the
    // file. The samples are untouched, which is why the unpatched fixture can serve as the
    // reference below.
    last.replace(findBox(boxes(original), "jp2c").at, 4, bytes32(0));
    const QString path = writeTemp("jp2c-zero.jp2", last);
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(97, 61));
    ASSERT_TRUE(picture.EnsureDecoded());
    EXPECT_EQ(maxDifference(picture.CurrentImage(), opjDecompress(fixturePath("rgb.jp2"), QImage::Format_RGB888)), 0);

    // A box of length 0 before jp2h runs to the end, so no header follows
    // it: a JP2 file of unknown size, never a crash.
    QByteArray early = original;
    // Inserts a bare 8-byte header with length 0 in front of jp2h. The size is then unknown, yet
    // loading succeeds and the format is still recognised.
    early.insert(findBox(boxes(original), "jp2h").at, bytes32(0) + "free");
    TJpeg2KBitmap odd;
    ASSERT_TRUE(odd.LoadFromBuffer(early));
    EXPECT_EQ(odd.GetWidth(), 0);
    EXPECT_EQ(odd.GetHeight(), 0);
    EXPECT_EQ(odd.CodecFormat(), TJpeg2KBitmap::CodecJP2);
}

TEST(Jpeg2000, BoxPastTheEndEndsTheWalk)
{
    QByteArray jp2 = fixture("rgb.jp2");
    const Box h = findBox(boxes(jp2), "jp2h");
    // From h.at to the end there are size - h.at bytes, so this length is one too many: with 1000
    // bytes and jp2h at 32, 968 remain and the box claims 969.
    jp2.replace(h.at, 4, bytes32(uint32_t(jp2.size() - h.at + 1)));
    TJpeg2KBitmap picture;
    picture.LoadFromBuffer(jp2);
    // The picture keeps its data although the header gave no size.
    EXPECT_FALSE(picture.GetEmpty());
    EXPECT_EQ(picture.GetWidth(), 0);
}

TEST(Jpeg2000, GifBytesAreInvalidFormat)
{
    // The explicit length is needed because the data contains zero bytes; without it the array
    // would end at the first one.
    const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!", 20);
    TJpeg2KBitmap picture;
    // Caught by hand rather than with EXPECT_THROW so that the message can be checked as well.
    try {
        picture.LoadFromBuffer(gif);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid Format");
    }
    EXPECT_TRUE(picture.GetEmpty());
    // The same bytes under a .jp2 name are refused too: the contents decide, not the extension.
    EXPECT_THROW(picture.LoadFromFile(writeTemp("picture.jp2", gif)), EInvalidGraphic);
    EXPECT_TRUE(picture.GetEmpty());
    // A start-of-codestream marker with nothing after it is not enough to be accepted.
    EXPECT_THROW(picture.LoadFromBuffer(QByteArray("\xFF\x4F", 2)), EInvalidGraphic);
}

TEST(Jpeg2000, TruncatedCodestreamKeepsItsSizeAndFailsToDecode)
{
    TESSIVO_REQUIRE_TOOL("opj_decompress");
    const QByteArray j2k = fixture("rgb.j2k");
    // Sixty percent keeps the main header, which holds the size, and cuts into the tile data.
    // Multiplying before dividing keeps the integer arithmetic from rounding to 0.
    const QString path = writeTemp("cut.j2k", j2k.left(j2k.size() * 6 / 10));
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(97, 61));
    EXPECT_FALSE(picture.EnsureDecoded());
    EXPECT_TRUE(picture.CurrentImage().isNull());
    // A failed decode must not wipe the size read from the header.
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(97, 61));
    EXPECT_TRUE(opjDecompress(path, QImage::Format_RGB888).isNull());
    // Draw draws nothing.
    QImage canvas(10, 10, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    {
        QPainter p(&canvas);
        picture.Draw(p, QRect(0, 0, 10, 10));
    }
    EXPECT_EQ(canvas.pixel(5, 5), QColor(Qt::red).rgb());
}

TEST(Jpeg2000, PixelBudgetRefusesBeforeDecoding)
{
    TJpeg2KBitmap picture;
    // The fixture has 97 * 61 = 5917 pixels, so this budget of 5916 falls one short. The limit is
    // inclusive: 5917 is accepted below.
    picture.SetPixelBudget(97 * 61 - 1);
    ASSERT_TRUE(picture.LoadFromFile(fixturePath("rgb.jp2")));
    EXPECT_FALSE(picture.EnsureDecoded());
    EXPECT_EQ(picture.GetWidth(), 97);
    // The refusal is not final: the same picture decodes once the budget allows it, without being
    // loaded again.
    picture.SetPixelBudget(97 * 61);
    EXPECT_TRUE(picture.EnsureDecoded());

    // A codestream whose SIZ claims 60000 x 60000.
    QByteArray j2k = fixture("rgb.j2k");
    // Offset 8 skips the SOC marker, the SIZ marker, its length and the capabilities field, two
    // bytes each; the next eight bytes are the grid width and height.
    j2k.replace(8, 8, bytes32(60000) + bytes32(60000));
    TJpeg2KBitmap huge;
    // A load from a buffer would normally decode at once. Here it still returns true with the size
    // known, but without pixels.
    EXPECT_TRUE(huge.LoadFromBuffer(j2k));
    EXPECT_EQ(huge.GetWidth(), 60000);
    EXPECT_FALSE(huge.Decoded());
}

TEST(Jpeg2000, StreamsAreReadFromTheirPositionAndDecodedAtOnce)
{
    const QByteArray jp2 = fixture("rgb.jp2");
    TJpeg2KBitmap reference;
    ASSERT_TRUE(reference.LoadFromFile(fixturePath("rgb.jp2")));
    ASSERT_TRUE(reference.EnsureDecoded());

    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(QByteArray("leading bytes") + jp2);
    buffer->open(QIODevice::ReadOnly);
    // 13 is the length of "leading bytes", so the JP2 data starts exactly at the stream's
    // position.
    buffer->seek(13);
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromStream(buffer));
    EXPECT_TRUE(picture.Decoded());
    // The load puts the position back to where it found it.
    EXPECT_EQ(buffer->pos(), 13);
    buffer.reset(); // the caller may drop its stream
    EXPECT_EQ(maxDifference(picture.CurrentImage(), reference.CurrentImage()), 0);
}

TEST(Jpeg2000, AssignTakesOverTheStream)
{
    TJpeg2KBitmap source;
    ASSERT_TRUE(source.LoadFromFile(fixturePath("grey.jp2")));
    TJpeg2KBitmap copy;
    // The source has not been decoded yet, so what passes to the copy is the stream; afterwards
    // the source can no longer decode.
    copy.Assign(&source);
    EXPECT_EQ(copy.GetWidth(), 97);
    EXPECT_FALSE(copy.GetEmpty());
    EXPECT_TRUE(copy.EnsureDecoded());
    EXPECT_FALSE(source.EnsureDecoded()); // its stream went to the copy
    TJpeg2KBitmap again;
    again.Assign(&copy);
    // Here the assigned picture was already decoded, and its pixels carry over without another
    // decode.
    EXPECT_TRUE(again.Decoded());
    EXPECT_EQ(again.CurrentImage(), copy.CurrentImage());
}

TEST(Jpeg2000, SinglePageAndDraw)
{
    TJpeg2KBitmap picture;
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_EQ(picture.PageCount(), 0);
    // A missing file is reported by returning false, whereas bytes of the wrong format throw.
    EXPECT_FALSE(picture.LoadFromFile(testTempDir() + "/missing.jp2"));
    EXPECT_TRUE(picture.GetEmpty());
    ASSERT_TRUE(picture.LoadFromFile(fixturePath("rgb.jp2")));
    EXPECT_EQ(picture.PageCount(), 1);
    picture.SetImageIndex(0);
    EXPECT_THROW(picture.SetImageIndex(1), EInvalidGraphic);
    QImage canvas(97, 61, QImage::Format_RGB888);
    canvas.fill(Qt::black);
    {
        // The inner scope ends the painter before the canvas is read.
        QPainter p(&canvas);
        picture.Draw(p, QRect(0, 0, 97, 61));
    }
    // Nothing called EnsureDecoded, so Draw decoded the picture itself. The target has the
    // picture's own size, so no scaling blurs the comparison.
    EXPECT_TRUE(picture.Decoded());
    EXPECT_EQ(maxDifference(canvas, picture.CurrentImage()), 0);
}

// A picture opened by name holds its file with writers kept out until it is
// cleared; other readers still get in.
TEST(Jpeg2000, FileIsHeldAgainstWritersUntilCleared)
{
    const QString path = writeTemp("held.jp2", fixture("rgb.jp2"));
    TJpeg2KBitmap picture;
    ASSERT_TRUE(picture.LoadFromFile(path));
    EXPECT_TRUE(IsFileInUse(path));
    int handle = -1, error = 0;
    // fmCreate asks for write access, which the picture's hold must refuse.
    EXPECT_FALSE(TryOpenFileHandleW(path, fmCreate, handle, error));
    // A reader that also denies writers is compatible with the hold. Its handle is closed straight
    // away so that the later in-use checks see the picture's hold alone.
    ASSERT_TRUE(TryOpenFileHandleW(path, fmOpenRead | fmShareDenyWrite, handle, error));
    ::close(handle);
    ASSERT_TRUE(picture.EnsureDecoded()); // decoding reads through the held file
    EXPECT_TRUE(IsFileInUse(path));
    // A load drops the old picture before it tries the new file, so even a failing load releases
    // the held one.
    EXPECT_FALSE(picture.LoadFromFile(testTempDir() + "/missing.jp2")); // clears
    EXPECT_FALSE(IsFileInUse(path));
    // The refused fmCreate must not have emptied the file on its way to failing.
    EXPECT_EQ(readFileBytes(path), fixture("rgb.jp2"));
}

TEST(Jpeg2000, RegisteredForItsExtensions)
{
    EXPECT_EQ(Jpeg2000DottedExtensions(), QByteArray(".jp2.j2k.jpc.jpf.jpx"));
    // The last entry shows that the lookup ignores case and accepts a leading dot.
    for (const char* ext : {"jp2", "j2k", "jpc", "jpf", "jpx", ".JP2"}) {
        SCOPED_TRACE(ext);
        TGraphicFormat f;
        ASSERT_TRUE(GetRegisteredGraphicFormat(QString::fromLatin1(ext), f));
        EXPECT_EQ(f.Class, &TJpeg2KBitmap::Class);
        EXPECT_EQ(f.Description, QStringLiteral("JPEG 2000 Image"));
        EXPECT_FALSE(f.MultiPage);
    }
    EXPECT_EQ(GetRegisteredGraphicClass("p2k"), nullptr);
    auto picture = CreateGraphicForFile(fixturePath("rgb.j2k"));
    ASSERT_TRUE(picture);
    EXPECT_STREQ(picture->ClassName(), "TJpeg2KBitmap");
    ASSERT_TRUE(picture->LoadFromFile(fixturePath("rgb.j2k")));
    // CurrentImage is called without EnsureDecoded and still has to deliver the full picture.
    EXPECT_EQ(picture->CurrentImage().size(), QSize(97, 61));
}

// libopenjp2 is called directly: decoding neither loads the engine library
// nor takes its lock, and the engine's entry table has no JPEG 2000 rows.
TEST(Jpeg2000, DecodesWithoutTheEngine)
{
    // A precondition for the last PdfiumLoaded check: if the engine were already loaded in this
    // process, that check would say nothing about decoding.
    ASSERT_FALSE(PdfiumLoaded());
    // This thread holds the engine lock, as a page being drawn would; the
    // picture decodes on another thread all the same.
    std::unique_lock<PdfiumLockType> held(PdfiumLock());
    auto decoded = std::async(std::launch::async, [] {
        TJpeg2KBitmap picture;
        return picture.LoadFromFile(fixturePath("rgb.j2k")) && picture.EnsureDecoded();
    });
    // The time limit turns a decode that waits for the lock into a reported failure instead of a
    // test that hangs.
    const bool finished = decoded.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Released before get(): if the decoder were waiting for this lock, get() would never return.
    held.unlock();
    EXPECT_TRUE(finished) << "decoding waited for the engine lock";
    EXPECT_TRUE(decoded.get());
    EXPECT_FALSE(PdfiumLoaded());

    // The entry list is a macro that applies its argument to each name; here it turns the names
    // into strings, so the loop below follows the table as it changes.
    const char* entries[] = {
#define TESSIVO_ENTRY_NAME(name) #name,
        TESSIVO_PDFIUM_ENTRIES(TESSIVO_ENTRY_NAME)
#undef TESSIVO_ENTRY_NAME
    };
    for (const char* name : entries) {
        EXPECT_FALSE(QByteArray(name).toLower().contains("jpeg")) << name;
        EXPECT_FALSE(QByteArray(name).toLower().startsWith("opj")) << name;
    }
}

// A one-page PDF whose object 1 is the JPEG 2000 data as a JPXDecode image.
QByteArray pdfWithJpx(const QByteArray& jpx)
{
    QByteArray pdf = "%PDF-1.5\n";
    // Each object's offset is noted just before the object is appended, because the
    // cross-reference table needs it. The header line has 9 bytes, so object 1 starts at 9.
    const qsizetype o1 = pdf.size();
    pdf += "1 0 obj\n<< /Type /XObject /Subtype /Image /Width 97 /Height 61 /Filter /JPXDecode /Length " +
           QByteArray::number(jpx.size()) + " >>\nstream\n" + jpx + "\nendstream\nendobj\n";
    const qsizetype o2 = pdf.size();
    pdf += "2 0 obj\n<< /Type /Page /Parent 3 0 R /MediaBox [0 0 97 61] >>\nendobj\n";
    const qsizetype o3 = pdf.size();
    pdf += "3 0 obj\n<< /Type /Pages /Kids [2 0 R] /Count 1 >>\nendobj\n";
    const qsizetype o4 = pdf.size();
    pdf += "4 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj\n";
    const qsizetype xref = pdf.size();
    // Entry 0 is the fixed head of the free list, so four objects make five entries, matching
    // /Size 5.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    // A cross-reference entry must be exactly 20 bytes, including the space before the line feed:
    // offset 9 becomes "0000000009 00000 n " and the line feed.
    for (qsizetype o : {o1, o2, o3, o4})
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 4 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(Jpeg2000Probe, ExitCodesAndOutput)
{
    const QString tmp = testTempDir();
    TJpeg2KBitmap reference;
    ASSERT_TRUE(reference.LoadFromFile(fixturePath("offset.jp2")));
    ASSERT_TRUE(reference.EnsureDecoded());

    const ProcessResult ok = runProbe({"jpx", fixturePath("offset.jp2"), tmp + "/ok.png"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, "97 61\n");
    EXPECT_EQ(maxDifference(QImage(tmp + "/ok.png").convertToFormat(QImage::Format_RGB888), reference.CurrentImage()),
              0);

    const QString pdf = writeTemp("jpx.pdf", pdfWithJpx(fixture("offset.jp2")));
    // For a PDF the probe takes the object number before the output path; object 1 is the image.
    // The page never refers to it, so it is reached by number alone.
    const ProcessResult fromPdf = runProbe({"jpx", pdf, "1", tmp + "/pdf.png"});
    ASSERT_EQ(fromPdf.exitCode, 0) << fromPdf.err.constData();
    EXPECT_EQ(fromPdf.out, "97 61\n");
    EXPECT_EQ(
        maxDifference(QImage(tmp + "/pdf.png").convertToFormat(QImage::Format_RGB888), reference.CurrentImage()), 0);
    EXPECT_EQ(runProbe({"jpx", pdf, "2", tmp + "/page.png"}).exitCode, 1); // not an image

    const QByteArray j2k = fixture("rgb.j2k");
    const ProcessResult cut = runProbe({"jpx", writeTemp("cut.j2k", j2k.left(j2k.size() / 2)), tmp + "/cut.png"});
    // The header survives the cut, so the size is still printed, but the failed decode has its own
    // exit code and leaves no PNG behind.
    EXPECT_EQ(cut.exitCode, 4);
    EXPECT_EQ(cut.out, "97 61\n");
    EXPECT_FALSE(QFile::exists(tmp + "/cut.png"));

    const ProcessResult gif = runProbe({"jpx", writeTemp("gif.jp2", "GIF89a\x01\x00\x01\x00"), tmp + "/gif.png"});
    EXPECT_EQ(gif.exitCode, 2);
    EXPECT_TRUE(gif.err.contains("Invalid Format"));
    // A file that can't be opened shares exit code 2 with one of the wrong format.
    EXPECT_EQ(runProbe({"jpx", tmp + "/missing.jp2", tmp + "/m.png"}).exitCode, 2);
}

} // namespace
