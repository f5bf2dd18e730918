#include "pdf/reader/parser/PdfSecurity.h"

namespace tessivo::pdf {

namespace {
TPDFSecurityFactory& factorySlot()
{
    static TPDFSecurityFactory factory;
    return factory;
}
} // namespace

bool TPasswordPDFSecurity::LeavesClear(int32_t number, int32_t generation) const
{
    if (number <= 0)
        return false;
    if (number == EncryptDictionary.Number && generation == EncryptDictionary.Generation)
        return true;
    for (const TPDFObjectRef& r : ClearXrefStreams)
        if (r.Number == number && r.Generation == generation)
            return true;
    return false;
}

void SetPDFSecurityFactory(TPDFSecurityFactory factory) { factorySlot() = std::move(factory); }
const TPDFSecurityFactory& PDFSecurityFactory() { return factorySlot(); }

} // namespace tessivo::pdf
