// TV64's reading of the 64-bit library's job records: records from the
// 64-bit writer and from a plain encoder, the command offset at 16 or (with
// "32") at 12, every record cut short, the arguments, and the numbering the
// replay shares with the menu.

#include "ShellExtTestSupport.h"

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolHandOff.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ShellJobReplay.h"
#include "shellext64/JobHandOff.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QByteArray le32(quint32 v)
{
    // Four zero bytes first, because qToLittleEndian writes straight into the buffer and does not
    // grow it.
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A counted text field: the length in bytes, not characters, then the UTF-16 units in
// little-endian order with no terminator. "/x.pdf" has 6 units, so its count is 12 and the field
// takes 16 bytes.
QByteArray wideField(const QString& text)
{
    QByteArray b = le32(quint32(text.size() * 2));
    for (const QChar c : text) {
        char u[2];
        qToLittleEndian(c.unicode(), u);
        b.append(u, 2);
    }
    return b;
}

// A raw invoke record of size bytes: cbSize, fMask, the window, and the
// command offset at offsetAt.
QByteArray invokeRecord(quint32 size, quint32 mask, quint32 window, int offsetAt, quint16 offset)
{
    // Unset bytes stay zero, which lets a test read the offset at the wrong place and get 0. The
    // writes below are not checked against size, so callers must pass at least offsetAt + 2.
    QByteArray r(int(size), '\0');
    qToLittleEndian(size, r.data());
    qToLittleEndian(mask, r.data() + 4);
    qToLittleEndian(window, r.data() + 8);
    qToLittleEndian(offset, r.data() + offsetAt);
    return r;
}

// from32 picks where the command offset is read, 12 when true and 16 when false. job is
// overwritten by each call, so a test can reuse one across reads.
bool read(const QByteArray& bytes, bool from32, TShellJob& job)
{
    return ReadShellJobRecord(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size(), from32, job);
}

// Bytes from the real writer, so the tests notice when writer and reader drift apart. The command
// offset travels as a number in lpVerb.
QByteArray written64(const QStringList& files, quint32 cbSize, quint32 mask, quint16 offset)
{
    TCMInvokeCommandInfo64 info;
    info.cbSize = cbSize;
    info.fMask = mask;
    // Wider than 32 bits on purpose: the reader keeps the low half, 0x55667788.
    info.hwnd = 0x1122334455667788ull;
    info.lpVerb = offset;
    TSharedMemoryStream s;
    EXPECT_TRUE(ShellJobRecord::WriteMenuCommand(s, files, info));
    return s.Bytes();
}

TEST(ShellJobRecords, MenuCommandsFromTheWriterAndAPlainEncoder)
{
    const QStringList files {"/d/a.pdf", "/d/é b.pdf"};
    for (const quint32 size : {56u, 104u}) {
        SCOPED_TRACE(size);
        TShellJob job;
        ASSERT_TRUE(read(written64(files, size, 0x40004000, 7), false, job));
        EXPECT_EQ(job.Kind, 0);
        EXPECT_EQ(job.Files, files);
        EXPECT_EQ(job.CbSize, size);
        EXPECT_EQ(job.Mask, 0x40004000u);
        EXPECT_EQ(job.Window, 0x55667788u);
        EXPECT_EQ(job.Offset, 7);

        // The layout spelled out by hand: kind byte 0, the file list, the invoke record. The line
        // break after the last name must not yield an empty second file.
        const QByteArray plain = QByteArray(1, '\0') + wideField("/d/a.pdf\r\n") + invokeRecord(size, 0, 5, 16, 3);
        ASSERT_TRUE(read(plain, false, job));
        EXPECT_EQ(job.Files, QStringList {"/d/a.pdf"});
        EXPECT_EQ(job.Offset, 3);
    }
    // A record of a 32-bit process: the offset at 12 with "32", at 16 without.
    const QByteArray r32 = QByteArray(1, '\0') + wideField("/x.pdf") + invokeRecord(36, 0, 9, 12, 4);
    TShellJob job;
    ASSERT_TRUE(read(r32, true, job));
    EXPECT_EQ(job.Offset, 4);
    // The same bytes read the other way: the 4 lies at 12, and the bytes at 16 are zero.
    ASSERT_TRUE(read(r32, false, job));
    EXPECT_EQ(job.Offset, 0);
}

TEST(ShellJobRecords, DropsFromTheWriterAndAPlainEncoder)
{
    TSharedMemoryStream s;
    ASSERT_TRUE(ShellJobRecord::WriteDrop(s, 0x0d, "/d/t.pdf", {"/d/1.pdf", "/d/2.jpg"}));
    TShellJob job;
    ASSERT_TRUE(read(s.Bytes(), false, job));
    EXPECT_EQ(job.Kind, 2);
    EXPECT_EQ(job.KeyState, 0x0du);
    EXPECT_EQ(job.Target, "/d/t.pdf");
    EXPECT_EQ(job.Files, (QStringList {"/d/1.pdf", "/d/2.jpg"}));
    // A drop has kind 2, then the key state, the target and the file list, with no invoke record
    // after them.
    const QByteArray plain = QByteArray(1, '\2') + le32(4) + wideField("/t.pdf") + wideField("/a.pdf\r\n");
    ASSERT_TRUE(read(plain, false, job));
    EXPECT_EQ(job.KeyState, 4u);
    EXPECT_EQ(job.Files, QStringList {"/a.pdf"});
}

TEST(ShellJobRecords, EveryRecordCutShortOrDamagedIsRefused)
{
    const QList<QByteArray> records = {
        written64({"/d/a.pdf"}, 56, 0, 2),
        written64({"/d/a.pdf", "/d/b.pdf"}, 104, 0, 2),
        [] {
            TSharedMemoryStream s;
            ShellJobRecord::WriteDrop(s, 4, "/t.pdf", {"/a.pdf"});
            return s.Bytes();
        }(),
    };
    for (const QByteArray& r : records) {
        TShellJob job;
        // The whole record must read first, so that the refusals below come from the cut alone. It
        // also leaves job filled for the first cut to clear.
        ASSERT_TRUE(read(r, false, job));
        for (int n = 0; n < r.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_FALSE(read(r.left(n), false, job));
            // A refused read leaves no files or kind behind, neither from the earlier success nor
            // from the part it got through.
            EXPECT_EQ(job.Kind, 0);
            EXPECT_TRUE(job.Files.isEmpty());
        }
    }
    TShellJob job;
    // Other kinds, odd or huge counts, an invoke record too small for its offset.
    EXPECT_FALSE(read(QByteArray(1, '\1') + le32(0), false, job));
    // The three bytes are present, so it is the odd count that is refused: UTF-16 text needs an
    // even one.
    EXPECT_FALSE(read(QByteArray(1, '\0') + le32(3) + "abc" + invokeRecord(56, 0, 0, 16, 1), false, job));
    // An even count, so only its size can refuse it. Taken as a signed number it would be -2.
    EXPECT_FALSE(read(QByteArray(1, '\0') + le32(0xFFFFFFFE) + invokeRecord(56, 0, 0, 16, 1), false, job));
    // The offset takes two bytes. At 16 it needs a record of 18, so 17 is too small; at 12 it
    // needs 14, which the next line has exactly.
    EXPECT_FALSE(read(QByteArray(1, '\0') + le32(0) + invokeRecord(17, 0, 0, 12, 1), false, job));
    EXPECT_TRUE(read(QByteArray(1, '\0') + le32(0) + invokeRecord(14, 0, 0, 12, 1), true, job));
    QByteArray small = QByteArray(1, '\0') + le32(0) + invokeRecord(14, 0, 0, 12, 1);
    // cbSize starts at 5, after the kind byte and the empty list's four-byte count. All 14 bytes
    // are still there, so the refusal comes from the claimed 13.
    qToLittleEndian<quint32>(13, small.data() + 5);
    EXPECT_FALSE(read(small, true, job));
    // A cbSize that claims more than the block holds.
    QByteArray big = QByteArray(1, '\0') + le32(0) + invokeRecord(56, 0, 0, 16, 1);
    qToLittleEndian<quint32>(200, big.data() + 5);
    EXPECT_FALSE(read(big, false, job));
}

TEST(ShellJobRecords, Arguments)
{
    // Size, name and an optional "32" that counts only as the last word. The size must be a
    // positive 32-bit signed number: 2147483647 passes, one more does not.
    const struct {
        QString line;
        bool ok;
        int size;
        QString name;
        bool from32;
    } cases[] = {
        {"120 12345", true, 120, "12345", false},
        {"120 12345 32", true, 120, "12345", true},
        {"120 12345 64", true, 120, "12345", false},
        {"120 12345 32 x", true, 120, "12345", false},
        {"0 12345", false, 0, "", false},
        {"-4 12345", false, 0, "", false},
        {"12a 12345", false, 0, "", false},
        {"2147483648 n", false, 0, "", false},
        {"2147483647 n", true, 2147483647, "n", false},
        {"120", false, 0, "", false},
        {"", false, 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        std::int32_t size = 0;
        QString name;
        bool from32 = false;
        EXPECT_EQ(ParseTV64CommandLine(c.line, size, name, from32), c.ok);
        // The outputs are checked only after a successful parse.
        if (c.ok) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(from32, c.from32);
        }
    }
}

TEST(ShellJobRecords, MissingOrDamagedBlocksGiveZeroAndNoSignal)
{
    // The first line fails on its size; the second parses but names no existing block.
    EXPECT_EQ(TV64(0, "12a 1"), 0);
    EXPECT_EQ(TV64(0, "64 no-such-block-here"), 0);

    // A block whose record is cut: 0, and its writer is not released.
    QByteArray record = written64({"/d/a.pdf"}, 56, 0, 1);
    // The block is published at its shortened size, so the size passed to TV64 is right and only
    // the record is at fault.
    record.chop(1);
    TSharedMemoryStream block;
    block.LoadFromBytes(record);
    ToolJobHandOff handOff(block, kBlockRead64EventBase);
    ASSERT_TRUE(handOff.Publish());
    EXPECT_EQ(TV64(0, QString("%1 %2").arg(block.Size()).arg(handOff.MappingName())), 0);
    // A size beyond the block's real size.
    EXPECT_EQ(TV64(0, QString("%1 %2").arg(block.Size() + 1).arg(handOff.MappingName())), 0);
    // One wait of zero covers both failed calls: had either signalled the event, this would not
    // time out.
    EXPECT_EQ(handOff.WaitForRead(0), HandOffResult::TimedOut);
    handOff.Release();
}

// Part of the menu's contract with the 64-bit side: visible items depth
// first, an item before its children, hidden subtrees left out.
TEST(ShellJobRecords, NumberingChoosesTheSameItem)
{
    TEasyContextMenuItem root;
    auto add = [](TEasyContextMenuItem& parent, const QString& name, bool visible = true) {
        auto i = std::make_unique<TEasyContextMenuItem>();
        i->Name = name;
        i->Caption = name;
        i->Visible = visible;
        return parent.Add(std::move(i));
    };
    TEasyContextMenuItem* a = add(root, "A");
    add(*a, "A1");
    add(*a, "A2");
    TEasyContextMenuItem* h = add(root, "H", false);
    add(*h, "H1");
    add(root, "B");
    // Numbers must be given out before FindByOffset is used. A, A1, A2 and B get 0 to 3, and the
    // result is how many were numbered.
    EXPECT_EQ(NumberMenuItems(root), 4);
    const QStringList expected {"A", "A1", "A2", "B"};
    for (int offset = 0; offset < 4; ++offset)
        EXPECT_EQ(root.FindByOffset(offset)->Name, expected[offset]);
    EXPECT_EQ(root.FindByOffset(3)->Name, "B");
    // H1 is itself visible, but its hidden parent keeps it from getting a number.
    EXPECT_EQ(root.Find("H1")->CommandOffset, -1);
    EXPECT_EQ(root.FindByOffset(4), nullptr);
}

} // namespace
