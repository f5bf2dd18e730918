// The document-information writer on copies of the corpus's files: the
// kinds of structure the writer must handle, encrypted files, signed files
// (every earlier byte kept, the signature still valid), and a sweep over
// every file qpdf reads cleanly.

#include "WriteSupport.h"

#include "CorpusPasswords.h"
#include "CorpusSweep.h"

#include <QDir>
#include <QFile>

using namespace tessivo;
using namespace tessivo::test;
using namespace docinfo_test;

namespace {

QString corpusFile(const QString& name) { return qpdfCorpusDir() + "/" + name; }

QString copyOf(const QString& name)
{
    const QString to = testTempDir() + "/" + QString(name).replace(',', '_');
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(corpusFile(name), to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    return to;
}

} // namespace

// The structures of the list, each written twice: values shown by
// pdfinfo and exiftool, qpdf adds no warning, the second update replaces
// the first.
TEST(DocInfoWriteCorpus, KindsOfStructure)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const char* const names[] = {"good1.pdf",          "hybrid-xref.pdf",          "incremental-1.pdf",
                                 "lin0.pdf",           "leading-junk.pdf",         "gen1.pdf",
                                 "compress-objstm-xref.pdf", "compressed-metadata.pdf", "enc-R3,V2.pdf",
                                 "V4-aes.pdf",         "enc-XI-R6,V5,O=master.pdf", "V4-clearmeta.pdf",
                                 "enc-R2,V1,U=view,O=master.pdf"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFile::exists(corpusFile(name)));
        const QString path = copyOf(name);
        const QString password = corpusPassword(name);
        const bool cleanBefore = qpdfClean(path, password);
        // exiftool does not read every file (one with leading junk): it
        // judges the files it reads.
        const bool exifReads = exiftoolText(path, password).contains("[PDF]");
        const QByteArray before = readFileBytes(path);
        const Newest original = newestSection(path);

        WriteRequest r;
        r.password = password;
        r.values = {{1, QString::fromUtf8("小 Ŝ")}, {3, QStringLiteral("C:\\new (1)")}};
        const WriteResult w1 = writeInfo(path, r);
        ASSERT_TRUE(w1.ok) << w1.why.toStdString();
        const QByteArray once = readFileBytes(path);
        EXPECT_EQ(eofCount(once), eofCount(before) + 1);
        if (cleanBefore)
            EXPECT_TRUE(qpdfClean(path, password));
        r.values = {{4, QStringLiteral("k1;k2")}};
        const WriteResult w2 = writeInfo(path, r);
        ASSERT_TRUE(w2.ok) << w2.why.toStdString();
        EXPECT_EQ(eofCount(readFileBytes(path)), eofCount(once));
        EXPECT_EQ(newestSection(path).trailer.Prev, original.startxref);
        if (cleanBefore)
            EXPECT_TRUE(qpdfClean(path, password));

        auto shown = pdfinfoValues(path, password);
        EXPECT_EQ(shown["Title"], QString::fromUtf8("小 Ŝ"));
        EXPECT_EQ(shown["Author"], QStringLiteral("C:\\new (1)"));
        EXPECT_EQ(shown["Keywords"], QStringLiteral("k1;k2"));
        if (!exifReads)
            continue;
        const QString exif = exiftoolText(path, password);
        EXPECT_TRUE(exif.contains(QRegularExpression(QString::fromUtf8("\\[PDF\\]\\s+Title\\s*: 小 Ŝ"))))
            << exif.toStdString();
        // A file with a packet has the values there too.
        if (before.contains("/Metadata"))
            EXPECT_TRUE(exif.contains(QRegularExpression(QString::fromUtf8("\\[XMP-dc\\]\\s+Title\\s*: 小 Ŝ"))))
                << exif.toStdString();
    }
}

// Signed files keep every byte they had through two writes, and their
// signature still verifies.
TEST(DocInfoWriteCorpus, SignedFilesKeepEveryByte)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    for (const char* name : {"digitally-signed.pdf", "minimal-signed-restricted.pdf"}) {
        SCOPED_TRACE(name);
        const QString path = copyOf(name);
        const QByteArray before = readFileBytes(path);
        for (const char* title : {"one", "two"}) {
            WriteRequest r;
            r.values = {{1, QString::fromLatin1(title)}};
            ASSERT_TRUE(writeInfo(path, r).ok);
        }
        const QByteArray after = readFileBytes(path);
        EXPECT_TRUE(after.startsWith(before));
        EXPECT_EQ(eofCount(after), eofCount(before) + 2) << "an update of a signed file is never replaced";
        EXPECT_EQ(pdfinfoValues(path)["Title"], QStringLiteral("two"));
        const auto sig = runProcess("pdfsig", {path});
        EXPECT_TRUE(sig.out.contains("Signature is Valid")) << sig.out.toStdString();
        TPDFInfo remover;
        EXPECT_FALSE(remover.RemoveMetadata(path, true, true, true));
        EXPECT_NE(remover.LastError, 0);
        EXPECT_EQ(readFileBytes(path), after);
    }
}

// Every corpus file that qpdf reads without a warning and whose password is
// known gets a new Title: qpdf still finds no warning and pdfinfo shows it;
// a file the writer refuses is left as it was.
TEST(DocInfoWriteCorpus, EveryCleanFile)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QStringList files = corpusSweepFiles();
    ASSERT_FALSE(files.isEmpty());
    int written = 0;
    for (const QString& name : files) {
        const QString password = corpusPassword(name);
        if (!checkedWithoutWarning(qpdfCheckOfCorpusFile(corpusFile(name), password)))
            continue;
        SCOPED_TRACE(name.toStdString());
        const QString path = copyOf(name);
        // pdfinfo does not show every file (no pages, a broken catalog):
        // qpdf's view of the Info object judges those.
        QStringList pw;
        if (!password.isEmpty())
            pw << "--password=" + password;
        const bool pdfinfoReads =
            !popplerNeverEnds(name) && runProcess("pdfinfo", {"-upw", password, path}).exitCode == 0;
        const QByteArray before = readFileBytes(path);
        WriteRequest r;
        r.password = password;
        r.values = {{1, QStringLiteral("Swept (title)")}};
        const WriteResult w = writeInfo(path, r);
        if (!w.ok) {
            EXPECT_EQ(readFileBytes(path), before);
            ADD_FAILURE() << "refused: " << w.why.toStdString();
            continue;
        }
        ++written;
        EXPECT_TRUE(qpdfClean(path, password));
        if (pdfinfoReads) {
            const auto shown = pdfinfoValues(path, password);
            EXPECT_EQ(shown.count("Title") ? shown.at("Title") : QString(), QStringLiteral("Swept (title)"));
        } else {
            const QByteArray trailer = runProcess("qpdf", QStringList(pw) << "--show-object=trailer" << path).out;
            const qsizetype at = trailer.indexOf("/Info ");
            ASSERT_GT(at, 0) << trailer.toStdString();
            const QByteArray number = trailer.mid(at + 6).split(' ').value(0);
            const QByteArray info =
                runProcess("qpdf", QStringList(pw) << "--show-object=" + QString::fromLatin1(number) << path).out;
            EXPECT_TRUE(info.contains("/Title (Swept \\(title\\))")) << info.toStdString();
        }
        QFile::remove(path);
    }
    EXPECT_GT(written, corpusSweepFloor(100, 70));
}
