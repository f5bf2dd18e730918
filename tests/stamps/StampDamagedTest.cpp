// Stamping damaged and hostile files: every one is stamped or refused with
// one line naming it, never a crash or a hang, and whatever is written
// passes qpdf --check.

#include "CorpusSweep.h"
#include "StampingTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace tessivo::test;
using namespace tessivo::test::stamps;

TEST(StampDamaged, DamagedAndHostileFilesAreStampedOrRefusedCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    QStringList files = corpusSweepPaths({"bad*.pdf", "damaged*.pdf", "issue-*.pdf"});
    const QDir fuzz(corpusDir() + "/fuzz/pdf");
    for (const QString& name : fuzz.entryList({"*.fuzz"}, QDir::Files))
        files << fuzz.filePath(name);
    ASSERT_GT(files.size(), 50);
    const QString dir = testTempDir() + "/";
    int stamped = 0;
    for (const QString& file : files) {
        const QString out = dir + QFileInfo(file).completeBaseName() + "-stamped.pdf";
        const ProcessResult r = runProbeServed({"stamp", file, out, "--text", "Checked"}, 60000);
        ASSERT_FALSE(r.crashed) << file.toStdString() << '\n' << r.err.toStdString();
        ASSERT_FALSE(r.timedOut) << file.toStdString();
        if (r.exitCode == 0) {
            ++stamped;
            // What the source's own damage makes qpdf say is not ours to judge;
            // the update must not make it fail where the source did not.
            const ProcessResult before = runProcess("qpdf", {"--check", file});
            const ProcessResult after = runProcess("qpdf", {"--check", out});
            if (before.exitCode != 2)
                EXPECT_NE(after.exitCode, 2) << file.toStdString() << '\n' << after.out.toStdString();
        } else {
            EXPECT_TRUE(r.exitCode == 1 || r.exitCode == 2) << file.toStdString();
            // One line says why, after what the reader repaired.
            const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
            EXPECT_EQ(lines.filter(QRegularExpression("^(?!warning: )")).size(), 1)
                << file.toStdString() << '\n' << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out)) << file.toStdString();
        }
    }
    EXPECT_GT(stamped, 0);
}

namespace {

QByteArray le32(int32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
    return b;
}

QByteArray text(const QByteArray& s) { return le32(int32_t(s.size())) + s; }

// A model of one PDF-page stamp showing page 1 of source, as version 8
// stores it.
QByteArray pageStampModel(const QString& source)
{
    QByteArray m = "Quor15st8" + le32(1);
    m += QByteArray("\x03\x04", 2) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
    m += QByteArray("\x01", 1) + le32(100) + QByteArray("\x00\x01\x00", 3);
    m += text(source.toUtf8()) + le32(50) + le32(50) + '\x01' + le32(1) + text("1");
    m += QByteArray(18, '\0') + QByteArray("\x00\x00\x00\x00\x00", 5) + le32(0);
    return m;
}

} // namespace

// The same files as the source of a PDF-page stamp: their first page is
// placed on a clean page, or the job is refused with one line naming the
// file, never a crash or a hang.
TEST(StampDamaged, DamagedSourcesOfPageStampsArePlacedOrRefusedCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    QStringList files = corpusSweepPaths({"bad*.pdf", "damaged*.pdf", "issue-*.pdf"});
    const QDir fuzz(corpusDir() + "/fuzz/pdf");
    for (const QString& name : fuzz.entryList({"*.fuzz"}, QDir::Files))
        files << fuzz.filePath(name);
    ASSERT_GT(files.size(), 50);
    const QString dir = testTempDir() + "/";
    const QString target = dir + "clean.pdf";
    ASSERT_TRUE(writeFileBytes(target, simplePdf(2)));
    int placed = 0;
    for (const QString& file : files) {
        const QString model = dir + "page.stp";
        ASSERT_TRUE(writeFileBytes(model, pageStampModel(file)));
        const QString out = dir + QFileInfo(file).completeBaseName() + "-placed.pdf";
        const ProcessResult r = runProbeServed({"stamp", target, out, "--model", model}, 60000);
        ASSERT_FALSE(r.crashed) << file.toStdString() << '\n' << r.err.toStdString();
        ASSERT_FALSE(r.timedOut) << file.toStdString();
        if (r.exitCode == 0) {
            ++placed;
            // A damaged stream the page uses travels as it is (qpdf then warns,
            // exit 3); the file's structure must hold.
            const ProcessResult check = runProcess("qpdf", {"--check", out});
            EXPECT_NE(check.exitCode, 2) << file.toStdString() << '\n' << check.out.toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 1) << file.toStdString();
            EXPECT_TRUE(r.err.contains(QFileInfo(file).fileName().toUtf8())) << file.toStdString() << '\n'
                                                                              << r.err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out)) << file.toStdString();
        }
    }
    EXPECT_GT(placed, 0);
}
