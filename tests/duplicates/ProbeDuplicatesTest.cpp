// The probe's duplicates subcommand: the default criteria on PDF files made
// by the test, criteria texts with invalid elements, the CRC refinement,
// names that are no files (FIFOs, a socket, devices), and script criteria.

#include "DuplicatesTestSupport.h"
#include "DuplicatePdfs.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QJsonObject probeJson(const QStringList& args)
{
    const ProcessResult r = runProbe(args, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object();
}

using duplicates_test::pdfWithTitle;

} // namespace

TEST(DuplicatesProbe, DefaultCriteriaAndCRC)
{
    // Same size, pages and creation date; "one" and "copy" also the same bytes.
    const QString one = duplicates_test::writeFile("one.pdf", pdfWithTitle("Same A"));
    const QString copy = duplicates_test::writeFile("copy.pdf", pdfWithTitle("Same A"));
    const QString other = duplicates_test::writeFile("other.pdf", pdfWithTitle("Same B"));
    const QString longer = duplicates_test::writeFile("longer.pdf", pdfWithTitle("Longer title"));

    QJsonObject out = probeJson({"duplicates", one, other, longer, copy});
    EXPECT_EQ(out["criteria"].toArray(), QJsonArray({5, 15, 13}));
    EXPECT_EQ(out["criteriaText"].toString(), "5,15,13");
    QJsonArray groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    QJsonObject g = groups[0].toObject();
    EXPECT_EQ(g["files"].toArray(), QJsonArray({one, other, copy}));
    const QString size = QString::number(pdfWithTitle("Same A").size());
    EXPECT_EQ(g["texts"].toArray()[0].toArray(), QJsonArray({size, "1", "13-05-2021 14:30:00"}));

    out = probeJson({"duplicates", one, other, longer, copy, "--crc"});
    groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({one, copy}));

    // Titles without regard to case; invalid elements left out.
    const QString upper = duplicates_test::writeFile("upper.pdf", pdfWithTitle("SAME a"));
    out = probeJson({"duplicates", one, upper, other, "--criteria", "7,'nope',99,0"});
    EXPECT_EQ(out["criteria"].toArray(), QJsonArray({7}));
    EXPECT_EQ(out["criteriaText"].toString(), "7");
    groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({one, upper}));
    EXPECT_EQ(groups[0].toObject()["texts"].toArray(), QJsonArray({QJsonArray({"Same A"}), QJsonArray({"SAME a"})}));

    out = probeJson({"duplicates", one, other, "--criteria", "1"});
    EXPECT_TRUE(out["groups"].toArray().isEmpty());
}

TEST(DuplicatesProbe, NamesThatAreNoFilesAreNeverReadNorGrouped)
{
    // Opening a FIFO for reading waits for a writer, and a device may never
    // end: the probe, waited for with a bound that only guards against a
    // hang, must answer. All of them would agree on an empty size.
    const QString dir = tessivo::test::testTempDir() + "/special";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString fifoA = dir + "/a.pdf", fifoB = dir + "/b.pdf", socketName = dir + "/s.pdf";
    for (const QString& fifo : {fifoA, fifoB})
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int sock = tessivo::test::bindUnixSocket(socketName);
    ASSERT_GE(sock, 0);
    // Two empty files are duplicates of each other, and of nothing else.
    const QString empty = duplicates_test::writeFile("empty.pdf", {});
    const QString emptyCopy = duplicates_test::writeFile("empty-copy.pdf", {});
    const QString one = duplicates_test::writeFile("one-special.pdf", pdfWithTitle("Same A"));
    const QString copy = duplicates_test::writeFile("copy-special.pdf", pdfWithTitle("Same A"));

    const QStringList names = {fifoA, empty, "/dev/null", fifoB, one, socketName, "/dev/zero", copy, emptyCopy};
    for (const QStringList& extra : {QStringList{"--criteria", "5"}, QStringList{"--criteria", "5", "--crc"}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        const ProcessResult r = runProbe(QStringList{"duplicates"} + names + extra, 120000);
        ASSERT_FALSE(r.timedOut) << "a FIFO, socket or device was waited for";
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonArray groups = QJsonDocument::fromJson(r.out).object()["groups"].toArray();
        ASSERT_EQ(groups.size(), 2) << r.out.toStdString();
        EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({empty, emptyCopy}));
        EXPECT_EQ(groups[1].toObject()["files"].toArray(), QJsonArray({one, copy}));
    }
    ::close(sock);
}

// A script criterion groups by its function's value: the file's title read
// through "BatchFile" (the finder's file object, with Selected), cut to the
// length the element's values give through "CurrentField"; a failing
// function gives every file the empty value.
TEST(DuplicatesProbe, ScriptCriteriaGroupByTheFunctionsValue)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Head", "JScript",
                   "function Head() { if (typeof BatchFile.Selected != 'boolean') throw new Error('no Selected');"
                   " return BatchFile.Metadata.Title.substr(0, parseInt(CurrentField.Value)); }");
    list.AddScript("Fails", "JScript", "function Fails() { throw new Error('never'); }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString a1 = duplicates_test::writeFile("a1.pdf", pdfWithTitle("Alpha one"));
    const QString a2 = duplicates_test::writeFile("a2.pdf", pdfWithTitle("Alpha two"));
    const QString b1 = duplicates_test::writeFile("b1.pdf", pdfWithTitle("Beta one"));
    const QString a3 = duplicates_test::writeFile("a3.pdf", pdfWithTitle("Alpha one, again"));

    QJsonObject out = probeJson({"duplicates", a1, a2, b1, a3, "--criteria", "'Head:5'"});
    EXPECT_EQ(out["criteria"].toArray(), QJsonArray({-2}));
    QJsonArray groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({a1, a2, a3}));
    EXPECT_EQ(groups[0].toObject()["texts"].toArray()[0].toArray(), QJsonArray({"Alpha"}));

    out = probeJson({"duplicates", a1, a2, b1, a3, "--criteria", "'Head:7'"});
    groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({a1, a3}));

    out = probeJson({"duplicates", a1, b1, "--criteria", "'Fails'"});
    groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].toObject()["texts"].toArray()[0].toArray(), QJsonArray({""}));

    // A name no list knows is no criterion at all.
    out = probeJson({"duplicates", a1, "--criteria", "5,'Unknown'"});
    EXPECT_EQ(out["criteria"].toArray(), QJsonArray({5}));
}

// A folder is searched for its PDF files as the finder's window does; a file
// reached again (named beside its folder, or through a link) counts once.
TEST(DuplicatesProbe, FoldersAreSearchedAndEachFileCountsOnce)
{
    const QString dir = tessivo::test::testTempDir() + "/probe-tree";
    ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
    const QString a = dir + "/a.pdf", b = dir + "/sub/b.pdf";
    ASSERT_TRUE(tessivo::test::writeFileBytes(a, pdfWithTitle("Tree")));
    ASSERT_TRUE(tessivo::test::writeFileBytes(b, pdfWithTitle("Tree")));
    ASSERT_TRUE(tessivo::test::writeFileBytes(dir + "/sub/c.txt", pdfWithTitle("Tree")));
    ASSERT_EQ(::symlink(QFile::encodeName(a).constData(), QFile::encodeName(dir + "/sub/link.pdf").constData()), 0);
    const QJsonObject out = probeJson({"duplicates", dir, a, "--crc"});
    const QJsonArray groups = out["groups"].toArray();
    ASSERT_EQ(groups.size(), 1) << QJsonDocument(out).toJson().toStdString();
    EXPECT_EQ(groups[0].toObject()["files"].toArray(), QJsonArray({a, b}));
}
