// Fuzz entry of the cross-reference reader: the input is a whole file; it is
// opened (header, startxref, the section chain, or the table rebuilt from a
// scan of the file), every entry checked against the scan, and its page tree
// walked.

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfRecovery.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    TPDFLimits limits;
    limits.MaxXrefSize = 1 << 20;
    limits.MaxDecodedLength = 16 << 20;
    TPDFFile f;
    if (f.OpenBytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), nullptr, limits) !=
        TPDFOpenStatus::Ok)
        return 0;
    (void)FormatXrefListing(f.Document());
    (void)XrefLeadsToEveryObject(f.Document());
    TPDFCatalog catalog;
    ReadPageTree(f.Document(), catalog);
    return 0;
}
