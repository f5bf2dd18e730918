// pdftessivo-thumbnailer -s SIZE IN OUT: the file managers' thumbnailer. It
// draws IN (a path or a file URI; a PDF file's first page, or a picture)
// with the thumbnail provider in this process, fitted into a square of SIZE
// pixels, and writes OUT as PNG through the safe-output helper. A file it
// cannot draw exits 1 and writes nothing.

#include "core/files/SafeOutput.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QUrl>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::platform::com;
using namespace tessivo::shellsvc;

namespace {

int usage()
{
    std::fputs("usage: pdftessivo-thumbnailer -s SIZE INPUT OUTPUT.png\n", stderr);
    return 2;
}

// A file URI's path; anything else is a path already.
QString localPath(const QString& input)
{
    if (input.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(input);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 4 || args[0] != QLatin1String("-s"))
        return usage();
    bool ok = false;
    const int size = args[1].toInt(&ok);
    if (!ok || size < 1)
        return usage();
    const QString input = localPath(args[2]);
    if (input.isEmpty())
        return 1;
    auto handler = ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (FAILED(handler->LoadSource(input, nullptr)) || handler->GetPageThumbnail(UINT(size), 0, image, alpha) != S_OK
        || image.isNull()) {
        if (!handler->LastError().isEmpty())
            std::fprintf(stderr, "%s\n", handler->LastError().toLocal8Bit().constData());
        return 1;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return 1;
    int error = 0;
    if (!WriteFileSafely(args[3], png, {}, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", args[3].toLocal8Bit().constData(),
                     SystemErrorText(error).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
