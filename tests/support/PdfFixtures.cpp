#include "PdfFixtures.h"

namespace tessivo::test {

namespace {
QByteArray num(qint64 v) { return QByteArray::number(v); }
} // namespace

QByteArray StreamObject(const QByteArray& data, const QByteArray& extra)
{
    return "<</Length " + num(data.size()) + extra + ">>stream\n" + data + "\nendstream";
}

QByteArray BuildPdf(const QList<QByteArray>& objects, bool xrefStream)
{
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qint64> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += num(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xrefAt = out.size();
    const int size = int(objects.size()) + (xrefStream ? 2 : 1);
    if (xrefStream) {
        // Entries of 1 + 4 + 2 bytes, the stream's own included.
        offsets << xrefAt;
        QByteArray rows;
        rows += QByteArray("\x00\x00\x00\x00\x00\xFF\xFF", 7);
        for (const qint64 at : offsets) {
            rows += char(1);
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += char((at >> shift) & 0xFF);
            rows += QByteArray(2, '\0');
        }
        out += num(size - 1) + " 0 obj\n" +
               StreamObject(rows, "/Type/XRef/Size " + num(size) + "/W[1 4 2]/Root 1 0 R") + "\nendobj\n";
    } else {
        out += "xref\n0 " + num(size) + "\n0000000000 65535 f \n";
        for (const qint64 at : offsets)
            out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<</Size " + num(size) + "/Root 1 0 R>>\n";
    }
    out += "startxref\n" + num(xrefAt) + "\n%%EOF\n";
    return out;
}

} // namespace tessivo::test
