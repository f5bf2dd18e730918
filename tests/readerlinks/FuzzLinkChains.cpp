// Fuzz entry of the reader's links: the input is a whole PDF file. Every
// link of every page is read as the chain a click follows (its /Next
// actions, loops and depth cut), and each link of it is decided as the
// reader decides with a scripted answer in turn (allow, block, cancel):
// its file resolved, an allowed address checked, a file to launch checked.

#include "../imaging/FuzzMemoryInput.h"
#include "reader/form/ReaderLinks.h"
#include "reader/pdf/PdfAction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

using namespace tessivo::reader;
using tessivo::imaging::Pdfium;

namespace {

constexpr int kMaxPages = 16;
constexpr int kMaxLinks = 500;
// Points asked a page: enough for every link of a real page in wider
// steps, few enough that a page of many links does not stall a run.
constexpr int kMaxPoints = 20000;

void decide(const TPDFLink& link, int answer)
{
    switch (link.Kind) {
    case 2:
    case 4: {
        const QString file = ResolveLinkFile(link.Text, QStringLiteral("/nonexistent/docs/a.pdf"));
        if (link.Kind == 4 && answer == 0 && !file.isEmpty())
            LaunchRefusal(file);
        break;
    }
    case 3:
        if (answer == 0)
            UriRefusal(link.Text);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessivo::fuzz::WithDocument(data, size, [](FPDF_DOCUMENT doc) {
        int answer = 0, links = 0;
        const int pages = std::min(Pdfium.FPDF_GetPageCount(doc), kMaxPages);
        for (int p = 0; p < pages && links < kMaxLinks; ++p) {
            std::vector<FPDF_LINK> found;
            {
                std::lock_guard<tessivo::imaging::PdfiumLockType> guard(tessivo::imaging::PdfiumLock());
                FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, p);
                if (!page)
                    continue;
                found = PageLinks(doc, page, p, kMaxLinks - links, kMaxPoints);
                Pdfium.FPDF_ClosePage(page);
            }
            for (FPDF_LINK link : found) {
                ++links;
                const TLinkChain chain = ReadLinkChain(doc, link);
                for (const TPDFLink& each : chain.Links) {
                    decide(each, answer);
                    // Cancel ends the chain, as in the reader.
                    if (each.Kind == 3 || each.Kind == 4)
                        if ((answer = (answer + 1) % 3) == 2)
                            break;
                }
            }
        }
    });
    return 0;
}
