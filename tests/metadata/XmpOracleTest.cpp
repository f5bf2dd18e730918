// The XMP packet model against outside readers: the metadata streams of the
// corpus (taken out by qpdf) and packets written by exiftool are read, fields
// are changed, and the output must be accepted by xmllint and by an RDF
// parser, must show the new values to exiftool, and must keep every other
// tag exiftool saw before.

#include "CorpusSweep.h"
#include "MetadataTestUtil.h"

#include "pdf/content/metadata/XMP2.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <iostream>

using namespace tessivo;
using namespace tessivo::test;
using metadata_test::standard;

namespace {

// exiftool's tags of a packet, by "group:name", without its own and file tags.
QJsonObject exifTags(const QString& file)
{
    // With -G1 the keys carry the specific group, such as "XMP-dc:Title", and -struct keeps
    // structures nested, so a changed member inside one shows up when two results are compared.
    const ProcessResult r = runProcess("exiftool", {"-j", "-G1", "-struct", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray all = QJsonDocument::fromJson(r.out).array();
    // The JSON is an array with one object per file. Output that does not parse gives an empty
    // array and so an empty tag set, which is why the exit code is expected to be 0 first.
    QJsonObject tags = all.isEmpty() ? QJsonObject() : all.first().toObject();
    // These entries describe the file and the tool, not the packet: names and times differ between
    // the input and the output and would spoil the comparisons. keys() returns a list of its own,
    // so removing entries inside the loop does not disturb the iteration.
    for (const QString& key : tags.keys())
        if (key == "SourceFile" || key.startsWith("ExifTool:") || key.startsWith("System:") ||
            key.startsWith("File:"))
            tags.remove(key);
    return tags;
}

// The tags exiftool finds more than once (it shows the last of them
// otherwise), as "group:CopyN:name".
QStringList repeatedTags(const QString& file)
{
    // -a keeps repeated tags that the plain call in exifTags would fold into one, and family 4 of
    // -G1:4 puts the copy number into the key. -XMP:all leaves the file's own tags out.
    const ProcessResult r = runProcess("exiftool", {"-j", "-a", "-G1:4", "-XMP:all", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray all = QJsonDocument::fromJson(r.out).array();
    QStringList copies;
    // The first statement of a tag carries no copy label, so a property stated twice gives one
    // entry: Producer and its repeat come out as "XMP-pdf:Producer" and "XMP-pdf:Copy1:Producer",
    // and the second is collected. An empty list therefore means that no property is repeated.
    for (const QString& key : all.isEmpty() ? QStringList() : all.first().toObject().keys())
        if (key.contains(":Copy"))
            copies << key;
    return copies;
}

// exiftool shows a language alternative as the tag (the default item) and
// one tag per language, "tag-lang".
bool isLanguageOf(const QString& key, const QString& tag) { return key.startsWith(tag + "-"); }

// Gives an answer instead of failing the test, because a corpus packet may be refused before we
// touch it. Warnings are let through here, unlike in expectValidRdf.
bool rdfAccepted(const QString& file)
{
    const ProcessResult r = runProcess("rapper", {"-q", "-i", "rdfxml", "-f", "scanForRDF", "-o", "ntriples", file});
    return r.exitCode == 0 && !r.err.contains("Error");
}

// One edit and its outcome. The value is UTF-8 text, and expected is compared as JSON including
// its type: a list property must come back as an array, a simple one as a string.
struct Change {
    int field;        // index in MetadataFields
    const char* value;
    const char* tag;  // exiftool's tag of the field
    QJsonValue expected;
};

// The changes every packet takes, and what exiftool must read afterwards.
std::vector<Change> changes()
{
    // The values are chosen for their conversions. The semicolon in field 2 must give two Creator
    // items, while the comma in field 3 must leave Keywords one string. "<1> & co" has to be
    // escaped in the XML, the umlaut has to survive as UTF-8, and the PDF date
    // D:20240517103000+02'00' must keep its offset when exiftool prints it as 2024:05:17
    // 10:30:00+02:00.
    return {
        {0, "New title", "XMP-dc:Title", QJsonValue("New title")},
        {2, "Ann Author; Bob Writer", "XMP-dc:Creator", QJsonArray({"Ann Author", "Bob Writer"})},
        {3, "alpha, beta", "XMP-pdf:Keywords", QJsonValue("alpha, beta")},
        {5, "M\xC3\xBCller Producer", "XMP-pdf:Producer", QJsonValue(QString::fromUtf8("Müller Producer"))},
        {4, "Tool <1> & co", "XMP-xmp:CreatorTool", QJsonValue("Tool <1> & co")},
        {7, "D:20240517103000+02'00'", "XMP-xmp:ModifyDate", QJsonValue("2024:05:17 10:30:00+02:00")},
    };
}

// Reads the packet in, applies the changes, checks the output with the outside tools.
void checkPacket(const QString& name, const QByteArray& packet)
{
    // An ASSERT that fails below ends this function but not the caller's loop, so the following
    // packets are still checked. The trace names the packet in each failure message.
    SCOPED_TRACE(name.toStdString());
    const QString dir = testTempDir();
    const QString in = dir + "/in.xmp";
    const QString out = dir + "/out.xmp";
    ASSERT_TRUE(writeFileBytes(in, packet));
    const bool xmlOk = runProcess("xmllint", {"--noout", in}).exitCode == 0;
    TXMP2 xmp;
    if (!xmlOk) {
        // Not XML to the outside checker: nothing to compare against; reading
        // it must still end cleanly.
        std::cout << "[ note ] " << name.toStdString() << ": packet refused by xmllint, only read\n";
        // The result is dropped on purpose: accepting and refusing such a packet are both allowed
        // here.
        xmp.LoadFromString(packet);
        return;
    }
    ASSERT_TRUE(xmp.LoadFromString(packet));
    // Both readings of the input serve as the baseline for the output. The RDF verdict is kept
    // because a packet that rapper refused at the start is not required to pass afterwards.
    const QJsonObject before = exifTags(in);
    const bool rdfBefore = rdfAccepted(in);

    // What we read agrees with exiftool where exiftool has the tag as a plain text.
    const struct {
        int field;
        const char* tag;
    } reads[] = {{0, "XMP-dc:Title"}, {3, "XMP-pdf:Keywords"}, {4, "XMP-xmp:CreatorTool"}, {5, "XMP-pdf:Producer"}};
    // These reads must come before the changes below, since they compare the loaded values with
    // the untouched input. Surrounding white space is ignored on both sides.
    for (const auto& r : reads) {
        QString ours;
        const bool present = xmp.GetFieldValue(standard(r.field), ours);
        QStringList languages;
        for (const QString& key : before.keys())
            if (isLanguageOf(key, r.tag))
                languages << before.value(key).toString();
        // exiftool writes a value that looks like a number as a JSON number, so a title of 2024 is
        // not a string and skips this comparison. When a tag has neither a default nor a
        // translation, nothing is expected of our reader.
        if (before.contains(r.tag) && before.value(r.tag).isString()) {
            EXPECT_TRUE(present) << r.tag;
            EXPECT_EQ(ours.trimmed(), before.value(r.tag).toString().trimmed()) << r.tag;
        } else if (!languages.isEmpty()) {
            // No default item: the first translation is read.
            EXPECT_TRUE(present) << r.tag;
            EXPECT_TRUE(languages.contains(ours)) << r.tag << ": " << ours.toStdString();
        }
    }

    // The changes go into one object and are saved once, so they are also tested for not
    // disturbing one another.
    for (const Change& c : changes())
        xmp.SetFieldValue(standard(c.field), QString::fromUtf8(c.value));
    const QByteArray written = xmp.SaveToString(false, false);
    ASSERT_TRUE(writeFileBytes(out, written));
    metadata_test::expectXmlWellFormed(out);
    if (rdfBefore) {
        EXPECT_TRUE(rdfAccepted(out)) << written.constData();
    }
    const QJsonObject after = exifTags(out);
    // A tag that is absent from the output gives an undefined value, which equals none of the
    // expected ones, so a lost change fails here too.
    for (const Change& c : changes())
        EXPECT_EQ(after.value(c.tag), c.expected) << c.tag << "\n" << written.constData();
    // A changed property is stated once, so every reader sees the new value.
    for (const QString& copy : repeatedTags(out))
        for (const Change& c : changes())
            EXPECT_FALSE(copy.startsWith(QString(c.tag).section(':', 0, 0) + ":Copy") &&
                         copy.endsWith(":" + QString(c.tag).section(':', 1)))
                << copy.toStdString() << "\n" << written.constData();
    // Everything else stays, the other languages of a changed title too.
    for (const QString& key : before.keys()) {
        // The match is on the whole key. "XMP-dc:Title" is excused from staying the same, but
        // "XMP-dc:Title-de" is not, so replacing the default title must leave the German one with
        // its old text.
        bool changed = false;
        for (const Change& c : changes())
            changed = changed || key == c.tag;
        if (!changed) {
            EXPECT_EQ(after.value(key), before.value(key)) << key.toStdString() << "\n" << written.constData();
        }
    }
    // The opposite direction: a tag may be new only if one of the changes put it there. A save
    // that added a date or a tool name by itself would fail here.
    for (const QString& key : after.keys())
        EXPECT_TRUE(before.contains(key) || [&] {
            for (const Change& c : changes())
                if (key == c.tag)
                    return true;
            return false;
        }()) << "new tag " << key.toStdString();
}

// The metadata streams of a PDF file, as qpdf decodes them.
std::vector<QByteArray> metadataStreams(const QString& pdf)
{
    std::vector<QByteArray> packets;
    // Inline stream data puts the bytes into the JSON as base64, and the generalized level undoes
    // general filters such as Flate, so the packets arrive as plain XML.
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                                                "--decode-level=generalized", pdf, "-"});
    // In version 2 of qpdf's JSON the "qpdf" array holds a header first and the map of objects
    // second, hence at(1). Output that is not JSON runs through the chain as empty values and ends
    // as no packets, without a failure here; the minimum count in the corpus test notices when
    // that happens throughout.
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
    for (const QString& key : objects.keys()) {
        // An object that is not a stream gives an empty object at this point, so the type test
        // below passes over it.
        const QJsonObject stream = objects.value(key).toObject().value("stream").toObject();
        if (stream.value("dict").toObject().value("/Type").toString() == "/Metadata")
            packets.push_back(QByteArray::fromBase64(stream.value("data").toString().toLatin1()));
    }
    return packets;
}

TEST(XmpOracle, CorpusMetadataStreams)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("exiftool");
    TESSIVO_REQUIRE_TOOL("xmllint");
    TESSIVO_REQUIRE_TOOL("rapper");
    const QDir dir(qpdfCorpusDir());
    int packets = 0;
    for (const QString& name : corpusSweepFiles()) {
        // A text search of the raw bytes spares a qpdf run on files that cannot hold a metadata
        // stream. It may let a file through needlessly, which costs time but changes no result.
        const QByteArray bytes = readFileBytes(dir.filePath(name));
        // Metadata streams show their /Type in the file unless an object stream holds them.
        if (!bytes.contains("Metadata") && !bytes.contains("/ObjStm"))
            continue;
        for (const QByteArray& packet : metadataStreams(dir.filePath(name))) {
            // Packets that xmllint refuses are counted as well; the number shows that qpdf
            // delivered streams, not that they were well formed.
            ++packets;
            checkPacket(name, packet);
        }
    }
    // The corpus holds metadata streams in many files; none found means qpdf failed us.
    EXPECT_GE(packets, 10);
}

TEST(XmpOracle, PacketsWrittenByExiftool)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    TESSIVO_REQUIRE_TOOL("xmllint");
    TESSIVO_REQUIRE_TOOL("rapper");
    const QString dir = testTempDir();
    // The first variant mixes lists, a date, a boolean and a translation; the later ones lack some
    // of the fields that checkPacket sets, so there the properties have to be created instead of
    // replaced.
    const QStringList variants[] = {
        {"-XMP-dc:Title=Made Title", "-XMP-dc:Creator=A One", "-XMP-dc:Creator=B Two", "-XMP-dc:Subject=s1",
         "-XMP-dc:Subject=s2", "-XMP-pdf:Producer=Made Producer", "-XMP-xmp:CreatorTool=Made Tool",
         "-XMP-xmp:CreateDate=2020:01:02 03:04:05Z", "-XMP-xmpRights:Marked=True", "-XMP-dc:Title-de=Titel"},
        {"-XMP-pdf:Keywords=k1, k2", "-XMP-photoshop:City=Town", "-XMP-dc:Rights=All mine"},
        {"-XMP-xmpMM:DocumentID=uuid:1234", "-XMP-dc:Format=application/pdf"},
        // Translations without a default, and a default alone.
        {"-XMP-dc:Title-de=Titel", "-XMP-dc:Title-fr=Titre", "-XMP-dc:Description-de=Inhalt"},
        {"-XMP-dc:Title=Only", "-XMP-dc:Description=Just this"},
    };
    int n = 0;
    for (const QStringList& tags : variants) {
        const QString file = dir + QStringLiteral("/made%1.xmp").arg(++n);
        // No source file is named, so exiftool builds the packet from the tags alone. It does not
        // write over an existing file given with -o, which is why the variants have numbered
        // names.
        const ProcessResult made = runProcess("exiftool", QStringList(tags) << "-o" << file);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const QByteArray packet = readFileBytes(file);
        // The first variant is also checked against fixed texts, including what checkPacket does
        // not read: list items are joined with "; ", so A One and B Two read as "A One; B Two",
        // and the date is given in the ISO form with dashes and a T.
        if (n == 1) {
            TXMP2 xmp;
            ASSERT_TRUE(xmp.LoadFromString(packet));
            QString v;
            EXPECT_TRUE(xmp.GetFieldValue(standard(0), v));
            EXPECT_EQ(v, "Made Title");
            EXPECT_TRUE(xmp.GetFieldValue(standard(2), v));
            EXPECT_EQ(v, "A One; B Two");
            EXPECT_EQ(xmp.GetSubject(), "s1; s2");
            EXPECT_TRUE(xmp.GetFieldValue(standard(6), v));
            EXPECT_EQ(v, "2020-01-02T03:04:05Z");
        }
        checkPacket(file, packet);
    }
}

TEST(XmpOracle, LanguageAlternativesAsExiftoolSeesThem)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString dir = testTempDir();
    // A null pointer and an empty string mean different things in the table: null writes back the
    // value just read, while "" removes the property.
    const char* const kRead = nullptr; // write back what was read
    const struct {
        const char* name;
        QStringList made;      // exiftool's arguments that make the packet
        int field;             // Title or Subject
        const char* tag;
        const char* write;
        // Compared as a whole set, so a lost language fails as much as an extra one. Where there
        // were only translations and the text is given back, no default item may appear; an empty
        // set means that the title is gone in all its languages.
        QJsonObject expected;  // the tag and its languages afterwards
    } cases[] = {
        {"default and translation, given back", {"-XMP-dc:Title=Annual Report", "-XMP-dc:Title-de=Jahresbericht"}, 0,
         "XMP-dc:Title", kRead, {{"XMP-dc:Title", "Annual Report"}, {"XMP-dc:Title-de", "Jahresbericht"}}},
        {"default and translation, new text", {"-XMP-dc:Title=Annual Report", "-XMP-dc:Title-de=Jahresbericht"}, 0,
         "XMP-dc:Title", "Report; 2024", {{"XMP-dc:Title", "Report; 2024"}, {"XMP-dc:Title-de", "Jahresbericht"}}},
        {"translations only, given back", {"-XMP-dc:Title-de=Titel", "-XMP-dc:Title-fr=Titre"}, 0, "XMP-dc:Title",
         kRead, {{"XMP-dc:Title-de", "Titel"}, {"XMP-dc:Title-fr", "Titre"}}},
        {"translations only, new text", {"-XMP-dc:Title-de=Titel", "-XMP-dc:Title-fr=Titre"}, 0, "XMP-dc:Title",
         "New", {{"XMP-dc:Title", "New"}, {"XMP-dc:Title-de", "Titel"}, {"XMP-dc:Title-fr", "Titre"}}},
        {"one item", {"-XMP-dc:Title=Only"}, 0, "XMP-dc:Title", "Other", {{"XMP-dc:Title", "Other"}}},
        {"removed with its translations", {"-XMP-dc:Title=Annual Report", "-XMP-dc:Title-de=Jahresbericht"}, 0,
         "XMP-dc:Title", "", {}},
        {"subject", {"-XMP-dc:Description=About", "-XMP-dc:Description-fr=Sujet"}, 1, "XMP-dc:Description",
         "Changed", {{"XMP-dc:Description", "Changed"}, {"XMP-dc:Description-fr", "Sujet"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = dir + QStringLiteral("/alt%1.xmp").arg(++n);
        const QString out = dir + QStringLiteral("/alt%1-out.xmp").arg(n);
        // A format tag stands for the properties that must stay as they were.
        const ProcessResult made =
            runProcess("exiftool", QStringList(c.made) << "-XMP-dc:Format=application/pdf" << "-o" << in);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        TXMP2 xmp;
        ASSERT_TRUE(xmp.LoadFromString(readFileBytes(in)));
        QString value;
        // Reading must succeed even where there are only translations. In that case exiftool has
        // no plain tag to compare with, so the text itself is not checked here; a case that writes
        // it back shows its effect in the saved packet.
        EXPECT_TRUE(xmp.GetFieldValue(standard(c.field), value));
        const QJsonObject before = exifTags(in);
        if (before.contains(c.tag)) {
            EXPECT_EQ(value, before.value(c.tag).toString());
        }
        // "Report; 2024" must stay one title: the semicolon that separates the authors in field 2
        // has no such meaning here.
        xmp.SetFieldValue(standard(c.field), c.write ? QString::fromUtf8(c.write) : value);
        const QByteArray written = xmp.SaveToString(false, false);
        ASSERT_TRUE(writeFileBytes(out, written));
        const QJsonObject after = exifTags(out);
        // The output is split in two: the tag with its languages, held against the table, and the
        // rest, held against the input. For XMP-dc:Title the key "XMP-dc:Title-de" goes to the
        // first part and "XMP-dc:Format" to the second.
        QJsonObject mine, others;
        for (const QString& key : after.keys())
            (key == c.tag || isLanguageOf(key, c.tag) ? mine : others).insert(key, after.value(key));
        EXPECT_EQ(mine, c.expected) << written.constData();
        QJsonObject othersBefore = before;
        for (const QString& key : before.keys())
            if (key == c.tag || isLanguageOf(key, c.tag))
                othersBefore.remove(key);
        EXPECT_EQ(others, othersBefore) << written.constData();
        EXPECT_EQ(repeatedTags(out), QStringList()) << written.constData();
        // Giving back the text that was read must change nothing at all, so here the full tag sets
        // have to match.
        if (!c.write) {
            EXPECT_EQ(after, before) << written.constData();
        }
    }
}

// The packet the fault was reported on: its title read and written back
// unchanged lost the German translation into one joined title.
TEST(XmpOracle, TitleWrittenBackUnchangedKeepsItsTranslation)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString in = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/metadata/regressions/xmp-langalt.xmp");
    const QString out = testTempDir() + "/xmp-langalt-out.xmp";
    ProcessResult r = runProbeServed({"xmp", "get", in, "Title"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Annual Report\n");
    // The probe ends the value with a newline, which has to be trimmed off or it would become part
    // of the title. The argument is built from the old result before r receives the new one.
    r = runProbeServed({"xmp", "set", in, out, "Title=" + QString::fromUtf8(r.out.trimmed())});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject before = exifTags(in);
    // Makes sure that the input really has a translation; without one the comparison below could
    // pass and prove nothing.
    EXPECT_EQ(before.value("XMP-dc:Title-de"), "Jahresbericht");
    EXPECT_EQ(exifTags(out), before) << readFileBytes(out).constData();
}

// Real packets state pdf:Producer twice (an attribute and an element of one
// description, or two descriptions); exiftool shows the last statement, our
// lookup finds the first: after a change only the new value may be left.
TEST(XmpOracle, PropertyStatedTwiceReadsAsTheNewValueOnly)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QByteArray head = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    const QByteArray tail = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    const QByteArray pdfNs = "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
    const struct {
        const char* name;
        // In the first case Producer is an attribute and an element of the same description. In
        // the second the descriptions differ in rdf:about, and the later one binds the prefix p to
        // the same namespace, so a repeat has to be recognised by its namespace and not by its
        // prefix.
        QByteArray descriptions;
    } cases[] = {
        {"attribute and element",
         "<rdf:Description rdf:about=\"\" " + pdfNs + " pdf:Producer=\"Attribute\" pdf:Keywords=\"k\">\n"
         "<pdf:Producer>Element</pdf:Producer>\n</rdf:Description>\n"},
        {"two descriptions",
         "<rdf:Description rdf:about=\"\" " + pdfNs + "><pdf:Producer>First</pdf:Producer></rdf:Description>\n"
         "<rdf:Description rdf:about=\"uuid:9\" xmlns:p=\"http://ns.adobe.com/pdf/1.3/\" p:Keywords=\"k\">"
         "<p:Producer>Second</p:Producer></rdf:Description>\n"},
    };
    const QString dir = testTempDir();
    for (const auto& c : cases) {
        // The empty value removes the property, and then neither of the two old statements may
        // come to light again.
        for (const char* value : {"New", ""}) {
            SCOPED_TRACE(std::string(c.name) + " <- \"" + value + "\"");
            const QString in = dir + "/twice.xmp";
            const QString out = dir + "/twice-out.xmp";
            ASSERT_TRUE(writeFileBytes(in, head + c.descriptions + tail));
            // Confirms that exiftool sees the repeat in the input; otherwise the empty list
            // expected of the output would say nothing.
            ASSERT_EQ(repeatedTags(in), QStringList({"XMP-pdf:Copy1:Producer"}));
            TXMP2 xmp;
            ASSERT_TRUE(xmp.LoadFromString(readFileBytes(in)));
            xmp.SetFieldValue(standard(5), QString::fromUtf8(value));
            const QByteArray written = xmp.SaveToString(false, false);
            ASSERT_TRUE(writeFileBytes(out, written));
            metadata_test::expectXmlWellFormed(out);
            EXPECT_EQ(repeatedTags(out), QStringList()) << written.constData();
            const QJsonObject after = exifTags(out);
            if (*value) {
                EXPECT_EQ(after.value("XMP-pdf:Producer"), value) << written.constData();
            } else {
                EXPECT_FALSE(after.contains("XMP-pdf:Producer")) << written.constData();
            }
            // Keywords sits beside one of the Producer statements in both cases, so clearing a
            // repeat must not take the rest of its description along.
            EXPECT_EQ(after.value("XMP-pdf:Keywords"), "k");
        }
    }
}

TEST(XmpOracle, ProbeGetsAndSetsFields)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString dir = testTempDir();
    const QString in = dir + "/p.xmp";
    const QString out = dir + "/q.xmp";
    ASSERT_EQ(runProcess("exiftool", {"-XMP-dc:Title=Probe", "-XMP-pdf:Producer=Prod", "-o", in}).exitCode, 0);
    ProcessResult r = runProbeServed({"xmp", "get", in, "Title"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Probe\n");
    r = runProbeServed({"xmp", "get", in, "Keywords"});
    // The exit codes tell the outcomes apart: 3 with no output for a field the packet does not
    // have, 2 for a file that is not there or, as below, does not parse because its elements are
    // never closed.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.isEmpty());
    r = runProbeServed({"xmp", "get", dir + "/missing.xmp", "Title"});
    EXPECT_EQ(r.exitCode, 2);
    ASSERT_TRUE(writeFileBytes(dir + "/bad.xmp", "<x:xmpmeta><rdf:RDF>"));
    EXPECT_EQ(runProbeServed({"xmp", "get", dir + "/bad.xmp", "Title"}).exitCode, 2);

    const QString def = "Due Date=<pn>DueDate</pn><nsp>my</nsp><dt>2</dt><ns>http://e.com/my/</ns>";
    // Keywords and @subject get similar values but are stored differently: "a;b" stays one string,
    // while "x;y" becomes two items and reads back as "x; y". "Due Date" is known through its
    // definition, which the later read passes again.
    r = runProbeServed({"xmp", "set", in, out, "Keywords=a;b", "Due Date=D:20240102030405Z", "@subject=x;y",
                  "@metadatadate=D:20240101000000Z", "--def", def, "--def", "Other=Other", "--crlf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFileBytes(out).contains("\r\n"));
    EXPECT_EQ(runProbeServed({"xmp", "get", out, "Due Date", "--def", def}).out, "2024-01-02T03:04:05Z\n");
    EXPECT_EQ(runProbeServed({"xmp", "get", out, "@subject"}).out, "x; y\n");
    EXPECT_EQ(runProbeServed({"xmp", "get", out, "@metadatadate"}).out, "2024-01-01T00:00:00Z\n");
    EXPECT_EQ(runProbeServed({"xmp", "get", out, "Keywords"}).out, "a;b\n");
    const QJsonObject tags = exifTags(out);
    EXPECT_EQ(tags.value("XMP-dc:Subject"), QJsonArray({"x", "y"}));
    // Title is not named in the set command, so it must come through from the input file.
    EXPECT_EQ(tags.value("XMP-dc:Title"), "Probe");
}

TEST(XmpOracle, ProbeFieldsSaveAndReload)
{
    const QString dir = testTempDir();
    const QString defs = dir + "/defs.txt";
    // The name ends at the first plain equals sign, so one inside a name is written &#61; and an
    // ampersand &amp;. The second line gives no tags at all, to see what is filled in.
    ASSERT_TRUE(writeFileBytes(defs, "Cost &#61; A&amp;B=<pn>Cost</pn>\r\nTwo Words=Two Words\r\n"));
    ProcessResult r = runProbeServed({"fields", "--defs", defs, "--save", "--reload"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    // Nine standard fields at 0 to 8, then the two from the file in their order at 9 and 10.
    ASSERT_EQ(lines.size(), 11) << r.out.constData();
    EXPECT_EQ(lines[0], "Title\tTitle=<pn>title</pn><nsp>dc</nsp><dt>0</dt>"
                        "<ns>http://purl.org/dc/elements/1.1/</ns><vf>4</vf>");
    // The name is shown decoded before the tab and escaped after it. Only <pn> was given; the pdfx
    // prefix and namespace and the zeros for <dt> and <vf> are filled in.
    EXPECT_EQ(lines[9], "Cost = A&B\tCost &#61; A&amp;B=<pn>Cost</pn><nsp>pdfx</nsp><dt>0</dt><ns>http://ns.adobe.com/pdfx/1.3/</ns>"
                        "<vf>0</vf>");
    EXPECT_TRUE(lines[10].startsWith("Two Words\tTwo Words=<pn>Two Words</pn>"));
    // The saved fields come back in a new process, once.
    r = runProbeServed({"fields"});
    // Still 11 without --defs: the two fields were kept by --save, and loading them did not add
    // them a second time.
    EXPECT_EQ(r.out.trimmed().split('\n').size(), 11);
    r = runProbeServed({"fields", "--map"});
    const QList<QByteArray> map = r.out.trimmed().split('\n');
    ASSERT_EQ(map.size(), 13);
    // The space in the field's name becomes an underscore in its map entry.
    EXPECT_EQ(map[12], "PDFTessivo.PDF.Two_Words=PDFTessivo.PDF.Two_Words");
}

} // namespace
