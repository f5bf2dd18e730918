// The command line of the exports as the probe reads it: items after any
// parameter file, and the last item's files in the current folder.

#include "ShellExtTestSupport.h"

#include "shellext32/CommandLine.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

// Feeds command lines to the probe and compares the items and files in its JSON answer with lists
// written out by hand. The test first fills a folder with PDFs, a text file, a folder named like a
// PDF and three parameter files, then makes it the current folder so that relative names resolve
// there. A table of cases covers quoting, wildcards, file lists and parameter files, and two
// further runs try the folder and filter options. The helper here turns a JSON array into a string
// list for those comparisons.
QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

TEST(ExportCommandLines, ItemsAndFilesAsTheEntriesSeeThem)
{
    const QString docs = testTempDir() + "/cmdline";
    // A folder with a PDF's name: "*.pdf" matches it by name, so its absence from the plain
    // wildcard cases shows that folders are left out.
    ASSERT_TRUE(QDir().mkpath(docs + "/d.pdf"));
    const QString omega = QString::fromUtf8("\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC.pdf"); // outside Latin-1
    for (const QString& f : {QString("a.pdf"), QString("b.PDF"), QString("c.txt"), omega})
        ASSERT_TRUE(writeFileBytes(docs + '/' + f, "x"));
    const QString p1 = docs + "/p1.txt", p2 = docs + "/p2.txt", self = docs + "/self.txt";
    // p1 leads to p2, whose items replace the whole line, so "ignored.pdf" is gone from that case.
    // self names itself, and the inner ParamFile is expected back as an ordinary item instead of
    // being followed again.
    ASSERT_TRUE(writeFileBytes(p1, ("ParamFile=\"" + p2 + "\"").toUtf8()));
    ASSERT_TRUE(writeFileBytes(p2, "Angle=90 \"b.PDF\""));
    ASSERT_TRUE(writeFileBytes(self, ("-s ParamFile=" + self + " a.pdf").toUtf8()));
    const QString bom = QString(QChar(0xFEFF));
    const QString D = docs + '/';
    const struct {
        QString text;
        QStringList items, files;
    } cases[] = {
        {"\"OutputPath=/tmp/x y\" -s \"a.pdf;b.PDF\"", {"OutputPath=/tmp/x y", "-s", "a.pdf;b.PDF"},
         {D + "a.pdf", D + "b.PDF"}},
        {"OutputPath=\"/tmp/x y\" a.pdf;missing.pdf;c.txt", {"OutputPath=/tmp/x y", "a.pdf;missing.pdf;c.txt"},
         {D + "a.pdf", D + "c.txt"}},
        // 2n backslashes before a quote: n and a quoting switch; 2n+1: n and a quote.
        {"a\\\\\"b c\" x", {"a\\b c", "x"}, {}},
        {"a\\\\\\\"b c", {"a\\\"b", "c"}, {}},
        {"a\\b \"\" \\\\", {"a\\b", "", "\\\\"}, {}},
        {"*.pdf", {"*.pdf"}, {D + "a.pdf", D + "b.PDF", D + omega}},
        {"?.PDF;c.*", {"?.PDF;c.*"}, {D + "a.pdf", D + "b.PDF"}},
        {"x " + tessivo::TCommandLineParser::Quote(bom + "a.pdf\r\n" + omega + "\r\nx;y.pdf\r\n"),
         {"x", bom + "a.pdf\r\n" + omega + "\r\nx;y.pdf\r\n"}, {D + "a.pdf", D + omega}},
        {"ParamFile=" + p1 + " ignored.pdf", {"Angle=90", "b.PDF"}, {D + "b.PDF"}},
        {"ParamFile=" + self, {"-s", "ParamFile=" + self, "a.pdf"}, {D + "a.pdf"}},
        {"ParamFile=" + docs + "/none.txt a.pdf", {"ParamFile=" + docs + "/none.txt", "a.pdf"}, {D + "a.pdf"}},
    };
    const QString saved = QDir::currentPath();
    QDir::setCurrent(docs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const ProcessResult r = runProbe({"cmdline", c.text});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject o = jsonOf(r);
        EXPECT_EQ(strings(o.value("items")).join('|').toStdString(), c.items.join('|').toStdString());
        EXPECT_EQ(strings(o.value("files")).join('|').toStdString(), c.files.join('|').toStdString());
    }
    // Folders only when asked for, and every file with an empty filter.
    const QJsonObject folders = jsonOf(runProbe({"cmdline", "*.pdf", "--folders"}));
    EXPECT_EQ(strings(folders.value("files")), QStringList({D + "a.pdf", D + "b.PDF", D + "d.pdf", D + omega}));
    // The seven are a.pdf, b.PDF, c.txt, the non-Latin name and the three parameter files; d.pdf
    // is a folder.
    const QJsonObject all = jsonOf(runProbe({"cmdline", "*", "--filter", ""}));
    EXPECT_EQ(strings(all.value("files")).size(), 7); // every file, no folder
    QDir::setCurrent(saved);
}

} // namespace
