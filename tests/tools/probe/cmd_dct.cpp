// tessivo-probe dct FILE [N] OUT.ppm [--transform T] [--password P]: a JPEG
// file (colour transform T, default -1), or the DCTDecode image object N of
// a PDF file (its /ColorTransform), decoded to 24-bit RGB and written as a
// binary PPM. Prints "WIDTH HEIGHT". Exit 3 when the data was damaged (OUT
// written, white from the damage down), 4 when the decoder answers False
// (nothing written), 2 when FILE cannot be read.

#include "ProbePdf.h"

#include "imaging/dct/DCTDecode.h"
#include "imaging/dct/DCTStream.h"

#include "core/files/SafeOutput.h"

#include <QFile>

using namespace tessivo::imaging;
using namespace tessivo::pdf;

namespace {

int runDct(const tessivo::probe::Args& args)
{
    const bool fromPdf = args.positional.size() == 3;
    TBigByteArray data;
    int transform = -1;
    if (fromPdf) {
        int number = 0;
        TPDFFile file;
        if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
            return code;
        TFilterStatus fs = TFilterStatus::Ok;
        switch (ReadDCTStreamData(file.Document(), number, data, transform, nullptr, &fs)) {
        case TImageStreamStatus::Ok:
            break;
        case TImageStreamStatus::NotThisFilter:
            return tessivo::probe::fail(QStringLiteral("object %1 is not a DCTDecode image").arg(number));
        case TImageStreamStatus::Unreadable:
            return tessivo::probe::fail(QStringLiteral("object %1 is not a readable stream").arg(number));
        case TImageStreamStatus::Filters:
            return tessivo::probe::fail(QStringLiteral("object %1: a filter before DCTDecode failed").arg(number));
        }
    } else {
        QFile in(args.positional[0]);
        if (!in.open(QIODevice::ReadOnly))
            return tessivo::probe::cannotOpen(args.positional[0], in.errorString());
        data = in.readAll();
        if (in.error() != QFileDevice::NoError)
            return tessivo::probe::cannotOpen(args.positional[0], in.errorString());
        if (const auto t = args.value("transform")) {
            bool ok = false;
            transform = t->toInt(&ok);
            if (!ok)
                return tessivo::probe::fail(QStringLiteral("not a colour transform: %1").arg(*t));
        }
    }
    TDCTDecode decoder;
    QImage image;
    if (!decoder.Decode(data, image, transform))
        return tessivo::probe::fail(QStringLiteral("the JPEG data cannot be decoded"), 4);

    QByteArray ppm = "P6\n" + QByteArray::number(image.width()) + " " + QByteArray::number(image.height()) + "\n255\n";
    const qsizetype rowBytes = qsizetype(image.width()) * 3;
    ppm.reserve(ppm.size() + rowBytes * image.height());
    for (int y = 0; y < image.height(); ++y)
        ppm.append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes);
    const QString outName = args.positional.last();
    int error = 0;
    if (!tessivo::WriteFileSafely(outName, ppm, {}, &error))
        return tessivo::probe::fail(QStringLiteral("cannot write %1: %2").arg(outName, tessivo::SystemErrorText(error)));
    tessivo::probe::writeOut(QStringLiteral("%1 %2\n").arg(image.width()).arg(image.height()));
    if (decoder.Partial())
        return tessivo::probe::fail(QStringLiteral("warning: the JPEG data is damaged; rows from the damage down are white"), 3);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"dct", "dct FILE [N] OUT.ppm [--transform T] [--password P]", runDct, 2, 3, {"transform"}});
