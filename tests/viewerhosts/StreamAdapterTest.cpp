// The read-only IStream the host hands to stream-only handlers.

#include "TestSupport.h"

#include "reader/hosts/HostPreview.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <memory>

using namespace tessivo::test;
using namespace tessivo::reader;
using tessivo::platform::com::ComObject;
using tessivo::platform::com::ComPtr;

namespace {

// A target for CopyTo that keeps what it gets, or writes at most `limit`
// bytes per call while answering success.
class SinkStream final : public ComObject<IStream> {
public:
    QByteArray data;
    // The default is the largest ULONG, so nothing is cut off unless a test lowers it.
    ULONG limit = 0xFFFFFFFFu;
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Takes the smaller of size and limit and reports that count truthfully, but still answers
    // S_OK. A copying caller can therefore notice the short write from the count alone.
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override
    {
        const ULONG n = std::min(size, limit);
        data.append(static_cast<const char*>(buffer), int(n));
        if (written)
            *written = n;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

// Opens the file and hands it to a new adapter, which owns it from then on. The optional raw
// pointer gives access to adapter methods outside IStream and is valid only while the returned
// pointer keeps the object alive.
ComPtr<IStream> adapterOver(const QString& path, QIODevice::OpenMode mode, TFileStreamAdapter** raw = nullptr)
{
    auto f = std::make_unique<QFile>(path);
    EXPECT_TRUE(f->open(mode));
    auto* a = new TFileStreamAdapter(f.release(), true);
    if (raw)
        *raw = a;
    return ComPtr<IStream>::adopt(a);
}

// Moving by 0 from the current place reports the position without changing it, so this can be
// called between any two steps of a test.
ULONGLONG position(IStream* s)
{
    ULARGE_INTEGER pos{0};
    EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}

} // namespace

TEST(FileStreamAdapter, EveryMethodOverAFile)
{
    const QString path = testTempDir() + "/ten.bin";
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    ComPtr<IStream> s = adapterOver(path, QIODevice::ReadOnly);

    struct SeekCase {
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG pos;
    };
    // The rows depend on their order, since each one starts where the last one ended: 0 to 4, 4 +
    // 2 = 6, 10 - 3 = 7, then 7 - 8 = -1 is refused and 7 stays.
    const SeekCase seeks[] = {
        {4, STREAM_SEEK_SET, S_OK, 4},  {2, STREAM_SEEK_CUR, S_OK, 6},   {-3, STREAM_SEEK_END, S_OK, 7},
        {-8, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 7}, // before the start: refused, position kept
        {20, STREAM_SEEK_SET, S_OK, 20},                 // past the end is allowed, as for files
        {0, 3, STG_E_INVALIDFUNCTION, 20},               // no such origin
    };
    for (const SeekCase& c : seeks) {
        ULARGE_INTEGER pos{999};
        EXPECT_EQ(s->Seek(LARGE_INTEGER{c.move}, c.origin, &pos), c.hr) << c.move << '/' << c.origin;
        // The position is asked for in a separate call, which also proves that a refused seek
        // moved nothing.
        EXPECT_EQ(position(s.get()), c.pos) << c.move << '/' << c.origin;
    }
    EXPECT_EQ(s->Seek(LARGE_INTEGER{2}, STREAM_SEEK_SET, nullptr), S_OK); // the position is optional

    char buf[8] = {};
    ULONG got = 99;
    // The reads go on from position 2: three bytes "234", three more without a count up to 8, then
    // the last two of the eight asked for. At the end a read still succeeds with a count of 0.
    EXPECT_EQ(s->Read(buf, 3, &got), S_OK);
    EXPECT_EQ(QByteArray(buf, int(got)), "234");
    EXPECT_EQ(s->Read(buf, 3, nullptr), S_OK);
    EXPECT_EQ(position(s.get()), 8u);
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(s->Read(nullptr, 1, &got), STG_E_INVALIDPOINTER);

    // Read-only: writes and size changes fail as failures.
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    // Starts at 7 to show that a refused write sets the count to 0 and does not leave it alone.
    ULONG written = 7;
    EXPECT_EQ(s->Write("x", 1, &written), STG_E_CANTSAVE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(s->SetSize(ULARGE_INTEGER{3}), E_FAIL);
    EXPECT_EQ(position(s.get()), 10u); // a refused change moves nothing
    EXPECT_EQ(readFileBytes(path), "0123456789");

    EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(s->Revert(), STG_E_REVERTED);
    EXPECT_EQ(s->LockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 1), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->UnlockRegion(ULARGE_INTEGER{0}, ULARGE_INTEGER{1}, 1), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Stat(nullptr, STATFLAG_NONAME), S_OK);
    STATSTG st;
    // A leftover value put in on purpose: Stat has to clear the fields it has no data for, or the
    // caller would read garbage as a time.
    st.mtime.dwLowDateTime = 5;
    EXPECT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.cbSize.QuadPart, 10u);
    EXPECT_EQ(st.grfLocksSupported, 1u);
    // The name is null even though STATFLAG_DEFAULT asks for one, so the caller has no string to
    // free.
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.mtime.dwLowDateTime, 0u);
    // Another junk pointer: a failed Clone must null the output, yet also accept having no output
    // at all.
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(s->Clone(nullptr), E_NOTIMPL);
}

TEST(FileStreamAdapter, CopyToCountsAndStopsOnShortWrites)
{
    const QString path = testTempDir() + "/big.bin";
    // Three times 1048576 bytes plus 123 leaves an odd remainder, so the end of the copy is tested
    // as well.
    QByteArray data(3 * 1048576 + 123, Qt::Uninitialized);
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so that blocks
    // 1048576 bytes apart differ and a repeated or swapped block would show.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 251);
    ASSERT_TRUE(writeFileBytes(path, data));
    ComPtr<IStream> s = adapterOver(path, QIODevice::ReadOnly);

    auto* sink = new SinkStream;
    ComPtr<IStream> target = ComPtr<IStream>::adopt(sink);
    // Copying has to begin at the current position and not at the start of the file, which is why
    // 100 bytes are left out of the sums below.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{100}, STREAM_SEEK_SET, nullptr), S_OK);
    // Both start at 1 to show that CopyTo sets the counts and does not add to them.
    ULARGE_INTEGER read{1}, written{1};
    // More asked than is left: everything to the end, in chunks.
    EXPECT_EQ(s->CopyTo(target.get(), ULARGE_INTEGER{ULONGLONG(data.size()) * 2}, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, ULONGLONG(data.size() - 100));
    EXPECT_EQ(written.QuadPart, ULONGLONG(data.size() - 100));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of data.
    EXPECT_TRUE(sink->data == data.mid(100));

    // A count inside the file stops there.
    sink->data.clear();
    ASSERT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s->CopyTo(target.get(), ULARGE_INTEGER{5}, &read, &written), S_OK);
    EXPECT_EQ(sink->data, data.left(5));
    EXPECT_EQ(position(s.get()), 5u);

    // A target that takes fewer bytes than it was given while saying success.
    sink->data.clear();
    sink->limit = 1000;
    // All 5000 bytes are read before the target takes 1000 of them, so the two counts differ. The
    // copy must stop there with a failure, although the target's own answer was S_OK.
    EXPECT_EQ(s->CopyTo(target.get(), ULARGE_INTEGER{5000}, &read, &written), E_FAIL);
    EXPECT_EQ(read.QuadPart, 5000u);
    EXPECT_EQ(written.QuadPart, 1000u);

    EXPECT_EQ(s->CopyTo(nullptr, ULARGE_INTEGER{5}, nullptr, nullptr), E_UNEXPECTED);
}

TEST(FileStreamAdapter, WithoutAStreamEveryMethodSaysSo)
{
    const QString path = testTempDir() + "/gone.bin";
    ASSERT_TRUE(writeFileBytes(path, "abc"));
    TFileStreamAdapter* raw = nullptr;
    ComPtr<IStream> released = adapterOver(path, QIODevice::ReadOnly, &raw);
    // A stream can be missing in two ways: taken away from a working adapter, as here, or not
    // given at construction, as in the next one. The loop expects the same answers from both.
    raw->ReleaseStream();
    ComPtr<IStream> none = ComPtr<IStream>::adopt(new TFileStreamAdapter(nullptr, false));
    auto* sink = new SinkStream;
    ComPtr<IStream> target = ComPtr<IStream>::adopt(sink);
    for (IStream* s : {released.get(), none.get()}) {
        char buf[4];
        ULONG n = 9;
        // S_FALSE is not a failure code, so a caller has to look at the count, which is set to 0.
        EXPECT_EQ(s->Read(buf, 4, &n), S_FALSE);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(s->Write("x", 1, &n), STG_E_CANTSAVE);
        EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_FALSE);
        // The origin is checked before the stream, so a bad one is reported as such even when
        // there is nothing to seek in.
        EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, 7, nullptr), STG_E_INVALIDFUNCTION);
        EXPECT_EQ(s->SetSize(ULARGE_INTEGER{1}), E_FAIL);
        EXPECT_EQ(s->CopyTo(target.get(), ULARGE_INTEGER{1}, nullptr, nullptr), E_FAIL);
        // With a stream the same call with a null pointer succeeds, so the failure comes from the
        // missing stream.
        EXPECT_EQ(s->Stat(nullptr, 0), E_FAIL);
        EXPECT_EQ(s->Commit(0), S_OK);
    }
    EXPECT_TRUE(sink->data.isEmpty());
}

TEST(FileStreamAdapter, SetSizeChangesAWritableFile)
{
    const QString path = testTempDir() + "/rw.bin";
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    ComPtr<IStream> s = adapterOver(path, QIODevice::ReadWrite);
    // Whether the size can change depends on how the file was opened: the same call fails on a
    // read-only one.
    EXPECT_EQ(s->SetSize(ULARGE_INTEGER{4}), S_OK);
    // Looked up by path, so it shows the size on disk and not just what the adapter believes.
    EXPECT_EQ(QFileInfo(path).size(), 4);
    ULONG written = 0;
    EXPECT_EQ(s->Write("AB", 2, &written), S_OK);
    EXPECT_EQ(written, 2u);
}

TEST(FileStreamAdapter, SeeksAndReadsPastFourGigabytes)
{
    const QString path = testTempDir() + "/sparse.bin";
    // This is 4831838208, above the 32-bit limit of 4294967296. A position cut to 32 bits would
    // land at 536870912, inside the hole and far from the mark.
    const qint64 at = 4LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024; // 4.5 GiB
    {
        // The inner block closes the file, so that its data is written out before the adapter
        // opens it again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        if (!f.resize(at + 16))
            GTEST_SKIP() << "this file system cannot hold a 4.5 GiB sparse file";
        ASSERT_TRUE(f.seek(at));
        ASSERT_EQ(f.write("MARK-past-4-GiB!"), 16);
    }
    ComPtr<IStream> s = adapterOver(path, QIODevice::ReadOnly);
    ULARGE_INTEGER pos{0};
    ASSERT_EQ(s->Seek(LARGE_INTEGER{at}, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, ULONGLONG(at));
    char buf[16];
    ULONG got = 0;
    ASSERT_EQ(s->Read(buf, 4, &got), S_OK);
    EXPECT_EQ(QByteArray(buf, int(got)), "MARK");
    // The file ends at at + 16, so six bytes back is at + 10, where the last six characters of the
    // mark begin.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{-6}, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, ULONGLONG(at + 10));
    ASSERT_EQ(s->Read(buf, 6, &got), S_OK);
    EXPECT_EQ(QByteArray(buf, int(got)), "4-GiB!");
    // The read has left the position at the end, at + 16, so this move leads exactly to 0. It also
    // tests a negative distance too large for 32 bits.
    ASSERT_EQ(s->Seek(LARGE_INTEGER{-(at + 16)}, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 0u);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, ULONGLONG(at + 16));
}
