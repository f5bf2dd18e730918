// TOLEStream over a stream that answers chosen codes: which answers count as
// failures for each operation, the messages they raise, positions that reach
// the stream as they were given, and a quiet device for readers that take
// no exception; then the document information writer over such a stream.

#include "PropsTestSupport.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "platform/com/Unknown.h"
#include "platform/shell/IStreamDevice.h"
#include "platform/shell/OleStream.h"

#include <cstring>
#include <functional>

using namespace props_test;
using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::shell;

namespace {

// The value lies above the range of a signed 32-bit number and HRESULT is signed, hence the cast.
// The high bit makes it a failure code.
constexpr HRESULT kCantSave = static_cast<HRESULT>(0x80030103u);

// A stream in memory whose reads, writes, seeks and size changes answer a
// chosen code (each still does its work unless the code is a failure; S_FALSE
// on a read gives at most half of what was asked).
class ScriptedStream final : public com::ComObject<IStream> {
public:
    explicit ScriptedStream(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // The answers are plain public members so that a test can choose one through a pointer to
    // member and leave the others at S_OK.
    HRESULT readResult = S_OK, writeResult = S_OK, seekResult = S_OK, sizeResult = S_OK;
    QByteArray m_bytes;
    qint64 m_pos = 0;
    LONGLONG lastMove = 0;
    DWORD lastOrigin = 0;

    // S_FALSE is a success code, so it passes the first test and still delivers bytes: of 8 asked
    // with 10 held it copies 4 and moves the position by 4. A position beyond the end gives a
    // count of 0 instead of a negative one.
    HRESULT Read(void* data, ULONG count, ULONG* read) override
    {
        if (FAILED(readResult))
            return readResult;
        ULONG n = ULONG(std::max<qint64>(0, std::min<qint64>(count, m_bytes.size() - m_pos)));
        if (readResult == S_FALSE)
            n = std::min<ULONG>(n, count / 2);
        std::memcpy(data, m_bytes.constData() + m_pos, n);
        m_pos += n;
        if (read)
            *read = n;
        return readResult;
    }
    // A failure returns before the bytes or the position are touched, which the last test in this
    // file relies on. S_FALSE stores everything and reports the full count, so a device can notice
    // it by the code alone and not by comparing counts.
    HRESULT Write(const void* data, ULONG count, ULONG* written) override
    {
        if (FAILED(writeResult))
            return writeResult;
        if (m_pos + count > m_bytes.size())
            m_bytes.resize(m_pos + count);
        std::memcpy(m_bytes.data() + m_pos, data, count);
        m_pos += count;
        if (written)
            *written = count;
        return writeResult;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override
    {
        // The request is recorded before the answer is chosen, so it can be inspected after a
        // refused seek as well.
        lastMove = move.QuadPart;
        lastOrigin = origin;
        if (FAILED(seekResult))
            return seekResult;
        // With ten bytes, a move of -3 from the end gives 10 - 3 = 7. A target below zero is
        // refused and the position stays where it was, while a target past the end is accepted.
        const qint64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? m_pos : m_bytes.size();
        if (base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        m_pos = base + move.QuadPart;
        if (at)
            at->QuadPart = ULONGLONG(m_pos);
        return seekResult;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        // The bytes are resized on S_OK alone, so S_FALSE leaves them as they are here.
        if (sizeResult == S_OK)
            m_bytes.resize(qsizetype(size.QuadPart));
        return sizeResult;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        *stat = STATSTG{};
        // The size is taken from the bytes held now, so it follows earlier writes and size
        // changes. The structure was cleared first, which leaves no name for the caller to free.
        stat->cbSize.QuadPart = ULONGLONG(m_bytes.size());
        stat->grfMode = STGM_READWRITE;
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

com::ComPtr<ScriptedStream> scripted(const QByteArray& bytes)
{
    return com::ComPtr<ScriptedStream>::adopt(new ScriptedStream(bytes));
}

// The message an operation raised; empty when it raised nothing.
QString raised(const std::function<void()>& operation)
{
    // Other exception types are not caught and reach the test framework, so they cannot pass for
    // an operation that raised nothing.
    try {
        operation();
    } catch (const TOLEStreamError& e) {
        return e.Message();
    }
    return {};
}

} // namespace

TEST(OleStream, EachOperationFailsOnItsCodesWithTheirNames)
{
    struct Case {
        const char* what;
        HRESULT ScriptedStream::*answer;
        HRESULT code;
        std::function<void(TOLEStream&)> operation;
        QString message; // empty: no failure
    };
    char buf[16];
    // Eight bytes are asked for and the stream gives half. The check sits inside the operation, so
    // it holds for the quiet device as well as for the one that raises.
    const auto read = [&](TOLEStream& d) { EXPECT_EQ(d.read(buf, 8), 4) << "S_FALSE gives what it read"; };
    const auto readAny = [&](TOLEStream& d) { d.read(buf, 8); };
    const auto write = [](TOLEStream& d) { d.write("abcdef", 6); };
    const auto seekEnd = [](TOLEStream& d) { d.Seek(-5, STREAM_SEEK_END); };
    const auto setSize = [](TOLEStream& d) { d.SetSize(3); };
    // S_FALSE is the telling code: for reading and seeking it counts as success, for writing and
    // setting the size as a failure. The seek goes to 5 in a stream of ten bytes, so a failure
    // there can come from the chosen code alone.
    const std::vector<Case> cases = {
        {"short read", &ScriptedStream::readResult, S_FALSE, read, {}},
        {"reverted read", &ScriptedStream::readResult, STG_E_REVERTED, readAny,
         "TOLEStream - Error while reading: STG_E_REVERTED"},
        {"pending read", &ScriptedStream::readResult, E_PENDING, readAny,
         "TOLEStream - Error while reading: E_PENDING"},
        {"short write", &ScriptedStream::writeResult, S_FALSE, write, "TOLEStream - Error while writing: S_FALSE"},
        {"full medium", &ScriptedStream::writeResult, STG_E_MEDIUMFULL, write,
         "TOLEStream - Error while writing: STG_E_MEDIUMFULL"},
        {"write fault", &ScriptedStream::writeResult, STG_E_WRITEFAULT, write,
         "TOLEStream - Error while writing: STG_E_WRITEFAULT"},
        {"denied seek", &ScriptedStream::seekResult, STG_E_ACCESSDENIED, seekEnd,
         "TOLEStream - Error while seeking: STG_E_ACCESSDENIED"},
        {"seek answering S_FALSE", &ScriptedStream::seekResult, S_FALSE, seekEnd, {}},
        {"size refused", &ScriptedStream::sizeResult, kCantSave, setSize,
         "TOLEStream - Error while setting size: STG_E_CANTSAVE"},
        {"size answering S_FALSE", &ScriptedStream::sizeResult, S_FALSE, setSize,
         "TOLEStream - Error while setting size: S_FALSE"},
        {"invalid pointer", &ScriptedStream::writeResult, STG_E_INVALIDPOINTER, write,
         "TOLEStream - Error while writing: STG_E_INVALIDPOINTER"},
        {"invalid function", &ScriptedStream::readResult, STG_E_INVALIDFUNCTION, readAny,
         "TOLEStream - Error while reading: STG_E_INVALIDFUNCTION"},
        {"a code outside the table", &ScriptedStream::readResult, E_FAIL, readAny,
         "TOLEStream - Error while reading: Unknow error"},
    };
    for (const Case& c : cases) {
        // Every case gets a new stream, so no answer carries over to the next. The two devices
        // within a case share it, and ten bytes are enough for two short reads of four.
        auto stream = scripted("0123456789");
        (*stream.get()).*(c.answer) = c.code;
        TOLEStream device(stream.get(), true);
        EXPECT_EQ(raised([&] { c.operation(device); }), c.message) << c.what;
        // Quiet, the same failure is a short count or nothing, never an exception.
        TIStreamDevice quiet(stream.get(), true);
        EXPECT_EQ(raised([&] { c.operation(quiet); }), QString()) << c.what;
    }
    EXPECT_EQ(TOLEStream::CodeName(kCantSave), "STG_E_CANTSAVE");
}

TEST(OleStream, PositionsReachTheStreamAsGiven)
{
    auto stream = scripted("0123456789");
    TOLEStream device(stream.get());
    EXPECT_EQ(device.Seek(-3, STREAM_SEEK_END), 7);
    // The stream must see -3 counted from the end. A device that worked out 7 itself and sought
    // from the start would reach the same place but fail here.
    EXPECT_EQ(stream->lastMove, -3);
    EXPECT_EQ(stream->lastOrigin, DWORD(STREAM_SEEK_END));
    EXPECT_EQ(device.pos(), 7);
    EXPECT_EQ(device.read(3), "789");
    // A device made later starts where the stream stands.
    stream->m_pos = 4;
    TOLEStream later(stream.get());
    EXPECT_EQ(later.read(2), "45");
    EXPECT_EQ(later.size(), 10);
}

TEST(OleStream, TheInformationWriterReportsAFullStreamAndLeavesItAsItWas)
{
    const QByteArray pdf = document(kEveryField);
    auto stream = scripted(pdf);
    TPDFInfo reader;
    TInfoDic info;
    auto fields = docinfo_test::fieldList();
    // The information is read while the stream still answers S_OK, and the failing write is set
    // afterwards, so that the write is what fails.
    ASSERT_TRUE(reader.ReadInfoFromStream(stream.get(), info, false, false, *fields, 0));
    info.Data[0] = PdfTextBytes::fromString(QStringLiteral("Never written"));
    info.Present[0] = 1;
    stream->writeResult = STG_E_MEDIUMFULL;
    // Reading has moved the stream, and a device starts where the stream stands, so it is put back
    // to the beginning for the writer.
    stream->m_pos = 0;
    TPDFInfo writer;
    // The writer turns the device's exception into a false result and keeps its message, so
    // callers have to test the result.
    EXPECT_FALSE(writer.WriteInfoToStream(stream.get(), info, " ", false, true, *fields, 0));
    EXPECT_EQ(writer.LastErrorText, "TOLEStream - Error while writing: STG_E_MEDIUMFULL");
    // Size changes would still succeed on this stream, so equal bytes also show that the writer
    // did not shorten it before or after the refused write.
    EXPECT_EQ(stream->m_bytes, pdf);
}
