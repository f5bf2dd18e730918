// Fuzz entry of the time-stamp answer reader: the input as a TimeStampResp
// read with bounds (status, status texts, failure bits, the token), then,
// when it grants, checked against the request the seeds answer (SHA-256 or
// MD5 of bytes AA, nonce 0102030405060708), which takes the token apart:
// its signed data, TSTInfo and signer certificate. Nothing may crash, read
// out of bounds or hang.

#include "pdf/reader/certs/TimeStampClient.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TTimeStampAnswer answer = ReadTimeStampResponse(bytes);
    if (!answer.Readable || answer.Token.isEmpty())
        return 0;
    const QByteArray nonce = QByteArray::fromHex("0102030405060708");
    for (const int kind : {int(tshSHA256), int(tshMD5)}) {
        try {
            TTimeStampInfo info;
            VerifyTimeStampResponse(bytes, TimeStampRequestBytes(kind, QByteArray(TimeStampDigestLength(kind), char(0xAA)), nonce),
                                    &info);
        } catch (const ECertError&) {
        }
    }
    CryptErrorText();
    return 0;
}
