// tessivo-probe jpx FILE [N] OUT.png [--password P]: a JPEG 2000 file, or
// the JPXDecode image object N of a PDF file (its data up to that filter),
// as a picture. Prints "WIDTH HEIGHT" from the header, then decodes and
// writes OUT as PNG. Exit 2 for "Invalid Format" or an unreadable file, 4
// when the header was read but decoding failed.

#include "ProbePdf.h"

#include "imaging/dct/DCTStream.h"
#include "imaging/jpeg2000/Jpeg2000.h"

#include "core/files/SafeOutput.h"

#include <QBuffer>
#include <QImageWriter>

using namespace tessivo::imaging;
using namespace tessivo::pdf;

namespace {

int runJpx(const tessivo::probe::Args& args)
{
    const bool fromPdf = args.positional.size() == 3;
    std::shared_ptr<QIODevice> device;
    if (fromPdf) {
        int number = 0;
        TPDFFile file;
        if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
            return code;
        TBigByteArray data;
        switch (ReadEncodedImageData(file.Document(), number, {"JPXDecode"}, data)) {
        case TImageStreamStatus::Ok:
            break;
        case TImageStreamStatus::NotThisFilter:
            return tessivo::probe::fail(QStringLiteral("object %1 is not a JPXDecode image").arg(number));
        case TImageStreamStatus::Unreadable:
            return tessivo::probe::fail(QStringLiteral("object %1 is not a readable stream").arg(number));
        case TImageStreamStatus::Filters:
            return tessivo::probe::fail(QStringLiteral("object %1: a filter before JPXDecode failed").arg(number));
        }
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        device = buffer;
    }

    TJpeg2KBitmap picture;
    try {
        const bool loaded = device ? picture.LoadFromStream(device) : picture.LoadFromFile(args.positional[0]);
        if (!loaded)
            return tessivo::probe::cannotOpen(args.positional[0]);
    } catch (const EInvalidGraphic& e) {
        return tessivo::probe::cannotOpen(args.positional[0], QString::fromUtf8(e.what()));
    }
    tessivo::probe::writeOut(QStringLiteral("%1 %2\n").arg(picture.GetWidth()).arg(picture.GetHeight()));
    if (!picture.EnsureDecoded())
        return tessivo::probe::fail(QStringLiteral("the JPEG 2000 data cannot be decoded"), 4);

    const QString outName = args.positional.last();
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(picture.CurrentImage()))
            return tessivo::probe::fail(QStringLiteral("cannot encode %1 as PNG").arg(outName));
    }
    int error = 0;
    if (!tessivo::WriteFileSafely(outName, png, {}, &error))
        return tessivo::probe::fail(QStringLiteral("cannot write %1: %2").arg(outName, tessivo::SystemErrorText(error)));
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"jpx", "jpx FILE [N] OUT.png [--password P]", runJpx, 2, 3, {}, true});
