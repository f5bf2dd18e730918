// Fuzz entry of the engine's text pages: the input is a whole PDF file. Its
// first pages' text is made and read whole, with rectangles, the hit test,
// fonts and a search, under tight render limits so that no input hangs.

#include "FuzzMemoryInput.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using tessivo::imaging::Pdfium;

namespace {

void exercise(FPDF_TEXTPAGE text)
{
    const int n = Pdfium.FPDFText_CountChars(text);
    std::vector<unsigned short> units(size_t(n > 0 ? n : 0) + 1);
    Pdfium.FPDFText_GetText(text, 0, n, units.data());
    for (int i = 0; i < n && i < 64; ++i) {
        char name[128];
        int flags = 0;
        Pdfium.FPDFText_GetFontInfo(text, i, name, sizeof name, &flags);
        Pdfium.FPDFText_GetFontWeight(text, i);
        FS_RECTF box;
        if (Pdfium.FPDFText_GetLooseCharBox(text, i, &box))
            Pdfium.FPDFText_GetCharIndexAtPos(text, (box.left + box.right) / 2,
                                              (box.top + box.bottom) / 2, 5, 5);
    }
    const int rects = Pdfium.FPDFText_CountRects(text, 0, -1);
    double l, t, r, b;
    for (int i = 0; i < rects && i < 64; ++i)
        Pdfium.FPDFText_GetRect(text, i, &l, &t, &r, &b);
    static const unsigned short query[] = {'t', 'h', 'e', 0};
    for (unsigned long flags = 0; flags < 4; ++flags) {
        FPDF_SCHHANDLE s = Pdfium.FPDFText_FindStart(text, query, flags, 0);
        for (int hits = 0; hits < 1000 && Pdfium.FPDFText_FindNext(s); ++hits)
            Pdfium.FPDFText_CountRects(text, Pdfium.FPDFText_GetSchResultIndex(s),
                                       Pdfium.FPDFText_GetSchCount(s));
        Pdfium.FPDFText_FindClose(s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessivo::fuzz::ForEachPage(data, size, 3, [](FPDF_DOCUMENT, FPDF_PAGE page, int) {
        FPDF_TEXTPAGE text = Pdfium.FPDFText_LoadPage(page);
        // The text page outlives its page.
        Pdfium.FPDF_ClosePage(page);
        if (text)
            exercise(text);
        Pdfium.FPDFText_ClosePage(text);
    });
    return 0;
}
