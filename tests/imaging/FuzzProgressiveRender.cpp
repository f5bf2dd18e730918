// Fuzz entry of the reader's way of drawing a page: the input is a whole PDF
// file. Its first page is drawn at 36 dpi progressively under tight limits,
// paused at every other of its first eight questions so that recordings and
// bands are given up and done again (a caller that never stops pausing gets
// nothing drawn); the page is turned, its corners mapped, and a copy of the
// document saved into a sink.

#include "FuzzMemoryInput.h"
#include "imaging/pdfium/PdfiumBinding.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using tessivo::imaging::Pdfium;

namespace {

struct SomePauses : IFSDK_PAUSE {
    int asked = 0;
    SomePauses() : IFSDK_PAUSE{1, &SomePauses::ask, nullptr} {}
    static FPDF_BOOL ask(IFSDK_PAUSE* self)
    {
        // Asked from the watchdog's thread too: a data race on a counter
        // would only change which work is given up, but keep it atomic.
        auto* p = static_cast<SomePauses*>(self);
        const int n = __atomic_fetch_add(&p->asked, 1, __ATOMIC_RELAXED);
        return n < 8 && n % 2 == 0;
    }
};

int sink(FPDF_FILEWRITE*, const void*, unsigned long) { return 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessivo::fuzz::WithDocument(data, size, [size](FPDF_DOCUMENT doc) {
        double w = 0, h = 0;
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, 0);
        if (page && Pdfium.FPDF_GetPageSizeByIndex(doc, 0, &w, &h)) {
            const int rotate = int(size % 4);
            const int pw = std::clamp(int(w / 2), 1, 1000), ph = std::clamp(int(h / 2), 1, 1000);
            const bool sideways = rotate % 2 == 1;
            const int bw = sideways ? ph : pw, bh = sideways ? pw : ph;
            FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_Create(bw, bh, Pdfium.FPDFPage_HasTransparency(page));
            if (bitmap) {
                Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, bw, bh, 0xFFFFFFFF);
                SomePauses pause;
                int status = Pdfium.FPDF_RenderPageBitmap_Start(bitmap, page, 0, 0, bw, bh, rotate, 0x503, &pause);
                for (int calls = 0; status == FPDF_RENDER_TOBECONTINUED && calls < 100; ++calls)
                    status = Pdfium.FPDF_RenderPage_Continue(page, &pause);
                Pdfium.FPDF_RenderPage_Close(page);
                Pdfium.FPDFBitmap_Destroy(bitmap);
            }
            int x = 0, y = 0;
            Pdfium.FPDF_PageToDevice(page, 0, 0, bw, bh, rotate, w, h, &x, &y);
            Pdfium.FPDFPage_SetRotation(page, (Pdfium.FPDFPage_GetRotation(page) + 1) % 4);
        }
        if (page)
            Pdfium.FPDF_ClosePage(page);
        FPDF_FILEWRITE write{1, &sink};
        Pdfium.FPDF_SaveAsCopy(doc, &write, FPDF_NO_INCREMENTAL);
    });
    return 0;
}
