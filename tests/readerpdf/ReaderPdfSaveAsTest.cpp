// Save As of an open document: the copy is judged by qpdf and pdfinfo, keeps
// the source's encryption, and a copy that cannot be made (the file size
// limit standing in for a full disk, a folder at the name, a missing folder,
// the source itself) leaves what was at the target as it was.

#include "TestSupport.h"

#include "reader/pdf/PdfSaveAs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/resource.h>

using namespace tessivo;
using namespace tessivo::reader;
using imaging::Pdfium;

namespace {

// Two pages, the first turned by 270 degrees, tidied by qpdf.
QString makeSource(const QString& name, const QStringList& encrypt = {})
{
    const QString raw = test::testTempDir() + "/" + name + ".raw.pdf";
    // There is no cross-reference table here, so qpdf has to rebuild it, which is why its warning
    // exit code is accepted below. /Length 29 counts the drawing operators without the newline
    // after them, and both pages inherit the /MediaBox of their parent.
    EXPECT_TRUE(test::writeFileBytes(
        raw, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
             "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >> endobj\n"
             "3 0 obj << /Type /Page /Parent 2 0 R /Rotate 270 /Contents 5 0 R >> endobj\n"
             "4 0 obj << /Type /Page /Parent 2 0 R /Contents 5 0 R >> endobj\n"
             "5 0 obj << /Length 29 >> stream\n0 0 1 rg 100 100 200 300 re f\nendstream endobj\n"
             "trailer << /Root 1 0 R >>\n%%EOF\n"));
    const QString file = test::testTempDir() + "/" + name + ".pdf";
    const test::ProcessResult r = test::runProcess("qpdf", QStringList(encrypt) << raw << file);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString(); // 3: repaired with warnings
    return file;
}

// PDFium reads the document lazily through access, whose parameter is this object's own address.
// The object must therefore stay where it is, unmoved and uncopied, with bytes unchanged for as
// long as doc is open. A failed load leaves doc null, which the tests check before going on.
struct OpenDoc {
    QByteArray bytes;
    FPDF_FILEACCESS access{};
    FPDF_DOCUMENT doc = nullptr;
    OpenDoc(const QString& file, const char* password) : bytes(test::readFileBytes(file))
    {
        // The load has to come first, since the calls made through Pdfium below depend on it.
        imaging::EnsurePdfiumLoaded(false);
        access = {static_cast<unsigned long>(bytes.size()), &OpenDoc::read, this};
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        doc = Pdfium.FPDF_LoadCustomDocument(&access, password);
    }
    ~OpenDoc()
    {
        // Closing happens in the destructor body, before the members are destroyed, so PDFium can
        // still read from bytes while it closes.
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        if (doc)
            Pdfium.FPDF_CloseDocument(doc);
    }
    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
    {
        const QByteArray& b = static_cast<OpenDoc*>(param)->bytes;
        // Testing pos first keeps the subtraction from wrapping below zero, and comparing size
        // with the remainder avoids an overflow in pos + size. With 12 bytes, pos 10 and size 5, 5
        // exceeds the 2 left and the read is refused.
        if (pos > static_cast<unsigned long>(b.size()) || size > static_cast<unsigned long>(b.size()) - pos)
            return 0;
        std::memcpy(buf, b.constData() + pos, size);
        return 1;
    }
    // The first page turned as the view would write it: 90 more degrees.
    void turnFirstPage()
    {
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, 0);
        ASSERT_NE(page, nullptr);
        // Rotation is counted in quarter turns, so 270 degrees is 3 and (3 + 1) % 4 gives 0. The
        // change lives only in the open document; the source file stays as it is until a copy is
        // saved.
        Pdfium.FPDFPage_SetRotation(page, (Pdfium.FPDFPage_GetRotation(page) + 1) % 4);
        Pdfium.FPDF_ClosePage(page);
    }
};

QString pageRotation(const QString& file, const QString& password)
{
    // Limited to page 1, pdfinfo prints one line with "rot:" for it. Checking for that word as
    // well skips the "Pages:" line, which also starts with "Page". If no line matches, the error
    // output is returned, so a failed comparison shows the reason.
    const test::ProcessResult r =
        test::runProcess("pdfinfo", {"-f", "1", "-l", "1", "-upw", password, file});
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("Page") && line.contains("rot:"))
            return QString::fromLatin1(line.mid(line.indexOf("rot:") + 4).trimmed());
    return "none: " + QString::fromUtf8(r.err);
}

// The process may write files of at most limit bytes while it lives; a
// longer write fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // The signal is ignored before the limit drops, so there is no moment at which an
        // oversized write could end the process. The destructor undoes the two in the opposite
        // order for the same reason.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_old;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one back afterwards.
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int);
};

} // namespace

TEST(ReaderPdfSaveAs, CopyWithRotationKeepsEncryption)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    struct Case {
        const char* name;
        QStringList encrypt;
        const char* password;
    };
    const Case cases[] = {
        {"clear", {}, ""},
        {"aes256", {"--encrypt", "user", "owner", "256", "--"}, "user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = makeSource(c.name, c.encrypt);
        OpenDoc d(source, c.password);
        ASSERT_NE(d.doc, nullptr);
        d.turnFirstPage(); // 270 + 90 writes 0
        const QString target = test::testTempDir() + "/" + c.name + "-saved.pdf";
        QString error;
        ASSERT_TRUE(SaveDocumentCopy(d.doc, source, target, error)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        const test::ProcessResult check =
            test::runProcess("qpdf", {"--password=" + QString::fromLatin1(c.password), "--check", target});
        // Exit code 3, accepted when the source was made, is not accepted here: the copy must pass
        // without even a warning.
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        EXPECT_EQ(pageRotation(target, c.password), QStringLiteral("0"));
        const auto encryption = [&](const QString& file) {
            return test::runProcess("qpdf", {"--password=" + QString::fromLatin1(c.password), "--show-encryption", file})
                .out;
        };
        EXPECT_EQ(encryption(target), encryption(source));
        // Equal outputs would also result if the source had never been encrypted. This ties each
        // case to its expected state: "clear" must report no encryption and "aes256" must not.
        EXPECT_EQ(encryption(target).contains("File is not encrypted"), c.encrypt.isEmpty());
    }
}

TEST(ReaderPdfSaveAs, FailedCopyLeavesTheTargetAsItWas)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString source = makeSource("failing");
    OpenDoc d(source, "");
    ASSERT_NE(d.doc, nullptr);
    const QString dir = test::testTempDir() + "/failing";
    ASSERT_TRUE(QDir().mkpath(dir + "/folder.pdf"));
    const QString earlier = dir + "/earlier.pdf";
    ASSERT_TRUE(test::writeFileBytes(earlier, "earlier contents"));
    ASSERT_TRUE(QFile::link(source, dir + "/link.pdf"));
    // Taken before any attempt, so that a save onto the source, directly or through the link,
    // shows up as changed bytes.
    const QByteArray sourceBytes = test::readFileBytes(source);

    struct Case {
        const char* what;
        QString target;
        bool sizeLimit;
    };
    const Case cases[] = {
        {"full disk", earlier, true},
        {"folder at the name", dir + "/folder.pdf", false},
        {"missing folder", dir + "/missing/out.pdf", false},
        {"the source", source, false},
        {"a link to the source", dir + "/link.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        bool saved = true;
        {
            // The limit covers the whole process, so it lives only in this block and is gone
            // before the checks and the next case. At 64 bytes even the smallest part of a PDF's
            // structure soon overruns it.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit)
                limit = std::make_unique<FileSizeLimit>(64);
            saved = SaveDocumentCopy(d.doc, source, c.target, error);
        }
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(test::readFileBytes(earlier), QByteArray("earlier contents"));
        EXPECT_EQ(test::readFileBytes(source), sourceBytes);
        EXPECT_TRUE(QFileInfo(dir + "/folder.pdf").isDir());
        // Hidden files are listed too, so a temporary file left behind by a failed save would be
        // found. folder.pdf is absent from the expected list because directories are not asked
        // for, while the link counts as the file it points to.
        EXPECT_EQ(QDir(dir).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot),
                  (QStringList{"earlier.pdf", "link.pdf"}));
    }
    // Without the limit the same target takes the copy.
    QString error;
    // Uses the same open document after five failed saves, so it also shows that those left the
    // document usable.
    EXPECT_TRUE(SaveDocumentCopy(d.doc, source, earlier, error)) << error.toStdString();
    EXPECT_TRUE(test::readFileBytes(earlier).startsWith("%PDF-"));
}

TEST(ReaderPdfSaveAs, WriteBlockToStreamAnswersWhetherAllWasWritten)
{
    QBuffer open;
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    QBuffer closed;
    TStreamFileWrite write;
    write.version = 1;
    write.WriteBlock = &WriteBlockToStream;
    // The callback gets the structure itself as its first argument and finds the stream there, so
    // swapping Stream between calls is enough to test each state: open, never opened and null.
    // Writing zero bytes to an open stream counts as success.
    write.Stream = &open;
    EXPECT_EQ(write.WriteBlock(&write, "abc", 3), 1);
    EXPECT_EQ(write.WriteBlock(&write, "", 0), 1);
    EXPECT_EQ(open.data(), QByteArray("abc"));
    write.Stream = &closed;
    EXPECT_EQ(write.WriteBlock(&write, "abc", 3), 0);
    write.Stream = nullptr;
    EXPECT_EQ(write.WriteBlock(&write, "abc", 3), 0);
}
