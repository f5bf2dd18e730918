// The two readers of a file's Info entries and XMP packet, and what the
// callers of other subsystems are promised of them and of WriteStrToStream.

#include "InPlaceFixtures.h"

#include "pdf/content/docinfo/FileMetadataReaders.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"

#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace inplace_test;
using tessivo::test::writeFileBytes;

namespace {

// A one-page file with an Info dictionary of the given inside and a
// catalog packet of the given bytes (none when empty).
QByteArray fileWith(const QByteArray& infoInside, const QByteArray& packetBytes, const QByteArray& extraFilter = {})
{
    PdfBuilder b("%PDF-1.4\n");
    b.obj(1, packetBytes.isEmpty() ? "<</Type/Catalog/Pages 2 0 R>>" : "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]>>");
    if (!packetBytes.isEmpty()) {
        if (extraFilter == "/FlateDecode") {
            const QByteArray packed = deflate(packetBytes);
            b.obj(4, "<</Type/Metadata/Subtype/XML/Filter/FlateDecode/Length " + QByteArray::number(packed.size()) +
                         ">>\nstream\n" + packed + "\nendstream");
        } else {
            b.stream(4, "/Type/Metadata/Subtype/XML", packetBytes);
        }
    }
    b.obj(5, "<<" + infoInside + ">>");
    b.classic(b.allInUse(6), "/Size 6/Root 1 0 R/Info 5 0 R");
    return b.bytes();
}

QByteArray encoded(QStringConverter::Encoding encoding, const QString& text)
{
    QStringEncoder e(encoding);
    return e.encode(text);
}

} // namespace

TEST(ReadInfoEntriesOfFile, EveryTopLevelEntryAsKeyAndCanonicalValue)
{
    const QString path = fixtureFile(
        "entries.pdf", fileWith("/Title(Report)/Created#20By(x)/Nested<</Author(inner)>>/List[1 (two) /Three]"
                                "/Ref 3 0 R/Flag true/Nothing null/Hex<FEFF0041>/Escaped(a\\)b)",
                                {}));
    QStringList lines{"stale line"};
    ReadInfoEntriesOfFile(path, lines);
    EXPECT_EQ(lines, (QStringList{"Title=(Report)", "Created#20By=(x)", "Nested=<</Author(inner)>>",
                                  "List=[1 (two) /Three]", "Ref=3 0 R", "Flag=true", "Nothing=null", "Hex=<FEFF0041>",
                                  "Escaped=(a\\)b)"}));
}

TEST(ReadInfoEntriesOfFile, StringsOfEncryptedFilesDecrypted)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = fixtureFile("plain.pdf", fileWith("/Title(Secret report)/Author(\\(me\\))", {}));
    for (const QStringList& encrypt : {QStringList{"--encrypt", "", "o", "256", "--"},
                                       QStringList{"--allow-weak-crypto", "--encrypt", "", "o", "128", "--use-aes=n",
                                                   "--"},
                                       QStringList{"--object-streams=generate", "--encrypt", "", "o", "256", "--"}}) {
        const QString path = work("encrypted.pdf");
        QFile::remove(path);
        ASSERT_EQ(tessivo::test::runProcess("qpdf", encrypt + QStringList{plain, path}).exitCode, 0);
        QStringList lines;
        ReadInfoEntriesOfFile(path, lines);
        EXPECT_EQ(lines, (QStringList{"Author=(\\(me\\))", "Title=(Secret report)"}))
            << encrypt.join(' ').toStdString();
    }
}

TEST(ReadXMPMetadataOfFile, PacketsInEveryUnicodeForm)
{
    const QString text = QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><t>Gr\u00FC\u00DFe \u65E5\u672C "
                                        "\U0001F600</t></x:xmpmeta><?xpacket end=\"w\"?>");
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray filter;
    } cases[] = {
        {"UTF-8", text.toUtf8(), {}},
        {"UTF-8 deflated", text.toUtf8(), "/FlateDecode"},
        {"UTF-8 with a leading mark", "\xEF\xBB\xBF" + text.toUtf8(), {}},
        {"UTF-16BE", encoded(QStringConverter::Utf16BE, text), {}},
        {"UTF-16LE", encoded(QStringConverter::Utf16LE, text), {}},
        {"UTF-32BE", encoded(QStringConverter::Utf32BE, text), {}},
        {"UTF-32LE", encoded(QStringConverter::Utf32LE, text), {}},
        {"UTF-16BE with a leading mark", QByteArray("\xFE\xFF") + encoded(QStringConverter::Utf16BE, text), {}},
        {"UTF-32LE with a leading mark", QByteArray("\xFF\xFE\x00\x00", 4) + encoded(QStringConverter::Utf32LE, text),
         {}},
    };
    for (const auto& c : cases) {
        const QString path = fixtureFile("packet.pdf", fileWith("/Title(x)", c.bytes, c.filter));
        QString xmp = "stale";
        EXPECT_TRUE(ReadXMPMetadataOfFile(path, xmp)) << c.name;
        EXPECT_EQ(xmp, text) << c.name;
    }
    // Bytes that are no UTF-8 are not taken through a code page either.
    EXPECT_EQ(DecodeXMPPacket("<a>\xE9t\xE9</a>"), QStringLiteral("<a>\uFFFDt\uFFFD</a>"));
}

TEST(ReadXMPMetadataOfFile, NoPacketIsFalseAndEmpty)
{
    const QString none = fixtureFile("none.pdf", fileWith("/Title(x)", {}));
    QString xmp = "stale";
    EXPECT_FALSE(ReadXMPMetadataOfFile(none, xmp));
    EXPECT_TRUE(xmp.isEmpty());
    const QString notPdf = fixtureFile("text.pdf", "no PDF at all");
    EXPECT_FALSE(ReadXMPMetadataOfFile(notPdf, xmp));
    EXPECT_TRUE(xmp.isEmpty());
    EXPECT_FALSE(ReadXMPMetadataOfFile(work("missing.pdf"), xmp));
    QStringList lines{"stale"};
    ReadInfoEntriesOfFile(notPdf, lines);
    EXPECT_TRUE(lines.isEmpty());
}

// ---- Promises to the other subsystems -------------------------------------------------------------

// The stamp and reader subsystems write text with WriteStrToStream:
// "writes the bytes of the text; nothing when the stream is nil".
TEST(Contract, WriteStrToStreamWritesTheBytes)
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    const QByteArray text("q 1 0 0 1 0 0 cm\r\n\x80\xFF", 20);
    pdf::WriteStrToStream(text, &b);
    EXPECT_EQ(b.data(), text);
    EXPECT_TRUE(pdf::WriteStrToStream(text, nullptr));
}

// The property handler and InfoEdit: "wide file name, string list; fills
// the list with the document's Info dictionary entries as lines of name,
// "=" and value"; the names come escaped and they decode them with
// DecodePDFName; "ReadXMPMetadataOfFile: wide file name; opens the PDF and
// returns the decoded /Metadata stream of its catalog as wide text; empty
// when there is none".
TEST(Contract, ReadersTakeWideNamesAndGiveWhatTheCallersDecode)
{
    const QByteArray xml = packet("Gr\xC3\xBC\xC3\x9F" "e");
    const QString path = fixtureFile(QStringLiteral("Bericht f\u00FCr J\u00FCrgen \u65E5\u672C.pdf"),
                                     fileWith("/Title(Report)/Created#20By(x)/#23Hash#2FSlash(y)", xml));
    QStringList lines;
    ReadInfoEntriesOfFile(path, lines);
    ASSERT_EQ(lines.size(), 3);
    QStringList keys;
    for (const QString& line : lines)
        keys << QString::fromLatin1(DecodePDFName(line.section('=', 0, 0).toLatin1(), false));
    EXPECT_EQ(keys, (QStringList{"Title", "Created By", "#Hash/Slash"}));
    EXPECT_EQ(lines.at(0).section('=', 1), "(Report)");
    QString xmp;
    EXPECT_TRUE(ReadXMPMetadataOfFile(path, xmp));
    EXPECT_EQ(xmp, QString::fromUtf8(xml));
    EXPECT_TRUE(xmp.contains(QStringLiteral("Gr\u00FC\u00DFe")));
    const QString none = fixtureFile(QStringLiteral("\u00DCbersicht.pdf"), fileWith("/Title(x)", {}));
    EXPECT_FALSE(ReadXMPMetadataOfFile(none, xmp));
    EXPECT_TRUE(xmp.isEmpty());
}
