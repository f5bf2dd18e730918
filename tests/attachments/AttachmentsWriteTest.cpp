// The incremental-update base and the attachment writer in process: the
// update's structure (offsets from the header, the trailer's /Size, a new
// section and "%%EOF" for every update), cancelled runs that leave every
// file as it was, the writer's edge cases, and attachment data that passes
// through in blocks, never whole.

#include "pdf/engine/attachments/PdfAttachments.h"

#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::test;

namespace {

// A file in the test's own folder (named after the running test).
QString work(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') +
                        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

QString fixtureFile(const QString& name, const QByteArray& bytes)
{
    const QString path = work(name);
    QFile::remove(path);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// One page, one attachment "a.txt" (data "alpha") in the root of the
// embedded-files tree; header version given; catalogExtra goes into the
// catalog.
QByteArray attachmentFixture(const QByteArray& version = "1.7", const QByteArray& junk = {},
                             const QByteArray& catalogExtra = {})
{
    PdfBuilder b("%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>" + catalogExtra + ">>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(4, "<</Names[(a.txt)5 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(a.txt)/UF(a.txt)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Params<</Size 5>>", "alpha");
    b.classic(b.allInUse(7), "/Size 7/Root 1 0 R");
    return junk + b.bytes();
}

// The same objects under a cross-reference stream.
QByteArray xrefStreamFixture()
{
    PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    std::vector<PdfBuilder::Entry> entries = b.allInUse(4);
    entries.push_back({4, b.size(), 0, 'n'});
    b.xrefStream(4, entries, "/Size 5/Root 1 0 R");
    return b.bytes();
}

// The temporary folder is per user: a test that looks into it points it
// at a folder of its own while it runs, away from the other test processes.
class TOwnTempFolder {
public:
    TOwnTempFolder() : saved_(qgetenv("TMPDIR"))
    {
        const QString dir = work(QStringLiteral("tmp"));
        QDir().mkpath(dir);
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TOwnTempFolder() { qputenv("TMPDIR", saved_); }

private:
    QByteArray saved_;
};

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A file from disk added to folder; the entry.
TPDFAttachment* addNewFile(TAttachmentsTreeNode* folder, const QString& source, const QString& name = {},
                           const QString& description = {})
{
    auto* e = new TPDFAttachment;
    e->Kind = akNewFile;
    e->SourceFileName = source;
    e->Name = name;
    e->Description = description;
    folder->AddFile(e);
    return e;
}

// The update base's protected steps, for the tests.
class TTestUpdate : public TPDFCustomUpdateDoc {
public:
    using TPDFCustomUpdateDoc::TPDFCustomUpdateDoc;
    using TPDFCustomUpdateDoc::BeginUpdate;
    using TPDFCustomUpdateDoc::CancelUpdate;
    using TPDFCustomUpdateDoc::FinishUpdate;
    using TPDFCustomUpdateDoc::NewObjectNumber;
    using TPDFCustomUpdateDoc::UpdateActive;
    using TPDFCustomUpdateDoc::WriteObject;
    using TPDFCustomUpdateDoc::WriteObjectText;
};

// The value after the last "startxref", and where the last section begins.
int64_t lastStartxref(const QByteArray& bytes)
{
    const qsizetype at = bytes.lastIndexOf("startxref");
    return at < 0 ? -1 : bytes.mid(at + 9).trimmed().split('\r').first().split('\n').first().toLongLong();
}

TEST(UpdateBase, SectionsTrailerAndOffsetsFromTheHeader)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const struct {
        const char* name;
        QByteArray bytes;
        qsizetype header;
        bool classic;
    } cases[] = {
        {"classic.pdf", attachmentFixture(), 0, true},
        {"junk.pdf", attachmentFixture("1.7", "leading junk\n"), 13, true},
        {"stream.pdf", xrefStreamFixture(), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = fixtureFile(QString::fromLatin1(c.name), c.bytes);
        // Two updates in turn: a changed and a new object, then only a
        // changed one.
        for (int round = 0; round < 2; ++round) {
            const QByteArray before = readFileBytes(file);
            TTestUpdate update{TDocOpenParams()};
            ASSERT_TRUE(update.OpenDocument(file)) << update.LastError.toStdString();
            ASSERT_TRUE(update.BeginUpdate());
            TPDFObject& catalog = *update.Document()->Catalog;
            catalog.SetValue("/Lang", round == 0 ? "(en)" : "(de)");
            ASSERT_TRUE(update.WriteObject(catalog));
            int32_t added = 0;
            if (round == 0) {
                added = update.NewObjectNumber();
                ASSERT_TRUE(update.WriteObjectText(added, 0, "<</Note(added)>>"));
            }
            ASSERT_TRUE(update.FinishUpdate(file, {}, false, false, 0)) << update.LastError.toStdString();
            EXPECT_EQ(update.Document(), nullptr);

            const QByteArray after = readFileBytes(file);
            ASSERT_TRUE(after.startsWith(before));
            EXPECT_EQ(after.count("%%EOF"), before.count("%%EOF") + 1);
            // startxref counts from "%PDF", as every offset of the section.
            const qsizetype section = after.indexOf(c.classic ? QByteArray("xref") : QByteArray("/XRef"), before.size());
            ASSERT_GT(section, 0);
            const int64_t startxref = lastStartxref(after);
            if (c.classic)
                EXPECT_EQ(startxref, int64_t(section) - c.header);
            else
                EXPECT_EQ(QByteArray(after.mid(startxref + c.header)).left(20).contains(" obj"), true);
            const ProcessResult check = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
            EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
            const ProcessResult root =
                runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-object=1"), file});
            EXPECT_TRUE(root.out.contains(round == 0 ? "/Lang (en)" : "/Lang (de)")) << root.out.constData();
            if (round == 0) {
                const ProcessResult note = runProcess(
                    QStringLiteral("qpdf"), {QStringLiteral("--show-object=%1").arg(added), file});
                EXPECT_TRUE(note.out.contains("/Note (added)")) << note.out.constData();
                // The classic trailer's /Size is the last number plus one.
                if (c.classic) {
                    const qsizetype trailer = after.lastIndexOf("trailer");
                    EXPECT_TRUE(after.mid(trailer).contains("/Size " + QByteArray::number(added + 1)));
                }
            }
        }
    }
}

// Keys of the source's trailer go into the update's trailer as names: one
// with an escaped space stays one key, and one whose escape is damaged keeps
// the byte it reads as, escaped, instead of a raw byte in the name.
TEST(UpdateBase, TrailerKeysStayNamesInTheUpdate)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.classic(b.allInUse(4), "/Size 4/Root 1 0 R/A#20B 1/Som#ething 2");
    const QString file = fixtureFile(QStringLiteral("keys.pdf"), b.bytes());
    TTestUpdate update{TDocOpenParams()};
    ASSERT_TRUE(update.OpenDocument(file)) << update.LastError.toStdString();
    ASSERT_TRUE(update.BeginUpdate());
    TPDFObject& catalog = *update.Document()->Catalog;
    catalog.SetValue("/Lang", "(en)");
    ASSERT_TRUE(update.WriteObject(catalog));
    ASSERT_TRUE(update.FinishUpdate(file, {}, false, false, 0)) << update.LastError.toStdString();
    const QByteArray after = readFileBytes(file);
    const QByteArray trailer = after.mid(after.lastIndexOf("trailer"));
    EXPECT_TRUE(trailer.contains("/A#20B 1")) << trailer.constData();
    EXPECT_TRUE(trailer.contains("/Som#E0hing 2")) << trailer.constData();
    EXPECT_FALSE(trailer.contains("/A B")) << trailer.constData();
    const ProcessResult shown = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), file});
    EXPECT_TRUE(shown.out.contains("/A#20B 1")) << shown.out.constData();
    EXPECT_TRUE(shown.out.contains("/Root 1 0 R")) << shown.out.constData();
}

TEST(UpdateBase, CancelAndBorrowedDocuments)
{
    const QByteArray original = attachmentFixture();
    const QString file = fixtureFile(QStringLiteral("cancel.pdf"), original);
    const TOwnTempFolder ownTemp;
    const QString temp = GetTempFolder();
    const QStringList tempBefore = filesIn(temp);
    {
        TTestUpdate update{TDocOpenParams()};
        ASSERT_TRUE(update.OpenDocument(file));
        ASSERT_TRUE(update.BeginUpdate());
        EXPECT_NE(filesIn(temp), tempBefore); // the update's temporary file
        TPDFObject& catalog = *update.Document()->Catalog;
        catalog.SetValue("/Lang", "(en)");
        ASSERT_TRUE(update.WriteObject(catalog));
        update.CancelUpdate();
        EXPECT_FALSE(update.UpdateActive());
        EXPECT_FALSE(update.FinishUpdate(file, {}, false, false, 0));
    }
    EXPECT_EQ(readFileBytes(file), original);
    EXPECT_EQ(filesIn(temp), tempBefore);
    EXPECT_EQ(filesIn(QFileInfo(file).absolutePath()), QStringList{QStringLiteral("cancel.pdf")});
    EXPECT_TRUE(temp.startsWith(testTempDir())) << temp.toStdString();

    // A borrowed document stays open and usable after the updater lets go.
    TPDFDocument document;
    ASSERT_TRUE(document.OpenFile(file, TDocOpenParams(), nullptr));
    {
        TTestUpdate update{TDocOpenParams()};
        update.BorrowDocument(&document);
        EXPECT_FALSE(update.OwnsDocument());
        update.CloseDocument();
        EXPECT_EQ(update.Document(), nullptr);
        update.BorrowDocument(&document);
    }
    auto page = TPDFObject::CreateFromNumber(document.State, 3);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetNameValue("/Type"), QByteArray("Page"));
    // Opening twice replaces the first document; a file that cannot be
    // opened leaves none and says why.
    TTestUpdate update{TDocOpenParams()};
    ASSERT_TRUE(update.OpenDocument(file));
    ASSERT_TRUE(update.OpenDocument(file));
    EXPECT_TRUE(update.OwnsDocument());
    ASSERT_NE(update.Document(), nullptr);
    EXPECT_NE(update.Document()->Catalog, nullptr);
    EXPECT_FALSE(update.OpenDocument(work(QStringLiteral("missing.pdf"))));
    EXPECT_EQ(update.Document(), nullptr);
    EXPECT_FALSE(update.LastError.isEmpty());
}

TEST(AttachmentsWrite, CancelledRunsLeaveEverythingAsItWas)
{
    const QByteArray original = attachmentFixture();
    const QString file = fixtureFile(QStringLiteral("cancelled.pdf"), original);
    const QString source = fixtureFile(QStringLiteral("new.txt"), QByteArray(5000, 'n'));
    const QString folder = QFileInfo(file).absolutePath();
    const TOwnTempFolder ownTemp;
    const QString temp = GetTempFolder();
    const QStringList tempBefore = filesIn(temp);
    const QStringList folderBefore = filesIn(folder);

    // Saving, cancelled at each report in turn.
    for (int stopAt = 0; stopAt < 4; ++stopAt) {
        SCOPED_TRACE(stopAt);
        TPDFAttachments attachments{TDocOpenParams()};
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, false));
        addNewFile(tree.Root.get(), source);
        int reports = 0;
        attachments.OnProgress = [&](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo& info) {
            EXPECT_TRUE(std::holds_alternative<const TPDFAttachment*>(info));
            cancel = reports++ == stopAt;
        };
        EXPECT_FALSE(attachments.SaveChanges(file, tree, true, false, {}, nullptr));
        EXPECT_EQ(attachments.LastError, QStringLiteral("cancelled"));
        EXPECT_EQ(attachments.Document(), nullptr);
        EXPECT_EQ(readFileBytes(file), original);
        EXPECT_EQ(filesIn(folder), folderBefore);
        EXPECT_EQ(filesIn(temp), tempBefore);
    }

    // Deleting, cancelled: no copy, no backup, no temporary file remains.
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true));
    attachments.OnProgress = [](int32_t, int32_t, bool& cancel, const TUpdateProgressInfo&) { cancel = true; };
    std::vector<TPDFAttachment*> removed{tree.GetFile(0)};
    EXPECT_FALSE(attachments.DeleteAttachments(removed, true, {}));
    EXPECT_EQ(readFileBytes(file), original);
    EXPECT_EQ(filesIn(folder), folderBefore);
    EXPECT_EQ(filesIn(temp), tempBefore);
}

// The object of an entry's embedded file in the written file.
std::unique_ptr<TPDFObject> embeddedFileOf(TPDFDocument& document, const QString& key)
{
    TPDFAttachments reader{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    reader.ReadPortfolio(&document, tree, settings, true);
    for (const TPDFAttachment* e : tree.FlatFiles)
        if (PDFTextStringToWide(e->TreeKey) == key)
            return TPDFObject::CreateFromNumGen(document.State, e->EmbeddedFileNumber, e->EmbeddedFileGeneration);
    return nullptr;
}

TEST(AttachmentsWrite, WriterEdgeCases)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString report = fixtureFile(QStringLiteral("a.txt"), QByteArray(1000, 't'));
    const QString picture = fixtureFile(QStringLiteral("p.png"), QByteArray(1000, 'p'));
    const QString file = fixtureFile(QStringLiteral("edges.pdf"), attachmentFixture("1.3"));
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, false));
    // A new file named as a stored one gets a number appended to its key;
    // a described one needs 1.6, which the catalog in the update states: the
    // file's own bytes, its header too, stay as they were.
    for (const QString& path : {report, picture})
        addNewFile(tree.Root.get(), path, {}, QStringLiteral("described"));
    ASSERT_TRUE(attachments.SaveChanges(file, tree, false, false, {}, nullptr)) << attachments.LastError.toStdString();
    EXPECT_EQ(attachments.WrittenKeys, (std::vector<QString>{QStringLiteral("a.txt1"), QStringLiteral("p.png")}));
    const QByteArray written = readFileBytes(file);
    EXPECT_TRUE(written.startsWith(attachmentFixture("1.3")));
    {
        TPDFDocument document;
        ASSERT_TRUE(document.OpenFile(file, TDocOpenParams(), nullptr));
        ASSERT_TRUE(document.Catalog);
        EXPECT_EQ(CatalogVersion(*document.Catalog), 16);
        // Text is deflated, a picture format stored as it is.
        auto text = embeddedFileOf(document, QStringLiteral("a.txt1"));
        auto png = embeddedFileOf(document, QStringLiteral("p.png"));
        ASSERT_TRUE(text && png);
        EXPECT_EQ(text->GetNameValue("/Filter"), QByteArray("FlateDecode"));
        EXPECT_TRUE(png->StreamDict.Filter.isEmpty()) << png->Text.constData();
        EXPECT_EQ(png->GetInteger("/Length"), 1000);
    }
    EXPECT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=a.txt1"), file}).out,
              QByteArray(1000, 't'));

    // A package split vertically without a position writes no /Split; a
    // new file in a folder is keyed with the folder's ID.
    TAttachmentsTree package;
    ASSERT_TRUE(attachments.LoadPortfolio(file, package, settings, false));
    TAttachmentsTreeNode* folder = package.AddFolder(nullptr);
    folder->SetName(QStringLiteral("Three"));
    folder->Entry->Kind = akNewFolder;
    package.Root->Files.push_back(folder->Entry.get());
    addNewFile(folder, report, QStringLiteral("x.txt"));
    settings.SplitDirection = psVertical;
    settings.SplitPosition = -1;
    ASSERT_TRUE(attachments.SaveChanges(file, package, false, false, {}, &settings));
    const QString folderKey = QStringLiteral("<%1>x.txt").arg(folder->FolderID);
    EXPECT_EQ(attachments.WrittenKeys, std::vector<QString>{folderKey});
    const auto& keys = attachments.WrittenCollectionKeys;
    EXPECT_EQ(std::count(keys.begin(), keys.end(), QByteArray("Split")), 0);
    const ProcessResult catalog = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-object=1"), file});
    EXPECT_FALSE(catalog.out.contains("/Split")) << catalog.out.constData();
    EXPECT_TRUE(catalog.out.contains("/Collection")) << catalog.out.constData();
    EXPECT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-attachment=") + folderKey, file}).out,
              QByteArray(1000, 't'));
}

TEST(AttachmentsWrite, SortBySizeDescendingIsNumeric)
{
    PdfBuilder b("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>"
             "/Collection<</Schema<</Size<</Subtype/Size/N(Size)>>>>/Sort<</S/Size/A false>>>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(4, "<</Names[(nine)5 0 R(ten)7 0 R]>>");
    b.obj(5, "<</Type/Filespec/F(nine)/EF<</F 6 0 R>>>>");
    b.stream(6, "/Type/EmbeddedFile/Params<</Size 9>>", "123456789");
    b.obj(7, "<</Type/Filespec/F(ten)/EF<</F 8 0 R>>>>");
    b.stream(8, "/Type/EmbeddedFile/Params<</Size 10>>", "1234567890");
    b.classic(b.allInUse(9), "/Size 9/Root 1 0 R");
    const QString file = fixtureFile(QStringLiteral("sorted.pdf"), b.bytes());
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, false));
    EXPECT_EQ(settings.SortKind, skSize);
    EXPECT_FALSE(settings.SortAscending);
    ASSERT_EQ(tree.Root->FileCount(), 2);
    EXPECT_EQ(tree.Root->GetFile(0)->Name, QStringLiteral("ten"));
    EXPECT_EQ(tree.Root->GetFile(1)->Name, QStringLiteral("nine"));
}

TEST(AttachmentsWrite, DeletingTheLastAttachmentFreesTheTreeNode)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString file = fixtureFile(QStringLiteral("last.pdf"), attachmentFixture());
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    TPDFAttachments attachments{TDocOpenParams()};
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true));
    std::vector<TPDFAttachment*> removed{tree.GetFile(0)};
    ASSERT_TRUE(attachments.DeleteAttachments(removed, false, {})) << attachments.LastError.toStdString();
    // The rewrite took the file's place with its mode.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    const ProcessResult check = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
    EXPECT_TRUE(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--list-attachments"), file})
                    .out.contains("no embedded files"));
    // The catalog still names the node, whose number is now free (read as
    // null), as are the /Filespec dictionary's and the data stream's.
    const QByteArray bytes = readFileBytes(file);
    EXPECT_TRUE(bytes.contains("/EmbeddedFiles 4 0 R")) << bytes.constData();
    for (const char* object : {"4 0 obj", "5 0 obj", "6 0 obj"})
        EXPECT_FALSE(bytes.contains(object)) << object;
    const QByteArray xref = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--show-xref"), file}).out;
    EXPECT_TRUE(xref.contains("3/0: uncompressed")) << xref.constData();
    for (const char* object : {"4/0", "5/0", "6/0"})
        EXPECT_FALSE(xref.contains(object)) << object;
}

// A signed file loses no byte of its signed revision unless the caller
// agrees to a rewrite: the removal is appended as an update instead.
TEST(AttachmentsWrite, SignedFilesKeepTheirRevisionUnlessAllowed)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QByteArray original = attachmentFixture("1.7", {}, "/AcroForm<</Fields[]/SigFlags 3>>");
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        const QString file = fixtureFile(QStringLiteral("signed.pdf"), original);
        TPDFAttachments attachments{TDocOpenParams()};
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, true));
        int asked = 0;
        attachments.ConfirmSignedRewrite = [&] {
            ++asked;
            return allowed;
        };
        std::vector<TPDFAttachment*> removed{tree.GetFile(0)};
        ASSERT_TRUE(attachments.DeleteAttachments(removed, false, {})) << attachments.LastError.toStdString();
        EXPECT_EQ(asked, 1);
        const QByteArray after = readFileBytes(file);
        EXPECT_EQ(after.startsWith(original), !allowed);
        if (!allowed) {
            // The update frees the filespec (5) and its data (6)
            // for their next generation, in the list object 0 heads.
            const QByteArray update = after.mid(original.size());
            for (const char* line : {"0000000005 65535 f", "0000000006 00001 f", "0000000000 00001 f"})
                EXPECT_TRUE(update.contains(line)) << line << "\n" << update.constData();
        }
        const ProcessResult check = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
        EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();
        const ProcessResult list = runProcess(QStringLiteral("qpdf"), {QStringLiteral("--list-attachments"), file});
        EXPECT_EQ(list.exitCode, 0);
        EXPECT_FALSE(list.out.contains("a.txt")) << list.out.constData();
    }
}

// Adding and extracting an attachment larger than any block, in plain and
// encrypted documents, compressed and stored as it is: no allocation
// approaches the file's size.
TEST(AttachmentsWrite, LargeFilesPassInBlocks)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    constexpr qsizetype kSize = 24 << 20;
    QByteArray data(kSize, Qt::Uninitialized);
    uint32_t x = 2463534242u;
    for (qsizetype i = 0; i < kSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Half random, half runs: deflate has work to do either way.
        data[i] = (i / 4096) % 2 ? char(x) : char('a' + (i / 64) % 26);
    }
    const QString text = fixtureFile(QStringLiteral("big.txt"), data);
    const QString zip = fixtureFile(QStringLiteral("big.zip"), data);
    data.clear();
    data.squeeze();
    const QString plain = fixtureFile(QStringLiteral("big-plain.pdf"), attachmentFixture());
    const QString aes = work(QStringLiteral("big-aes.pdf"));
    QFile::remove(aes);
    ASSERT_EQ(runProcess(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("u"), QStringLiteral("o"),
                                                  QStringLiteral("256"), QStringLiteral("--"), plain, aes})
                  .exitCode,
              0);
    for (const QString& file : {plain, aes}) {
        SCOPED_TRACE(file.toStdString());
        TPDFAttachments attachments{TDocOpenParams()};
        attachments.Password = QStringLiteral("u");
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        ASSERT_TRUE(attachments.LoadPortfolio(file, tree, settings, false));
        for (const QString& source : {text, zip})
            addNewFile(tree.Root.get(), source);
        bool saved = false;
        const int64_t largestSave = largestAllocationDuring(
            [&] { saved = attachments.SaveChanges(file, tree, false, false, {}, nullptr); });
        ASSERT_TRUE(saved) << attachments.LastError.toStdString();
        EXPECT_LT(largestSave, 4 << 20);

        TAttachmentsTree written;
        ASSERT_TRUE(attachments.LoadPortfolio(file, written, settings, true));
        const QString out = work(QStringLiteral("out"));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        bool extracted = false;
        const int64_t largestExtract =
            largestAllocationDuring([&] { extracted = attachments.ExtractItem(*written.Root->Entry, out); });
        EXPECT_TRUE(extracted) << attachments.LastError.toStdString();
        EXPECT_LT(largestExtract, 4 << 20);
        attachments.CloseDocument();
        for (const QString& source : {text, zip}) {
            const QString leaf = QFileInfo(source).fileName();
            QFile a(source), b(out + QLatin1Char('/') + leaf);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << leaf.toStdString();
            ASSERT_EQ(a.size(), b.size()) << leaf.toStdString();
            bool same = true;
            while (same && !a.atEnd())
                same = a.read(1 << 20) == b.read(1 << 20);
            EXPECT_TRUE(same) << leaf.toStdString();
        }
    }
}

} // namespace
