// The probe's rename-parse and rename-eval: custom fields and script
// functions as the settings and data folder hold them, one batch per run,
// targets of hostile values, failures as null.

#include "RenameTestSupport.h"

#include "core/files/FileUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace rename_test;

namespace {

// Runs the probe as a separate process and compares the JSON it prints with what the expression
// should give. Custom fields and function scripts reach it through stored settings and script
// files, so a test has to write them before its first probe call. A nonzero exit or unreadable
// output is recorded as a failure and the test goes on with whatever object was parsed. Error text
// is kept apart from the JSON and handed out through err.
QJsonObject probeJson(const QStringList& args, QByteArray* err = nullptr)
{
    const ProcessResult r = runProbe(args, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    if (err)
        *err = r.err;
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object();
}

// Custom fields "Project" and "Due Date" in the settings, as the program keeps them.
void saveCustomFields()
{
    const QString defs = testTempDir() + "/defs.txt";
    // Order matters: Project becomes custom field 0 and Due Date custom field 1. The tag for the
    // latter is written without its space, as [DueDate].
    ASSERT_TRUE(writeFileBytes(defs, "Project\r\nDue Date=Due\r\n"));
    const ProcessResult r = runProbe({"fields", "--defs", defs, "--save"});
    // An assertion in a helper leaves only the helper; the calling test goes on without the fields
    // and fails later.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

QJsonArray strings(const QStringList& list)
{
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

} // namespace

TEST(RenameProbe, ParsePrintsEveryFieldOfEachElement)
{
    saveCustomFields();
    writeFunctionScripts({"MyFunc"});
    // BatesStart is passed ahead of Bates, so the [Bates] tag must match the whole name and not
    // just the beginning of the first one.
    const QJsonObject out = probeJson({"rename-parse", "A[SetCase:U]([DueDate][MyFunc:{}](x))[Bates]", "--named",
                                       "BatesStart=1", "--named", "Bates=2"});
    EXPECT_TRUE(out["needsMetadata"].toBool());
    const QJsonArray elements = out["elements"].toArray();
    // A, SetCase, DueDate, MyFunc, x and Bates: arguments stand in the same flat list, right
    // behind their function. The checks below index into it, so a wrong size ends the test.
    ASSERT_EQ(elements.size(), 6);
    // keys() returns names in sorted order, so this list must stay alphabetical, and a field added
    // to or removed from the output has to be changed here too.
    const QStringList keys = {"argCount", "caseMode", "custom", "firstN", "flag1", "flag2", "fromPos",
                              "index", "kind", "lastN", "num1", "num2", "num3", "representation",
                              "sourceLen", "sourcePos", "text1", "text2", "toPos"};
    for (const QJsonValue& v : elements)
        EXPECT_EQ(v.toObject().keys(), keys);
    const QJsonObject setCase = elements[1].toObject();
    EXPECT_EQ(setCase["kind"].toInt(), 9);
    EXPECT_EQ(setCase["caseMode"].toInt(), 1);
    // The count takes in nested arguments: DueDate, MyFunc and the x that belongs to MyFunc make
    // 3.
    EXPECT_EQ(setCase["argCount"].toInt(), 3);
    EXPECT_EQ(setCase["sourcePos"].toInt(), 1);
    EXPECT_EQ(setCase["sourceLen"].toInt(), 11);
    const QJsonObject due = elements[2].toObject();
    EXPECT_EQ(due["kind"].toInt(), 2);
    // Custom fields are numbered from 10, so the second one has index 10 + 1 = 11, while custom
    // holds its own position, 1.
    EXPECT_EQ(due["index"].toInt(), 11);
    EXPECT_EQ(due["custom"].toInt(), 1);
    const QJsonObject script = elements[3].toObject();
    EXPECT_EQ(script["kind"].toInt(), 3);
    EXPECT_EQ(script["index"].toInt(), 0);
    EXPECT_EQ(script["text1"].toString(), "{}");
    EXPECT_EQ(script["argCount"].toInt(), 1);
    EXPECT_EQ(script["custom"].toInt(), -1);
    EXPECT_EQ(elements[4].toObject()["text1"].toString(), "x");
    const QJsonObject bates = elements[5].toObject();
    EXPECT_EQ(bates["kind"].toInt(), 1);
    EXPECT_EQ(bates["index"].toInt(), 1);
    // Positions count from 0 in the whole expression: SetCase takes 1 to 11, its argument with
    // both parentheses 12 to 36, and [Bates] starts at 37.
    EXPECT_EQ(bates["sourcePos"].toInt(), 37);

    // Without the settings' fields the tag is text.
    const QJsonObject plain = probeJson({"rename-parse", "[Nope]"});
    EXPECT_FALSE(plain["needsMetadata"].toBool());
    EXPECT_EQ(plain["elements"].toArray()[0].toObject()["kind"].toInt(), 0);
}

TEST(RenameProbe, EvalRunsOneBatchInOrder)
{
    saveCustomFields();
    const QString dir = testTempDir() + "/batch";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString a = dir + "/a.pdf", b = dir + "/b.pdf";
    ASSERT_TRUE(writeFileBytes(a, fixtureBytes()));
    // This file has a name but no readable document, so [F] works for it while metadata tags give
    // nothing.
    ASSERT_TRUE(writeFileBytes(b, "not a pdf"));

    QJsonObject out = probeJson({"rename-eval", "[F]_[Counter:1|1|2|A]", a, b, "--target"});
    EXPECT_FALSE(out["needsMetadata"].toBool());
    // The counter starts at 1 with step 1 and width 2, and runs on from file to file: 01, then 02.
    EXPECT_EQ(out["results"].toArray(), strings({"a_01", "b_02"}));
    EXPECT_EQ(out["targets"].toArray(), strings({dir + "/a_01.pdf", dir + "/b_02.pdf"}));

    out = probeJson({"rename-eval", "[F]_[Counter:1|1|2|A]", a, b, "--counter-index", "5"});
    // A fixed index replaces the running count: 1 + 5 * 1 = 6 for both files.
    EXPECT_EQ(out["results"].toArray(), strings({"a_06", "b_06"}));
    EXPECT_FALSE(out.contains("targets"));

    out = probeJson({"rename-eval", "[Project] [DueDate] [Bates] [Date:yyyy-MM-dd|HH:mm] [CD:yyyy]", a, b,
                     "--named", "Bates=12", "--batch-time", "2022-01-02T03:04:05"});
    EXPECT_TRUE(out["needsMetadata"].toBool());
    // For the second file the empty values leave the expression's own spaces standing, and the
    // batch time and the named value still appear.
    EXPECT_EQ(out["results"].toArray(),
              strings({"Apollo soon 12 2022-01-02 03:04 2021", "  12 2022-01-02 03:04 "}));

    // Values become file-name safe with --target only.
    out = probeJson({"rename-eval", "[Subject]/[Keywords]", a, "--target"});
    // In the subject "../../x" the slashes become spaces, and the keywords ".." become empty. The
    // slash between the tags is the expression's own text and stays, which is why the target is a
    // file named just ".pdf" in a subfolder.
    EXPECT_EQ(out["results"].toArray(), strings({".. .. x/"}));
    EXPECT_EQ(out["targets"].toArray(), strings({dir + "/.. .. x/.pdf"}));
    out = probeJson({"rename-eval", "[Subject]/[Keywords]", a});
    EXPECT_EQ(out["results"].toArray(), strings({"../../x/.."}));
}

TEST(RenameProbe, ScriptTagsAndFailures)
{
    writeFunctionScriptCode({{"MyFunc", "function MyFunc() { return CurrentField.Value + '!'; }"},
                             {"Bad", "function Bad() { throw new Error('not today'); }"}});
    const QString a = writeFixture("s.pdf");
    QByteArray err;
    QJsonObject out = probeJson({"rename-eval", "[MyFunc][Bad]", a, a, "--field-value", "v"}, &err);
    // A throwing script costs only its own tag, which shows the failure marker; the rest of the
    // name is kept. The same file is given twice to show one result per entry.
    EXPECT_EQ(out["results"].toArray(), strings({"v! Bad:failed ", "v! Bad:failed "}));
    // Each script error is logged with its function's name.
    EXPECT_EQ(err.count("script function Bad"), 2) << err.toStdString();
    EXPECT_TRUE(err.contains("not today")) << err.toStdString();

    // Every level turns each a into ten, so seven levels would make 10,000,000 characters, which
    // is past the limit.
    const QString tooLong = QString("[ReplaceS:a|aaaaaaaaaa](").repeated(7) + "a" + QString(")").repeated(7);
    out = probeJson({"rename-eval", tooLong + "[F]", a, "--target"}, &err);
    // The failed file gives null rather than an empty string, and the probe still exits with 0, as
    // probeJson() checks.
    EXPECT_EQ(out["results"].toArray(), QJsonArray({QJsonValue::Null}));
    EXPECT_EQ(out["targets"].toArray(), QJsonArray({QJsonValue::Null}));
    EXPECT_TRUE(err.contains("expression result too long")) << err.toStdString();

    // An unreadable batch time fails the whole run instead, so runProbe() is called directly here.
    const ProcessResult bad = runProbe({"rename-eval", "[F]", a, "--batch-time", "yesterday"});
    EXPECT_EQ(bad.exitCode, 1);
}

TEST(RenameProbe, NumbersIgnoreTheLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString a = writeFixture("n.pdf");
    // A comma locale could turn 1.6 into 1,6 or group the digits of 1000000; width 0 adds no
    // padding that might hide this.
    const QJsonObject out = probeJson({"rename-eval", "[Version] [NP] [Counter:1000000|1|0|A]", a});
    EXPECT_EQ(out["results"].toArray(), strings({"1.6 1 1000000"}));
}
