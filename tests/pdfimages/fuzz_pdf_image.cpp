// Fuzz entry of the image parse and decode of one object: the input is the
// image's dictionary entries, a NUL, its stream bytes, and then the texts of
// objects 3, 4, ... (each after a NUL) that the dictionary may name. The
// object is made object 2 of a small file, selected, decoded and selected as
// stored.

#include "imaging/extract/PdfGetImages.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::imaging;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const QByteArray dict = split < 0 ? input : input.left(split);
    QByteArray rest = split < 0 ? QByteArray() : input.mid(split + 1);
    const qsizetype end = rest.indexOf('\0');
    const QByteArray stream = end < 0 ? rest : rest.left(end);
    QList<QByteArray> objects{"<</Type/Catalog>>", "<<" + dict + "/Length " + QByteArray::number(stream.size()) +
                                                       ">>stream\n" + stream + "\nendstream"};
    if (end >= 0) {
        const QList<QByteArray> more = rest.mid(end + 1).split('\0');
        for (qsizetype i = 0; i < more.size() && i < 8; ++i)
            objects << more[i];
    }
    QByteArray pdf = "%PDF-1.7\n";
    QList<qint64> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qint64 xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 at : offsets)
        pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";

    TPDFGetImages source(pdf);
    // Small pictures keep each run quick; the checks against the limit are
    // the same at any size.
    source.Limits.MaxFramePixels = int64_t(1) << 20;
    if (!source.Ready)
        return 0;
    QImage bitmap;
    QString description;
    if (source.Select(2, false) != -1)
        source.DecodeToBitmap(bitmap, 2, true, description);
    source.Select(2, true);
    source.Release();
    return 0;
}
