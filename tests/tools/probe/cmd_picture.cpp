// tessivo-probe picture FILE [OUT.png] [--page N] [--max PX] [--dpi D]
// Loads FILE through the picture registry (an unregistered extension is
// offered to Qt's image readers first, as image documents do), selects page
// or frame N (from 1, default 1) and prints "CLASS PAGES WIDTH HEIGHT".
// With OUT it writes that page as the class gives it: for PDF the cached
// picture at most PX pixels on its longer side (default 256), or with --dpi
// a full rendering. Exit 2 when no class takes the file or it does not load;
// 1 for a page outside the file or a failed write.

#include "Probe.h"

#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

using namespace tessivo::probe;
using namespace tessivo::imaging;

namespace {

bool positiveOption(const Args& args, const QString& name, int fallback, int& value)
{
    value = fallback;
    if (const auto v = args.value(name)) {
        bool ok = false;
        value = v->toInt(&ok);
        return ok && value > 0;
    }
    return true;
}

bool writeImage(const QImage& image, const QString& out)
{
    QByteArray format = QFileInfo(out).suffix().toLower().toLatin1();
    if (format.isEmpty())
        format = "png";
    return !image.isNull() && WICSaveBitmapSourceToFile(out, image, format);
}

int runPicture(const Args& args)
{
    const QString file = args.positional[0];
    int page = 1, maxSize = 256, dpi = 0;
    if (!positiveOption(args, "page", 1, page) || !positiveOption(args, "max", 256, maxSize) ||
        !positiveOption(args, "dpi", 0, dpi))
        return fail(QStringLiteral("--page, --max and --dpi take positive whole numbers"));
    const QString suffix = QFileInfo(file).suffix();
    if (!GetRegisteredGraphicClass(suffix))
        RegisterWICFileFormat(QLatin1Char('.') + suffix);
    std::unique_ptr<TGraphic> picture = CreateGraphicForFile(file);
    if (!picture)
        return fail(QStringLiteral("no picture class takes %1").arg(file), CannotOpen);
    auto* pdf = dynamic_cast<TPDFImage*>(picture.get());
    if (pdf)
        pdf->MaxSize = maxSize;
    try {
        if (!picture->LoadFromFile(file) || picture->PageCount() == 0)
            return cannotOpen(file, QStringLiteral("%1 does not load it").arg(picture->ClassName()));
    } catch (const EInvalidGraphic& e) {
        return cannotOpen(file, QString::fromStdString(e.what()));
    }
    try {
        picture->SetImageIndex(page - 1);
        const int width = picture->GetWidth(), height = picture->GetHeight();
        if (args.positional.size() > 1) {
            const QString out = args.positional[1];
            QImage image;
            if (pdf && dpi > 0) {
                if (!pdf->RenderCurrentPage(image, dpi))
                    return fail(QStringLiteral("cannot render page %1 of %2: %3")
                                    .arg(page)
                                    .arg(file, pdf->RenderErrorText()));
            } else {
                image = picture->CurrentImage();
            }
            if (!writeImage(image, out))
                return fail(QStringLiteral("cannot write %1").arg(out));
        }
        writeOut(QStringLiteral("%1 %2 %3 %4\n")
                     .arg(QString::fromLatin1(picture->ClassName()))
                     .arg(picture->PageCount())
                     .arg(width)
                     .arg(height));
        return Ok;
    } catch (const EInvalidGraphic& e) {
        return fail(QStringLiteral("%1: %2").arg(file, QString::fromStdString(e.what())));
    }
}

} // namespace

TESSIVO_PROBE_COMMAND({"picture", "picture FILE [OUT.png] [--page N] [--max PX] [--dpi D]",
                       runPicture, 1, 2, {"page", "max", "dpi"}});
