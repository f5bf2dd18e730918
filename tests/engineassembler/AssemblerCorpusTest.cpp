// Every clean file of the corpus (qpdf --check passes it) split by "x1"
// through the probe: one output per page, each clean for qpdf --check and
// holding the text of its page (pdftotext, against qpdf's decrypted
// rewrite of the source). Outputs of an encrypted source are encrypted with
// the source's passwords. The outputs' texts come from one pdftotext run
// over qpdf's decrypted join of them, in order, rather than from a run per
// page. Four shards of the corpus run as four tests.

#include "AssemblerTestUtil.h"
#include "CorpusPasswords.h"
#include "CorpusSweep.h"

#include <iostream>

using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

QStringList passwordArgs(const QString& option, const QString& password)
{
    return password.isEmpty() ? QStringList() : QStringList{option, password};
}

struct CorpusRun {
    int files = 0, pages = 0, withText = 0, withoutPages = 0;
    QStringList notComparable, failures;
};

void splitOne(const QString& name, CorpusRun& run)
{
    const QString path = qpdfCorpusDir() + "/" + name;
    const QString password = corpusPassword(name);
    const QStringList qpdfPassword = password.isEmpty() ? QStringList() : QStringList{"--password=" + password};
    if (qpdfCheckOfCorpusFile(path, password).exitCode != 0)
        return; // damaged: qpdf repairs what this reader reads as it stands
    auto fail = [&](const QString& what) { run.failures << name + ": " + what; };
    // qpdf's own page list (its --show-npages reads some page trees as empty).
    const int n = int(runProcess("qpdf", qpdfPassword + QStringList{"--json=2", "--json-key=pages", path})
                          .out.count("\"pageposfrom1\""));
    const QString out = freshDir("corpus-split");
    const auto probe = runProbeServed(QStringList{"split", path, out, "x1", "--no-prompt"} + passwordArgs("--password", password), 600000);
    if (n == 0) {
        // A file without pages is refused, and nothing is written.
        if (probe.exitCode != 1 || !probe.err.contains("has no pages") || !leaves(out).isEmpty())
            fail("a file without pages: exit " + QString::number(probe.exitCode) + " " + QString::fromUtf8(probe.err));
        ++run.withoutPages;
        return;
    }
    if (probe.crashed || probe.timedOut || probe.exitCode != 0)
        return fail("split " + QString::number(probe.exitCode) + " " + QString::fromUtf8(probe.err.trimmed()).left(300));
    const QStringList written = QString::fromUtf8(probe.out).split('\n', Qt::SkipEmptyParts);
    const QString reference = testTempDir() + "/corpus-reference.pdf";
    QFile::remove(reference);
    const auto rewritten = runProcess("qpdf", qpdfPassword + QStringList{"--decrypt", path, reference});
    if (rewritten.exitCode != 0 && rewritten.exitCode != 3)
        return fail("qpdf's reference copy: " + QString::fromUtf8(rewritten.err).simplified().left(200));
    if (written.size() != n || leaves(out).size() != n)
        return fail(QStringLiteral("%1 outputs (%2 files) for %3 pages").arg(written.size()).arg(leaves(out).size()).arg(n));
    // A source whose /Fields is no array has no form poppler reads.
    const bool compareText = !popplerNeverEnds(name) &&
                             name != QLatin1String("form-bad-fields-array.pdf");
    const QStringList texts = compareText ? allPageTexts(reference, {}) : QStringList();
    if (compareText && texts.size() != n)
        run.notComparable << name;
    for (int k = 0; k < n; ++k) {
        const auto check = runProcess("qpdf", qpdfPassword + QStringList{"--check", written[k]});
        if (check.exitCode != 0)
            return fail(QStringLiteral("page %1: qpdf --check: ").arg(k + 1) + QString::fromUtf8(check.out + check.err).simplified().left(300));
    }
    if (texts.size() == n) {
        // An encrypted output carries its source's encryption; it is read
        // as qpdf decrypts it, as the source is. qpdf joins the outputs in
        // order, each with its password, into one plain file.
        const QString joined = testTempDir() + "/corpus-outputs.pdf";
        QFile::remove(joined);
        QStringList join{"--empty", "--pages"};
        for (const QString& file : written)
            join << file << qpdfPassword << "1-z";
        join << "--" << joined;
        const auto j = runProcess("qpdf", join, 600000);
        if (j.exitCode != 0 && j.exitCode != 3)
            return fail("qpdf cannot join the outputs: " + QString::fromUtf8(j.err).simplified().left(200));
        const QStringList got = allPageTexts(joined, {});
        if (got.size() != n)
            return fail(QStringLiteral("the joined outputs have %1 pages of text for %2 pages").arg(got.size()).arg(n));
        for (int k = 0; k < n; ++k) {
            if (got[k] != texts[k])
                return fail(QStringLiteral("page %1: text differs").arg(k + 1));
            if (!texts[k].isEmpty())
                ++run.withText;
        }
    }
    run.pages += n;
    ++run.files;
}

void splitShard(int shard, int shards)
{
    CorpusRun run;
    const QStringList files = corpusSweepFiles();
    for (int k = shard; k < files.size(); k += shards)
        splitOne(files[k], run);
    std::cout << "split " << run.files << " files into " << run.pages << " pages (" << run.withText
              << " with text), " << run.withoutPages << " files without pages refused; text not comparable: " << run.notComparable.join(", ").toStdString() << "\n";
    EXPECT_LE(run.notComparable.size(), 3);
    EXPECT_GT(run.files, corpusSweepFloor(400, 64) / shards);
    // Pages with text: 600 over the whole corpus; the listed part gives
    // some 1,050, unevenly over the shards (the least about 140).
    EXPECT_GT(run.withText, corpusSweepFloor(600 / shards, 120));
    EXPECT_TRUE(run.failures.isEmpty()) << run.failures.size() << " files:\n"
                                        << run.failures.mid(0, 40).join("\n").toStdString();
}

} // namespace

#define ASSEMBLER_CORPUS_SHARD(n)                                                     \
    TEST(AssemblerCorpus, SplitEveryPageShard##n)                                     \
    {                                                                                 \
        TESSIVO_REQUIRE_CORPUS();                                                     \
        ASSEMBLER_REQUIRE_ORACLES();                                                  \
        splitShard(n - 1, 4);                                                         \
    }

ASSEMBLER_CORPUS_SHARD(1)
ASSEMBLER_CORPUS_SHARD(2)
ASSEMBLER_CORPUS_SHARD(3)
ASSEMBLER_CORPUS_SHARD(4)
