// The probe's info and batchinfo subcommands: the JSON they print and their
// exit codes.

#include "DocInfoFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace docinfo_test;

namespace {

// Runs the probe and hands back the JSON object it printed. Both checks are EXPECTs, so a wrong
// exit code or unreadable output marks the test as failed but does not stop it. Output that does
// not parse gives an empty object, whose lookups yield 0, false or an empty string.
QJsonObject probeJson(const QStringList& args, int expectedExit = 0)
{
    const ProcessResult r = runProbe(args);
    EXPECT_EQ(r.exitCode, expectedExit) << r.err.toStdString();
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out.toStdString();
    return doc.object();
}

// Finds a field by its number "n", not by its place in the array. An unknown number gives an empty
// object, and reading "present" from that is false too, so a check for an absent field cannot tell
// it from one the probe left out.
QJsonObject field(const QJsonObject& out, int n)
{
    for (const QJsonValue& v : out["fields"].toArray())
        if (v.toObject()["n"].toInt() == n)
            return v.toObject();
    return {};
}

} // namespace

TEST(DocInfoProbe, InfoPrintsEveryFieldOfTheList)
{
    Fixture f;
    // The title is a hex string: the byte order mark FEFF, then the single UTF-16 unit 5C0F. In
    // the name /My#20Key, #20 is the PDF escape for a blank, so the definition below has to spell
    // the key the same way.
    f.info = "/Title <FEFF5C0F> /CreationDate (D:20210513143000+02'00') /Due (D:20200101120000Z) /My#20Key (k)";
    f.packet = xmpPacket("<pdf:Producer>P</pdf:Producer>");
    const QString path = writeFixture("probe.pdf", f.bytes());
    // A definition is a caption, then the Info key in <pn>. The custom fields are numbered after
    // the nine standard ones in the order given: My Key becomes 10 and Due 11.
    const QJsonObject out = probeJson({"info", path, "--def", "My Key=<pn>My#20Key</pn>", "--def",
                                       "Due=<pn>Due</pn><dt>2</dt>", "--no-prompt"});
    EXPECT_EQ(out["result"].toBool(), true);
    EXPECT_EQ(out["lastError"].toInt(), 0);
    EXPECT_EQ(out["version"].toInt(), 16);
    EXPECT_EQ(out["encryptLevel"].toInt(), 0);
    EXPECT_EQ(out["pageCount"].toInt(), 1);
    EXPECT_EQ(out["fileSize"].toDouble(), double(f.bytes().size()));
    // The date is that of the fixture file just written, so the test can fix its form but not its
    // value.
    EXPECT_TRUE(out["fileDate"].toString().endsWith(".000Z")) << out["fileDate"].toString().toStdString();
    // 14:30 at an offset of +02'00' is 12:30 in UTC.
    EXPECT_EQ(out["creationDate"].toString(), "2021-05-13T12:30:00.000Z");
    EXPECT_TRUE(out["modDate"].isNull());
    const QJsonArray fields = out["fields"].toArray();
    // Nine standard fields plus the two defined ones. Absent fields are listed as well, which is
    // why the numbers can run from 1 to 11 without a gap.
    ASSERT_EQ(fields.size(), 11);
    for (int i = 0; i < fields.size(); ++i)
        EXPECT_EQ(fields[i].toObject()["n"].toInt(), i + 1);
    EXPECT_EQ(field(out, 1)["caption"].toString(), "Title");
    EXPECT_EQ(field(out, 1)["value"].toString(), QString::fromUtf16(u"\u5C0F"));
    // The raw bytes of the string, byte order mark included, where "value" has the decoded text.
    EXPECT_EQ(field(out, 1)["hex"].toString(), "feff5c0f");
    EXPECT_EQ(field(out, 6)["present"].toBool(), false); // Info values found: an undated packet is not used
    // The display form shows the same 12:30 as creationDate above, not the 14:30 written in the
    // file.
    EXPECT_EQ(field(out, 7)["value"].toString(), "13-05-2021 12:30:00");
    EXPECT_EQ(field(out, 9)["caption"].toString(), "VeskMark");
    EXPECT_EQ(field(out, 10)["caption"].toString(), "My Key");
    EXPECT_EQ(field(out, 10)["value"].toString(), "k");
    // Without --display-dates a custom date keeps its PDF spelling, although its definition marks
    // it as a date.
    EXPECT_EQ(field(out, 11)["value"].toString(), "D:20200101120000Z");
    // Custom dates as display dates; locale dates still give a text.
    const QJsonObject display =
        probeJson({"info", path, "--def", "Due=<pn>Due</pn><dt>2</dt>", "--display-dates", "--locale-dates"});
    // This run defines Due alone, so it is field 10 here and not 11. The locale decides the exact
    // text, so the checks ask for some text and, for Due, for something other than the PDF
    // spelling.
    EXPECT_FALSE(field(display, 10)["value"].toString().isEmpty());
    EXPECT_NE(field(display, 10)["value"].toString(), "D:20200101120000Z");
    EXPECT_FALSE(field(display, 7)["value"].toString().isEmpty());
}

TEST(DocInfoProbe, InfoPasswordAndExitCodes)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture f;
    f.info = "/Title (Locked)";
    const QString plain = writeFixture("probe-plain.pdf", f.bytes());
    // The list follows the order of qpdf's --encrypt: user password, owner password, key length,
    // then an option. 128-bit AES is what the probe reports as level 2.
    const QString locked = encryptedCopy(plain, ".locked.pdf", {"pw", "owner", "128", "--use-aes=y"});
    const QJsonObject opened = probeJson({"info", locked, "--password", "pw", "--no-prompt"});
    EXPECT_EQ(opened["encryptLevel"].toInt(), 2);
    EXPECT_EQ(field(opened, 1)["value"].toString(), "Locked");
    // Without the password reading still counts as done: exit 0, result true and the level known,
    // since the encryption dictionary itself is not encrypted. The missing title is the sign that
    // the values stayed locked.
    const QJsonObject refused = probeJson({"info", locked, "--no-prompt"});
    EXPECT_EQ(refused["result"].toBool(), true);
    EXPECT_EQ(refused["encryptLevel"].toInt(), 2);
    EXPECT_EQ(field(refused, 1)["present"].toBool(), false);
    // Reading ran on a file that is no PDF: exit 0, result false.
    const QJsonObject notPdf = probeJson({"info", writeFixture("text.pdf", "plain text\n")});
    EXPECT_EQ(notPdf["result"].toBool(), false);
    EXPECT_EQ(notPdf["version"].toInt(), 0);
    // A file that cannot be opened: exit 2 and one line.
    const ProcessResult missing = runProbe({"info", testTempDir() + "/missing.pdf"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.out.isEmpty());
    // trimmed() takes off the closing line break first, so a count of 0 means that no second line
    // follows.
    EXPECT_EQ(missing.err.trimmed().count('\n'), 0) << missing.err.toStdString();
}

TEST(DocInfoProbe, BatchInfoThroughTheInformationObjects)
{
    Fixture f;
    // The author is there to be found by mistake: index -7 would lead to field -7 + 10 = 3, and an
    // "A" in the first slot of "custom" below would show it.
    f.info = "/Title (Batch) /Author (A) /C0 (zero)";
    const QString one = writeFixture("batch one.pdf", f.bytes());
    const QString two = testTempDir() + "/missing.pdf";
    // One of the two files is missing, yet the exit code stays 0; batchinfo reports the failure in
    // that file's own entry, where info ends with exit 2.
    const QJsonObject out = probeJson({"batchinfo", one, two, "--def", "C0"});
    // The paths come back in the order given, joined by CR LF with none after the last.
    EXPECT_EQ(out["text"].toString(), one + "\r\n" + two);
    const QJsonArray files = out["files"].toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject a = files[0].toObject();
    EXPECT_EQ(a["name"].toString(), "batch one.pdf");
    EXPECT_EQ(a["pages"].toInt(), 1);
    EXPECT_EQ(a["version"].toInt(), 16);
    EXPECT_EQ(a["encryptLevel"].toInt(), 0);
    EXPECT_EQ(a["readOK"].toBool(), true);
    EXPECT_EQ(a["title"].toString(), "Batch");
    // -7 would be the author by n + 10; 0 is the first custom field.
    EXPECT_EQ(a["custom"].toArray(), QJsonArray({"", "zero", "", ""}));
    // The missing file keeps its place in the array, so entries and paths still pair up by index.
    // Its name comes from the path alone.
    const QJsonObject b = files[1].toObject();
    EXPECT_EQ(b["name"].toString(), "missing.pdf");
    EXPECT_EQ(b["readOK"].toBool(), false);
    EXPECT_EQ(b["pages"].toInt(), 0);
}

// A custom field whose name holds a blank, written by our own writer (the
// key becomes /Project#20Code) and read back by the reader and by the
// information objects that the renamer, the scripts and the duplicate finder
// use; the file has no packet, so only the Info key can give the value.
TEST(DocInfoProbe, CustomKeyWithABlankRoundTrips)
{
    Fixture f;
    f.info = "/Title (T)";
    const QString path = writeFixture("round trip.pdf", f.bytes());
    // The definition is a bare caption without <pn>, so the Info key has to be derived from
    // "Project Code" itself.
    const ProcessResult set = runProbe({"setinfo", path, "Project Code=PX-7", "--def", "Project Code"});
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    // Looks at the raw bytes because the reader turns #20 back into a blank, so its answer could
    // not show how the key was spelled in the file.
    ASSERT_TRUE(readFileBytes(path).contains("/Project#20Code(PX-7)"));
    ASSERT_FALSE(readFileBytes(path).contains("/Metadata"));
    const QJsonObject out = probeJson({"info", path, "--def", "Project Code", "--no-prompt"});
    EXPECT_EQ(field(out, 10)["caption"].toString(), "Project Code");
    EXPECT_EQ(field(out, 10)["present"].toBool(), true);
    EXPECT_EQ(field(out, 10)["value"].toString(), "PX-7");
    const QJsonObject batch = probeJson({"batchinfo", path, "--def", "Project Code"});
    EXPECT_EQ(batch["files"].toArray()[0].toObject()["custom"].toArray(), QJsonArray({"", "PX-7", "", ""}));
}

// A security handler other than the standard one: level 4 and no value,
// whether the trailer names its dictionary or holds it, in a table or in a
// cross-reference stream; opening it says the method is not supported.
TEST(DocInfoProbe, ForeignSecurityHandlerIsLevelFour)
{
    // The /V, /R and /Length values are ones the standard handler uses too, so the /Filter name is
    // what sets this dictionary apart.
    const QByteArray foreign = "/Filter /FooSecurity /V 2 /R 3 /Length 128";
    Fixture byReference;
    byReference.info = "/Title (Hidden)";
    byReference.encrypt = foreign;
    // Copied after info and encrypt are set, so both fixtures hold the same data and differ in
    // where the encryption dictionary sits.
    Fixture inTrailer = byReference;
    inTrailer.encryptDirect = true;
    PdfBuilder b("%PDF-1.6\n");
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    b.obj(5, "<< /Title (Hidden) >>");
    std::vector<PdfBuilder::Entry> entries = b.allInUse(6);
    // The cross-reference stream is object 6 and lists itself. Its offset is the length built so
    // far, so nothing may be added to the builder between this line and xrefStream. /Size 7 is the
    // highest object number plus one.
    entries.push_back({6, b.size(), 0, 'n'});
    b.xrefStream(6, entries, "/Size 7 /Root 1 0 R /Info 5 0 R /Encrypt <<" + foreign + ">> /ID " + kDefaultId);
    const std::pair<const char*, QByteArray> files[] = {
        {"by reference", byReference.bytes()}, {"in the trailer", inTrailer.bytes()}, {"in the stream", b.bytes()}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QString path = writeFixture(QStringLiteral("foreign %1.pdf").arg(QLatin1String(name)), bytes);
        const QJsonObject out = probeJson({"info", path, "--no-prompt"});
        EXPECT_EQ(out["result"].toBool(), true);
        EXPECT_EQ(out["encryptLevel"].toInt(), 4);
        // PDF encryption covers strings and streams, not numbers or the object structure, so the
        // page count can be read under an unknown handler.
        EXPECT_EQ(out["pageCount"].toInt(), 1);
        // In the stream case the title sits in the file as plain (Hidden), and it still must not
        // be given out as a value.
        EXPECT_EQ(field(out, 1)["present"].toBool(), false);
        const ProcessResult opened = runProbe({"password", path});
        EXPECT_EQ(opened.exitCode, 1);
        EXPECT_TRUE(opened.err.contains("Encryption method not supported")) << opened.err.toStdString();
    }
}

// infostream reads what info reads, through a stream (so no file date), and
// writes by appending to the stream; whatever it cannot do ends with exit 1.
TEST(DocInfoProbe, InfoStreamReadsAndWritesThroughAStream)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture f;
    f.info = "/Title <FEFF5C0F> /CreationDate (D:20210513143000+02'00') /Due (D:20200101120000Z)";
    f.packet = xmpPacket("<pdf:Producer>P</pdf:Producer>");
    const QString path = writeFixture("probe-stream.pdf", f.bytes());
    const QStringList due = {"--def", "Due=<pn>Due</pn><dt>2</dt>", "--no-prompt"};
    QJsonObject viaPath = probeJson(QStringList{"info", path} + due);
    const QJsonObject viaStream = probeJson(QStringList{"infostream", "read", path} + due);
    EXPECT_TRUE(viaStream["fileDate"].isNull());
    EXPECT_FALSE(viaPath["fileDate"].isNull());
    // The file date is the one allowed difference. Setting it to null lets the next line compare
    // the two objects whole, so a field added to the JSON later is compared as well.
    viaPath["fileDate"] = QJsonValue(QJsonValue::Null);
    EXPECT_EQ(viaStream, viaPath);
    EXPECT_EQ(viaStream["fields"].toArray().size(), 10);

    const QByteArray before = readFileBytes(path);
    // The write prints the same JSON as a read, taken after the change. "Author=" passes an empty
    // value, and Due is given as a PDF date.
    const QJsonObject written = probeJson(QStringList{"infostream", "write", path, "Title=New title", "Author=",
                                                      "Due=D:20220304050607Z"} + due);
    EXPECT_EQ(field(written, 1)["value"].toString(), "New title");
    EXPECT_EQ(field(written, 10)["value"].toString(), "D:20220304050607Z");
    EXPECT_EQ(written["creationDate"].toString(), "2021-05-13T12:30:00.000Z");
    const QByteArray after = readFileBytes(path);
    // The old bytes as an unchanged prefix, together with the larger size, prove that the update
    // was appended and nothing was rewritten in place.
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_GT(after.size(), before.size());
    const ProcessResult check = runProcess("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const ProcessResult shown = runProcess("qpdf", {"--show-object=trailer", path});
    EXPECT_TRUE(shown.out.contains("/Prev")) << "the update is an incremental one";

    const QString junk = writeFixture("probe-stream-junk.pdf", "plain text\n");
    // Four ways to fail: reading a file that is no PDF, writing to it, an unknown field name and
    // an unknown verb. Plain info accepts the first with exit 0 and result false; infostream gives
    // exit 1 and prints no JSON.
    for (const QStringList& args :
         {QStringList{"infostream", "read", junk}, QStringList{"infostream", "write", junk, "Title=X"},
          QStringList{"infostream", "write", path, "NoSuchKey=X"}, QStringList{"infostream", "list", path}}) {
        const ProcessResult r = runProbe(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
    // A refused write must leave no partial update behind, so both files are compared byte for
    // byte with their earlier content.
    EXPECT_EQ(readFileBytes(junk), QByteArray("plain text\n"));
    EXPECT_EQ(readFileBytes(path), after);
    EXPECT_EQ(runProbe({"infostream", "read", testTempDir() + "/missing.pdf"}).exitCode, 2);
}
