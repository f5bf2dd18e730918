// The stream CRC-32: the CRC-32/BZIP2 value against an independent bitwise
// computation at the block edges, progress and cancel, files that are no
// regular files, and the byte comparison behind the CRC groups.

#include "DuplicatesTestSupport.h"

#include "tools/duplicates/StreamCRC.h"

#include <QBuffer>
#include <QDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

using namespace tessivo;
using namespace tessivo::test;
using namespace duplicates_test;

namespace {

QString streamCRC(const QByteArray& data, const TCRCProgress& progress = {}, void* user = nullptr)
{
    QBuffer buffer;
    buffer.setData(data);
    EXPECT_TRUE(buffer.open(QIODevice::ReadOnly));
    return CalcStreamCRC32(buffer, user, progress);
}

} // namespace

TEST(StreamCRC, CheckValueAndRegisterRoutines)
{
    uint32_t crc = 0;
    CRC32Init(crc);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    CRC32Update(crc, "123456789", 9);
    EXPECT_EQ(CRC32Final(crc), "FC891918");
    EXPECT_EQ(streamCRC("123456789"), "FC891918");
    EXPECT_EQ(streamCRC(QByteArray()), "00000000");
    EXPECT_EQ(CRC32Final(0xFFFFFFFFu), "00000000");
    EXPECT_EQ(CRC32Final(0xFFFFFFF0u), "0000000F");

    // Any split of the bytes gives the register of the whole.
    const QByteArray data = pseudoRandom(1000, 7);
    for (const int cut : {0, 1, 3, 8, 9, 500, 999, 1000}) {
        uint32_t r = 0;
        CRC32Init(r);
        CRC32Update(r, data.constData(), size_t(cut));
        CRC32Update(r, data.constData() + cut, size_t(data.size() - cut));
        EXPECT_EQ(CRC32Final(r), bitwiseCRCText(data)) << cut;
    }
}

TEST(StreamCRC, EveryLengthAndAlignmentAgainstABitwiseCRC)
{
    // Long runs take eight or more bytes per step (or carry-less folding of
    // 64-byte pieces where the processor has it); the rest goes byte by byte.
    const QByteArray data = pseudoRandom(5000, 11);
    for (int length = 0; length <= 400; ++length)
        for (int offset = 0; offset < 4; ++offset) {
            const QByteArray piece = data.mid(offset, length);
            uint32_t r = 0;
            CRC32Init(r);
            CRC32Update(r, piece.constData(), size_t(piece.size()));
            ASSERT_EQ(CRC32Final(r), bitwiseCRCText(piece)) << length << " at " << offset;
        }
    for (const int length : {4095, 4096, 4097, 4999}) {
        // Split anywhere, the register carries over.
        const QByteArray whole = data.left(length);
        for (const int cut : {1, 63, 64, 65, 200, length - 70}) {
            uint32_t r = 0;
            CRC32Init(r);
            CRC32Update(r, whole.constData(), size_t(cut));
            CRC32Update(r, whole.constData() + cut, size_t(length - cut));
            EXPECT_EQ(CRC32Final(r), bitwiseCRCText(whole)) << length << " cut at " << cut;
        }
    }
}

TEST(StreamCRC, SizesAroundTheBlockAgainstABitwiseCRC)
{
    for (const int size : {0, 1, 7, 8, 9, 15, 102399, 102400, 102401, 3 * 102400 + 5}) {
        SCOPED_TRACE(size);
        const QByteArray data = pseudoRandom(size, uint32_t(size) + 1);
        const QString expected = bitwiseCRCText(data);
        EXPECT_EQ(streamCRC(data), expected);
        EXPECT_EQ(GetFileCRCText(writeFile(QString("size%1").arg(size), data)), expected);
    }
}

TEST(StreamCRC, ProgressAfterEachFullBlockAndCancel)
{
    const struct {
        int size;
        std::vector<int64_t> positions;
    } cases[] = {
        {0, {}},
        {102399, {}},
        {102400, {102400}},
        {102401, {102400}},
        {3 * 102400 + 5, {102400, 204800, 307200}},
    };
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray data = pseudoRandom(c.size, 3);
        std::vector<int64_t> seen;
        const QString crc = streamCRC(
            data,
            [&](void* u, bool& cancel, int64_t position) {
                EXPECT_EQ(u, &user);
                EXPECT_FALSE(cancel);
                seen.push_back(position);
            },
            &user);
        EXPECT_EQ(crc, bitwiseCRCText(data));
        EXPECT_EQ(seen, c.positions);
    }

    // A cancel ends at once with no result; so it does after the last block.
    const QByteArray data = pseudoRandom(3 * 102400 + 5, 3);
    for (const int at : {1, 3}) {
        int calls = 0;
        const QString crc = streamCRC(data, [&](void*, bool& cancel, int64_t) { cancel = ++calls == at; });
        EXPECT_EQ(crc, "");
        EXPECT_EQ(calls, at);
    }
    // The file routine passes its callback on.
    int calls = 0;
    const QString file = writeFile("progress", data);
    EXPECT_EQ(GetFileCRCText(file, nullptr, [&](void*, bool& cancel, int64_t) { cancel = ++calls == 2; }), "");
    EXPECT_EQ(calls, 2);
}

TEST(StreamCRC, OnlyRegularFilesAreRead)
{
    const QString dir = testTempDir() + "/notregular";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(GetFileCRCText(dir), "");
    EXPECT_EQ(GetFileCRCText(dir + "/missing"), "");
    EXPECT_EQ(GetFileCRCText(QString()), "");
    const QString link = dir + "/link";
    const QString target = writeFile("linked", "123456789");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(GetFileCRCText(link), "FC891918");

    // Opening a FIFO for reading would wait for a writer, and a device may
    // never end: the probe, waited for with a bound, must answer at once.
    const ProcessResult r = runProbe({"crc32", fifo, "/dev/zero", target}, 60000);
    ASSERT_FALSE(r.timedOut) << "a FIFO or a device was read";
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, ("\t" + fifo + "\n\t/dev/zero\nFC891918\t" + target + "\n").toUtf8());
}

TEST(StreamCRC, ProbeProgressAndCancel)
{
    const QByteArray data = pseudoRandom(3 * 102400 + 5, 9);
    const QString file = writeFile("probe.bin", data);
    ProcessResult r = runProbe({"crc32", file, "--progress"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, ("progress 102400\nprogress 204800\nprogress 307200\n" + bitwiseCRCText(data) + "\t" + file +
                      "\n")
                         .toUtf8());
    r = runProbe({"crc32", file, "--progress", "--cancel-at", "200000"});
    EXPECT_EQ(r.out, ("progress 102400\nprogress 204800\n\t" + file + "\n").toUtf8());
    r = runProbe({"crc32", file, "--cancel-at", "307200"});
    EXPECT_EQ(r.out, ("\t" + file + "\n").toUtf8());
}

TEST(StreamCRC, ForgedCRCsAreToldApartByTheirBytes)
{
    const QByteArray a = pseudoRandom(250000, 1);
    const QByteArray b = withCRCOf(pseudoRandom(249996, 2), a);
    ASSERT_NE(a, b);
    ASSERT_EQ(a.size(), b.size());
    const QString fa = writeFile("a.bin", a), fb = writeFile("b.bin", b), fa2 = writeFile("a2.bin", a);
    EXPECT_EQ(GetFileCRCText(fa), GetFileCRCText(fb));
    EXPECT_FALSE(SameFileContents(fa, fb));
    EXPECT_TRUE(SameFileContents(fa, fa2));
    EXPECT_FALSE(SameFileContents(fa, writeFile("short.bin", a.left(1000))));
    EXPECT_FALSE(SameFileContents(fa, testTempDir() + "/missing"));
    // The comparison can be cancelled too.
    EXPECT_FALSE(SameFileContents(fa, fa2, nullptr, [](void*, bool& cancel, int64_t) { cancel = true; }));
}
