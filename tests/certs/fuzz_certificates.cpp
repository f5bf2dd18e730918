// Fuzz entry of the digital-ID readers: the input as a PKCS#12 file (opened
// with no password and with the seeds' password, "password") and as a
// certificate in DER or PEM; whatever is read is taken apart as the details
// window and the store list do. Nothing may crash, read out of bounds or hang.

#include "pdf/reader/certs/Certificates.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::pdf;

namespace {
void takeApart(const TCertContextPtr& context)
{
    if (!context)
        return;
    TCertificate cert(context);
    cert.Details();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& password : {QString(), QStringLiteral("password")}) {
        try {
            const TPFXContents contents = ReadPFXData(bytes, password);
            for (const TCertContextPtr& c : contents.Certificates)
                takeApart(c);
        } catch (const ECertError&) {
        }
    }
    takeApart(ReadCertificateData(bytes));
    CryptErrorText();
    return 0;
}
