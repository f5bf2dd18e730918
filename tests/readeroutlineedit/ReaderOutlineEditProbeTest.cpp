// Outline edits made through the real panel (the probe's outline-panel),
// saved with Save As and judged by qpdf, mutool and pdfsig: the tree, the
// counts and the action chains read back, and a signed file whose bytes
// stay a prefix of the result.

#include "OutlineEditFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;

namespace {

// Drives the outline panel through the probe with a list of step strings and checks the outcome
// twice: from the JSON line reported for each step, and from the saved PDF as outside tools read
// it. Helpers reduce each tool's output to plain text lines, so that whole trees compare as string
// lists. One test covers the full range of edits on an unsigned file, the other a signed file that
// must be saved by appending. Item paths in the steps count from zero and refer to the tree as
// earlier steps left it.
std::vector<QJsonObject> jsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

std::vector<QJsonObject> runPanel(const QString& file, const QString& out, const QStringList& steps)
{
    const test::ProcessResult r = test::runProbe(QStringList{"outline-panel", file, out} + steps);
    // A fatal assertion cannot be used in a function that returns a value, so a failed run still
    // hands back its lines. The callers assert the number of lines before indexing them.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return jsonLines(r.out);
}

// qpdf's outlines as "depth title page" lines.
void flattenQpdf(const QJsonArray& items, int depth, QStringList& out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        // An item with no page destination, such as a URI or a launch, reads as page 0, which no
        // real page has here because they count from one.
        out << QStringLiteral("%1 %2 %3").arg(depth).arg(item["title"].toString()).arg(item["destpageposfrom1"].toInt());
        flattenQpdf(item["kids"].toArray(), depth + 1, out);
    }
}

QStringList qpdfOutline(const QString& file)
{
    const test::ProcessResult json = test::runProcess("qpdf", {"--json", "--json-key=outlines", file});
    QStringList out;
    flattenQpdf(QJsonDocument::fromJson(json.out).object()["outlines"].toArray(), 0, out);
    return out;
}

// mutool's listing as "depth title" lines.
QStringList mutoolOutline(const QString& file)
{
    QStringList out;
    for (const QByteArray& line : test::runProcess("mutool", {"show", file, "outline"}).out.split('\n')) {
        // The column of the first quote gives the depth: column 2 is the top level, and each
        // further level adds one. Taking the last quote as the end keeps quotes inside a title.
        const int quote = line.indexOf('"');
        const int end = line.lastIndexOf('"');
        if (quote < 2 || end <= quote)
            continue;
        out << QStringLiteral("%1 %2").arg(quote - 2).arg(QString::fromUtf8(line.mid(quote + 1, end - quote - 1)));
    }
    return out;
}

int mutoolNumber(const QString& file, const QString& path)
{
    // Output that is not a number reads as 0, so a path that fails to resolve cannot pass for the
    // nonzero counts expected.
    return test::runProcess("mutool", {"show", file, path}).out.trimmed().toInt();
}

} // namespace

TEST(ReaderOutlineEditProbe, EditsThroughThePanelAreSavedAsShown)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = test::WriteOutlineEditFixture("scenario.pdf");
    // Checking the fixture first means a later complaint about the saved file points to the edits.
    EXPECT_EQ(test::runProcess("qpdf", {"--check", file}).exitCode, 0);
    const QString out = QDir(test::testTempDir()).filePath("scenario-out.pdf");
    const std::vector<QJsonObject> lines = runPanel(
        file, out,
        {"rename:0:Intro renamed", "drag:3:0:above", "drag:6:2/0:on", "delete:2/1", "drag:2:2/0/0:below",
         "focus:4", "props", "title:Other doc", "style:3", "color:#00ff00", "apply", "focus:3", "add:7:http://example.org/added",
         "add:15:app.beep(0)", "row:2", "up", "add:1:2", "del", "focus:5", "title:Pending", "save"});
    // The 21 steps give one line each, at the index of the step, and the save result follows as
    // the last line. Adding or removing a step shifts the fixed indexes 10 and 15 below.
    ASSERT_EQ(lines.size(), 22u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const QJsonObject& line = lines[i];
        if (line["step"].toString() == "drag:2:2/0/0:below") {
            // Part below an item of its own subtree: refused, nothing moved.
            EXPECT_FALSE(line["ok"].toBool());
            // The refused step is the fifth, so there is always a line before it to compare with.
            EXPECT_EQ(line["tree"], lines[i - 1]["tree"]);
            continue;
        }
        EXPECT_TRUE(line["ok"].toBool()) << line["step"].toString().toStdString() << " "
                                         << line["error"].toString().toStdString();
    }
    const QJsonObject tagged = lines[10];
    EXPECT_EQ(tagged["step"].toString(), "apply");
    EXPECT_EQ(tagged["panel"].toObject()["style"].toInt(), 3);
    // After applying, the panel must have nothing left to apply.
    EXPECT_FALSE(tagged["panel"].toObject()["apply"].toBool());
    const QJsonObject added = lines[15];
    EXPECT_EQ(added["panel"].toObject()["rows"].toInt(), 3);
    EXPECT_EQ(added["panel"].toObject()["row"].toInt(), 1);
    EXPECT_TRUE(lines.back()["saved"].toBool());
    EXPECT_FALSE(lines.back()["incremental"].toBool());

    EXPECT_EQ(test::runProcess("qpdf", {"--check", out}).exitCode, 0);
    // Notes moves to the front, Bare goes under P.1 after Deep, and P.2 is gone. "Pending" was
    // typed with no apply step after it, so the save itself has to take it in.
    const QStringList expected{"0 Notes 0",    "0 Intro renamed 1", "0 Part 2", "1 P.1 3",   "2 Deep 0",
                               "2 Bare 0",     "0 Report 0",        "0 Other doc 0", "0 Pending 0"};
    EXPECT_EQ(qpdfOutline(out), expected);
    QStringList depths;
    // Drops the last field, the page, which the mutool lines do not carry: "0 Intro renamed 1"
    // becomes "0 Intro renamed".
    for (const QString& line : expected)
        depths << line.section(u' ', 0, -2);
    EXPECT_EQ(mutoolOutline(out), depths);
    // Every item is open: all nine show; Part shows P.1 and its two.
    EXPECT_EQ(mutoolNumber(out, "trailer/Root/Outlines/Count"), 9);
    // First is Notes, then Intro and Part. Part counts P.1, Deep and Bare, and with the six
    // top-level items that makes the nine above.
    EXPECT_EQ(mutoolNumber(out, "trailer/Root/Outlines/First/Next/Next/Count"), 3);

    const test::ProcessResult model = test::runProbe({"outline-model", out});
    const QJsonArray items = QJsonDocument::fromJson(model.out).object()["items"].toArray();
    // Seven top-level items less Bare, which now lies under P.1.
    ASSERT_EQ(items.size(), 6);
    const QJsonObject other = items[4].toObject();
    // Style 3 sets both bold and italic, as the next two checks expect.
    EXPECT_EQ(other["color"].toString(), "#00ff00");
    EXPECT_TRUE(other["bold"].toBool());
    EXPECT_TRUE(other["italic"].toBool());
    QStringList chain;
    for (const QJsonValue& a : items[3].toObject()["actions"].toArray())
        chain << a.toObject()["type"].toString() + " " + a.toObject()["text"].toString();
    // Report: its launch, the script moved above the address, and the
    // place added last deleted again.
    EXPECT_EQ(chain, (QStringList{"Launch report.PDF", "JavaScript app.beep(0)", "URI http://example.org/added"}));
}

TEST(ReaderOutlineEditProbe, ASignedFileKeepsItsSignature)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("openssl");
    TESSIVO_REQUIRE_TOOL("pdfsig");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QDir dir(test::testTempDir());
    const QString key = dir.filePath("key.pem"), cert = dir.filePath("cert.pem"), pfx = dir.filePath("id.pfx");
    // The key is written without a passphrase, so the export that follows can read it without a
    // prompt.
    ASSERT_EQ(test::runProcess("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                           "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=Probe"})
                  .exitCode,
              0);
    ASSERT_EQ(test::runProcess("openssl", {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout",
                                           "pass:pw"})
                  .exitCode,
              0);
    const QString source = test::WriteOutlineEditFixture("to-sign.pdf");
    const QString signedFile = dir.filePath("signed.pdf");
    const test::ProcessResult sign =
        test::runProbe({"sign", "file", source, signedFile, "--id", pfx, "--password", "pw"});
    ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
    // The signature must be valid before the edit, or its state afterwards would prove nothing.
    ASSERT_TRUE(test::runProcess("pdfsig", {signedFile}).out.contains("Signature is Valid"));

    const QString out = dir.filePath("signed-out.pdf");
    const std::vector<QJsonObject> lines =
        runPanel(signedFile, out, {"rename:0:Signed rename", "drag:6:0:above", "delete:2/1", "save"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines.back()["saved"].toBool());
    EXPECT_TRUE(lines.back()["incremental"].toBool()) << "every signed byte stays";
    const QByteArray before = test::readFileBytes(signedFile);
    const QByteArray after = test::readFileBytes(out);
    // An unchanged copy would also start with the signed bytes; the greater length shows that
    // something was appended.
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_EQ(test::runProcess("qpdf", {"--check", out}).exitCode, 0);
    const test::ProcessResult verified = test::runProcess("pdfsig", {out});
    EXPECT_TRUE(verified.out.contains("Signature is Valid")) << verified.out.toStdString();
    // By the time of the delete, Bare and the renamed item stand before Part, so path 2/1 is P.2.
    EXPECT_EQ(qpdfOutline(out).mid(0, 4),
              (QStringList{"0 Bare 0", "0 Signed rename 1", "0 Part 2", "1 P.1 3"}));
    EXPECT_FALSE(qpdfOutline(out).join('\n').contains("P.2"));
}
