// Fuzz entry of the colour-space parsers and the image colour map: the input
// is a colour-space value, a NUL, and the texts of objects 2, 3, ... (each
// ended by a NUL) of a small file the value may name. The space is read,
// mapped at each usable depth and a row of samples converted.

#include "pdf/content/colorspace/PdfColorSpace.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    QByteArray pdf = "%PDF-1.7\n";
    QList<qint64> offsets;
    QList<QByteArray> objects{"<</Type/Catalog>>"};
    for (qsizetype i = 1; i < parts.size() && i < 16; ++i)
        objects << parts[i];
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
    TPDFFile file;
    file.OpenBytes(pdf);
    for (const int bits : {1, 8, 16}) {
        int32_t position = 1;
        auto space = CreateColorSpace(parts.value(0), file.Document(), position, MakeObjectRef(2, 0));
        if (!space)
            return 0;
        TImageColorMap map(bits, std::move(space), bits == 1 ? QByteArray("[1 0]") : QByteArray());
        if (!map.Ok)
            continue;
        uint8_t row[64 * 4 * 2];
        for (size_t i = 0; i < sizeof row; ++i)
            row[i] = uint8_t(i * 37);
        uint8_t rgb[64 * 3];
        map.ConvertSamples(row, std::max(1, 64 / map.NComps), rgb);
        uint8_t palette[3 * 65536];
        map.GetPalette(palette);
    }
    return 0;
}
