// Links followed as a click follows them, through the probe's reader form:
// places in the document, other documents (relative, parent, absolute and
// drive-letter names; in this tab or a new one), addresses and files after
// the question, what is refused after Allow, chains with their Cancel, a
// loop and a chain too deep.

#include "LinkFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using namespace tessivo;

// Effects keeps the order of the probe's output lines, while Why and Questions gather only their
// own kind, so Why[0] belongs to the first "refused" in Effects. End stays an empty object if no
// closing line came.
struct TFollowed {
    QStringList Effects;  // "jump:P", "ask:ANSWER", "open:file|uri:TARGET:newTab", "refused"
    QStringList Why;      // the refusals' reasons
    QStringList Questions;
    QJsonObject End;
};

// A failed probe is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. Whatever lines were printed are still gathered, so the caller's
// own checks run as well.
TFollowed follow(const QStringList& args)
{
    const test::ProcessResult r = test::runProbe(QStringList{"reader-follow"} + args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    TFollowed out;
    for (const QJsonObject& line : test::probeJsonLines(r.out)) {
        // A line without "do" gives an empty kind and falls through to the last branch, which
        // picks out the closing line by its "followed" key.
        const QString kind = line["do"].toString();
        if (kind == "jump") {
            out.Effects << "jump:" + QString::number(line["page"].toInt());
        } else if (kind == "ask") {
            out.Effects << "ask:" + line["answer"].toString();
            out.Questions << line["text"].toString();
        } else if (kind == "open") {
            const bool isFile = line.contains("file");
            // A line with file "/d/a.pdf" and newTab true becomes "open:file:/d/a.pdf:1". Targets
            // may hold colons themselves, as http addresses do, so the tests compare whole strings
            // and do not split them.
            out.Effects << QStringLiteral("open:%1:%2:%3")
                               .arg(isFile ? "file" : "uri", line[isFile ? "file" : "uri"].toString())
                               .arg(line["newTab"].toBool() ? 1 : 0);
        } else if (kind == "refused") {
            out.Effects << "refused";
            out.Why << line["why"].toString();
        } else if (line.contains("followed")) {
            out.End = line;
        }
    }
    return out;
}

TEST(ReaderLinksProbe, EachLinkHasItsEffects)
{
    const QString root = QDir(test::testTempDir()).filePath("follow");
    const QString links = test::WriteLinkDocuments(root);
    // A broken fixture ends the test here, before it can show up as a puzzling link result.
    ASSERT_EQ(test::runProcess("qpdf", {"--check", links}).exitCode, 0);
    // Relative names in links are expected to resolve against the folder of the document that
    // holds them, so the expected paths are built from it.
    const QString docs = QFileInfo(links).absolutePath();
    const QString other = QDir(docs).filePath("sub/other.pdf");
    const QString up = QDir(root).filePath("up.pdf");

    struct TCase {
        QString link;
        QStringList extra;  // --answers, --ctrl
        QStringList effects;
        // Left empty when no refusal is expected. A stray one is still caught, since "refused"
        // would then appear in the effects.
        QString refusal;    // a word the refusal names
        QString endFile;    // the document shown at the end
        int endPage;        // its page, -1: not checked
        int tabs;
    };
    // Pages count from 0, so "jump:2" ends on endPage 2. Links 0:7 and 0:8 are refused only after
    // Allow, but 0:10 with no question at all. In 0:12 a Cancel ends the chain, so the "allow"
    // after it is never used. In 0:13 the refusal stops the loop but leaves the view on page 2,
    // where the last jump took it.
    const QList<TCase> cases{
        {"0:0", {}, {"jump:2"}, {}, links, 2, 1},
        {"0:1", {}, {"open:file:" + other + ":0"}, {}, other, 1, 1},
        {"0:2", {}, {"open:file:" + up + ":0"}, {}, up, 0, 1},
        {"0:3", {}, {"refused"}, "/abs/path.pdf", links, 0, 1},
        {"0:4", {}, {"refused"}, "x.pdf", links, 0, 1},
        {"0:5", {"--answers", "block"}, {"ask:block"}, {}, links, 0, 1},
        {"0:5", {"--answers", "allow"}, {"ask:allow", "open:uri:http://example.org/:0"}, {}, links, 0, 1},
        {"0:6", {"--answers", "allow"}, {"ask:allow", "open:uri:mailto:someone@example.org:0"}, {}, links, 0, 1},
        {"0:7", {"--answers", "allow"}, {"ask:allow", "refused"}, "javascript", links, 0, 1},
        {"0:8", {"--answers", "allow"}, {"ask:allow", "refused"}, "\"file\"", links, 0, 1},
        {"0:9", {"--answers", "allow"}, {"ask:allow", "open:file:" + QDir(docs).filePath("note.txt") + ":0"}, {},
         links, 0, 1},
        {"0:10", {"--answers", "allow"}, {"refused"}, "run.sh", links, 0, 1},
        {"0:11", {}, {"open:file:" + other + ":0"}, {}, other, 0, 1},
        {"0:12", {"--answers", "cancel,allow"}, {"jump:3", "ask:cancel"}, {}, links, 3, 1},
        {"0:12", {"--answers", "allow"}, {"jump:3", "ask:allow", "open:uri:http://example.org/next:0"}, {}, links, 3, 1},
        {"0:13", {}, {"jump:1", "jump:2", "refused"}, "comes back", links, 2, 1},
        {"0:14", {}, {"jump:1"}, {}, links, 1, 1},
        {"0:15", {}, {"jump:3"}, {}, links, 3, 1},
        // A new tab that stays behind: the view keeps the first document.
        {"0:16", {}, {"open:file:" + other + ":1"}, {}, links, 0, 2},
        {"0:0", {"--ctrl"}, {"open:file:" + links + ":1"}, {}, links, 0, 2},
    };
    for (const TCase& c : cases) {
        // Links 0:0, 0:5 and 0:12 occur twice, so a failure has to name the switches as well as
        // the link.
        SCOPED_TRACE((c.link + " " + c.extra.join(' ')).toStdString());
        const TFollowed got = follow(QStringList{links, c.link} + c.extra);
        // Comparing the whole list checks the order too, and that nothing happened beyond what is
        // listed.
        EXPECT_EQ(got.Effects, c.effects);
        if (!c.refusal.isEmpty()) {
            // Guards the index below. A wrong count ends the whole test, so the cases after it do
            // not run.
            ASSERT_EQ(got.Why.size(), 1);
            EXPECT_TRUE(got.Why[0].contains(c.refusal)) << got.Why[0].toStdString();
        }
        // Every case names an end file, so a run that printed no closing line fails here.
        EXPECT_EQ(got.End["file"].toString(), c.endFile);
        if (c.endPage >= 0) {
            EXPECT_EQ(got.End["page"].toInt(), c.endPage);
        }
        EXPECT_EQ(got.End["tabs"].toArray().size(), c.tabs);
        // Only a Cancel answer counts as cancelled: the case answered "block" must report false.
        EXPECT_EQ(got.End["cancelled"].toBool(), got.Effects.contains("ask:cancel"));
    }
    // The script was never run.
    EXPECT_FALSE(QFileInfo::exists(QDir(docs).filePath("run.sh.ran")));
}

TEST(ReaderLinksProbe, QuestionsNameTheTargetAndItsProgram)
{
    const QString root = QDir(test::testTempDir()).filePath("ask");
    const QString links = test::WriteLinkDocuments(root);
    // Answered with "block", so the question is asked but its target is not opened.
    const TFollowed uri = follow({links, "0:5", "--answers", "block"});
    ASSERT_EQ(uri.Questions.size(), 1);
    EXPECT_EQ(uri.Questions[0], "The document is trying to connect to:\r\nhttp://example.org/");
    const TFollowed launch = follow({links, "0:9", "--answers", "block"});
    ASSERT_EQ(launch.Questions.size(), 1);
    const QStringList lines = launch.Questions[0].split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "This document is trying to launch this file:");
    EXPECT_EQ(lines[1], QDir(QFileInfo(links).absolutePath()).filePath("note.txt"));
    // The program differs from one machine to another, so only the prefix is fixed, and the next
    // check wants something after it.
    EXPECT_TRUE(lines[2].startsWith("It opens with: ")) << lines[2].toStdString();
    EXPECT_GT(lines[2].size(), QString("It opens with: ").size());
}

TEST(ReaderLinksProbe, ChainsEndAtLoopsAndDepth)
{
    const QString root = QDir(test::testTempDir()).filePath("deep");
    const QString links = test::WriteLinkDocuments(root);
    const TFollowed deep = follow({links, "0:17"});
    ASSERT_FALSE(deep.Effects.isEmpty());
    EXPECT_EQ(deep.Effects.count("refused"), 1);
    EXPECT_EQ(deep.Effects.last(), "refused");
    // 65 effects less the closing refusal leave 64.
    EXPECT_EQ(deep.Effects.size() - 1, 64);  // the first 64 actions ran
    ASSERT_EQ(deep.Why.size(), 1);
    EXPECT_TRUE(deep.Why[0].contains("64"));
    // The whole page, each link in turn with nobody to allow anything: every
    // chain ends and nothing leaves the program.
    const test::ProcessResult all = test::runProbe({"reader-follow", links, "--all"});
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    int ends = 0;
    for (const QJsonObject& line : test::probeJsonLines(all.out)) {
        ends += line.contains("followed") ? 1 : 0;
        // Opening another document is allowed here; only an address counts as leaving the program.
        EXPECT_FALSE(line["do"] == "open" && line.contains("uri"));
    }
    // Without this, a run that printed nothing would pass the loop above unnoticed.
    EXPECT_GE(ends, 1);
}

} // namespace

namespace {

using namespace tessivo;

QString pageText(const QString& pdf, int page)
{
    // pdftotext counts pages from 1, unlike the probe. Equal -f and -l take a single page, and "-"
    // sends its text to standard output. simplified() then drops the line ends and the form feed,
    // leaving for example "third A".
    const test::ProcessResult r = test::runProcess(
        "pdftotext", {"-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
    return QString::fromUtf8(r.out).simplified();
}

TEST(ReaderLinksMerge, MergeLeftTakesTheTabsLeftwardsToAPin)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    const QDir dir(test::testTempDir());
    QStringList files;
    for (const char* name : {"first", "second", "third", "fourth"}) {
        files << dir.filePath(QString(name) + ".pdf");
        // Two pages in each file make the page count tell how many files were merged, and the
        // labels tell which file and page landed where.
        test::WriteFile(files.last(), test::PagesPdf({QByteArray(name) + " A", QByteArray(name) + " B"}));
    }
    const QString out = dir.filePath("merged.pdf");
    // Tabs are numbered from 0 in the order of the files, so 2 is "third".
    test::ProcessResult r = test::runProbe(QStringList{"reader-follow", "--merge-left", "2", "--out", out} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject end = test::probeJsonLines(r.out).back();
    EXPECT_TRUE(end["ok"].toBool());
    EXPECT_EQ(end["leftover"].toInt(), 0);
    // The merged document opened in a new tab after the four.
    EXPECT_EQ(end["tabs"].toArray().size(), 5);
    ASSERT_EQ(test::runProcess("qpdf", {"--check", out}).exitCode, 0);
    // Three files of two pages each.
    EXPECT_EQ(test::runProcess("qpdf", {"--show-npages", out}).out.trimmed(), "6");
    // Merging left starts at the chosen tab and walks towards the first, so the files come out in
    // reverse tab order. Pages 1, 3 and 5 are the first pages of each.
    EXPECT_EQ(QStringList({pageText(out, 1), pageText(out, 3), pageText(out, 5)}),
              (QStringList{"third A", "second A", "first A"}));
    EXPECT_EQ(pageText(out, 6), "first B");

    // The first tab pinned: the third and the second only.
    r = test::runProbe(QStringList{"reader-follow", "--merge-left", "2", "--pinned", "1", "--out", out} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(test::probeJsonLines(r.out).back()["ok"].toBool());
    // The output path is the one used before, so 4 pages where there were 6 also show that the
    // earlier file was replaced.
    EXPECT_EQ(test::runProcess("qpdf", {"--show-npages", out}).out.trimmed(), "4");
    EXPECT_EQ(QStringList({pageText(out, 1), pageText(out, 3)}), (QStringList{"third A", "second A"}));

    // Merge right from the third: the third and the fourth.
    r = test::runProbe(QStringList{"reader-follow", "--merge-right", "2", "--out", out} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(test::runProcess("qpdf", {"--show-npages", out}).out.trimmed(), "4");
    EXPECT_EQ(QStringList({pageText(out, 1), pageText(out, 3)}), (QStringList{"third A", "fourth A"}));

    // The last tab merged right has nothing to merge with: nothing happens.
    QFile::remove(out);
    r = test::runProbe(QStringList{"reader-follow", "--merge-right", "3", "--out", out} + files);
    // A merge that does not happen is no failure of the probe: it exits with 0 and tells the
    // outcome in "ok".
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    end = test::probeJsonLines(r.out).back();
    EXPECT_FALSE(end["ok"].toBool());
    EXPECT_EQ(end["tabs"].toArray().size(), 4);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(ReaderLinksMerge, ACancelledMergeLeavesNoFile)
{
    const QDir dir(test::testTempDir());
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << dir.filePath(QString("part%1.pdf").arg(i));
        test::WriteFile(files.last(), test::PagesPdf({"one", "two", "three"}));
    }
    const QString out = dir.filePath("merged.pdf");
    const test::ProcessResult r =
        test::runProbe(QStringList{"reader-follow", "--merge-right", "0", "--cancel-at", "1", "--out", out} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject end = test::probeJsonLines(r.out).back();
    EXPECT_FALSE(end["ok"].toBool());
    // A missing key reads as an empty string too, so this holds whether or not the probe prints
    // "merged".
    EXPECT_EQ(end["merged"].toString(), "");
    EXPECT_EQ(end["leftover"].toInt(), 0);
    // Just the three source tabs: a finished merge would have added one, as the four above became
    // five.
    EXPECT_EQ(end["tabs"].toArray().size(), 3);
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
