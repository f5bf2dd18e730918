#pragma once
// The fuzz entries of the engine read their input through the engine's block
// reader; this gives them one bounds-checked reader over the input bytes.

#include "imaging/pdfium/PdfiumBinding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessivo::fuzz {

struct MemoryInput {
    const uint8_t* data;
    size_t size;

    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
    {
        const auto* in = static_cast<const MemoryInput*>(param);
        if (pos > in->size || size > in->size - pos)
            return 0;
        std::memcpy(buf, in->data + pos, size);
        return 1;
    }

    FPDF_FILEACCESS access() { return FPDF_FILEACCESS{static_cast<unsigned long>(size), &MemoryInput::read, this}; }
};

// Opens the input as a document under tight render limits, so that no input
// hangs, and hands it to use; the document is closed after.
template <class Use> void WithDocument(const uint8_t* data, size_t size, Use use)
{
    using tessivo::imaging::Pdfium;
    static const bool loaded = tessivo::imaging::EnsurePdfiumLoaded(true);
    if (!loaded)
        return;
    MemoryInput in{data, size};
    FPDF_FILEACCESS access = in.access();
    FPDF_DOCUMENT doc = Pdfium.FPDF_LoadCustomDocument(&access, "");
    if (!doc)
        return;
    Pdfium.TPE_SetDocumentLimits(doc, 2000, 256ull << 20);
    use(doc);
    Pdfium.FPDF_CloseDocument(doc);
}

// Hands each of the document's first maxPages pages that load to visit
// (document, page, index); the page is closed after, then the document.
template <class Visit> void ForEachPage(const uint8_t* data, size_t size, int maxPages, Visit visit)
{
    using tessivo::imaging::Pdfium;
    WithDocument(data, size, [&](FPDF_DOCUMENT doc) {
        const int pages = Pdfium.FPDF_GetPageCount(doc);
        for (int p = 0; p < pages && p < maxPages; ++p)
            if (FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, p))
                visit(doc, page, p);
    });
}

} // namespace tessivo::fuzz
