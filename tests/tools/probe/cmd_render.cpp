// tessivo-probe render FILE PAGE DPI OUT [--password P]
// Renders page PAGE (counted from 1) at DPI onto white, annotations drawn,
// and saves it in the format that OUT's extension names. Exit 0 when the
// image was written; 2 with one line on standard error when the page could
// not be opened, rendered or saved; 1 for bad arguments.

#include "Probe.h"

#include "imaging/pdfium/PdfiumPageRender.h"

using namespace tessivo::probe;
using tessivo::imaging::TpdfiumPageRender;

namespace {

// What the PDF picture class passes: annotations, no catch, halftone.
constexpr int PictureRenderFlags = 0x501;

int runRender(const Args& args)
{
    const QString file = args.positional[0];
    bool okPage = false, okDpi = false;
    const int page = args.positional[1].toInt(&okPage);
    const int dpi = args.positional[2].toInt(&okDpi);
    const QString out = args.positional[3];
    if (!okPage || page < 1 || !okDpi || dpi < 1)
        return fail(QStringLiteral("PAGE and DPI must be positive whole numbers"));
    try {
        TpdfiumPageRender render;
        if (!render.LoadFromFile(file, args.password().value_or(QString())))
            return cannotOpen(file);
        if (page > render.PageCount())
            return fail(QStringLiteral("%1 has %2 pages, no page %3")
                            .arg(file)
                            .arg(render.PageCount())
                            .arg(page),
                        CannotOpen);
        if (!render.SavePageAsImage(page - 1, out, dpi, 0xFFFFFFFFu, PictureRenderFlags))
            return fail(QStringLiteral("cannot render page %1 of %2 into %3: %4")
                            .arg(page)
                            .arg(file, out, render.LastErrorText()),
                        CannotOpen);
        return Ok;
    } catch (const std::exception& e) {
        return fail(QStringLiteral("PDF engine not available: %1").arg(QString::fromUtf8(e.what())),
                    CannotOpen);
    }
}

} // namespace

TESSIVO_PROBE_COMMAND({"render", "render FILE PAGE DPI OUT.png [--password P]", runRender, 4, 4});
