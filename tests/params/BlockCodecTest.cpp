// Field encodings of the parameter block: every field kind, empty and
// damaged fields, and the writer's side of the same encodings.

#include "BlockPacker.h"
#include "core/params/SharedMemoryStream.h"

#include <gtest/gtest.h>

using namespace tessivo;
using tessivo::test::BlockPacker;
using tessivo::test::qs;

namespace {

// Checks the binary field encodings of the shared-memory stream in both directions against bytes
// assembled by a separate packer. For reading, a table pairs raw bytes with the expected value and
// end position; each row gets its own rewound stream, and its kind selects the read call. For
// writing, the stream's output is compared as a whole with the packer's. The last test publishes a
// block under a name, opens it through a second stream and passes an answer back through the same
// memory, so there the order of calls matters.
std::unique_ptr<TSharedMemoryStream> streamOver(const QByteArray& bytes)
{
    auto s = std::make_unique<TSharedMemoryStream>();
    s->WriteRaw(bytes.constData(), bytes.size());
    // Writing moves the position along, so without the rewind the first read would start behind
    // the last byte.
    s->SetPosition(0);
    return s;
}

enum class Kind { Int, Byte, Narrow, Wide, FileList };

// Only the expectation that belongs to the row's kind is compared, with expectInt serving both Int
// and Byte; the others are placeholders. The position is checked for every row.
struct ReadCase {
    const char* what;
    Kind kind;
    QByteArray bytes;
    std::int32_t expectInt = 0;
    QByteArray expectNarrow {};
    QString expectWide {};
    QStringList expectFiles {};
    qint64 expectPosition = 0; // -1: at the end of the bytes
};

// Takes ints because a value such as 0xFF in a braced list of signed char would be a narrowing
// error.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

} // namespace

TEST(BlockCodec, ReadsEachFieldKindAndDamagedFieldsAsEmpty)
{
    const std::vector<ReadCase> cases = {
        {"int", Kind::Int, bytesOf({0x78, 0x56, 0x34, 0x12, 0x99}), 0x12345678, {}, {}, {}, 4},
        {"negative int", Kind::Int, bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), -1, {}, {}, {}, 4},
        {"int cut after 3 bytes", Kind::Int, bytesOf({1, 2, 3}), 0, {}, {}, {}, -1},
        {"byte", Kind::Byte, bytesOf({0xFE, 1}), 0xFE, {}, {}, {}, 1},
        {"byte past the end", Kind::Byte, QByteArray(), 0, {}, {}, {}, 0},
        {"narrow", Kind::Narrow, BlockPacker().narrow("Pr\xFC" "f\x80").u8(7).bytes(), 0, "Pr\xFC" "f\x80", {}, {}, 9},
        {"narrow empty", Kind::Narrow, BlockPacker().i32(0).u8(7).bytes(), 0, "", {}, {}, 4},
        {"narrow negative count", Kind::Narrow, BlockPacker().i32(-5).raw("abcdef").bytes(), 0, "", {}, {}, 4},
        {"narrow huge count", Kind::Narrow, BlockPacker().i32(0x7FFFFFFF).raw("abc").bytes(), 0, "", {}, {}, -1},
        {"narrow cut inside its count", Kind::Narrow, bytesOf({5, 0}), 0, "", {}, {}, -1},
        {"narrow cut inside its text", Kind::Narrow, BlockPacker().i32(5).raw("abc").bytes(), 0, "", {}, {}, -1},
        {"wide", Kind::Wide, BlockPacker().wide(u"A\u00e9\u20ac").u8(1).bytes(), 0, {}, qs(u"A\u00e9\u20ac"), {}, 10},
        {"wide empty", Kind::Wide, BlockPacker().i32(0).bytes(), 0, {}, QString(), {}, 4},
        {"wide negative count", Kind::Wide, BlockPacker().i32(-2).raw("abcd").bytes(), 0, {}, QString(), {}, 4},
        {"wide huge count", Kind::Wide, BlockPacker().i32(0x7FFFFFFE).raw(QByteArray("a\0b\0", 4)).bytes(), 0, {}, QString(), {}, -1},
        {"wide cut inside its text", Kind::Wide, BlockPacker().i32(8).raw(QByteArray("a\0b\0", 4)).bytes(), 0, {}, QString(), {}, -1},
        {"wide odd count", Kind::Wide, BlockPacker().i32(3).raw(QByteArray("A\0B\0", 4)).bytes(), 0, {}, qs(u"A"), {}, 7},
        {"file list", Kind::FileList, BlockPacker().wide(u"/a/x.pdf\r\n/b/y \u00e9.pdf\r\n").bytes(), 0, {}, {},
         {"/a/x.pdf", qs(u"/b/y \u00e9.pdf")}, -1},
        {"file list without its final CR LF", Kind::FileList, BlockPacker().wide(u"/a/x.pdf\r\n/b/y.pdf").bytes(), 0,
         {}, {}, {"/a/x.pdf", "/b/y.pdf"}, -1},
        {"file list empty", Kind::FileList, BlockPacker().wide(u"").bytes(), 0, {}, {}, {}, 4},
        {"file list cut", Kind::FileList, BlockPacker().i32(40).raw(QByteArray("a\0\r\0\n\0", 6)).bytes(), 0, {}, {}, {}, -1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = streamOver(c.bytes);
        switch (c.kind) {
        case Kind::Int:
            EXPECT_EQ(s->ReadInteger(), c.expectInt);
            break;
        case Kind::Byte:
            EXPECT_EQ(s->ReadByte(), c.expectInt);
            break;
        case Kind::Narrow:
            EXPECT_EQ(s->ReadAnsiString(), c.expectNarrow);
            break;
        case Kind::Wide:
            EXPECT_EQ(s->ReadWideString(), c.expectWide);
            break;
        case Kind::FileList:
            // A file list has no read call of its own here: it is a wide string that is split
            // afterwards.
            EXPECT_EQ(SplitFileListText(s->ReadWideString()), c.expectFiles);
            break;
        }
        // Compared before the reads below, which could move the position themselves.
        EXPECT_EQ(s->Position(), c.expectPosition < 0 ? c.bytes.size() : c.expectPosition);
        // Once a field ran past the end, every later field reads empty.
        if (c.expectPosition < 0) {
            EXPECT_EQ(s->ReadInteger(), 0);
            EXPECT_EQ(s->ReadWideString(), QString());
        }
    }
}

TEST(BlockCodec, FileListTextSplitsLikeTheWritersLists)
{
    EXPECT_EQ(SplitFileListText(""), QStringList());
    EXPECT_EQ(SplitFileListText("a"), QStringList({"a"}));
    // CR LF is one break, an empty line between names stays as an entry, and the final break adds
    // none.
    EXPECT_EQ(SplitFileListText("a\r\n\r\nb\r\n"), QStringList({"a", "", "b"}));
    EXPECT_EQ(SplitFileListText("a\nb\rc"), QStringList({"a", "b", "c"}));
}

TEST(BlockCodec, WriterProducesTheSameBytesAsThePacker)
{
    TSharedMemoryStream s;
    s.WriteInteger(-7);
    s.WriteByte(0xAB);
    // The literal is split because a hex escape takes every hex digit that follows, and "f" is
    // one.
    s.WriteAnsiString("Pr\xFC" "f");
    s.WriteAnsiString("");
    s.WriteWideString(qs(u"A\u20ac"));
    // A null string is written as a bare zero count, the same four bytes as an empty one.
    s.WriteWideString(QString());
    // Each name is followed by CR LF, the last one included.
    s.WriteFileList({"/a.pdf", qs(u"/b\u00e9.pdf")});
    s.WriteFileList({});
    const QByteArray expected = BlockPacker()
                                    .i32(-7)
                                    .u8(0xAB)
                                    .narrow("Pr\xFC" "f")
                                    .narrow("")
                                    .wide(u"A\u20ac")
                                    .wide(u"")
                                    .wide(u"/a.pdf\r\n/b\u00e9.pdf\r\n")
                                    .wide(u"")
                                    .bytes();
    EXPECT_EQ(s.Bytes(), expected);
}

TEST(BlockCodec, PublishedBlockNeverGrowsAndAnswersStayInside)
{
    // The process id keeps test processes running at the same time from colliding on the name.
    const QString name = QStringLiteral("codec-%1").arg(getpid());
    TSharedMemoryStream writer;
    writer.WriteRaw(QByteArray(16, 'x').constData(), 16);
    ASSERT_TRUE(writer.SaveToMapping(name));
    EXPECT_EQ(writer.Position(), 0);
    EXPECT_EQ(writer.Size(), 16);
    TSharedMemoryStream other;
    other.WriteByte(1);
    platform::SharedMemory::Error error = platform::SharedMemory::Error::None;
    EXPECT_FALSE(other.SaveToMapping(name, &error)) << "blocks are created exclusively";
    EXPECT_EQ(error, platform::SharedMemory::Error::AlreadyExists);

    auto reader = TSharedMemoryStream::OpenExisting(name, 16);
    ASSERT_NE(reader, nullptr);
    // A size beyond the block's 16 bytes, zero or a negative one gives no stream at all.
    EXPECT_EQ(TSharedMemoryStream::OpenExisting(name, 17), nullptr);
    EXPECT_EQ(TSharedMemoryStream::OpenExisting(name, 0), nullptr);
    EXPECT_EQ(TSharedMemoryStream::OpenExisting(name, -1), nullptr);

    // The answer is written over the request and seen by the writer.
    EXPECT_TRUE(WriteByteToStream(*reader, 1));
    EXPECT_TRUE(WriteWideStringToStream(*reader, "ok"));
    // 7 bytes used, 9 left: a text of 3 characters (4 + 6 bytes) does not fit
    // and nothing of it is written.
    EXPECT_FALSE(WriteWideStringToStream(*reader, "abc"));
    // 1 byte plus 4 + 4 for "ok" makes 9; the refused text has not moved the position.
    EXPECT_EQ(reader->Position(), 9);
    EXPECT_FALSE(reader->WriteRaw("0123456789", 10));
    EXPECT_EQ(reader->Size(), 16);

    writer.SetPosition(0);
    EXPECT_EQ(writer.ReadByte(), 1);
    EXPECT_EQ(writer.ReadWideString(), "ok");
    // Offset 9 still holds the original filler. Had the refused text left its count behind, this
    // byte would be 6.
    EXPECT_EQ(writer.ReadByte(), 'x');

    // The name goes with the writer's mapping, even though the reader stream still exists.
    writer.CloseMapping();
    EXPECT_EQ(TSharedMemoryStream::OpenExisting(name, 16), nullptr);
}
