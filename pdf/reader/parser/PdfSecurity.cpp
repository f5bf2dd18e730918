#include "pdf/reader/parser/PdfSecurity.h"

namespace tessivo::pdf {

namespace {
TPDFSecurityFactory& factorySlot()
{
    static TPDFSecurityFactory factory;
    return factory;
}
} // namespace

void SetPDFSecurityFactory(TPDFSecurityFactory factory) { factorySlot() = std::move(factory); }
const TPDFSecurityFactory& PDFSecurityFactory() { return factorySlot(); }

} // namespace tessivo::pdf
