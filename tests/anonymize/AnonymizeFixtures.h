#pragma once
// The documents of the anonymise tests, made here: metadata in every place
// the tool clears (Info of the newest and of an older revision, the
// catalog's packet, packets on a page and an image), each value a "Secret…"
// word that a byte search finds; a signed form; a damaged file; and what the
// oracles say of a file.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

namespace tessivo::test::anon {

inline QByteArray xmpPacket(const QByteArray& title)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"
           + title + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n"
                     "<?xpacket end=\"w\"?>";
}

// One page with the text "Plain words stay" and a small image: the Info of
// the first revision (SecretTitle, SecretAuthor), the catalog's packet
// (SecretTitle), a packet on the page (SecretPageXmp) and on the image
// (SecretImageXmp); an update gives the file a newer Info (SecretTitle,
// SecretSubject) and leaves the older one in the file.
inline QByteArray metadataPdf()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/Metadata 5 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Metadata 6 0 R"
             "/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>/XObject<</Im1 7 0 R>>>>>>");
    b.stream(4, "", "BT /F1 18 Tf 20 120 Td (Plain words stay) Tj ET q 20 0 0 20 200 40 cm /Im1 Do Q");
    b.stream(5, "/Type/Metadata/Subtype/XML", xmpPacket("SecretTitle"));
    b.stream(6, "/Type/Metadata/Subtype/XML", xmpPacket("SecretPageXmp"));
    b.stream(7, "/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceGray/BitsPerComponent 8/Metadata 8 0 R",
             QByteArray("\x00\xff\xff\x00", 4));
    b.stream(8, "/Type/Metadata/Subtype/XML", xmpPacket("SecretImageXmp"));
    b.obj(9, "<</Title(SecretTitle)/Author(SecretAuthor)/Producer(SecretProducer)>>");
    const int first = b.classic(b.allInUse(10), "/Size 10/Root 1 0 R/Info 9 0 R");
    b.obj(10, "<</Title(SecretTitle)/Subject(SecretSubject)>>");
    b.classic({{0, 0, 65535, 'f'}, {10, b.offset(10), 0, 'n'}},
              "/Size 11/Root 1 0 R/Info 10 0 R/Prev " + QByteArray::number(first));
    return b.bytes();
}

// A signed form: /SigFlags 3 and a field of type /Sig with a value, and
// metadata the tool must leave where it is.
inline QByteArray signedPdf()
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</SigFlags 3/Fields[4 0 R]>>>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>");
    b.obj(4, "<</Type/Annot/Subtype/Widget/FT/Sig/T(Signature1)/Rect[0 0 0 0]/P 3 0 R/V 5 0 R>>");
    b.obj(5, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 0 0 0]/Contents<00>>>");
    b.obj(6, "<</Title(SecretTitle)>>");
    b.classic(b.allInUse(7), "/Size 7/Root 1 0 R/Info 6 0 R");
    return b.bytes();
}

inline QByteArray damagedPdf() { return "this was a PDF file once, its bytes are gone\n"; }

inline QByteArray sha256Of(const QString& file)
{
    return QCryptographicHash::hash(readFileBytes(file), QCryptographicHash::Sha256).toHex();
}

// What the oracles say: pdfinfo's and exiftool's listings, the packet
// pdfinfo -meta prints, the text and the page count.
struct Oracles {
    QByteArray info, meta, exif, text;
    int pages = -1;
    int secretTitles = -1; // grep -a -c SecretTitle
    explicit Oracles(const QString& file, const QString& password = {})
    {
        QStringList pw;
        if (!password.isEmpty())
            pw << "-upw" << password;
        info = runProcess("pdfinfo", pw + QStringList{file}).out;
        meta = runProcess("pdfinfo", pw + QStringList{"-meta", file}).out;
        QStringList exifArgs{"-PDF:all", "-XMP:all"};
        if (!password.isEmpty())
            exifArgs << "-password" << password;
        exif = runProcess("exiftool", exifArgs + QStringList{file}).out;
        text = runProcess("pdftotext", pw + QStringList{file, "-"}).out;
        for (const QByteArray& line : info.split('\n'))
            if (line.startsWith("Pages:"))
                pages = line.mid(6).trimmed().toInt();
        const ProcessResult g = runProcess("grep", {"-a", "-c", "SecretTitle", file});
        secretTitles = g.out.trimmed().toInt();
    }
};

} // namespace tessivo::test::anon
