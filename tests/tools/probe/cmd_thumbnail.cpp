// tessivo-probe thumbnail FILE SIZE [OUT.png] [--page N] [--stream NAME]
// The thumbnail provider's class in process: LoadSource with FILE (with
// --stream, FILE's bytes as a stream that calls itself NAME; an empty NAME
// is a stream without a name), then GetPageThumbnail (SIZE, page N, default
// 0). Prints "0xLLLLLLLL 0xGGGGGGGG W H A": both HRESULTs, the size and the
// alpha type (0 0 0 without a picture), and writes the picture to OUT.png
// when given. Exit 0 when a thumbnail was made, else 1 with the provider's
// reason on standard error when it gives one.

#include "Probe.h"

#include "platform/com/ComPtr.h"
#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QFile>
#include <QImage>
#include <fcntl.h>
#include <unistd.h>

using namespace tessivo::probe;
using tessivo::platform::com::ComPtr;
using tessivo::shellsvc::TPDFThumbnailHandler;

namespace {

int runThumbnail(const Args& args)
{
    const QString file = args.positional[0];
    bool ok = false;
    const uint size = args.positional[1].toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("SIZE takes a whole number"));
    int page = 0;
    if (const auto p = args.value(QStringLiteral("page"))) {
        page = p->toInt(&ok);
        if (!ok || page < 0)
            return fail(QStringLiteral("--page takes a page index from 0"));
    }
    ComPtr<IStream> stream;
    if (const auto name = args.value(QStringLiteral("stream"))) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return cannotOpen(file);
        const HRESULT made = tessivo::shellsvc::CreateDescriptorStream(fd, *name, stream.put());
        ::close(fd);
        if (FAILED(made))
            return cannotOpen(file, QStringLiteral("no stream over it (%1)").arg(hexCode(made)));
    }
    auto handler = ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
    const HRESULT loaded = stream ? handler->LoadSource(args.value(QStringLiteral("stream")).value_or(QString()),
                                                        stream.get())
                                  : handler->LoadSource(file, nullptr);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    const HRESULT made = handler->GetPageThumbnail(size, page, image, alpha);
    writeOut(QStringLiteral("%1 %2 %3 %4 %5\n")
                 .arg(hexCode(loaded), hexCode(made))
                 .arg(image.width())
                 .arg(image.height())
                 .arg(image.isNull() ? 0 : int(alpha)));
    if (made != S_OK || image.isNull()) {
        // Why, where the provider knows it.
        if (!handler->LastError().isEmpty())
            return fail(handler->LastError());
        return Failure;
    }
    if (args.positional.size() > 2 && !image.save(args.positional[2], "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(args.positional[2]));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"thumbnail", "thumbnail FILE SIZE [OUT.png] [--page N] [--stream NAME]", runThumbnail, 2, 3,
                       {"page", "stream"}, true});
