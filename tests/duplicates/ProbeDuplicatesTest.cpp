// The probe's duplicates subcommand: the default criteria on PDF files made
// by the test, criteria texts with invalid elements, the CRC refinement, and
// the refusal of script criteria this build cannot call.

#include "DuplicatesTestSupport.h"
#include "docinfo/DocInfoFixtures.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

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

QByteArray pdfWithTitle(const QByteArray& title)
{
    docinfo_test::Fixture f;
    f.info = "/Title (" + title + ") /CreationDate (D:20210513143000Z)";
    return f.bytes();
}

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

TEST(DuplicatesProbe, ScriptCriteriaCannotRunYet)
{
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Fn", "JScript", "function Fn() { return 1; }");
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + FunctScriptsFile));
    const QString one = duplicates_test::writeFile("s.pdf", pdfWithTitle("x"));
    const ProcessResult r = runProbe({"duplicates", one, one, "--criteria", "5,'Fn:{}'"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("script functions are not available in this build")) << r.err.toStdString();
    // A name no list knows is no criterion at all.
    const QJsonObject out = probeJson({"duplicates", one, "--criteria", "5,'Unknown'"});
    EXPECT_EQ(out["criteria"].toArray(), QJsonArray({5}));
}
