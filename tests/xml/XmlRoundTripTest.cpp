// Round trips through `tessivo-probe xml`: real XMP packets (the seeds, packets
// taken from the corpus with qpdf, packets made by exiftool) and documents in
// UTF-8, UTF-16 LE/BE and Windows-1252. xmllint judges that the output is XML
// and that it equals the input canonically; exiftool that the metadata is the same.

#include "XmlTestUtil.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace tessivo::xml;
using namespace tessivo::test;

namespace {

// Canonical XML of a file; whitespace-only text between tags is left out, as
// the reader drops it between child elements. (Line feeds between nodes also
// go around a CDATA child, so the documents here keep CDATA out.)
QByteArray canonical(const QString& path)
{
    // Canonical form settles the differences a writer may introduce, such as quote style,
    // attribute order and short empty tags. Its output is UTF-8 whatever the input was, so files
    // in different encodings can be compared.
    const ProcessResult r = runProcess("xmllint", {"--c14n", path});
    EXPECT_EQ(r.exitCode, 0) << path.toStdString() << ": " << r.err.toStdString();
    QString text = QString::fromUtf8(r.out);
    text.replace(QRegularExpression(">\\s+<"), "><");
    return text.toUtf8();
}

// True only if xmllint also stays silent, since it can print a warning and still exit with 0. The
// messages are handed out on success too.
bool wellFormed(const QString& path, QByteArray* err = nullptr)
{
    const ProcessResult r = runProcess("xmllint", {"--noout", path});
    if (err)
        *err = r.err;
    return r.exitCode == 0 && r.err.isEmpty();
}

// The document text of a file, whatever its byte encoding.
QString fileText(const QString& path)
{
    const QByteArray bytes = readFileBytes(path);
    // A two-byte mark selects UTF-16 and is cut off before decoding. Other bytes are read as
    // UTF-8, which is enough for the ASCII markers the callers look for.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decode(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return decode(bytes.mid(2));
    }
    return QString::fromUtf8(bytes);
}

// Reads IN with the probe and checks what it wrote; returns the output's path.
QString checkRoundTrip(const QString& in, bool xmp)
{
    SCOPED_TRACE(in.toStdString());
    // The output is named after the input and placed in the temporary folder. A caller whose input
    // is in that folder can find it by adding .out to the input path.
    const QString out = testTempDir() + "/" + QFileInfo(in).fileName() + ".out";
    const ProcessResult r = runProbe({"xml", in, out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QByteArray err;
    EXPECT_TRUE(wellFormed(out, &err)) << err.toStdString();
    EXPECT_EQ(canonical(out), canonical(in));
    if (xmp) {
        QString text = fileText(out).trimmed();
        // A byte order mark that was decoded as a character would hide the start of the packet
        // from the next check.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        EXPECT_TRUE(text.startsWith("<?xpacket begin=")) << text.left(40).toStdString();
        EXPECT_TRUE(text.endsWith("?>"));
        // An XMP packet has its xpacket instructions as the outer frame, so the writer must not
        // put a declaration in front.
        EXPECT_FALSE(text.contains("<?xml "));
    }
    return out;
}

// exiftool reads the same XMP tags from each input and its output (one run for all).
void checkSameTags(const QStringList& inputs, const QStringList& outputs)
{
    ASSERT_EQ(inputs.size(), outputs.size());
    // The outputs follow the inputs on the command line and the results keep that order. With four
    // inputs there are eight results, and input 0 belongs with result 4.
    const ProcessResult r = runProcess("exiftool", QStringList{"-j", "-G1", "-XMP:all"} + inputs + outputs);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray all = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(all.size(), inputs.size() * 2);
    for (int i = 0; i < inputs.size(); ++i) {
        QJsonObject in = all.at(i).toObject(), out = all.at(i + inputs.size()).toObject();
        // The path is the one entry that has to differ, so it is removed from both before
        // comparing.
        in.remove("SourceFile");
        out.remove("SourceFile");
        // Two empty tag sets would be equal and prove nothing.
        EXPECT_GT(in.size(), 0) << inputs[i].toStdString();
        EXPECT_EQ(in, out) << inputs[i].toStdString();
    }
}

} // namespace

TEST(XmlRoundTrip, SeedPacketsThroughTheProbe)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QDir seeds(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/xml/seeds"));
    const QStringList files = seeds.entryList({"*.xmp"}, QDir::Files, QDir::Name);
    // Keeps the test from passing on a missing or half-filled seed folder.
    ASSERT_GE(files.size(), 12);
    QStringList inputs, outputs;
    for (const QString& f : files) {
        inputs << seeds.filePath(f);
        outputs << checkRoundTrip(inputs.back(), true);
    }
    checkSameTags(inputs, outputs);
}

TEST(XmlRoundTrip, CorpusPacketsExtractedWithQpdf)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("xmllint");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString dir = testTempDir();
    QStringList inputs, outputs;
    // Files absent from the corpus are skipped; the count after the loop makes sure that enough
    // packets were still found.
    for (const char* name : {"minimal-signed-restricted.pdf", "sample-form.pdf", "digitally-signed.pdf",
                             "deterministic-id-in.pdf", "V4-clearmeta.pdf", "lin7.pdf"}) {
        const QString pdf = qpdfCorpusDir() + "/" + name;
        if (!QFileInfo::exists(pdf))
            continue;
        // One qpdf run per file, the streams decoded inline.
        const ProcessResult json =
            runProcess("qpdf", {"--json=2", "--json-key=qpdf", "--json-stream-data=inline", pdf});
        // The qpdf entry is an array of two parts, a header and then the map of objects. If the
        // output cannot be parsed, both lookups give empty objects and the file adds no packet.
        const QJsonArray sections = QJsonDocument::fromJson(json.out).object().value("qpdf").toArray();
        const QJsonObject objects = sections.at(1).toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject stream = it.value().toObject().value("stream").toObject();
            const QJsonObject dict = stream.value("dict").toObject();
            if (dict.value("/Type").toString() != "/Metadata")
                continue;
            // Keys look like "obj:12 0 R": four characters are cut, and the text up to the first
            // blank is the object number, here 12.
            const QString number = it.key().mid(4).section(' ', 0, 0);
            // A filter still listed would mean that the data is compressed and not the packet
            // text.
            ASSERT_FALSE(dict.contains("/Filter")) << "qpdf decodes metadata stream " << number.toStdString();
            const QByteArray data = QByteArray::fromBase64(stream.value("data").toString().toLatin1());
            // The object number keeps packets apart when one PDF holds several metadata streams.
            const QString packet = dir + "/" + QFileInfo(pdf).baseName() + "-" + number + ".xmp";
            ASSERT_TRUE(writeFileBytes(packet, data));
            inputs << packet;
            outputs << checkRoundTrip(packet, true);
        }
    }
    // Without this, a run in which no packet was found would compare two empty lists and pass.
    EXPECT_GE(inputs.size(), 4);
    checkSameTags(inputs, outputs);
}

TEST(XmlRoundTrip, PacketsMadeByExiftool)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString dir = testTempDir();
    const QString packet = dir + "/made.xmp";
    // The values are chosen to strain escaping and encoding: markup characters, an ampersand,
    // double quotes, a line break, an accent and an emoji. Two creators make a list with more than
    // one entry.
    const ProcessResult r = runProcess(
        "exiftool", {"-q", "-o", packet, QString::fromUtf8("-XMP-dc:Title=T\xC3\xADtulo \xF0\x9F\x93\x84 <1 & 2>"),
                     "-XMP-dc:Creator=One", "-XMP-dc:Creator=Two \"quoted\"",
                     "-XMP-dc:Description=line one\nline two", "-XMP-xmp:CreateDate=2024:03:05 10:11:12+02:00",
                     "-XMP-pdf:Keywords=a, b", "-XMP-xmpRights:Marked=True"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The helper checks the XML first and returns the output path, which then goes into the
    // comparison of tags.
    checkSameTags({packet}, {checkRoundTrip(packet, true)});

    // The tree holds the values exiftool wrote, the emoji as a four-byte form.
    TXML doc;
    doc.LoadFromFile(packet);
    TXmlNode* title = FindXmlChildNode(doc.Root, "dc:title");
    ASSERT_NE(title, nullptr);
    // Searched from the title down, because other properties such as the creators have rdf:li
    // entries as well.
    TXmlNode* li = FindXmlChildNode(title, "rdf:li");
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->GetValueW(), QString::fromUtf8("T\xC3\xADtulo \xF0\x9F\x93\x84 <1 & 2>"));
    EXPECT_EQ(li->GetAttribute("xml:lang"), "x-default");
}

TEST(XmlRoundTrip, DocumentsInEachByteEncoding)
{
    TESSIVO_REQUIRE_TOOL("xmllint");
    // The extra text goes in just before the end tag of the root, so both variants share
    // everything else, including the instruction after the root.
    auto document = [](const char* extra) {
        return QString::fromUtf8("<!-- top comment -->\n"
                                 "<?app setting=\"1\"?>\n"
                                 "<r xmlns:p=\"urn:p\" a=\"1 &gt; 0\" b='x > y &amp; \"q\"'>\n"
                                 "  <p:v lang=\"fr\">caf\xC3\xA9 \xE2\x82\xAC 5 &lt; 6</p:v>\n"
                                 "  <w>&#233;&#x20AC;&#x1F600;</w>\n"
                                 "  <e/>\n"
                                 "  <k>  spaced  </k>\n") +
               QString::fromUtf8(extra) + QString::fromUtf8("</r>\n<?tail end?>\n");
    };
    // This variant has no literal emoji, since Windows-1252 cannot hold one. The emoji written as
    // a numeric reference is plain ASCII and can stay.
    const QString body = document("");
    const QString wide = document("  <x>\xF0\x9F\x98\x80</x>\n");
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray startsWith;
        QByteArray contains;
    };
    // Writes the byte order mark and then each 16-bit unit in the order asked for. A surrogate
    // pair is simply two units: D83D DE00 becomes 3D D8 00 DE in little-endian.
    auto utf16 = [](const QString& s, bool be) {
        QByteArray out = be ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
        for (QChar c : s) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            out += be ? hi : lo;
            out += be ? lo : hi;
        }
        return out;
    };
    const QString decl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    // The expected start shows what the writer adds or keeps. UTF-8 output has a mark and a
    // declaration even if the input lacked one of them, UTF-16 keeps its byte order, and
    // Windows-1252 keeps its declared encoding and its single-byte characters.
    const Case cases[] = {
        {"utf8-decl.xml", ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + wide).toUtf8(), "\xEF\xBB\xBF<?xml",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"utf8-bom.xml", "\xEF\xBB\xBF" + wide.toUtf8(), "\xEF\xBB\xBF<?xml", "\xF0\x9F\x98\x80"},
        {"utf16le.xml", utf16(decl16 + wide, false), "\xFF\xFE<\0?\0", QByteArray("\x3D\xD8\x00\xDE", 4)},
        {"utf16be.xml", utf16(decl16 + wide, true), "\xFE\xFF\0<\0?", QByteArray("\xD8\x3D\xDE\x00", 4)},
        {"cp1252.xml",
         QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n") +
             QByteArray::fromStdString(WideToAnsiStr(body)),
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "caf\xE9 \x80"},
    };
    const QString dir = testTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = dir + "/" + c.name;
        ASSERT_TRUE(writeFileBytes(in, c.bytes));
        // Checks the sample itself first, so that a mistake in it is not blamed on the reader.
        ASSERT_TRUE(wellFormed(in));
        checkRoundTrip(in, false);
        const QByteArray out = readFileBytes(in + ".out");
        EXPECT_TRUE(out.startsWith(c.startsWith)) << out.left(16).toHex().toStdString();
        EXPECT_TRUE(out.contains(c.contains));
        // The instruction after the root stays after it.
        const QString text = fileText(in + ".out");
        EXPECT_GT(text.indexOf("<?tail end?>"), text.indexOf("</r>"));
    }
}

TEST(XmlRoundTrip, ProbeReportsReaderFailures)
{
    const QString dir = testTempDir();
    QByteArray deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    // The message is a fragment that tells the failures apart, since the exit code is the same for
    // all of them.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"deep.xml", deep, "nested deeper"},
        {"mismatch.xml", "<a><b></a>", "does not match"},
        {"two.xml", "<a/><b/>", "more than one root"},
        {"empty.xml", "", "cannot read"},
    };
    for (const Case& c : cases) {
        const QString in = dir + "/" + c.name;
        ASSERT_TRUE(writeFileBytes(in, c.bytes));
        const ProcessResult r = runProbe({"xml", in, dir + "/out.xml"});
        EXPECT_EQ(r.exitCode, 2) << c.name;
        // One line break means one line of message, with no further output from the probe.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // The rows share one output name, so a file left by any of them would show here. A failed
        // read must not write anything.
        EXPECT_FALSE(QFileInfo::exists(dir + "/out.xml"));
    }
    // An input that does not exist ends the same way as one that cannot be parsed.
    const ProcessResult missing = runProbe({"xml", dir + "/none.xml", dir + "/out.xml"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err.count('\n'), 1);
}
