// Every clean file of the corpus (qpdf --check passes it) copied through the
// probe in reverse page order plus page 1 again, then judged page by page
// against the source: qpdf --check, the page count, each page's text
// (pdftotext), boxes and rotation (pdfinfo), annotations and page labels
// (qpdf's JSON), and no reference to an object that is not in the output. One run of each
// oracle per file and side; four shards of the corpus run as four tests.
//
// The text and boxes of the source are read from qpdf's decrypted rewrite of
// it; the copy's catalog has a form of the copied widgets, as the source has
// of its own, and poppler draws form fields from that dictionary.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "NewDocTestUtil.h"

#include <QDir>
#include <QFile>
#include <iostream>
#include <map>

using namespace tessivo::test;
using namespace tessivo::test::newdoc;

namespace {

// pdfinfo -box: per page from 1, its size, rotation and boxes as printed.
std::map<int, std::map<QString, QString>> pageBoxes(const QString& path, const QString& password)
{
    QStringList args{"-box", "-f", "1", "-l", "100000"};
    if (!password.isEmpty())
        args << "-upw" << password;
    args << path;
    const auto r = runProcess("pdfinfo", args);
    static const QRegularExpression line(R"(^Page\s+(\d+)\s+(size|rot|MediaBox|CropBox|BleedBox|TrimBox|ArtBox):\s*(.*)$)");
    std::map<int, std::map<QString, QString>> pages;
    for (const QByteArray& l : r.out.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            pages[m.captured(1).toInt()][m.captured(2)] = m.captured(3).simplified();
    }
    return pages;
}

// Each page's annotations as "subtype rect" texts.
std::vector<QStringList> pageAnnotations(const QJsonObject& objects, const QStringList& pages)
{
    std::vector<QStringList> out;
    for (const QString& p : pages) {
        QStringList annots;
        for (const QJsonValue& a : resolved(objects, dictAt(objects, p).value("/Annots")).toArray()) {
            const QJsonObject d = resolved(objects, a).toObject();
            annots << d.value("/Subtype").toString() + " " +
                          QString::fromUtf8(QJsonDocument(resolved(objects, d.value("/Rect")).toArray()).toJson(
                              QJsonDocument::Compact));
        }
        out.push_back(annots);
    }
    return out;
}

// qpdf's objects, its own page list and the pages' labels (empty when no
// page has one: the file has no labels), from one run.
QJsonObject qpdfObjectsAndPages(const QString& path, const QString& password, QStringList& pages,
                                QStringList& labels)
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=qpdf", "--json-key=pages"} +
                                          passwordArgs(password) + QStringList{path});
    pages.clear();
    if (r.exitCode != 0 && r.exitCode != 3)
        return {};
    const QJsonObject json = QJsonDocument::fromJson(r.out).object();
    for (const QJsonValue& page : json.value("pages").toArray())
        pages << page.toObject().value("object").toString();
    labels.clear();
    for (const QJsonValue& page : json.value("pages").toArray())
        if (page.toObject().value("label").isObject()) {
            labels = pageLabelsOf(json.value("pages").toArray());
            break;
        }
    const QJsonArray qpdf = json.value("qpdf").toArray();
    return qpdf.size() == 2 ? qpdf.at(1).toObject() : QJsonObject{};
}

struct CorpusRun {
    int copied = 0;
    int pagesCompared = 0;
    int pagesWithText = 0;
    int annotations = 0;
    int labelled = 0; // pages of files with labels
    QStringList notComparable; // poppler cannot read the source
    QStringList failures;
};

void copyOne(const QString& name, CorpusRun& run)
{
    const QString path = qpdfCorpusDir() + "/" + name;
    const QString password = corpusPassword(name);
    if (qpdfCheckOfCorpusFile(path, password).exitCode != 0)
        return; // damaged: qpdf repairs what this reader reads as it stands
    QStringList sourcePages, sourceLabels;
    const QJsonObject source = qpdfObjectsAndPages(path, password, sourcePages, sourceLabels);
    const int n = int(sourcePages.size());
    if (n == 0)
        return;
    QStringList order;
    for (int i = n; i >= 1; --i)
        order << QString::number(i);
    order << "1";
    const QString out = work("corpus-copy.pdf");
    QFile::remove(out);
    QStringList args{"copy-pages", out, path, order.join(',')};
    if (!password.isEmpty())
        args << "--password" << password;
    const auto probe = runProbeServed(args, 300000);
    if (probe.crashed || probe.timedOut || probe.exitCode != 0) {
        run.failures << name + ": copy-pages " + QString::number(probe.exitCode) + " " +
                            QString::fromUtf8(probe.err.trimmed());
        return;
    }
    auto fail = [&](const QString& what) { run.failures << name + ": " + what; };
    QByteArray check;
    if (qpdfCheck(out, {}, &check) != 0)
        return fail("qpdf --check: " + QString::fromUtf8(check).simplified().left(300));
    QStringList copyPages, copyLabels;
    const QJsonObject copy = qpdfObjectsAndPages(out, {}, copyPages, copyLabels);
    if (copyPages.size() != n + 1)
        return fail(QStringLiteral("%1 pages, not %2").arg(copyPages.size()).arg(n + 1));
    const QStringList dangling = danglingReferences(copy);
    if (!dangling.isEmpty())
        return fail("references to no object: " + dangling.mid(0, 5).join(", "));
    // Output page k (0-based) shows source page n - k, the last one page 1.
    auto sourceIndex = [n](int k) { return k < n ? n - 1 - k : 0; };

    // What poppler reads of the source: qpdf's decrypted rewrite of it, so
    // that both sides read the objects as qpdf does (an object freed by an
    // update stays freed, which poppler overlooks). The copy carries the
    // form of its widgets, so the source keeps its own.
    const QString reference = work("corpus-reference.pdf");
    QFile::remove(reference);
    const auto rewritten = runProcess("qpdf", passwordArgs(password) + QStringList{"--decrypt", path, reference});
    if (rewritten.exitCode != 0 && rewritten.exitCode != 3)
        return fail("qpdf's reference copy: " + QString::fromUtf8(rewritten.err).simplified().left(200));
    const QString referencePassword;
    const auto annotsBefore = pageAnnotations(source, sourcePages), annotsAfter = pageAnnotations(copy, copyPages);
    for (int k = 0; k <= n; ++k) {
        const int s = sourceIndex(k);
        if (annotsAfter[size_t(k)] != annotsBefore[size_t(s)])
            return fail(QStringLiteral("page %1 (source page %2): annotations differ: %3 / %4")
                            .arg(k + 1)
                            .arg(s + 1)
                            .arg(annotsAfter[size_t(k)].join(';').left(200), annotsBefore[size_t(s)].join(';').left(200)));
        run.annotations += int(annotsAfter[size_t(k)].size());
    }
    // Each page keeps its label; a copy of a file without labels has none.
    // qpdf repairs the damaged number tree of one file its own way, where
    // the engine reads it as it stands (the page-label tests pin that
    // reading): its copy is not compared.
    if (sourceLabels.isEmpty() != copyLabels.isEmpty())
        return fail(copyLabels.isEmpty() ? QStringLiteral("the labels are lost")
                                         : QStringLiteral("labels are made up"));
    for (int k = 0; k < copyLabels.size() && name != QLatin1String("page-labels-num-tree-damaged.pdf"); ++k) {
        const int s = sourceIndex(k);
        if (copyLabels.value(k) != sourceLabels.value(s))
            return fail(QStringLiteral("page %1 (source page %2): label %3, not %4")
                            .arg(k + 1)
                            .arg(s + 1)
                            .arg(copyLabels.value(k), sourceLabels.value(s)));
        ++run.labelled;
    }
    // What poppler never ends in the source it never ends in the copy.
    if (popplerNeverEnds(name)) {
        run.notComparable << name;
        return;
    }
    const QStringList textsBefore = pageTexts(reference, referencePassword), textsAfter = pageTexts(out, {});
    if (textsBefore.isEmpty()) {
        // poppler reads no page of qpdf's copy either (many-nulls.pdf).
        run.notComparable << name;
        return;
    }
    if (textsBefore.size() != n || textsAfter.size() != n + 1)
        return fail(QStringLiteral("pdftotext gave %1 and %2 pages").arg(textsBefore.size()).arg(textsAfter.size()));
    // A source whose /Fields is no array has no form that poppler reads; the
    // copy has one of its widgets, and poppler draws those fields anew.
    const bool sourceFormUnusable = name == QLatin1String("form-bad-fields-array.pdf");
    const auto boxesBefore = pageBoxes(reference, referencePassword), boxesAfter = pageBoxes(out, {});
    for (int k = 0; k <= n; ++k) {
        const int s = sourceIndex(k);
        if (textsAfter[k] != textsBefore[s] && !sourceFormUnusable)
            return fail(QStringLiteral("page %1 (source page %2): text differs").arg(k + 1).arg(s + 1));
        const auto before = boxesBefore.find(s + 1), after = boxesAfter.find(k + 1);
        if (before == boxesBefore.end() || after == boxesAfter.end() || before->second != after->second)
            return fail(QStringLiteral("page %1 (source page %2): boxes or rotation differ").arg(k + 1).arg(s + 1));
        if (!textsAfter[k].isEmpty())
            ++run.pagesWithText;
        ++run.pagesCompared;
    }
    ++run.copied;
}

void copyShard(int shard, int shards)
{
    CorpusRun run;
    const QStringList files = corpusSweepFiles();
    for (int k = shard; k < files.size(); k += shards)
        copyOne(files[k], run);
    std::cout << "copied " << run.copied << " files, " << run.pagesCompared << " pages (" << run.pagesWithText
              << " with text, " << run.annotations << " annotations, " << run.labelled
              << " with labels); text not comparable: "
              << run.notComparable.join(", ").toStdString() << "\n";
    EXPECT_LE(run.notComparable.size(), 2);
    EXPECT_GT(run.copied, corpusSweepFloor(400, 64) / shards);
    EXPECT_GT(run.pagesWithText, corpusSweepFloor(600 / shards, 120));
    EXPECT_GT(run.annotations, 40 / shards);
    EXPECT_TRUE(run.failures.isEmpty()) << run.failures.size() << " files:\n"
                                        << run.failures.mid(0, 40).join("\n").toStdString();
}

} // namespace

TEST(NewDocCorpus, ReversedCopiesShard1)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    copyShard(0, 4);
}

TEST(NewDocCorpus, ReversedCopiesShard2)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    copyShard(1, 4);
}

TEST(NewDocCorpus, ReversedCopiesShard3)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    copyShard(2, 4);
}

TEST(NewDocCorpus, ReversedCopiesShard4)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    copyShard(3, 4);
}
