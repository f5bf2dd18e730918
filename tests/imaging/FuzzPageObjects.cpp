// Fuzz entry of the engine's page objects and links: the input is a whole
// PDF file. On every page the objects are listed with their bounds (forms'
// own objects too), images described and decoded, and links looked for on
// a grid of points with their actions and destinations read, under tight
// limits so that no input hangs.

#include "FuzzMemoryInput.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <cstddef>
#include <cstdint>

using tessivo::imaging::Pdfium;

namespace {

// The objects of the page or of a form in it, forms' own objects among them.
void exerciseObject(FPDF_PAGE page, FPDF_PAGEOBJECT object, int& visited, int& decoded)
{
    if (++visited > 4096)
        return;
    float l, b, r, t;
    Pdfium.FPDFPageObj_GetBounds(object, &l, &b, &r, &t);
    const int type = Pdfium.FPDFPageObj_GetType(object);
    if (type == FPDF_PAGEOBJ_FORM) {
        const int count = Pdfium.FPDFFormObj_CountObjects(object);
        for (int i = 0; i < count; ++i)
            exerciseObject(page, Pdfium.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)), visited,
                           decoded);
        return;
    }
    if (type != FPDF_PAGEOBJ_IMAGE)
        return;
    FPDF_IMAGEOBJ_METADATA metadata;
    if (Pdfium.FPDFImageObj_GetImageMetadata(object, page, &metadata) &&
        std::uint64_t(metadata.width) * metadata.height <= (1u << 22) && decoded++ < 8) {
        FPDF_BITMAP bitmap = Pdfium.FPDFImageObj_GetBitmap(object);
        Pdfium.FPDFBitmap_GetFormat(bitmap);
        Pdfium.FPDFBitmap_Destroy(bitmap);
    }
}

void exerciseObjects(FPDF_PAGE page)
{
    const int count = Pdfium.FPDFPage_CountObjects(page);
    int visited = 0, decoded = 0;
    for (int i = 0; i < count; ++i)
        exerciseObject(page, Pdfium.FPDFPage_GetObject(page, i), visited, decoded);
}

void exerciseLinks(FPDF_DOCUMENT doc, FPDF_PAGE page, double width, double height)
{
    char buffer[256];
    for (int gx = 0; gx <= 8; ++gx)
        for (int gy = 0; gy <= 8; ++gy) {
            double x = 0, y = 0;
            if (!Pdfium.FPDF_DeviceToPage(page, 0, 0, int(width) + 1, int(height) + 1, gx % 4,
                                          int(gx * width / 8), int(gy * height / 8), &x, &y))
                continue;
            FPDF_LINK link = Pdfium.FPDFLink_GetLinkAtPoint(page, x, y);
            if (!link)
                continue;
            Pdfium.FPDFDest_GetDestPageIndex(doc, Pdfium.FPDFLink_GetDest(doc, link));
            FPDF_ACTION action = Pdfium.FPDFLink_GetAction(link);
            Pdfium.FPDFAction_GetType(action);
            Pdfium.FPDFDest_GetDestPageIndex(doc, Pdfium.FPDFAction_GetDest(doc, action));
            Pdfium.FPDFAction_GetURIPath(doc, action, buffer, sizeof buffer);
            Pdfium.FPDFAction_GetFilePath(action, buffer, sizeof buffer);
            Pdfium.TPE_Action_GetName(action, buffer, sizeof buffer);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessivo::fuzz::ForEachPage(data, size, 1000, [](FPDF_DOCUMENT doc, FPDF_PAGE page, int index) {
        double width = 0, height = 0;
        Pdfium.FPDF_GetPageSizeByIndex(doc, index, &width, &height);
        exerciseObjects(page);
        if (width > 0 && height > 0 && width < 1e5 && height < 1e5)
            exerciseLinks(doc, page, width, height);
        Pdfium.FPDF_ClosePage(page);
    });
    return 0;
}
