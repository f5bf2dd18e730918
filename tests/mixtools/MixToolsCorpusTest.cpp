// Real files through the MixTools window's runs as a hidden job gives them:
// every clean corpus file of the sweep has its first page deleted (on a
// copy); those with more than one page are also split into their first page
// and the rest, and merged into one file. Each
// output is judged by qpdf --check, its page count and its pages' text
// against the source's; a file the run cannot change is named in the run
// log and stays as it was.

#include "MixToolsTestSupport.h"

#include "../engineassembler/AssemblerTestUtil.h"
#include "../ui/UiTestSupport.h"

#include "CorpusPasswords.h"
#include "CorpusSweep.h"

#include <QDir>
#include <QPushButton>
#include <iostream>

using namespace tessivo;
using namespace tessivo::mixtools;
using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

// Whether a file has widget annotations (form fields, also those its form
// does not list), as qpdf writes its objects out uncompressed.
bool hasWidgets(const QString& path)
{
    return runProcess("qpdf", {"--qdf", "--object-streams=disable", path, "-"}).out.contains("/Widget");
}

int qpdfPages(const QString& path)
{
    return int(runProcess("qpdf", {"--json=2", "--json-key=pages", path}).out.count("\"pageposfrom1\""));
}

QStringList hiddenRun(TMixToolsCfg job)
{
    job.ShowErrors = 0;
    TMixToolsForm form;
    if (!form.ApplyConfig(throughBlock(job)))
        return {QStringLiteral("the job was refused")};
    if (form.Mode() == mmMerge)
        form.FormShow();
    form.Button1Click(form.Button1);
    return form.RunLog();
}

} // namespace

TEST(MixToolsCorpus, SplitDeletePagesAndMergeOfRealFiles)
{
    TESSIVO_REQUIRE_CORPUS();
    ASSEMBLER_REQUIRE_ORACLES();
    ensureApplication();
    const QString work = freshDir("mixtools-corpus");
    QStringList failures, merged;
    QList<QStringList> mergedTexts; // each merged file's page texts, empty when not comparable
    int expectedPages = 0, deleted = 0, onePage = 0, locked = 0, textsCompared = 0, splitFiles = 0;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = qpdfCorpusDir() + "/" + name;
        const QString password = corpusPassword(name);
        if (qpdfCheckOfCorpusFile(path, password).exitCode != 0)
            continue; // damaged: qpdf repairs what this reader reads as it stands
        auto fail = [&](const QString& what) { failures << name + ": " + what; };
        const QString copy = work + "/" + name;
        QFile::remove(copy);
        if (!QFile::copy(path, copy)) {
            fail("cannot be copied");
            continue;
        }
        const QByteArray before = readFileBytes(copy);
        TMixToolsCfg job = mixJob(mmDeletePages, {copy}, true);
        job.Strings3 = "1";
        const QStringList log = hiddenRun(job);
        if (!password.isEmpty()) {
            // A hidden job is given no password: the file is named, not changed.
            ++locked;
            if (log.size() != 1 || !log[0].contains(copy) || readFileBytes(copy) != before)
                fail("needs a password: " + log.join(" | "));
            continue;
        }
        const int n = qpdfPages(path);
        if (n <= 1) {
            ++onePage;
            if (log.size() != 1 || !log[0].contains(copy) || readFileBytes(copy) != before)
                fail(QStringLiteral("%1 page(s): the run log says ").arg(n) + log.join(" | "));
            continue;
        }
        if (!log.isEmpty()) {
            fail("delete pages: " + log.join(" | ").left(300));
            continue;
        }
        QByteArray why;
        if (!qpdfClean(copy, &why)) {
            fail("qpdf --check: " + QString::fromUtf8(why).simplified().left(300));
            continue;
        }
        if (qpdfPages(copy) != n - 1) {
            fail(QStringLiteral("%1 pages left of %2").arg(qpdfPages(copy)).arg(n));
            continue;
        }
        QStringList texts;
        // A source whose /Fields is no array has no form poppler reads; its
        // copy's form is read.
        if (!popplerNeverEnds(name) && name != QLatin1String("form-bad-fields-array.pdf")) {
            texts = allPageTexts(path);
            if (texts.size() == n) {
                ++textsCompared;
                if (allPageTexts(copy) != texts.mid(1))
                    fail("the pages left do not hold the text of pages 2 to the end");
            } else {
                texts.clear();
            }
        }
        ++deleted;

        // Split by "1;2-": the first page, then the rest, each a file.
        const QString folder = work + "/split/" + QFileInfo(name).completeBaseName();
        QDir().mkpath(folder);
        TMixToolsCfg split = mixJob(mmSplit, {path}, true);
        split.Strings1 = "1;2-";
        split.Text3 = folder + "/";
        const QStringList splitLog = hiddenRun(split);
        const QStringList parts = QDir(folder).entryList(QDir::Files, QDir::Name);
        if (!splitLog.isEmpty() || parts.size() != 2) {
            fail(QStringLiteral("split into %1 files: ").arg(parts.size()) + splitLog.join(" | ").left(300));
        } else {
            const int counts[] = {1, n - 1};
            for (int k = 0; k < 2; ++k) {
                const QString part = folder + "/" + parts[k];
                if (!qpdfClean(part, &why))
                    fail(parts[k] + ": qpdf --check: " + QString::fromUtf8(why).simplified().left(300));
                else if (qpdfPages(part) != counts[k])
                    fail(parts[k] + QStringLiteral(": %1 pages for %2").arg(qpdfPages(part)).arg(counts[k]));
                else if (!texts.isEmpty() && allPageTexts(part) != (k == 0 ? texts.mid(0, 1) : texts.mid(1)))
                    fail(parts[k] + ": its pages do not hold the source's text");
            }
            ++splitFiles;
        }
        merged << path;
        mergedTexts << texts;
        expectedPages += n;
    }

    // One merge of every file that gave its pages, in the sweep's order.
    const QString output = work + "/merged.pdf";
    TMixToolsCfg job = mixJob(mmMerge, merged, true);
    job.Text3 = output;
    const QStringList log = hiddenRun(job);
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    QByteArray why;
    EXPECT_TRUE(qpdfClean(output, &why)) << why.left(600).toStdString();
    EXPECT_EQ(qpdfPages(output), expectedPages);
    const QStringList got = allPageTexts(output);
    int sharedFields = 0, mergeCompared = 0;
    if (got.size() == expectedPages) {
        // The merged file has one form: a widget named as a field of
        // another file joins that field and shows its value, and what one
        // file's form asks of the reader (appearances made anew, default
        // resources) holds for every field. Files with widgets are compared
        // by text only when no other merged file has any.
        QList<bool> widgets;
        for (const QString& f : merged)
            widgets << hasWidgets(f);
        const bool shared = widgets.count(true) > 1;
        int at = 0;
        for (int i = 0; i < merged.size(); ++i) {
            const int n = qpdfPages(merged[i]);
            if (widgets[i] && shared) {
                ++sharedFields;
                at += n;
                continue;
            }
            if (!mergedTexts[i].isEmpty())
                ++mergeCompared;
            for (int k = 0; k < n && k < mergedTexts[i].size(); ++k) {
                if (got[at + k] != mergedTexts[i][k]) {
                    failures << QFileInfo(merged[i]).fileName()
                            + QStringLiteral(": page %1 in the merged file holds other text: ").arg(k + 1)
                            + got[at + k].left(120).simplified() + " <> " + mergedTexts[i][k].left(120).simplified();
                    break;
                }
            }
            at += n;
        }
    } else {
        ADD_FAILURE() << "pdftotext read " << got.size() << " pages of the merged file for " << expectedPages;
    }
    std::cout << "split " << splitFiles << " files in two; deleted a page of " << deleted << " files ("
              << textsCompared << " by text), " << onePage
              << " one-page files and " << locked << " locked files left as they were; merged " << merged.size()
              << " files into " << expectedPages << " pages (" << mergeCompared
              << " by text, " << sharedFields << " with widgets of a shared form by count)\n";
    EXPECT_GT(deleted, corpusSweepFloor(120, 30));
    EXPECT_EQ(splitFiles, deleted);
    EXPECT_GT(textsCompared, corpusSweepFloor(100, 30));
    EXPECT_GT(mergeCompared, corpusSweepFloor(100, 25));
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " files:\n" << failures.mid(0, 40).join("\n").toStdString();
}
