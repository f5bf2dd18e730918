// The attachment reader and extractor in process: files attached to pages by
// FileAttachment annotations (direct, untyped and shared file
// filespecs), the length of an entry's data as counted while it
// decodes, passwords that are missing or wrong told as such, and a large
// attachment that the old whole decode held in memory, extracted through
// bounded buffers and judged by pdfdetach.

#include "pdf/engine/attachments/PdfAttachments.h"

#include "engine/EngineTestUtil.h"
#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::test;
using tessivo::test::engine::makeR6;

namespace {

QString readWork(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') +
                        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QString readFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = readWork(name);
    QFile::remove(path);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

QString emptyFolder(const QString& name)
{
    const QString dir = readWork(name);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

const QByteArray kUntypedData = "the untyped filespec's data, deflated";

// Two pages. The name tree holds tree.txt, which an annotation on page 1
// shows too; page 1 has a FileAttachment annotation whose filespec is
// written inside it; page 2 one whose filespec is an object of its own
// without /Type (its /Params /Size claims 999), and one that names a file
// outside the document.
QByteArray annotationFixture()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 10 0 R]/Count 2>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[7 0 R 8 0 R]>>");
    b.obj(4, "<</Names[(tree.txt)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(tree.txt)/UF(tree.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Params<</Size 7>>", "in tree");
    b.obj(7, "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 5 0 R>>");
    b.obj(8, "<</Type/Annot/Subtype/FileAttachment/Rect[40 10 60 30]/Contents(note)"
             "/FS<</Type/Filespec/F(direct.txt)/UF(direct.txt)/Desc(on page one)/EF<</F 9 0 R>>>>>>");
    b.stream(9, "/Type/EmbeddedFile", "direct data");
    b.obj(10, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[11 0 R 14 0 R]>>");
    b.obj(11, "<</Type/Annot/Subtype/FileAttachment/Rect[10 10 30 30]/FS 12 0 R>>");
    b.obj(12, "<</F(untyped.txt)/EF<</F 13 0 R>>>>");
    b.stream(13, "/Type/EmbeddedFile/Filter/FlateDecode/Params<</Size 999>>", qCompress(kUntypedData).mid(4));
    b.obj(14, "<</Type/Annot/Subtype/FileAttachment/Rect[40 10 60 30]/FS(outside.txt)>>");
    b.classic(b.allInUse(15), "/Size 15/Root 1 0 R");
    return b.bytes();
}

TEST(AttachmentsRead, FilesOfFileAttachmentAnnotationsAreListedExtractedAndScanned)
{
    const QString file = readFixture(QStringLiteral("annotations.pdf"), annotationFixture());
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true));

    // The name tree's file once, though an annotation shows it as well.
    ASSERT_EQ(tree.FlatFiles.size(), 1u);
    EXPECT_EQ(tree.FlatFiles[0]->Name, QStringLiteral("tree.txt"));
    struct Expected {
        QString name, description;
        int32_t page;
        int32_t fileSpec;
        QByteArray data;
    };
    const Expected expected[] = {
        {QStringLiteral("direct.txt"), QStringLiteral("on page one"), 1, 0, "direct data"},
        {QStringLiteral("untyped.txt"), QString(), 2, 12, kUntypedData},
    };
    ASSERT_EQ(tree.AnnotationFiles.size(), std::size(expected));
    const QString out = emptyFolder(QStringLiteral("out"));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TPDFAttachment& e = *tree.AnnotationFiles[i];
        SCOPED_TRACE(e.Name.toStdString());
        EXPECT_EQ(e.Name, expected[i].name);
        EXPECT_EQ(e.Description, expected[i].description);
        EXPECT_EQ(e.AnnotationPage, expected[i].page);
        EXPECT_EQ(e.FileSpecNumber, expected[i].fileSpec);
        EXPECT_TRUE(attachments.ExtractItem(e, out)) << attachments.LastError.toStdString();
        EXPECT_EQ(readFileBytes(out + QLatin1Char('/') + e.Name), expected[i].data);
    }
    attachments.CloseDocument();

    // The embedded files outside the name tree are found by the scan as
    // well, each once; the one the tree holds is not among them.
    TAttachmentsTree scanned;
    ASSERT_TRUE(attachments.LoadPortfolio(file, scanned, settings, true));
    ASSERT_TRUE(attachments.ScanFileSpecs(nullptr, scanned, false));
    std::map<QString, int32_t> found;
    for (const auto& e : scanned.ScannedFiles)
        found[e->Name] += 1;
    const std::map<QString, int32_t> wanted = {{QStringLiteral("direct.txt"), 1}, {QStringLiteral("untyped.txt"), 1}};
    EXPECT_EQ(found, wanted);
    // Scanned without a tree read first, the tree's file is among them.
    TAttachmentsTree alone;
    ASSERT_TRUE(attachments.LoadAttachments(file, alone, false));
    found.clear();
    for (const auto& e : alone.ScannedFiles)
        found[e->Name] += 1;
    std::map<QString, int32_t> all = wanted;
    all[QStringLiteral("tree.txt")] = 1;
    EXPECT_EQ(found, all);
}

// A file's length is that of its data once decoded, whatever /Params /Size
// claims, counted without holding the data; a decode past the streamed cap
// stops there and says why.
TEST(AttachmentsRead, DataLengthIsCountedNotClaimed)
{
    const QString file = readFixture(QStringLiteral("annotations.pdf"), annotationFixture());
    TPDFDocument doc;
    ASSERT_TRUE(doc.OpenFile(file, tessivo::test::engine::noPromptParams(), nullptr));
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    attachments.ReadPortfolio(&doc, tree, settings, true);
    ASSERT_EQ(tree.FlatFiles.size(), 1u);
    ASSERT_EQ(tree.AnnotationFiles.size(), 2u);
    const TPDFAttachment& untyped = *tree.AnnotationFiles[1];
    EXPECT_EQ(untyped.Size, 999);
    EXPECT_EQ(attachments.GetDataLength(untyped), kUntypedData.size());
    EXPECT_EQ(attachments.GetDataLength(*tree.FlatFiles[0]), 7);
    EXPECT_EQ(attachments.GetDataLength(*tree.AnnotationFiles[0]), 11);

    doc.State->Doc.Limits.MaxStreamedLength = kUntypedData.size() - 1;
    EXPECT_EQ(attachments.GetDataLength(untyped), -1);
    EXPECT_TRUE(attachments.LastError.contains(QStringLiteral("more than"))) << attachments.LastError.toStdString();
}

// Attachments under a filter of their own: without the password, or with a
// wrong one, extraction and the length say so and write nothing; with the
// right one the data comes out.
TEST(AttachmentsRead, MissingAndWrongPasswordsAreToldAsSuch)
{
    auto filesOnly = makeR6("right", "owner", true, true);
    const QByteArray data = "attachment behind a password";
    QBuffer sealed;
    sealed.setData(data);
    sealed.open(QIODevice::ReadWrite);
    ASSERT_TRUE(filesOnly.handler->EncryptMemoryStream(&sealed, tessivo::pdf::dkEmbeddedFile, 6, 0, false));
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(4, "<</Names[(secret.txt)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(secret.txt)/UF(secret.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Params<</Size 28>>", sealed.data());
    b.obj(7, filesOnly.dictionary);
    b.classic(b.allInUse(8), "/Size 8/Root 1 0 R/Encrypt 7 0 R/ID[<00112233445566778899AABBCCDDEEFF><00>]");
    const QString file = readFixture(QStringLiteral("sealed.pdf"), b.bytes());

    struct Case {
        const char* name;
        std::optional<QString> password;
        TExtractResult result;
        QString error;
    };
    const Case cases[] = {
        {"no password", std::nullopt, TExtractResult::Password, QStringLiteral("a password is needed to open the attachments")},
        {"an empty password", QString(), TExtractResult::Password, QStringLiteral("a password is needed to open the attachments")},
        {"a wrong password", QStringLiteral("wrong"), TExtractResult::Password,
         QStringLiteral("the password does not open the attachments")},
        {"the password", QStringLiteral("right"), TExtractResult::Written, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDocOpenParams params;
        params.NoPrompt = 1;
        TPDFAttachments attachments(params);
        attachments.Password = c.password;
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true)) << attachments.LastError.toStdString();
        ASSERT_EQ(tree.FlatFiles.size(), 1u);
        const QString out = emptyFolder(QStringLiteral("out"));
        const QString target = out + QStringLiteral("/secret.txt");
        QString written;
        EXPECT_EQ(attachments.ExtractFile(*tree.FlatFiles[0], target, written), c.result);
        if (c.result == TExtractResult::Written) {
            EXPECT_EQ(readFileBytes(target), data);
            EXPECT_EQ(attachments.GetDataLength(*tree.FlatFiles[0]), data.size());
        } else {
            EXPECT_TRUE(attachments.LastError.endsWith(c.error)) << attachments.LastError.toStdString();
            EXPECT_FALSE(attachments.LastError.contains(QStringLiteral("cannot be decoded")));
            EXPECT_TRUE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
            EXPECT_EQ(attachments.GetDataLength(*tree.FlatFiles[0]), -1);
            EXPECT_EQ(attachments.LastError, c.error);
        }
        attachments.CloseDocument();
    }
}

// SHA-256 of a file, read in blocks.
QByteArray fileDigest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// A 70 MiB attachment stored with FlateDecode and a PNG predictor (the old
// extraction decoded such data whole) in a plain file and in its RC4 copy
// (AES is read in blocks by the tests of the stream data): extracted through
// the safe-output helper with no allocation near its size, its length
// counted likewise, and the bytes are the ones pdfdetach extracts.
TEST(AttachmentsRead, LargePredictedAttachmentStreamsAsPdfdetachReadsIt)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfdetach");
    constexpr int kColumns = 1024;
    constexpr int kRows = 70 * 1024;
    QByteArray plain(qsizetype(kColumns) * kRows, Qt::Uninitialized);
    uint32_t x = 2463534242u;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Rows that differ little from the row above, with noise.
        plain[i] = char((i % kColumns) / 16 + (i / kColumns) % 7 + ((x & 0xF00) == 0 ? int(x & 0xFF) : 0));
    }
    const QByteArray expectedDigest = QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex();
    // Encoded with the Up predictor: each byte less the one above it.
    QByteArray rows;
    rows.reserve(plain.size() + kRows);
    for (int r = 0; r < kRows; ++r) {
        rows += char(2);
        for (int c = 0; c < kColumns; ++c) {
            const qsizetype i = qsizetype(r) * kColumns + c;
            rows += char(uint8_t(plain[i]) - (r ? uint8_t(plain[i - kColumns]) : 0));
        }
    }
    plain.clear();
    plain.squeeze();
    const QByteArray stored = qCompress(rows, 1).mid(4);
    rows.clear();
    rows.squeeze();

    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(4, "<</Names[(big.bin)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(big.bin)/UF(big.bin)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns " +
                    QByteArray::number(kColumns) + ">>",
             stored);
    b.classic(b.allInUse(7), "/Size 7/Root 1 0 R");
    const QString source = readFixture(QStringLiteral("big.pdf"), b.bytes());
    struct Variant {
        const char* name;
        QStringList encrypt; // qpdf's arguments, the data left as it is stored
    };
    const Variant variants[] = {
        {"plain", {}},
        {"RC4", {QStringLiteral("--allow-weak-crypto"), QStringLiteral("--encrypt"), QStringLiteral("u"),
                 QStringLiteral("o"), QStringLiteral("128"), QStringLiteral("--use-aes=n"), QStringLiteral("--")}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        QString file = source;
        if (!v.encrypt.isEmpty()) {
            file = readWork(QStringLiteral("big-%1.pdf").arg(QString::fromLatin1(v.name)));
            QFile::remove(file);
            const ProcessResult r = runProcess(
                QStringLiteral("qpdf"),
                QStringList{QStringLiteral("--stream-data=preserve")} + v.encrypt +
                    QStringList{source, file});
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        }
        TDocOpenParams params;
        params.NoPrompt = 1;
        TPDFAttachments attachments(params);
        attachments.Password = QStringLiteral("u");
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true)) << attachments.LastError.toStdString();
        ASSERT_EQ(tree.FlatFiles.size(), 1u);
        const QString out = emptyFolder(QStringLiteral("ours"));
        bool extracted = false;
        const int64_t largest =
            largestAllocationDuring([&] { extracted = attachments.ExtractItem(*tree.FlatFiles[0], out); });
        EXPECT_TRUE(extracted) << attachments.LastError.toStdString();
        EXPECT_LT(largest, 4 << 20);
        if (v.encrypt.isEmpty()) {
            int64_t length = -1;
            const int64_t largestCount =
                largestAllocationDuring([&] { length = attachments.GetDataLength(*tree.FlatFiles[0]); });
            EXPECT_EQ(length, int64_t(kColumns) * kRows);
            EXPECT_LT(largestCount, 4 << 20);
        }
        attachments.CloseDocument();
        EXPECT_EQ(fileDigest(out + QStringLiteral("/big.bin")), expectedDigest);
        QFile::remove(out + QStringLiteral("/big.bin"));

        const QString theirs = emptyFolder(QStringLiteral("theirs")) + QStringLiteral("/big.bin");
        QStringList args{QStringLiteral("-save"), QStringLiteral("1"), QStringLiteral("-o"), theirs};
        if (!v.encrypt.isEmpty())
            args << QStringLiteral("-upw") << QStringLiteral("u");
        const ProcessResult r = runProcess(QStringLiteral("pdfdetach"), args << file);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(fileDigest(theirs), expectedDigest);
        QFile::remove(theirs);
        if (file != source)
            QFile::remove(file);
    }
    QFile::remove(source);
}

} // namespace
