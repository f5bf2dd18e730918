// Attachments and packages written by the real program without a window:
// tessivo-host calls the "Attach" and "CreatePDFPackage" exports of a copy
// of the library beside the program ("-s"); the outputs are judged by qpdf
// and pdfdetach: names, bytes, descriptions, the package's /Collection, and
// an update that leaves the old file as a prefix.

#include "ProgramExportsFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

QByteArray sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

class AttachWithProgram : public ProgramExportsFixture {
protected:
    void SetUp() override
    {
        ProgramExportsFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TESSIVO_REQUIRE_TOOL("pdfdetach");
        PdfSpec spec;
        PageSpec p;
        p.Text = "A1";
        spec.Pages.push_back(p);
        writePdf(docs, "a.pdf", spec);
    }

    // Name -> sha256 of every attachment, as qpdf shows them.
    static QMap<QString, QByteArray> qpdfAttachments(const QString& file)
    {
        QMap<QString, QByteArray> result;
        const ProcessResult list = runProcess("qpdf", {"--list-attachments", file});
        for (const QString& line : QString::fromUtf8(list.out).split('\n')) {
            if (line.isEmpty() || line.startsWith(' '))
                continue;
            const QString key = line.section(" -> ", 0, 0);
            const ProcessResult shown = runProcess("qpdf", {"--show-attachment=" + key, file});
            result.insert(key, shown.exitCode == 0 ? sha(shown.out) : QByteArray("unreadable"));
        }
        return result;
    }

    // The sha256 of every file pdfdetach saves, and how many it lists.
    static QList<QByteArray> pdfdetachSaved(const QString& file, const QString& into, int& listed)
    {
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        const ProcessResult list = runProcess("pdfdetach", {"-list", file});
        listed = QString::fromUtf8(list.out).section(' ', 0, 0).toInt();
        runProcess("pdfdetach", {"-saveall", "-o", into, file});
        QList<QByteArray> sums;
        for (const QString& leaf : QDir(into).entryList(QDir::Files))
            sums << sha(readFileBytes(into + '/' + leaf));
        std::sort(sums.begin(), sums.end());
        return sums;
    }

    // The catalog's /Collection as qpdf's JSON shows it (references followed once).
    static QJsonObject collection(const QString& file)
    {
        const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", file});
        const QJsonArray q = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray();
        const QJsonObject objects = q.at(1).toObject();
        const QString root = objects.value("trailer").toObject().value("value").toObject().value("/Root").toString();
        const QJsonObject catalog = objects.value("obj:" + root).toObject().value("value").toObject();
        const QJsonValue c = catalog.value("/Collection");
        if (c.isString())
            return objects.value("obj:" + c.toString()).toObject().value("value").toObject();
        return c.toObject();
    }

};

TEST_F(AttachWithProgram, ANewPackageHoldsEveryFileWithItsViewInitialDocumentAndSplit)
{
    // Files and a folder with a sub-folder; the walk names every file.
    QDir().mkpath(docs + "/src/inner");
    const QMap<QString, QByteArray> sources{
        {docs + "/one.txt", "first file\n"},
        {docs + "/two.bin", QByteArray("\x00\x01\x02\xff", 4).repeated(300)},
        {docs + "/src/three.txt", "in the folder\n"},
        {docs + "/src/inner/four.txt", "deeper\n"},
    };
    for (auto it = sources.begin(); it != sources.end(); ++it)
        ASSERT_TRUE(writeFileBytes(it.key(), it.value()));
    const QString target = out + "/pkg.pdf";
    ProcessResult process;
    EXPECT_EQ(exportRun("CreatePDFPackage",
                        "-s Filename=" + target + " InitialDocument=two.bin InitialView=0 SplitArea=40 " + docs
                            + "/one.txt;" + docs + "/two.bin;" + docs + "/src",
                        &process),
              1)
        << process.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(target)) << process.err.toStdString();
    QByteArray why;
    EXPECT_TRUE(qpdfClean(target, &why)) << why.toStdString();

    QList<QByteArray> expected;
    for (const QByteArray& bytes : sources)
        expected << sha(bytes);
    std::sort(expected.begin(), expected.end());
    int listed = 0;
    EXPECT_EQ(pdfdetachSaved(target, docs + "/saved", listed), expected);
    EXPECT_EQ(listed, 4);
    const QMap<QString, QByteArray> q = qpdfAttachments(target);
    QList<QByteArray> qsums = q.values();
    std::sort(qsums.begin(), qsums.end());
    EXPECT_EQ(qsums, expected);
    // Root files under their own names; folder files under "<ID>name".
    EXPECT_TRUE(q.contains("one.txt") && q.contains("two.bin")) << QStringList(q.keys()).join(' ').toStdString();

    const QJsonObject c = collection(target);
    EXPECT_EQ(c.value("/View").toString(), "/D");
    EXPECT_TRUE(c.value("/D").toString().contains("two.bin")) << QJsonDocument(c).toJson().toStdString();
    EXPECT_EQ(c.value("/Split").toObject().value("/Position").toInt(), 40);
    EXPECT_TRUE(c.contains("/Folders"));
}

TEST_F(AttachWithProgram, AttachAppendsAnUpdateAndABadBatchFileIsNamed)
{
    const QString a = docs + "/a.pdf";
    const QByteArray before = readFileBytes(a);
    const QByteArray note = "a note to attach\n";
    ASSERT_TRUE(writeFileBytes(docs + "/note.txt", note));
    ProcessResult process;
    EXPECT_EQ(exportRun("Attach", "-s attach=" + docs + "/note.txt " + a, &process), 1) << process.err.toStdString();
    const QByteArray after = readFileBytes(a);
    EXPECT_TRUE(after.size() > before.size() && after.startsWith(before)) << "an update leaves the old file as a prefix";
    QByteArray why;
    EXPECT_TRUE(qpdfClean(a, &why)) << why.toStdString();
    const QMap<QString, QByteArray> q = qpdfAttachments(a);
    EXPECT_EQ(q.value("note.txt"), sha(note)) << QStringList(q.keys()).join(' ').toStdString();

    // A batch file that is no PDF: named with the reason, nothing written to it.
    const QByteArray junk = "not a PDF at all";
    ASSERT_TRUE(writeFileBytes(docs + "/junk.pdf", junk));
    EXPECT_EQ(exportRun("Attach", "-s attach=" + docs + "/note.txt " + docs + "/junk.pdf", &process), 0);
    EXPECT_TRUE(process.err.contains("junk.pdf")) << process.err.toStdString();
    EXPECT_EQ(readFileBytes(docs + "/junk.pdf"), junk);

    // One that no known password opens: the same, never an empty list written over.
    const QString locked = docs + "/locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-secret", "owner-secret", "256", "--", a, locked}).exitCode, 0);
    const QByteArray lockedBytes = readFileBytes(locked);
    EXPECT_EQ(exportRun("Attach", "-s attach=" + docs + "/note.txt " + locked, &process), 0);
    EXPECT_TRUE(process.err.contains("locked.pdf")) << process.err.toStdString();
    EXPECT_EQ(readFileBytes(locked), lockedBytes);
}

} // namespace
