// tessivo-probe images list FILE [--pages] [--password P] [--full]
//     One JSON line per candidate of the file's image source:
//     {"index":i,"select":r,"decode":d,"width":w,"height":h,"description":"..."}
//     r is Select's result (1, 0 or -1), d DecodeToBitmap's (asked unless r
//     is -1; -1 when it was not asked), the size that of the decoded bitmap
//     (0 0 unless d is 1). --full asks for the long descriptions. The image objects of
//     a PDF file add "kind" (0 JPEG, 1 JPEG 2000, 2 samples, 3 CCITT; -1 for
//     no image), "bpc", "colorKind" (1 grey, 3 RGB, 5 CMYK, 6 Lab, 8 Indexed,
//     9 Separation or DeviceN, 0 none) and "mask" (/ImageMask); "reason" is
//     why an image gives 0. --pages takes a PDF file's pages instead.
// tessivo-probe images save FILE INDEX BASE [--format bmp|jpg|png|gif]
//                    [--quality Q] [--dpi D] [--as-stored] [--rename]
//                    [--pages] [--password P]
//     SaveImage of candidate INDEX to BASE (without extension); prints the
//     name written. --rename appends "_2", "_3", ... to a base name in use
//     instead of replacing the file. Defaults: png, quality 90, 300 dpi
//     (with --pages the page is rendered at D dots per inch).
// tessivo-probe images count FILE [--silent]
//     GetFilePageCount: the count alone on a line; --silent suppresses the
//     password prompt.
// Exit 2 (one line naming the file) when no source is made for FILE or it
// is not ready; 3 (one line) when the file needs a password that was not
// given or does not open it; 1 when the operation fails.

#include "Probe.h"

#include "tools/imagesources/PdfGetImages.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QFileInfo>
#include <QJsonObject>

using namespace tessivo::imaging;
using namespace tessivo::probe;

namespace {

bool wholeNumber(const std::optional<QString>& text, int fallback, int low, int high, int& value)
{
    value = fallback;
    if (!text)
        return true;
    bool ok = false;
    value = text->toInt(&ok);
    return ok && value >= low && value <= high;
}

constexpr int PasswordNeeded = 3;

std::unique_ptr<TImagesDecoder> openSource(const Args& args, const QString& file, bool brief, int& code)
{
    std::unique_ptr<TImagesDecoder> source = CreateImagesDecoder(file, QString(), brief, args.has("pages"));
    code = Ok;
    if (!source)
        code = cannotOpen(file, QStringLiteral("no image source is made for it"));
    else if (!source->Ready)
        code = cannotOpen(file, source->NotReadyText);
    if (code != Ok)
        return nullptr;
    bool unsupported = false;
    const QString password = args.value("password").value_or(QString());
    if (!source->CanExtract(password, unsupported)) {
        code = fail(unsupported ? QStringLiteral("%1: the file's encryption is not supported").arg(file)
                    : password.isEmpty() ? QStringLiteral("%1: the file needs a password").arg(file)
                                         : QStringLiteral("%1: the password does not open the file").arg(file),
                    PasswordNeeded);
        return nullptr;
    }
    return source;
}

int runList(const Args& args)
{
    const QString file = args.positional[1];
    int code = Ok;
    auto source = openSource(args, file, !args.has("full"), code);
    if (!source)
        return code;
    auto* objects = dynamic_cast<TPDFGetImages*>(source.get());
    const int count = source->GetCount();
    for (int index = 0; index < count; ++index) {
        const int selected = source->Select(index, false);
        int decoded = -1;
        QImage bitmap;
        QString description;
        if (selected != -1)
            decoded = source->DecodeToBitmap(bitmap, index, true, description);
        const bool haveBitmap = decoded == 1 && !bitmap.isNull();
        QJsonObject line{{"index", index},
                         {"select", selected},
                         {"decode", decoded},
                         {"width", haveBitmap ? bitmap.width() : 0},
                         {"height", haveBitmap ? bitmap.height() : 0},
                         {"description", description}};
        if (objects) {
            const bool image = selected != -1;
            line.insert("kind", image ? int(objects->ImageKind) : -1);
            line.insert("bpc", image ? int(objects->BitsPerComponent) : 0);
            line.insert("colorKind", image ? int(objects->ColorKind) : 0);
            line.insert("mask", image && objects->ImageMask);
            if (!objects->Reason.isEmpty())
                line.insert("reason", objects->Reason);
        }
        printJson(line);
    }
    source->Release();
    return Ok;
}

int runSave(const Args& args)
{
    if (args.positional.size() != 4)
        return fail(QStringLiteral("usage: tessivo-probe images save FILE INDEX BASE [--format F] [--quality Q] "
                                   "[--dpi D] [--as-stored] [--rename] [--pages] [--password P]"));
    const QString file = args.positional[1];
    bool indexOk = false;
    const int index = args.positional[2].toInt(&indexOk);
    if (!indexOk)
        return fail(QStringLiteral("INDEX must be a whole number"));
    const QString formatName = args.value("format").value_or(QStringLiteral("png")).toLower();
    int format = -1;
    for (int f = 0; f < int(std::size(ImageSaveExtensions)); ++f)
        if (ImageSaveExtension(f).mid(1) == formatName)
            format = f;
    if (format < 0)
        return fail(QStringLiteral("--format takes bmp, jpg, png or gif"));
    int quality = 0, dpi = 0;
    if (!wholeNumber(args.value("quality"), 90, 0, 100, quality))
        return fail(QStringLiteral("--quality takes a whole number from 0 to 100"));
    if (!wholeNumber(args.value("dpi"), 300, 1, 10000, dpi))
        return fail(QStringLiteral("--dpi takes a whole number from 1 to 10000"));
    TImageNameCallback rename;
    if (args.has("rename"))
        rename = [](const QString& base, const QString& extension, QString& newBase) {
            for (int n = 2;; ++n) {
                newBase = base + QStringLiteral("_%1").arg(n);
                const QFileInfo taken(newBase + extension);
                if (!taken.exists() && !taken.isSymLink())
                    return;
            }
        };
    int code = Ok;
    auto source = openSource(args, file, true, code);
    if (!source)
        return code;
    QString name = args.positional[3];
    const bool saved = source->SaveImage(name, index, format, args.has("as-stored"), quality, dpi, false, rename);
    source->Release();
    if (!saved)
        return fail(QStringLiteral("%1: image %2 was not saved as %3").arg(file).arg(index).arg(name));
    writeOut(name + QLatin1Char('\n'));
    return Ok;
}

int runCount(const Args& args)
{
    const QString file = args.positional[1];
    int32_t count = 0;
    if (!GetFilePageCount(file, count, args.has("silent")))
        return fail(QStringLiteral("%1: the pages cannot be counted").arg(file));
    writeOut(QByteArray::number(count) + '\n');
    return Ok;
}

int runImages(const Args& args)
{
    const QString verb = args.positional[0];
    if (verb == QLatin1String("list") && args.positional.size() == 2)
        return runList(args);
    if (verb == QLatin1String("save"))
        return runSave(args);
    if (verb == QLatin1String("count") && args.positional.size() == 2)
        return runCount(args);
    return fail(QStringLiteral("usage: tessivo-probe images list FILE [--pages] [--password P] [--full] | "
                               "images save FILE INDEX BASE ... | images count FILE [--silent]"));
}

} // namespace

TESSIVO_PROBE_COMMAND({"images",
                       "images list FILE [--pages] [--password P] [--full] | images save FILE INDEX BASE "
                       "[--format bmp|jpg|png|gif] [--quality Q] [--dpi D] [--as-stored] [--rename] [--pages] "
                       "[--password P] | images count FILE [--silent]",
                       runImages, 2, 4, {"format", "quality", "dpi", "password"}, true});
