// Fuzz entry of a barcode stamp's outside input: the first 139 bytes are a
// model's barcode block, the rest the data (Windows-1252, as a stamp's text
// is kept). A symbol that lays out must be finite, non-empty and hold every
// shape inside its box; one that does not must say why.

#include "core/text/Encodings.h"
#include "stamps/barcode/StampBarcode.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tessivo;
using namespace tessivo::stamps;

bool inside(const QRectF& r, const TBarcodeShapes& s)
{
    const double slack = 1e-3 * std::max(s.Width, s.Height) + 1e-3;
    return r.left() >= -slack && r.top() >= -slack && r.right() <= s.Width + slack && r.bottom() <= s.Height + slack;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < size_t(kStampBarcodeSize) || size > size_t(kStampBarcodeSize) + 2000)
        return 0;
    TStampBarcodeBlock block;
    std::copy(data, data + kStampBarcodeSize, block.begin());
    TStampObjectList model;
    TStampTextObject object(&model, 9);
    object.Barcode = block;
    object.TextKind = 1;
    TStampBarcodeSettings s = object.BarcodeSettings();
    // Sizes that make libzint draw for long belong to the settings' checks,
    // not to what the fuzzer should spend its time on.
    if (s.Problem().isEmpty() && (s.BarHeight > 2000 || s.MinModuleWidth < 0.1f))
        return 0;
    const QString text = CodePageToWideStr(
        QByteArray(reinterpret_cast<const char*>(data) + kStampBarcodeSize, int(size) - kStampBarcodeSize),
        kAnsiCodePage);
    TBarcodeShapes shapes;
    QString error;
    if (!LayoutBarcode(object, text, shapes, error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (!(shapes.Width > 0) || !(shapes.Height > 0) || !std::isfinite(shapes.Width) || !std::isfinite(shapes.Height))
        std::abort();
    for (const QRectF& r : shapes.Rects)
        if (!inside(r, shapes))
            std::abort();
    TBarcodeRendering out;
    if (!object.RenderBarcodeContent(text, out) && BarcodeRenderer())
        std::abort();
    if (out.Content.contains("nan") || out.Content.contains("inf"))
        std::abort();
    return 0;
}

namespace {
bool installed = [] {
    InstallBarcodeRenderer();
    return true;
}();
} // namespace
