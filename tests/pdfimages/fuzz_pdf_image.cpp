// Fuzz entry of the image parse and decode of one object: the input is the
// image's dictionary entries, a NUL, its stream bytes, and then the texts of
// objects 3, 4, ... (each after a NUL) that the dictionary may name. The
// object is made object 2 of a small file, selected, decoded and selected as
// stored.

#include "PdfFixtures.h"

#include "tools/imagesources/PdfGetImages.h"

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
    QList<QByteArray> objects{"<</Type/Catalog>>", tessivo::test::StreamObject(stream, dict)};
    if (end >= 0) {
        const QList<QByteArray> more = rest.mid(end + 1).split('\0');
        for (qsizetype i = 0; i < more.size() && i < 8; ++i)
            objects << more[i];
    }
    const QByteArray pdf = tessivo::test::BuildPdf(objects);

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
