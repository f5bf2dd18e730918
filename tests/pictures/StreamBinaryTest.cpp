// The byte-order stream: values in either order, short reads, detaching the
// wrapped device and the swap helpers.

#include "tests/support/TestSupport.h"

#include "imaging/pictures/StreamBinaryReadWrite.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

using namespace tessivo::imaging;

namespace {

// Feeds hand-written bytes through a stream that wraps a Qt device and compares the values,
// positions and leftover bytes with literals. Each in-memory case starts here: the bytes go into a
// heap buffer without a parent, opened for reading and writing, and the caller takes it over.
// Passing true as the stream's second argument hands the buffer to the stream, so the tests free
// nothing themselves until DetachStream gives it back. The third argument picks big-endian order
// when true.
QBuffer* bufferOf(const QByteArray& bytes)
{
    auto* b = new QBuffer;
    b->setData(bytes);
    b->open(QIODevice::ReadWrite);
    return b;
}

} // namespace

TEST(StreamBinaryReadWrite, SwapHelpers)
{
    // Only the low two bytes trade places: 1122 becomes 2211 while the upper half AABB stays as it
    // was.
    EXPECT_EQ(SwapEndian16(0xAABB1122u), 0xAABB2211u);
    EXPECT_EQ(SwapEndian16(0x1234u), 0x3412u);
    EXPECT_EQ(SwapEndian32(0x11223344u), 0x44332211u);
    EXPECT_EQ(SwapEndian64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(SwapEndian32(SwapEndian32(0xDEADBEEFu)), 0xDEADBEEFu);
}

TEST(StreamBinaryReadWrite, ValuesInEitherByteOrder)
{
    struct Case {
        QByteArray bytes;
        bool bigEndian;
        std::uint16_t u16;
        std::uint32_t u32; // read after the 16-bit value
    };
    // The first two rows share their bytes, so only the flag can explain the difference: 12 34
    // reads as 0x1234 or as 0x3412.
    const Case cases[] = {
        {QByteArray::fromHex("1234aabbccdd"), true, 0x1234, 0xAABBCCDD},
        {QByteArray::fromHex("1234aabbccdd"), false, 0x3412, 0xDDCCBBAA},
        {QByteArray::fromHex("ffff80000001"), true, 0xFFFF, 0x80000001},
    };
    for (const Case& c : cases) {
        TStreamBinaryReadWrite s(bufferOf(c.bytes), true, c.bigEndian);
        std::uint16_t w = 0;
        EXPECT_EQ(s.ReadWord(w), c.u16);
        EXPECT_EQ(w, c.u16);
        std::int32_t i = 0;
        // The cast gives the expected value its sign: 0x80000001 has the top bit set and must come
        // back as -2147483647.
        EXPECT_EQ(s.ReadInteger(i), std::int32_t(c.u32));
        EXPECT_EQ(s.pos(), 6);
        EXPECT_TRUE(s.atEnd());
    }
    TStreamBinaryReadWrite s(bufferOf(QByteArray::fromHex("0000000100000002deadbeef")), true, true);
    std::uint64_t v = 0;
    EXPECT_TRUE(s.TryReadUInt64(v));
    EXPECT_EQ(v, 0x0000000100000002ull);
    std::uint32_t c = 0;
    EXPECT_EQ(s.ReadCardinal(c), 0xDEADBEEFu);
}

TEST(StreamBinaryReadWrite, ShortReadsGiveZerosAndFalse)
{
    {
        TStreamBinaryReadWrite s(bufferOf(QByteArray::fromHex("112233")), true, true);
        // Starting from all ones proves that the failed read clears the missing byte instead of
        // leaving the old FF there.
        std::uint32_t v = 0xFFFFFFFFu;
        EXPECT_FALSE(s.TryReadUInt32(v));
        EXPECT_EQ(s.pos(), 3) << "the position is at the end";
        EXPECT_EQ(s.pos(), s.size());
        // What was read, in file order in memory, the rest zero.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
        EXPECT_EQ(b[0], 0x11);
        EXPECT_EQ(b[1], 0x22);
        EXPECT_EQ(b[2], 0x33);
        EXPECT_EQ(b[3], 0x00);
    }
    {
        TStreamBinaryReadWrite s(bufferOf(QByteArray::fromHex("aabbccddee")), true, true);
        std::uint64_t v = 1;
        EXPECT_FALSE(s.TryReadUInt64(v));
        EXPECT_EQ(s.pos(), 5);
    }
    {
        TStreamBinaryReadWrite s(bufferOf(QByteArray::fromHex("12345678ab")), true, true);
        EXPECT_EQ(s.GetUInt32(), 0x12345678u);
        // Only AB is left, so the four bytes are AB 00 00 00, and big-endian order puts AB at the
        // top.
        EXPECT_EQ(s.GetUInt32(), 0xAB000000u) << "missing bytes read as zero";
        EXPECT_EQ(s.GetUInt16(), 0u);
        EXPECT_EQ(s.GetUInt32(), 0u);
    }
    {
        TStreamBinaryReadWrite s(bufferOf(QByteArray::fromHex("ab")), true, false);
        // In little-endian order the missing second byte is the high one, so the value stays
        // 0x00AB.
        EXPECT_EQ(s.GetUInt16(), 0x00ABu);
    }
}

TEST(StreamBinaryReadWrite, PassesThroughAndDetaches)
{
    QBuffer* inner = bufferOf(QByteArray::fromHex("0102030405"));
    inner->seek(2);
    auto s = std::make_unique<TStreamBinaryReadWrite>(inner, true, true);
    EXPECT_EQ(s->pos(), 2) << "starts where the wrapped device stands";
    EXPECT_EQ(s->GetUInt16(), 0x0304u);
    EXPECT_EQ(inner->pos(), 4);
    EXPECT_TRUE(s->seek(0));
    EXPECT_EQ(inner->pos(), 0);
    EXPECT_EQ(s->size(), 5);
    // The write starts at 0 because of the seek above and overwrites 01 02, so cutting to three
    // bytes leaves FF EE 03.
    EXPECT_EQ(s->write("\xff\xee", 2), 2);
    EXPECT_EQ(inner->data().left(2), QByteArray("\xff\xee"));
    EXPECT_TRUE(s->SetSize(3));
    EXPECT_EQ(s->size(), 3);
    QIODevice* detached = s->DetachStream();
    EXPECT_EQ(detached, inner);
    EXPECT_FALSE(s->OwnsStream());
    s.reset(); // must leave the device alone
    // Ownership came back with the detach, so this pointer now frees the buffer, even when an
    // assertion below returns early.
    std::unique_ptr<QIODevice> owned(detached);
    ASSERT_TRUE(owned->isOpen());
    ASSERT_TRUE(owned->seek(0));
    EXPECT_EQ(owned->readAll(), QByteArray::fromHex("ffee03"));
}

TEST(StreamBinaryReadWrite, CreateFromFileOwnsItOrRaises)
{
    const QString path = QDir(tessivo::test::testTempDir()).filePath("be.bin");
    ASSERT_TRUE(tessivo::test::writeFileBytes(path, QByteArray::fromHex("cafe")));
    {
        auto s = TStreamBinaryReadWrite::CreateFromFile(path, QIODevice::ReadOnly, true);
        EXPECT_TRUE(s->OwnsStream());
        EXPECT_EQ(s->GetUInt16(), 0xCAFEu);
    }
    EXPECT_THROW(TStreamBinaryReadWrite::CreateFromFile(path + ".missing", QIODevice::ReadOnly, true),
                 std::runtime_error);
}
