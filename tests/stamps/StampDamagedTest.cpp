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
