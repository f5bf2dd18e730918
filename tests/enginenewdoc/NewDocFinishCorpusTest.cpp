// Corpus files finished through the probe: each outline mode on the files
// with outlines, merged with a copy of themselves or named twice (each copy's
// bookmarks and names lead to its own pages) and cut, against qpdf's outline and
// pdfinfo's named destinations of the sources; encrypted copies with made
// titles and Info read back with their passwords; and the page labels of
// every corpus file that has them against labels computed from qpdf's
// reading of the file.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "FinishTestUtil.h"

#include <QDir>
#include <QFile>
#include <iostream>

using namespace tessivo::test;
using namespace tessivo::test::finish;

namespace {

struct Item {
    QString title;
    int page = 0; // from 1; 0: none
    QString object;
    std::vector<Item> kids;
};

// qpdf's outline of a file as a tree. An item met again (a chain that leads
// back) ends its chain, as the engine reads outlines; qpdf lists it once
// more without its kids and goes on after it.
std::vector<Item> qpdfTree(const QString& path, const QString& password = {})
{
    const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=outlines"} + passwordArgs(password) +
                                          QStringList{path});
    QSet<QString> seen;
    std::function<std::vector<Item>(const QJsonArray&, int)> read = [&](const QJsonArray& items, int depth) {
        std::vector<Item> out;
        for (const QJsonValue& v : items) {
            const QJsonObject o = v.toObject();
            Item item;
            item.object = o.value("object").toString();
            if (seen.contains(item.object))
                break;
            seen.insert(item.object);
            item.title = o.value("title").toString();
            const QJsonValue page = o.value("destpageposfrom1");
            item.page = page.isDouble() ? page.toInt() : 0;
            if (depth < 60)
                item.kids = read(o.value("kids").toArray(), depth + 1);
            out.push_back(std::move(item));
        }
        return out;
    };
    return read(QJsonDocument::fromJson(r.out).object().value("outlines").toArray(), 0);
}

void lines(const std::vector<Item>& items, int depth, int offset, QStringList& out)
{
    for (const Item& i : items) {
        out << QString(depth * 2, QLatin1Char(' ')) + i.title + "|" +
                   (i.page > 0 ? QString::number(i.page + offset) : QStringLiteral("-"));
        lines(i.kids, depth + 1, offset, out);
    }
}

// The items whose page is among the first count, and those above them (then
// without a page of their own).
std::vector<Item> cut(const std::vector<Item>& items, int count)
{
    std::vector<Item> out;
    for (const Item& i : items) {
        Item kept = i;
        kept.kids = cut(i.kids, count);
        const bool here = i.page > 0 && i.page <= count;
        if (!here && kept.kids.empty())
            continue;
        if (!here)
            kept.page = 0;
        out.push_back(std::move(kept));
    }
    return out;
}

int pageCount(const QString& path, const QString& password = {})
{
    return runProcess("qpdf", QStringList{"--show-npages"} + passwordArgs(password) + QStringList{path})
        .out.trimmed()
        .toInt();
}

} // namespace

TEST(NewDocFinishCorpus, OutlineModesMergedAndCut)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    for (const QString name : {"outlines-with-actions.pdf", "direct-outlines.pdf", "outlines-with-loop.pdf",
                               "page-labels-and-outlines.pdf", "outlines-with-old-root-dests.pdf"}) {
        SCOPED_TRACE(name.toStdString());
        const QString src = qpdfCorpusDir() + "/" + name;
        const QString stem = QFileInfo(name).completeBaseName();
        const QString copy = work(stem + "-again.pdf");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(src, copy));
        const std::vector<Item> tree = qpdfTree(src);
        ASSERT_FALSE(tree.empty());
        const std::map<QString, int> dests = popplerDests(src);
        const int n = pageCount(src);
        ASSERT_GT(n, 10);
        // Names of the second copy get ".K": K is the number of outline
        // items collected from the first plus one.
        auto merged = [&](int k) {
            std::map<QString, int> all = dests;
            for (const auto& [d, page] : dests)
                all[d + "." + QString::number(k)] = page + n;
            return all;
        };
        struct Mode {
            const char* name;
            QStringList options;
            QStringList outline;
            std::map<QString, int> names;
            bool samePath = false; // the file named twice: one map for both copies
        };
        QStringList keep, group, each{"One|1", "Two|" + QString::number(n + 1)};
        lines(tree, 0, 0, keep);
        lines(tree, 0, n, keep);
        group << stem + "|1";
        lines(tree, 1, 0, group);
        group << stem + "-again|" + QString::number(n + 1);
        lines(tree, 1, n, group);
        const std::vector<Mode> modes = {
            {"keep", {"--outlines", "keep"}, keep, merged(int(tree.size()) + 1)},
            {"group", {"--outlines", "group"}, group, merged(2)},
            {"one item each", {"--bookmark-each", "--title", "One", "--title", "Two"}, each, merged(2)},
            {"keep, the same path twice", {"--outlines", "keep"}, keep, merged(int(tree.size()) + 1), true},
        };
        for (const Mode& m : modes) {
            SCOPED_TRACE(m.name);
            const QString out = work(stem + "-" + QString(m.name).replace(' ', '-') + ".pdf");
            const auto r =
                runProbeServed(QStringList{"copy-pages", out, src, "-", m.samePath ? src : copy, "-"} + m.options);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            expectClean(out);
            EXPECT_EQ(qpdfOutline(out), m.outline);
            EXPECT_EQ(popplerDests(out), m.names);
        }
        // The first ten pages: a partial source keeps what they need.
        QStringList first;
        for (int i = 1; i <= 10; ++i)
            first << QString::number(i);
        const QString out = work(stem + "-cut.pdf");
        const auto r = runProbeServed({"copy-pages", out, src, first.join(','), "--outlines", "keep"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectClean(out);
        QStringList expected;
        lines(cut(tree, 10), 0, 0, expected);
        EXPECT_EQ(qpdfOutline(out), expected);
        std::map<QString, int> kept;
        for (const auto& [d, page] : dests)
            if (page <= 10)
                kept[d] = page;
        EXPECT_EQ(popplerDests(out), kept);
        EXPECT_EQ(pageTexts(out, {}).size(), 10);
    }
}

TEST(NewDocFinishCorpus, EncryptedCopiesWithMadeTitlesAndInfo)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    struct Case {
        const char* file;
        const char* password;
        const char* revision;
    };
    for (const Case& c : {Case{"c-r6-in.pdf", "user4", "R = 6"}, Case{"c-r3.pdf", "user2", "R = 3"}}) {
        SCOPED_TRACE(c.file);
        const QString src = qpdfCorpusDir() + "/" + c.file;
        const QString again = work(QString("again-") + c.file);
        QFile::remove(again);
        ASSERT_TRUE(QFile::copy(src, again));
        const QString out = work(QString("encrypted-") + c.file);
        const QString title = QStringLiteral("Ünïcode ☂ (%1)").arg(c.file);
        const auto r = runProbeServed({"copy-pages", out, src, "-", again, "1", "--password", c.password, "--encrypt",
                                 "--bookmark-each", "--title", title, "--title", "Zweiter Teil", "--info",
                                 "Title=Verschlüsselt", "--info", "Author=Tessivo ★", "--info", "Subject=(s)"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectClean(out, c.password);
        const auto shown = runProcess("qpdf", {"--show-encryption", QString("--password=") + c.password, out});
        EXPECT_TRUE(shown.out.contains(c.revision)) << shown.out.toStdString();
        const auto info = runProcess("pdfinfo", {"-upw", c.password, out});
        EXPECT_TRUE(info.out.contains("Title:           Verschlüsselt")) << info.out.toStdString();
        EXPECT_TRUE(info.out.contains("Author:          Tessivo ★"));
        EXPECT_TRUE(info.out.contains("Subject:         (s)"));
        EXPECT_TRUE(info.out.contains("Encrypted:       yes"));
        const int n = pageCount(src, c.password);
        EXPECT_EQ(qpdfOutline(out, c.password), (QStringList{title + "|1", "Zweiter Teil|" + QString::number(n + 1)}));
        QStringList texts = pageTexts(src, c.password);
        ASSERT_FALSE(texts.isEmpty());
        texts << texts.front();
        EXPECT_EQ(pageTexts(out, c.password), texts);
        const QByteArray bytes = readFileBytes(out);
        for (const QByteArray& clear : {QByteArray("Zweiter"), QByteArray("Tessivo"), QByteArray("Verschl")})
            EXPECT_FALSE(bytes.contains(clear)) << clear.toStdString();
        // Without the password nothing opens.
        EXPECT_NE(runProcess("qpdf", {"--check", out}).exitCode, 0);
    }
}

namespace {

// The labels of count pages from qpdf's entries, by the rules of the
// engine's reading: a first range without style until the first key, each
// key a range to the next, a start of 1 where none or none above 0 is
// given.
QStringList labelsFromQpdf(const QJsonArray& entries, int count)
{
    struct Range {
        int first = 0;
        QString prefix;
        QString style;
        int64_t start = 1;
    };
    std::vector<Range> ranges{Range{}};
    for (const QJsonValue& v : entries) {
        const QJsonObject e = v.toObject();
        const QJsonObject label = e.value("label").toObject();
        Range r;
        r.first = e.value("index").toInt();
        const QString p = label.value("/P").toString();
        r.prefix = p.startsWith("u:") ? p.mid(2) : QString();
        r.style = label.value("/S").toString();
        const double st = label.value("/St").toDouble(1);
        r.start = st > 0 ? int64_t(st) : 1;
        if (r.first == 0)
            ranges.front() = r;
        else
            ranges.push_back(r);
    }
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        const Range* range = nullptr;
        for (size_t k = 0; k < ranges.size(); ++k) {
            const int last = k + 1 < ranges.size() ? ranges[k + 1].first - 1 : count - 1;
            if (i >= ranges[k].first && i <= last) {
                range = &ranges[k];
                break;
            }
        }
        if (!range) {
            labels << QString::number(i + 1);
            continue;
        }
        labels << range->prefix + labelNumber(range->style, i + range->start - range->first);
    }
    return labels;
}

} // namespace

TEST(NewDocFinishCorpus, PageLabelsOfEveryFileThatHasThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    int labelled = 0, pages = 0;
    QStringList failures, notOpened;
    for (const QString& name : corpusSweepFiles()) {
        const QString path = qpdfCorpusDir() + "/" + name;
        const QString password = corpusPassword(name);
        const auto r = runProcess("qpdf", QStringList{"--json=2", "--json-key=pagelabels", "--json-key=pages"} +
                                              passwordArgs(password) + QStringList{path});
        const QJsonObject json = QJsonDocument::fromJson(r.out).object();
        const QJsonArray entries = json.value("pagelabels").toArray();
        if (entries.isEmpty())
            continue;
        const int count = json.value("pages").toArray().size();
        QStringList args{"labels", path};
        if (!password.isEmpty())
            args << "--password" << password;
        const auto probe = runProbeServed(args);
        if (probe.exitCode == 2) {
            notOpened << name; // damaged beyond what the reader repairs
            continue;
        }
        if (probe.exitCode != 0) {
            failures << name + ": " + QString::fromUtf8(probe.err.trimmed());
            continue;
        }
        QStringList ours;
        for (const QByteArray& line : probe.out.split('\n'))
            if (!line.isEmpty())
                ours << QString::fromUtf8(line).section(QLatin1Char('\t'), 1);
        const QStringList expected = labelsFromQpdf(entries, count);
        // Its tree lists keys out of order and a pair without dictionary:
        // qpdf repairs it its own way, the engine reads it as it stands (a
        // fixture of the same kind pins that reading).
        if (name == QLatin1String("page-labels-num-tree-damaged.pdf")) {
            EXPECT_EQ(ours.mid(0, 12), (QStringList{"i", "ii", "blank", "blank", "blank", "", "X-T", "X-U", "X-V", "1",
                                                     "2", "3"}));
            continue;
        }
        if (ours != expected)
            failures << name + ": " + ours.mid(0, 12).join('|') + " / " + expected.mid(0, 12).join('|');
        ++labelled;
        pages += count;
    }
    std::cout << labelled << " files with page labels, " << pages << " pages; not opened by the engine: "
              << notOpened.join(", ").toStdString() << "\n";
    EXPECT_GT(labelled, corpusSweepFloor(60, 35));
    EXPECT_LE(notOpened.size(), 3);
    EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
}
