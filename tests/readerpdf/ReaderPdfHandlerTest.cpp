// The reader's PDF handler as the form uses it: opening from files and
// streams with the password panel's rounds, pages rendered on the worker and
// judged against mutool, cancelled renderings, a tab closed during a slow
// load, files past 4 GB, destinations, and Save As with the view's rotation.

#include "AttachmentsOnlyEncrypted.h"
#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "ReaderSession.h"
#include "PixelCompare.h"
#include "TestSupport.h"

#include "platform/com/Unknown.h"
#include "reader/framework/RenderBudget.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Later tests in the same process find the application made here and reuse it, since Qt allows one
// at a time. It is not deleted, so it outlives whichever test made it.
void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        // QGuiApplication keeps a reference to argc and the argv pointer for as long as it lives,
        // so these must be static: locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "tessivo_tests_readerpdf";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
}

// Blank lines are dropped, but a line that is not a JSON object still yields an empty object.
// Stray output therefore raises the number of lines and trips the callers that expect exactly one
// record.
std::vector<QJsonObject> jsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.trimmed().split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

// One page of a blue bar and a red frame, tidied by qpdf with the given
// extra arguments (encryption).
QString makePdf(const QString& name, const QStringList& qpdfArgs = {})
{
    // The raw file has no cross-reference table or startxref. qpdf rebuilds them while copying, so
    // the tests work on a well-formed file without counting byte offsets here.
    const QString raw = tempPath(name + ".raw.pdf");
    EXPECT_TRUE(test::writeFileBytes(
        raw, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
             "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >> endobj\n"
             "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R >> endobj\n"
             "4 0 obj << /Length 58 >> stream\n0 0 1 rg 50 50 100 250 re f 1 0 0 RG 8 w 20 20 260 360 re S\nendstream "
             "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"));
    const QString file = tempPath(name + ".pdf");
    // Options go before the two file names, so an --encrypt group handed in must bring its own
    // closing "--"; otherwise qpdf would take the file names as encryption options.
    const test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), QStringList(qpdfArgs) << raw << file);
    // qpdf exits with 3 when it succeeded with warnings, which is to be expected as it has to
    // rebuild the raw file's table; 2 would be an error.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    return file;
}

using test::differingShare;

// The share of pixels darker than grey 240. Colours count by their grey value: pure blue is 39 and
// pure red 87, so the bar and the frame of makePdf are both ink. A picture that cannot be read
// gives 0, the same as a blank one, so callers check for null themselves.
double inkShare(const QString& file)
{
    // The rows below are read as 32-bit QRgb values, so the picture must have that layout whatever
    // depth its file has; a grey PNG with one byte a pixel would otherwise be read past the end of
    // its rows.
    const QImage image = QImage(file).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return 0;
    qint64 ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ink += qGray(row[x]) < 240;
    }
    return double(ink) / (double(image.width()) * image.height());
}

// Our page against mutool's of the same page: at most 0.5% of the pixels
// differ, and the inked share agrees within a tenth of mutool's, so a
// blank, missing or shifted drawing fails even on a page of little ink.
void expectLikeMutool(const QString& ours, const QString& mutool, bool mutoolHasInk = true,
                      double differingAtMost = 0.005)
{
    // The ASSERTs here leave this helper but not the test that called it, so a caller's loop goes
    // on to its next page after a picture that could not be read.
    const QImage a(ours), b(mutool);
    ASSERT_FALSE(a.isNull()) << ours.toStdString();
    ASSERT_FALSE(b.isNull()) << mutool.toStdString();
    EXPECT_EQ(a.size(), b.size());
    // mutool's ink is the yardstick for both checks below. On a 300 x 400 picture, 120,000 pixels,
    // a share of 0.0005 is 60 dark pixels.
    const double expectedInk = inkShare(mutool);
    if (mutoolHasInk) {
        // Two blank pictures would agree perfectly and prove nothing, so a page meant to show
        // something must have ink in mutool's drawing. The corpus sweep turns this off, because a
        // real file's first page may be blank.
        EXPECT_GT(expectedInk, 0.0005) << "the page under test must show something";
    }
    // With the default limit, 600 of 120,000 pixels may differ. mutool's picture goes second
    // because differingShare divides by the pixel count of its second picture.
    EXPECT_LE(differingShare(ours, mutool), differingAtMost) << ours.toStdString();
    // With an expected share of 0.2, anything from about 0.18 to 0.22 passes. The added 0.0001
    // keeps the range from shrinking to nothing when mutool's page is blank.
    EXPECT_NEAR(inkShare(ours), expectedInk, expectedInk / 10 + 0.0001) << ours.toStdString();
}

// Stops at the first tool that is missing and logs its name. The skipping is left to the caller,
// because GTEST_SKIP returns just from the function it stands in and the test body would run on.
bool needTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!test::haveTool(QString::fromLatin1(tool))) {
            GTEST_LOG_(INFO) << tool << " is not installed";
            return false;
        }
    return true;
}

} // namespace

// ---- Opening -----------------------------------------------------------------------------------

TEST(ReaderPdfOpen, PasswordRoundsAsThePanelAsksThem)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf is needed for the fixtures";
    // After --encrypt come the user password, the owner password and the key length. The user
    // password holds non-ASCII letters, so the case shows that the typed text reaches the engine
    // as UTF-8.
    const QString aes = makePdf(QStringLiteral("aes"), {QStringLiteral("--encrypt"), QStringLiteral("pä€"),
                                                        QStringLiteral("owner"), QStringLiteral("256"),
                                                        QStringLiteral("--")});
    // The user password is the one byte E4: "ä" in the ANSI code page.
    const QString rc4 = makePdf(QStringLiteral("rc4"),
                                {QStringLiteral("--allow-weak-crypto"), QStringLiteral("--password-mode=hex-bytes"),
                                 QStringLiteral("--encrypt"), QStringLiteral("e4"), QStringLiteral("6f776e6572"),
                                 QStringLiteral("128"), QStringLiteral("--use-aes=n"), QStringLiteral("--")});
    // This file has an owner password too, but its case below supplies no password and expects the
    // document to open without a round of the panel.
    const QString ownerOnly = makePdf(QStringLiteral("owner"), {QStringLiteral("--encrypt"), QString(),
                                                                QStringLiteral("secret"), QStringLiteral("256"),
                                                                QStringLiteral("--")});
    struct Case {
        const char* what;
        QString file;
        QStringList passwords;
        QStringList modes;
        // The error of each failed round in order; a password that is accepted adds none. "wrong,
        // then right" thus expects {4}, and "wrong twice" expects {4, 4}. Error 4 stands for a
        // password that was not accepted, 3 for a file that is no usable PDF.
        std::vector<int> roundErrors;
        bool opens;
        int error;
    };
    const Case cases[] = {
        {"UTF-8 password of AES-256", aes, {QStringLiteral("pä€")}, {}, {}, true, 0},
        {"ANSI password of RC4", rc4, {QStringLiteral("ä")}, {}, {}, true, 0},
        {"ANSI password from a stream read off the window thread", rc4, {QStringLiteral("ä")},
         {QStringLiteral("--stream"), QStringLiteral("--stream-thread")}, {}, true, 0},
        {"wrong, then right", aes, {QStringLiteral("pä"), QStringLiteral("pä€")}, {}, {4}, true, 0},
        {"wrong twice", aes, {QStringLiteral("x"), QStringLiteral("y")}, {}, {4, 4}, false, 4},
        {"none", aes, {}, {}, {4}, false, 4},
        {"owner password only", ownerOnly, {}, {QStringLiteral("--stream")}, {}, true, 0},
        {"not a PDF", tempPath(QStringLiteral("aes.raw.pdf.txt")), {}, {}, {}, false, 3},
        // Encrypted embedded files only: the document itself needs none.
        {"attachments only encrypted", tempPath(QStringLiteral("efopen.pdf")), {}, {}, {}, true, 0},
    };
    // The cases above hold just the paths of these two files, so writing them here is early
    // enough, as long as it happens before the loop. The first has a PDF header and no objects,
    // which must end in error 3 and not in a question for a password.
    test::writeFileBytes(tempPath(QStringLiteral("aes.raw.pdf.txt")), "%PDF-1.4\nnothing else\n");
    test::writeFileBytes(tempPath(QStringLiteral("efopen.pdf")),
                         test::attachmentsOnlyEncryptedPdf(QStringLiteral("user"), QStringLiteral("owner"), "words"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList args{QStringLiteral("reader-open"), c.file};
        for (const QString& password : c.passwords)
            args << QStringLiteral("--password") << password;
        args << c.modes;
        const test::ProcessResult r = test::runProbe(args);
        // The probe exits with 0 even where the document does not open, as in "wrong twice".
        // Whether it opened is read from its last line, so another exit code here means that the
        // probe itself failed.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_FALSE(lines.empty());
        // The loading notice comes first in all the cases, also in those that end in an error.
        EXPECT_EQ(lines.front()["notice"].toString(), QStringLiteral("loading"));
        std::vector<int> rounds;
        for (const QJsonObject& line : lines)
            if (line.contains(QStringLiteral("try"))) {
                // The probe numbers its rounds from 1. Comparing before the push means that the
                // first round meets an empty list and must say 1, the second must say 2, so a
                // skipped or repeated round is noticed.
                EXPECT_EQ(line["try"].toInt(), int(rounds.size()) + 1);
                rounds.push_back(line["error"].toInt());
            }
        EXPECT_EQ(rounds, c.roundErrors);
        // The last line carries the outcome. Page count, error and message have to agree with it:
        // one page and no message when the document opened, no pages and a message for the user
        // when it did not.
        const QJsonObject& last = lines.back();
        EXPECT_EQ(last["open"].toBool(), c.opens) << r.out.toStdString();
        EXPECT_EQ(last["pages"].toInt(), c.opens ? 1 : 0);
        EXPECT_EQ(last["error"].toInt(), c.error);
        EXPECT_EQ(last["message"].toString().isEmpty(), c.opens);
    }
}

namespace {

// A stream over a file whose reads take a while and are counted, as a
// caller's slow stream would be.
class TSlowStream final : public platform::com::ComObject<IStream> {
public:
    // The bytes are held as a QByteArray, which shares its data with the caller's copy until one
    // of them is changed, so a large fixture is not duplicated.
    explicit TSlowStream(const QByteArray& bytes) : m_bytes(bytes) {}
    // The counters and the flag are atomic because the test's thread polls and sets them while the
    // loading thread is inside Read.
    std::atomic<int> Reads{0};
    // Set by the test just before it closes the tab. From then on Read counts into
    // ReadsAfterClosing as well, which separates the reads of a load that goes on from those made
    // before.
    std::atomic<bool> Closing{false};
    std::atomic<int> ReadsAfterClosing{0};
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        ++Reads;
        if (Closing)
            ++ReadsAfterClosing;
        // The pause makes the load long enough to be interrupted: ten thousand reads take at least
        // 20 seconds, whereas a load from memory could be over before the test closes the tab.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Cut to what is left. With 10 bytes remaining and 4096 asked for, n is 10; at or past the
        // end the inner maximum gives 0 and nothing is copied.
        const qint64 n = std::min<qint64>(size, std::max<qint64>(0, m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.constData() + m_position, size_t(n));
        m_position += n;
        if (read)
            *read = ULONG(n);
        // IStream tells a short read by S_FALSE together with the count, so reaching the end is
        // not an error.
        return n == qint64(size) ? S_OK : S_FALSE;
    }
    // The stream offers reading, seeking from the start and its size. The remaining calls answer
    // E_NOTIMPL, so a loader that came to depend on one of them would show up as a failed load.
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        if (origin != STREAM_SEEK_SET)
            return E_NOTIMPL;
        // The position is not compared with the size here: a seek past the end succeeds, and the
        // next Read returns 0 bytes.
        m_position = move.QuadPart;
        if (position)
            position->QuadPart = ULONGLONG(m_position);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // Everything but the size is zeroed, the name included, so the caller receives no string it
    // would have to free, whichever flag it passes.
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        *stat = STATSTG{};
        stat->cbSize.QuadPart = ULONGLONG(m_bytes.size());
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    QByteArray m_bytes;
    qint64 m_position = 0;
};

// Many small objects, each read on its own: a load that takes thousands
// of slow reads unless it is abandoned.
QByteArray manyObjectsPdf(int pages)
{
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qint64> offsets;
    // Writes one object and notes where it starts. The offset is pushed first, so the length of
    // the list is already the number of the new object: the first call writes object 1, the second
    // object 2.
    const auto object = [&](const QByteArray& body) {
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(qint64(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    // The kids are named before they are written, which works because the catalog and the page
    // tree take numbers 1 and 2. For two pages the list is "3 0 R 4 0 R", and the loop below must
    // add the pages next, with nothing in between.
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids +
           "] /MediaBox [0 0 200 200] >>");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R >>");
    // Taken before the table is appended, since startxref has to point at the word "xref" itself.
    const qint64 xref = pdf.size();
    // The count includes the free entry 0, hence the + 1: 20,000 pages make 20,002 objects and a
    // size of 20,003.
    pdf += "xref\n0 " + QByteArray::number(qint64(offsets.size()) + 1) + "\n0000000000 65535 f \n";
    // An entry is exactly 20 bytes long, with the offset padded to ten digits and a blank before
    // the line end. Readers compute the place of an entry from that length, so a missing blank
    // would shift the entries after it.
    for (qint64 offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer << /Size " + QByteArray::number(qint64(offsets.size()) + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

TEST(ReaderPdfOpen, ClosingTheTabDuringASlowStreamLoadAbandonsTheLoad)
{
    ensureApplication();
    // The handler has to be registered before OpenDocument, which finds it by way of the
    // registration.
    RegisterPdfDocumentHandler();
    const QString name = tempPath(QStringLiteral("slow.pdf"));
    const QByteArray bytes = manyObjectsPdf(20000);
    ASSERT_TRUE(test::writeFileBytes(name, bytes));
    // The test keeps its own pointer to the stream, so that the counters can still be read after
    // the tab and its handler are gone.
    auto stream = platform::com::ComPtr<TSlowStream>::adopt(new TSlowStream(bytes));
    // Declared before documents so that it is destroyed after it; documents holds a pointer to the
    // window.
    QObject window;
    TReaderDocuments documents(&window);
    ASSERT_TRUE(documents.OpenDocument(name, platform::com::ComPtr<IStream>(stream.get()), false, nullptr, true, 0, 0));
    TDocumentRenderHandler* handler = documents.CurrentHandler();
    ASSERT_NE(handler, nullptr);
    // Well into the load (the whole of it seeks to every page: thousands
    // of reads).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline keeps the test from hanging when the worker does not begin to read; the check
    // of the count below then reports it.
    while (stream->Reads < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(stream->Reads.load(), 20);
    // The load must still be running here. Had it finished, there would be nothing to abandon and
    // the count at the end would pass without proving anything.
    ASSERT_FALSE(handler->Loaded.load());
    // Set before the release, so that reads made while the release waits for the worker are
    // counted too. A release that let the load run to its end would bring thousands of them.
    stream->Closing = true;
    documents.ReleaseDocumentHandler(handler, true);
    // The release takes the pointer by reference and clears it, so the caller is not left with a
    // handler that is gone.
    EXPECT_EQ(handler, nullptr);
    // At most the read in flight when the tab closed.
    EXPECT_LE(stream->ReadsAfterClosing.load(), 1);
}

TEST(ReaderPdfOpen, FileAndStreamPast4GBOpenAndRenderAtTheirTrueOffsets)
{
    if (!needTools({"mutool", "compare"}))
        GTEST_SKIP() << "mutool and compare judge the page";
    // A sparse file: the header and the catalog (read first, so that the
    // check for a linearised file finds it at once instead of reading 4.5
    // GB of blanks), then 4.5 GB later the pages, the content and the
    // cross-reference table, whose offsets need more than 32 bits.
    const QString name = tempPath(QStringLiteral("large.pdf"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    file.write(head);
    // Above 2^32, which is 4,294,967,296. Cut to 32 bits, the offset would become 205,032,704, in
    // the middle of the blank stretch where no object is found. It still has ten digits, as many
    // as an entry of the cross-reference table can hold.
    const qint64 base = 4'500'000'000LL;
    // Seeking past the end and writing there leaves a hole, which takes up next to no disk space
    // on a file system with sparse files.
    ASSERT_TRUE(file.seek(base));
    const QByteArray content = "0 0 1 rg 50 50 100 250 re f 1 0 0 RG 8 w 20 20 260 360 re S";
    const QByteArray objects[] = {
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    QByteArray tail;
    // The catalog is object 1 and starts right after the nine bytes of the header line. The loop
    // adds objects 2 to 4 to this list.
    std::vector<qint64> offsets{9};
    for (const QByteArray& body : objects) {
        // The tail is built in memory but lands at base, so offsets are counted from the start of
        // the file: the page tree is at 4,500,000,000 exactly.
        offsets.push_back(base + tail.size());
        tail += QByteArray::number(qint64(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    }
    const qint64 xref = base + tail.size();
    tail += "xref\n0 5\n0000000000 65535 f \n";
    for (qint64 offset : offsets)
        tail += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    ASSERT_EQ(file.write(tail), tail.size());
    // Closing writes out what QFile still buffers; the size check, mutool and the probe all open
    // the file by its name afterwards.
    file.close();
    ASSERT_GT(QFileInfo(name).size(), 0xFFFFFFFFLL);

    const QString mutool = tempPath(QStringLiteral("large-mutool.png"));
    // 72 dpi is one pixel a point, so the page comes out as 300 x 400. The probe is given the same
    // resolution below, because pictures of different sizes cannot be compared.
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                          QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-o"),
                                                          mutool, name, QStringLiteral("1")})
                  .exitCode,
              0);
    for (const QStringList& mode : {QStringList(), QStringList{QStringLiteral("--stream")}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        // The number of mode arguments makes the names differ, large-0.png and large-1.png, so a
        // picture left by the first mode cannot stand in for one the second failed to write.
        const QString ours = tempPath(QStringLiteral("large-%1.png").arg(mode.size()));
        const test::ProcessResult r =
            test::runProbe(QStringList{QStringLiteral("render-task"), name, QStringLiteral("-p"), QStringLiteral("1"),
                                       QStringLiteral("-r"), QStringLiteral("72"), ours} +
                           mode);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("shown"));
        expectLikeMutool(ours, mutool);
    }
}

// ---- Rendering -----------------------------------------------------------------------------------

TEST(ReaderPdfRender, PagesMatchMutoolFromFileAndStreamOnAndOffTheWindowThread)
{
    if (!needTools({"mutool", "compare"}))
        GTEST_SKIP() << "mutool and compare judge the pages";
    const QString source = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("11-pages.pdf"));
    if (!QFileInfo::exists(source))
        GTEST_SKIP() << "the corpus is not here";
    // mutool once for every page.
    const QString pattern = tempPath(QStringLiteral("mutool-%d.png"));
    // mutool replaces %d in the output name with the page number, which gives mutool-1.png to
    // mutool-11.png, the names that the loop below looks for.
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                          QStringLiteral("-r"), QStringLiteral("72"),
                                                          QStringLiteral("-o"), pattern, source})
                  .exitCode,
              0);
    struct Mode {
        QStringList args;
        std::vector<int> pages;
    };
    // The file is read page by page to the end. The two stream modes differ in where the bytes
    // come from, so a few pages are enough: the first and the last, and one from the middle for
    // the stream read off the window thread.
    const Mode modes[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{QStringLiteral("--stream")}, {1, 11}},
        {{QStringLiteral("--stream"), QStringLiteral("--stream-thread")}, {6}},
    };
    for (const Mode& mode : modes)
        for (int page : mode.pages) {
            SCOPED_TRACE((mode.args.join(' ') + QStringLiteral(" page %1").arg(page)).toStdString());
            // The modes have 0, 1 and 2 arguments, so page 1 is written as ours-0-1.png from the
            // file and as ours-1-1.png from the stream, and neither overwrites the other.
            const QString ours = tempPath(QStringLiteral("ours-%1-%2.png").arg(mode.args.size()).arg(page));
            const test::ProcessResult r = test::runProbe(
                QStringList{QStringLiteral("render-task"), source, QStringLiteral("-p"), QString::number(page),
                            QStringLiteral("-r"), QStringLiteral("72"), ours} +
                mode.args);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const std::vector<QJsonObject> lines = jsonLines(r.out);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("shown"));
            expectLikeMutool(ours, tempPath(QStringLiteral("mutool-%1.png").arg(page)));
        }
}

TEST(ReaderPdfRender, ZoomRotationAndSizeAsTheViewAsks)
{
    if (!needTools({"qpdf", "mutool", "compare"}))
        GTEST_SKIP() << "qpdf makes the page, mutool and compare judge it";
    const QString source = makePdf(QStringLiteral("zoom"));
    // 100% is 96 dpi, so 150% draws 2 pixels a point; a view turned by 90
    // degrees gets the page turned.
    const QString mutool = tempPath(QStringLiteral("zoom-mutool.png"));
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                          QStringLiteral("-r"), QStringLiteral("144"),
                                                          QStringLiteral("-R"), QStringLiteral("90"),
                                                          QStringLiteral("-o"), mutool, source, QStringLiteral("1")})
                  .exitCode,
              0);
    const QString ours = tempPath(QStringLiteral("zoom-ours.png"));
    const test::ProcessResult r =
        test::runProbe({QStringLiteral("render-task"), source, QStringLiteral("-p"), QStringLiteral("1"),
                        QStringLiteral("--zoom"), QStringLiteral("150"), QStringLiteral("--rotate"),
                        QStringLiteral("90"), ours});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // 300 x 400 points at 2 pixels a point are 600 x 800, and the quarter turn swaps the sides. A
    // rotation applied before or without the zoom would show in these two numbers.
    EXPECT_EQ(lines[0]["width"].toInt(), 800);
    EXPECT_EQ(lines[0]["height"].toInt(), 600);
    expectLikeMutool(ours, mutool);

    // Bad requests are refused before anything opens.
    for (const QStringList& bad : {QStringList{QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-r"),
                                               QStringLiteral("72")},
                                   QStringList{QStringLiteral("-p"), QStringLiteral("1")},
                                   QStringList{QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("-r"),
                                               QStringLiteral("72"), QStringLiteral("--rotate"),
                                               QStringLiteral("45")}}) {
        // Three requests that cannot be met: page 0, as pages count from 1; neither a resolution
        // nor a zoom; and a turn that is not a multiple of 90.
        const test::ProcessResult refused =
            test::runProbe(QStringList{QStringLiteral("render-task"), source, ours} + bad);
        EXPECT_EQ(refused.exitCode, 1) << bad.join(' ').toStdString();
    }
    const test::ProcessResult noPage = test::runProbe({QStringLiteral("render-task"), source, QStringLiteral("-p"),
                                                       QStringLiteral("2"), QStringLiteral("-r"),
                                                       QStringLiteral("72"), ours});
    // A page number that is well formed but past the end can be judged only after the document is
    // open, and it gets exit code 2, unlike the malformed requests above.
    EXPECT_EQ(noPage.exitCode, 2);
    EXPECT_TRUE(noPage.err.contains("no page 2")) << noPage.err.toStdString();
}

TEST(ReaderPdfRender, CancellingAllDuringAHugePageStopsItAndFreesItsBitmap)
{
    // 200,000 separately filled paths: seconds of drawing at 300 dpi.
    QByteArray content;
    // A line has at most 17 bytes, as in "589 338 2 2 re f" with its line end, so 24 for each is
    // ample and the buffer does not have to grow while it is filled.
    content.reserve(200'000 * 24);
    // Steps along rows of 590 squares: i = 591 gives "1 1 2 2 re f". 200,000 squares fill rows 0
    // to 338, well within the 612 x 792 page, so none of them can be dropped as lying outside.
    for (int i = 0; i < 200'000; ++i)
        content += QByteArray::number(i % 590) + ' ' + QByteArray::number((i / 590) % 790) + " 2 2 re f\n";
    const QString name = tempPath(QStringLiteral("paths.pdf"));
    QByteArray pdf = "%PDF-1.4\n";
    // Each offset is noted just before its object is appended. The table below lists them in the
    // order of the object numbers, so the objects must be written in that order.
    const qint64 o1 = pdf.size();
    pdf += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    const qint64 o2 = pdf.size();
    pdf += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >> endobj\n";
    const qint64 o3 = pdf.size();
    pdf += "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R >> endobj\n";
    const qint64 o4 = pdf.size();
    pdf += "4 0 obj << /Length " + QByteArray::number(content.size()) + " >> stream\n" + content +
           "endstream endobj\n";
    const qint64 xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (qint64 o : {o1, o2, o3, o4})
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    ASSERT_TRUE(test::writeFileBytes(name, pdf));

    const test::ProcessResult r = test::runProbe(
        {QStringLiteral("render-task"), name, QStringLiteral("-p"), QStringLiteral("1"), QStringLiteral("-r"),
         QStringLiteral("300"), tempPath(QStringLiteral("paths.png")), QStringLiteral("--cancel-after"),
         QStringLiteral("100")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    // The drawing has to be under way when the cancel comes. A page that was finished sooner would
    // not report "cancelled", which is why it has so many paths.
    EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("cancelled")) << r.out.toStdString();
    EXPECT_GE(lines[0]["cancelMs"].toDouble(), 0.0);
    // At 300 dpi the page is 2550 x 3300 pixels, about 34 MB at four bytes a pixel. A cancelled
    // drawing has to give that back, although no view ever takes its picture.
    EXPECT_EQ(lines[0]["liveBitmaps"].toInt(), 0);
    // A cancelled rendering must not leave a half-drawn picture under the requested name.
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("paths.png"))));
}

// A page the engine cannot draw (its image is wider than any picture may
// be): every way of drawing it fails with the engine's reason, and the
// command says it on standard error and fails.
TEST(ReaderPdfRender, APageTheEngineCannotDrawFailsWithItsCause)
{
    const QByteArray content = "q 200 0 0 200 0 0 cm /I Do Q";
    const QByteArray data = "abc";
    QByteArray pdf = "%PDF-1.4\n";
    QList<qint64> offsets;
    // The objects are numbered by their place in this list, from 1. The references in the texts,
    // such as /I 5 0 R for the image, hold only as long as the order stays.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /I 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 1000000 /Height 1000000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream"};
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (qint64 o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer << /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QString name = tempPath(QStringLiteral("too-wide.pdf"));
    ASSERT_TRUE(test::writeFileBytes(name, pdf));
    // Written in lower case because the commands may begin the sentence with a capital: the loop
    // below searches without regard to case, and the record's message is lowered before it is
    // compared.
    const QString cause = QStringLiteral("the page could not be drawn: image is too wide");
    const QString view = tempPath(QStringLiteral("too-wide-view.png"));
    const QString rendered = tempPath(QStringLiteral("too-wide-render.png"));
    const QString picture = tempPath(QStringLiteral("too-wide-picture.png"));
    // The commands differ in their exit codes for the same cause, 1 or 2, so the expected code is
    // part of each case. Each has an output name of its own, so that the check for a leftover file
    // concerns that command alone.
    const struct {
        const char* how;
        QStringList args;
        QString out;
        int exitCode;
    } cases[] = {
        {"the reader's page view", {"render-task", name, "-p", "1", "-r", "72", view}, view, 1},
        {"the page renderer", {"render", name, "1", "72", rendered}, rendered, 2},
        {"the PDF picture", {"picture", name, picture, "--dpi", "72"}, picture, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const test::ProcessResult r = test::runProbe(c.args);
        // Asked before the exit code, so that a probe brought down by the huge image is reported
        // as a crash and not as a wrong number.
        ASSERT_FALSE(r.crashed) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(cause, Qt::CaseInsensitive)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.out));
    }
    // The view's record names the cause too.
    const test::ProcessResult record = test::runProbe(cases[0].args);
    const std::vector<QJsonObject> lines = jsonLines(record.out);
    ASSERT_EQ(lines.size(), 1u) << record.out.toStdString();
    EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(lines[0]["message"].toString().toLower(), cause);
}

// ---- Destinations --------------------------------------------------------------------------------

namespace {

// Stands in for the page view and writes down the navigation calls as short texts. A test joins
// them with "|" and compares them in one go, which checks the calls, their arguments and their
// order together.
class TNavigationView final : public IDocumentView, public IDocumentNavigation {
public:
    void SetDocument(IGenericDocument* document, const TDocReaderState*) override { m_document = document; }
    IGenericDocument* Document() override { return m_document; }
    void PagesRendered(const std::vector<int>&, bool) override {}
    void ShowPageAt(int page, double zoom, const QPoint& point) override
    {
        // Page, zoom, then the point: "show 0 0 50,50" is page 0 with zoom 0 at the point 50,50.
        // Zoom 0 is what arrives when the destination names none.
        Calls << QStringLiteral("show %1 %2 %3,%4").arg(page).arg(zoom).arg(point.x()).arg(point.y());
    }
    void FitPage() override { Calls << QStringLiteral("fit"); }
    void FitWidth() override { Calls << QStringLiteral("fitwidth"); }
    void FitPageRect(int page, const QRect& rect) override
    {
        Calls << QStringLiteral("fitrect %1 %2,%3 %4x%5").arg(page).arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(
                     rect.height());
    }
    void GotoPage(int page) override { Calls << QStringLiteral("goto %1").arg(page); }
    QStringList Calls;

private:
    // Not owned: the view just remembers what it was last given, so that the test can ask whether
    // the opened document reached it.
    IGenericDocument* m_document = nullptr;
};

} // namespace

TEST(ReaderPdfDestination, DestinationsMoveTheViewInViewPointsAndTheLinkComesAfterTheOpen)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf makes the fixture";
    ensureApplication();
    RegisterPdfDocumentHandler();
    const QString source = makePdf(QStringLiteral("dest"));  // 300 x 400 points
    // The order matters at the end of the test: documents is destroyed first, while the view and
    // the window it points to still exist.
    QObject window;
    TNavigationView view;
    TReaderDocuments documents(&window);
    documents.View = &view;
    TPDFLink wanted;
    // Parses to kind 1, page 0 and view kind 3 with the single parameter 300; the same values are
    // expected back from the notice after the open.
    ParseDestinationText(QStringLiteral("0 /FitH 300"), wanted);
    ASSERT_TRUE(documents.OpenDocument(source, nullptr, false, &wanted, true, 0, 0));
    auto* handler = static_cast<TPDFDocumentHandler*>(documents.CurrentHandler());
    std::vector<TPDFLink> links;
    std::vector<int> kinds;
    bool onWindowThread = true;
    // Connected after OpenDocument has returned, and the loading notice is still expected. It
    // arrives because the window is the context object: a signal from the worker is queued to the
    // window's thread and waits until ServeUntil runs the event loop.
    QObject::connect(handler, &TDocumentRenderHandler::readerNotify, &window, [&](int kind, const QVariant& payload) {
        kinds.push_back(kind);
        // Collected over all the notices, so that one on the wrong thread is enough to fail the
        // check after the wait.
        onWindowThread = onWindowThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (kind == 4)
            links.push_back(payload.value<TPDFLink>());
    });
    // Waits for the destination and not for Loaded, because the destination is the later of the
    // two notices: by then the loading notice has been received as well.
    probe::TReaderSession::ServeUntil([&] { return !links.empty(); }, 60000);
    ASSERT_EQ(links.size(), 1u);
    // "Loading" from the worker, then the destination, both on the window
    // thread.
    EXPECT_EQ(kinds, (std::vector<int>{1, 4}));
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(handler->Loaded.load());
    EXPECT_EQ(view.Document(), handler);
    EXPECT_EQ(links[0].Kind, 1);
    EXPECT_EQ(links[0].Owner, handler);
    EXPECT_EQ(links[0].ViewKind, 3);

    // The page is 400 points high. /FitH 300 becomes y = 400 - 300 = 100, and /FitR 50 50 150 300
    // becomes the corner 50,100 with the size 100 x 250. Turned by 90, the upright view point
    // 50,50 moves to x = 400 - 50 = 350 and y = 50. Pages 3 and -1 do not exist, so the view gets
    // no call.
    struct Case {
        const char* text;
        int rotation;
        const char* call;
    };
    // Page points (y up from the bottom) become view points (y down from
    // the top), turned with the view.
    const Case cases[] = {
        {"0 /FitH 300", 0, "fitwidth|show 0 0 0,100"},
        {"0 /XYZ 50 350 null", 0, "show 0 0 50,50"},
        {"0 /XYZ null null null", 0, "show 0 0 0,400"},
        {"0 /Fit", 0, "fit|goto 0"},
        {"0 /FitB", 0, "fit|goto 0"},
        {"0 /FitV 20", 0, "goto 0"},
        {"0 /FitR 50 50 150 300", 0, "fitrect 0 50,100 100x250"},
        {"0 /XYZ 50 350 null", 90, "show 0 0 350,50"},
        {"3 /Fit", 0, ""},
        {"-1 /Fit", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Set anew for each case, also to 0, because the rotation stays with the handler: the
        // quarter turn of one case would otherwise carry over to the next. The -1 addresses the
        // whole document instead of one page.
        handler->SetRotation(-1, c.rotation);
        TPDFLink link;
        ParseDestinationText(QString::fromLatin1(c.text), link);
        // Removes what earlier steps left behind: the previous case's calls and whatever the view
        // was told while the document opened.
        view.Calls.clear();
        handler->GoToDestination(link, &view);
        EXPECT_EQ(view.Calls.join('|'), QString::fromLatin1(c.call));
    }
}

// ---- Save As -------------------------------------------------------------------------------------

TEST(ReaderPdfSave, ViewRotationIsWrittenAndEncryptionKept)
{
    if (!needTools({"qpdf", "pdfinfo"}))
        GTEST_SKIP() << "qpdf and pdfinfo judge the copy";
    // Page 1 turned by 270, page 2 upright.
    const QString raw = tempPath(QStringLiteral("turn.raw.pdf"));
    ASSERT_TRUE(test::writeFileBytes(
        raw, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
             "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] /Resources << /Font "
             "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >> endobj\n"
             "3 0 obj << /Type /Page /Parent 2 0 R /Rotate 270 /Contents 5 0 R >> endobj\n"
             "4 0 obj << /Type /Page /Parent 2 0 R /Contents 5 0 R >> endobj\n"
             "5 0 obj << /Length 44 >> stream\nBT /F1 24 Tf 72 700 Td (Turned page) Tj ET\nendstream endobj\n"
             "trailer << /Root 1 0 R >>\n%%EOF\n"));
    const QString plain = tempPath(QStringLiteral("turn.pdf"));
    const QString encrypted = tempPath(QStringLiteral("turn-aes.pdf"));
    ASSERT_LE(test::runProcess(QStringLiteral("qpdf"), {raw, plain}).exitCode, 3);
    ASSERT_LE(test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("user"),
                                                        QStringLiteral("owner"), QStringLiteral("256"),
                                                        QStringLiteral("--"), raw, encrypted})
                  .exitCode,
              3);
    // The rotation of both pages as pdfinfo reports it, joined by a comma, such as "270,0" for the
    // source. The line must start with "Page" and also hold "rot:", because the lines for the page
    // count and the page sizes start the same way.
    const auto rotations = [](const QString& file, const QString& password) {
        const test::ProcessResult info = test::runProcess(
            QStringLiteral("pdfinfo"), {QStringLiteral("-upw"), password, QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("2"), file});
        QStringList found;
        for (const QByteArray& line : info.out.split('\n'))
            if (line.startsWith("Page") && line.contains("rot:"))
                found << QString::fromLatin1(line.mid(line.indexOf("rot:") + 4).trimmed());
        return found.join(',');
    };
    // The expected rotations are those the pages had plus the view's turn, modulo 360. Page 1
    // turned by 90 gives 270 + 90 = 360, so 0. With the document at 180, page 1 gets 270 + 180 =
    // 450, so 90; page 2 has its own turn of 270, which replaces the document's 180 instead of
    // adding to it.
    struct Case {
        const char* what;
        QString source;
        QString password;
        QStringList turns;
        const char* rotations;
    };
    const Case cases[] = {
        {"page 1 turned 90 in the view", plain, QString(), {QStringLiteral("--rotate"), QStringLiteral("1:90")}, "0,0"},
        {"document turned 90", plain, QString(), {QStringLiteral("--doc-rotate"), QStringLiteral("90")}, "0,90"},
        {"document 180 and page 2 turned to 270", encrypted, QStringLiteral("user"),
         {QStringLiteral("--doc-rotate"), QStringLiteral("180"), QStringLiteral("--rotate"), QStringLiteral("2:270")},
         "90,270"},
        {"nothing turned", encrypted, QStringLiteral("user"), {}, "270,0"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new name for each case, since an earlier copy under the same name could pass for the
        // result of a save that wrote nothing.
        const QString out = tempPath(QStringLiteral("saved-%1.pdf").arg(++n));
        QStringList args{QStringLiteral("reader-save"), c.source, out};
        if (!c.password.isEmpty())
            args << QStringLiteral("--password") << c.password;
        const test::ProcessResult r = test::runProbe(args + c.turns);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // at() throws when the probe printed nothing, so an empty output fails this test instead
        // of reading past the end of the list.
        EXPECT_TRUE(jsonLines(r.out).at(0)["saved"].toBool());
        EXPECT_EQ(rotations(out, c.password), QString::fromLatin1(c.rotations));
        // Besides having the right rotations, the copy must be sound to qpdf. For the encrypted
        // source the check runs with the source's password, so it also shows that the copy still
        // opens with it.
        QStringList check{QStringLiteral("--check"), out};
        QStringList show{QStringLiteral("--show-encryption"), out};
        if (!c.password.isEmpty()) {
            check.prepend(QStringLiteral("--password=") + c.password);
            show.prepend(QStringLiteral("--password=") + c.password);
        }
        EXPECT_EQ(test::runProcess(QStringLiteral("qpdf"), check).exitCode, 0);
        const test::ProcessResult encryption = test::runProcess(QStringLiteral("qpdf"), show);
        // Both ways are checked: a plain source must give a plain copy, and an encrypted one an
        // encrypted copy.
        EXPECT_EQ(encryption.out.contains("not encrypted"), c.password.isEmpty()) << encryption.out.toStdString();
        const test::ProcessResult text = test::runProcess(
            QStringLiteral("pdftotext"), {QStringLiteral("-upw"), c.password.isEmpty() ? QStringLiteral("x") : c.password,
                                          QStringLiteral("-f"), QStringLiteral("2"), QStringLiteral("-l"),
                                          QStringLiteral("2"), out, QStringLiteral("-")});
        // Reading the words back shows that the page contents survived the save; after a wrong
        // re-encryption the structure could still be readable while the contents were not.
        EXPECT_TRUE(text.out.contains("Turned page")) << text.err.toStdString();
    }

    // The copy never replaces its own source; the source stays as it was.
    const QByteArray before = test::readFileBytes(plain);
    const test::ProcessResult self = test::runProbe({QStringLiteral("reader-save"), plain, plain});
    // The refusal is told twice, by the exit code and by a record with saved false, so the probe
    // must still print its line when it fails.
    EXPECT_EQ(self.exitCode, 2);
    EXPECT_FALSE(jsonLines(self.out).at(0)["saved"].toBool());
    EXPECT_EQ(test::readFileBytes(plain), before);
}

// ---- Corpus --------------------------------------------------------------------------------------

namespace {

// The first page of every shards-th file from shard on, drawn by the reader
// and by mutool: two shards, so that neither runs long on a busy machine.
void firstPagesMatchMutool(int shard, int shards)
{
    // GTEST_SKIP and the ASSERTs return just from this helper. That is enough as long as the tests
    // calling it do nothing afterwards.
    if (!needTools({"mutool", "compare"}))
        GTEST_SKIP() << "mutool and compare judge the pages";
    const QStringList files = test::corpusSweepPaths();
    if (files.isEmpty())
        GTEST_SKIP() << "the corpus is not here";
    ensureApplication();
    // One session serves the whole shard, so each Open also has to replace the document of the
    // file before it, whether that one loaded or not.
    probe::TReaderSession session;
    int compared = 0, mutoolRefused = 0;
    QStringList noPages;
    // With two shards, shard 0 takes files 0, 2, 4 and so on, and shard 1 takes 1, 3, 5. Together
    // they cover the list without a file being drawn twice.
    for (qsizetype i = shard; i < files.size(); i += shards) {
        const QString& file = files[i];
        SCOPED_TRACE(file.toStdString());
        const QString name = QFileInfo(file).fileName();
        const QString password = test::corpusPassword(name);
        const QString mutool = tempPath(QStringLiteral("corpus-mutool.png"));
        // The name is used again for each file. Without the removal, a mutool that wrote nothing
        // would leave the previous file's picture to be compared with this page.
        QFile::remove(mutool);
        QStringList mutoolArgs{QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                               QStringLiteral("72"), QStringLiteral("-o"), mutool};
        if (!password.isEmpty())
            mutoolArgs << QStringLiteral("-p") << password;
        mutoolArgs << file << QStringLiteral("1");
        const test::ProcessResult m = test::runProcess(QStringLiteral("mutool"), mutoolArgs, 120000);
        // Without a picture from mutool there is nothing to judge by, so the file is counted and
        // passed over, before the reader opens it.
        if (m.exitCode != 0 || QImage(mutool).isNull()) {
            ++mutoolRefused;
            continue;
        }
        QString error;
        // A true result means that the open ran its course, not that the document loaded: files
        // that are refused also pass here, and Loaded tells the two apart below.
        ASSERT_TRUE(session.Open(file, password.isEmpty() ? QStringList() : QStringList{password}, false, false, error))
            << error.toStdString();
        TDocumentRenderHandler* handler = session.Handler();
        // This has to come before the check that the document loaded, since for these files not
        // loading is the right result.
        if (test::namesAPageTwice(name)) {
            // Its tree names one page object twice: refused at once, as every
            // reader of the program refuses it.
            EXPECT_FALSE(handler->Loaded.load());
            continue;
        }
        ASSERT_TRUE(handler->Loaded.load()) << session.OpenErrorText().toStdString();
        if (handler->GetPageCount() == 0) {
            // The engine takes the pages the program's own reader takes.
            noPages << name;
            continue;
        }
        TDocPage* page = handler->GetPage(0)->GetObject();
        const QImage expected(mutool);
        // The page is asked for at the size of mutool's picture rather than at one worked out
        // here, so that rounding a fraction of a point cannot make the two differ by a pixel.
        const QRect rect(QPoint(0, 0), expected.size());
        page->Prefetch(rect);
        // Prefetch only starts the rendering. State 1 means that it is still under way, so the
        // wait ends on success and on failure alike, and the next check tells which it was.
        ASSERT_TRUE(session.ServeUntil([&] { return page->GetRenderState() != 1; }, 120000));
        ASSERT_TRUE(page->HasRendering()) << "mutool draws the page, the reader does not";
        QImage ours(rect.size(), QImage::Format_RGB32);
        // A new QImage has undefined contents, so it is filled with the paper's white before the
        // page is painted over it.
        ours.fill(Qt::white);
        {
            // The inner block ends the painter before the picture is saved; until then it may
            // still hold back drawing for the image.
            QPainter painter(&ours);
            int pending = 0;
            page->Draw(painter, rect, pending);
        }
        const QString oursFile = tempPath(QStringLiteral("corpus-ours.png"));
        ASSERT_TRUE(ours.save(oursFile));
        // Images drawn band by band take their edge rows from a part of
        // the image, which blends the rows at the edges of stripes a little
        // otherwise than mutool's whole-page drawing: up to about 1% of a
        // page of colour bars.
        expectLikeMutool(oursFile, mutool, false, 0.015);
        ++compared;
    }
    GTEST_LOG_(INFO) << compared << " first pages compared, " << mutoolRefused << " files mutool does not draw, "
                     << noPages.size() << " without pages by the reader's page-tree rules: "
                     << noPages.join(' ').toStdString();
    // A page tree rejected by the reader's own rules is accepted for a handful of files. More than
    // three in a shard point to a change in those rules rather than to odd files.
    EXPECT_LE(noPages.size(), 3);
    // Guards against a sweep that passes because nearly everything was skipped. The floor applies
    // to the whole corpus, so each shard owes its part: of 450 files, one of two shards would have
    // to compare 225.
    EXPECT_GE(compared, test::corpusSweepFloor(450, 145) / shards);
}

} // namespace

// Shards count from 0 in the call and from 1 in the test's name. Splitting further means raising
// the second argument in each test as well, or files would be drawn twice or left out.
TEST(ReaderPdfCorpus, FirstPagesMatchMutoolShard1) { firstPagesMatchMutool(0, 2); }

TEST(ReaderPdfCorpus, FirstPagesMatchMutoolShard2) { firstPagesMatchMutool(1, 2); }

// ---- Pages ---------------------------------------------------------------------------------------

TEST(ReaderPdfPages, OneRenderingAPageChargedToTheBudgetAndFreedByTheWorker)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf makes the fixture";
    ensureApplication();
    const QString raw = tempPath(QStringLiteral("three.raw.pdf"));
    ASSERT_TRUE(test::writeFileBytes(
        raw, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
             "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >> endobj\n"
             "3 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R >> endobj\n"
             "4 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 270 >> endobj\n"
             "5 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R >> endobj\n"
             "6 0 obj << /Length 27 >> stream\n0 0 1 rg 100 100 200 300 re f\nendstream endobj\n"
             "trailer << /Root 1 0 R >>\n%%EOF\n"));
    const QString source = tempPath(QStringLiteral("three.pdf"));
    ASSERT_LE(test::runProcess(QStringLiteral("qpdf"), {raw, source}).exitCode, 3);
    // The count of live bitmaps is static, shared by all handlers in the process, so the test
    // looks at the difference from this starting value.
    const int livedBefore = TPDFDocumentHandler::LiveBitmaps();
    probe::TReaderSession session;
    QString error;
    ASSERT_TRUE(session.Open(source, {}, false, false, error)) << error.toStdString();
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
    ASSERT_NE(handler, nullptr);
    ASSERT_EQ(handler->GetPageCount(), 3);
    // A single budget serves the process. The totals below are compared as absolute numbers, which
    // works because nothing but this document is charged to it here.
    TRenderBudget& budget = TRenderBudget::Instance();
    // Renders one page and waits for two things: that its state has left 1, and that the handler's
    // work has settled. The second is needed because a replaced bitmap is freed on the worker, and
    // counting sooner could still find the old one.
    const auto render = [&](int index, QSize size) {
        TDocPage* page = handler->GetPage(index)->GetObject();
        page->Prefetch(QRect(QPoint(0, 0), size));
        EXPECT_TRUE(probe::TReaderSession::ServeUntil(
            [&] { return page->GetRenderState() != 1 && handler->WorkSettled(); }, 60000));
        return static_cast<TPDFDocPage*>(page);
    };
    const auto kept = [&] { return TPDFDocumentHandler::LiveBitmaps() - livedBefore; };

    // A new size replaces the kept rendering; the old one is freed by the
    // worker, and the budget holds the new size.
    TPDFDocPage* first = render(0, QSize(100, 129));
    ASSERT_TRUE(first->HasRendering());
    EXPECT_EQ(first->Rendering.Image.size(), QSize(100, 129));
    // At 100 x 129 a pixel covers about 6.1 points. Pixel 30,90 is near x 184 and 240 points above
    // the bottom, inside the blue bar; pixel 80,30 is near x 490, right of the bar and so white.
    EXPECT_EQ(first->Rendering.Image.pixelColor(30, 90), QColor(0, 0, 255));
    EXPECT_EQ(first->Rendering.Image.pixelColor(80, 30), QColor(255, 255, 255));
    render(0, QSize(200, 259));
    EXPECT_EQ(first->Rendering.Image.size(), QSize(200, 259));
    EXPECT_EQ(kept(), 1);
    // 200 x 259 pixels at four bytes are 207,200 bytes. A total that still held the first
    // rendering's 51,600 bytes would show that replacing does not hand back the old charge.
    EXPECT_EQ(budget.Total(), qint64(200) * 259 * 4);

    // The budget releases the least recently drawn page that is not
    // visible: with room for two renderings, a third releases the first.
    budget.SetLimit(qint64(200) * 259 * 4 * 2);
    // A visible page is not given up, so the first one has to be marked as out of view before it
    // can be chosen. The limit is 414,400 bytes, and the third rendering would bring the total to
    // 621,600.
    first->Visible = false;
    render(1, QSize(259, 200));  // /Rotate 270: wider than high
    render(2, QSize(200, 259));
    EXPECT_FALSE(first->HasRendering());
    // The page loses its rendering at once, but the bitmap goes to the worker to be freed; without
    // this wait the count below could still be 3.
    EXPECT_TRUE(probe::TReaderSession::ServeUntil([&] { return handler->WorkSettled(); }, 60000));
    EXPECT_EQ(kept(), 2);
    // The limit belongs to the whole process, so it is put back for the rest of this test and for
    // the tests that run after it.
    budget.SetLimit(TRenderBudget::DefaultLimit);

    // The view's rotation written into the pages: page 2 (/Rotate 270) turned
    // by 90 more is upright and reports the upright size; pages that turned
    // drop their renderings at once.
    handler->SetRotation(-1, 90);
    EXPECT_EQ(handler->GetPage(0)->GetWidth(), 792);
    handler->ApplyViewRotation();
    // The turn has moved from the view into the pages, so the view's own is back at 0. The first
    // page keeps its width of 792, since 0 + 90 there equals the 90 the view showed before.
    EXPECT_EQ(handler->GetRotation(-1), 0);
    EXPECT_EQ(handler->GetPage(0)->GetWidth(), 792);
    // 270 + 90 = 360, which is 0, so this page is 612 x 792 again.
    EXPECT_EQ(handler->GetPage(1)->GetWidth(), 612);
    EXPECT_EQ(handler->GetPage(1)->GetHeight(), 792);
    // Checked without waiting for the worker: both renderings were drawn for the old rotation and
    // have to be gone by the time ApplyViewRotation returns.
    EXPECT_EQ(kept(), 0);

    // Released renderings and the document's close leave nothing behind.
    render(0, QSize(100, 77));
    EXPECT_EQ(kept(), 1);
    handler->GetPage(0)->ReleaseRendering();
    // ReleaseRendering leaves the freeing to the worker, so the count is right only after the work
    // has settled.
    EXPECT_TRUE(probe::TReaderSession::ServeUntil([&] { return handler->WorkSettled(); }, 60000));
    EXPECT_EQ(kept(), 0);
    render(2, QSize(100, 77));
    handler->Close();
    // No wait here, unlike after ReleaseRendering: Close must have the worker finish and the
    // bitmaps freed before it returns. The charge to the budget and the pages go with it, so page
    // pointers fetched earlier, such as first, must not be used from here on.
    EXPECT_EQ(kept(), 0);
    EXPECT_EQ(budget.Total(), 0);
    EXPECT_EQ(handler->GetPageCount(), 0);
}
