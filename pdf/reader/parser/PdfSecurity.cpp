/*
 * Keeps the one process-wide slot for the handler factory, and the base handler's fallbacks:
 * streamed decryption is refused, and LeavesClear picks out the objects whose data decryption
 * passes through unchanged.
 */
#include "pdf/reader/parser/PdfSecurity.h"

#include "pdf/reader/parser/PdfStreamStages.h"

namespace tessivo::pdf {

namespace {
TPDFSecurityFactory& factorySlot()
{
    static TPDFSecurityFactory factory;
    return factory;
}
} // namespace

std::unique_ptr<TStreamStage> TPasswordPDFSecurity::DecryptStage(const QByteArray*, int32_t, int32_t, int32_t,
                                                                 TStreamStage*, bool& ok)
{
    ok = false;
    return nullptr;
}

bool TPasswordPDFSecurity::LeavesClear(int32_t number, int32_t generation) const
{
    // Object numbers start at 1, so an EncryptDictionary left at 0 matches no object here.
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
