// tessivo-probe image-doc FILE: the document CreateDocumentForFile makes
// for FILE. A PDF prints "TPDFDocument PAGES"; a picture file prints
// "TImageDocument CLASS PAGES" (CLASS the picture's class, "-" for none)
// and then "FRAME WIDTH HEIGHT" per frame from 0, the frame's size as its
// picture gives it (0 0 for a frame that cannot be selected). Exit 2 when no
// document is made.

#include "Probe.h"

#include "pdf/engine/images/ImageDocument.h"

using namespace tessivo::pdf::engine;

namespace {

int runImageDoc(const tessivo::probe::Args& args)
{
    const QString file = args.positional[0];
    TDocOpenParams params;
    params.NoPrompt = 1;
    std::unique_ptr<TCustomDocument> document = CreateDocumentForFile(file, params);
    if (!document)
        return tessivo::probe::cannotOpen(file, QStringLiteral("no document is made for it"));
    auto* images = dynamic_cast<TImageDocument*>(document.get());
    if (!images) {
        tessivo::probe::writeOut("TPDFDocument " + QByteArray::number(document->GetPageCount()) + '\n');
        return tessivo::probe::Ok;
    }
    const tessivo::imaging::TGraphicClass* cls = images->GraphicClass();
    QByteArray out = "TImageDocument " + QByteArray(cls ? cls->ClassName : "-") + ' ' +
                     QByteArray::number(images->GetPageCount()) + '\n';
    for (int32_t frame = 0; frame < images->GetPageCount(); ++frame) {
        int width = 0, height = 0;
        if (images->SetFrameIndex(frame)) {
            if (tessivo::imaging::TGraphic* picture = images->GetFrameGraphic()) {
                width = picture->GetWidth();
                height = picture->GetHeight();
            }
        }
        out += QByteArray::number(frame) + ' ' + QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"image-doc", "image-doc FILE", runImageDoc, 1, 1});
