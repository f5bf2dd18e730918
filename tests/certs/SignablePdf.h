#pragma once
// A one-page PDF with a /Sig field whose /Contents placeholder holds
// placeholder hexadecimal digits, its /ByteRange filled in: what a signer
// makes before it signs the bytes around the placeholder.

#include <QByteArray>
#include <QList>

namespace tessivo::test {

struct TSignablePdf {
    QByteArray Bytes;
    qint64 ContentsStart = 0; // the "<" of /Contents
    qint64 ContentsEnd = 0;   // just past its ">"
    qint64 Tail = 0;          // bytes after ContentsEnd
    // The PDF with the signature's hexadecimal text in the placeholder.
    QByteArray Signed(const QByteArray& hex) const
    {
        QByteArray out = Bytes;
        out.replace(ContentsStart + 1, hex.size(), hex);
        return out;
    }
};

inline TSignablePdf MakeSignablePdf(int placeholder)
{
    TSignablePdf r;
    QByteArray pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const QByteArray content = "BT /F1 18 Tf 20 100 Td (Signed page) Tj ET";
    const QList<QByteArray> objects = {
        "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]/SigFlags 3>>>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Annots[4 0 R]/Contents 6 0 R"
        "/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>>>",
        "<</FT/Sig/Type/Annot/Subtype/Widget/T(Signature1)/Rect[0 0 0 0]/F 132/P 3 0 R/V 5 0 R>>",
        "",
        "<</Length " + QByteArray::number(content.size()) + ">>stream\n" + content + "\nendstream",
    };
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n";
        if (objects[i].isEmpty()) {
            pdf += "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/M(D:20250101000000Z)"
                   "/ByteRange[0 AAAAAAAAAA BBBBBBBBBB CCCCCCCCCC]/Contents<";
            r.ContentsStart = pdf.size() - 1;
            pdf += QByteArray(placeholder, '0') + ">";
            r.ContentsEnd = pdf.size();
            pdf += ">>";
        } else {
            pdf += objects[i];
        }
        pdf += "\nendobj\n";
    }
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qint64 o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    r.Tail = pdf.size() - r.ContentsEnd;
    pdf.replace("AAAAAAAAAA", QByteArray::number(r.ContentsStart).leftJustified(10, ' '));
    pdf.replace("BBBBBBBBBB", QByteArray::number(r.ContentsEnd).leftJustified(10, ' '));
    pdf.replace("CCCCCCCCCC", QByteArray::number(r.Tail).leftJustified(10, ' '));
    r.Bytes = pdf;
    return r;
}

} // namespace tessivo::test
