// Fuzz entry of the security handler: the input is the text of an /Encrypt
// dictionary, and of every object its references name. The handler is made
// from it (references unresolved, and followed), tries two passwords and decrypts
// data of every kind, also through a named crypt filter; the input itself is
// also decrypted as AES data. Nothing may crash, read out of bounds or hang.

#include "pdf/reader/security/StandardSecurity.h"

#include <cstddef>
#include <cstdint>

using namespace tessivo::pdf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray id = QByteArray::fromHex("31415926535897932384626433832795");
    // Every reference names an object whose value is the input again.
    const auto self = [&text](const TPDFObjectRef&) { return text; };
    for (const auto& sec : {security::TPasswordPDFSecurity::FromDictionary(text, id),
                            security::TPasswordPDFSecurity::FromDictionary(text, id, self)}) {
        for (const QString& pw : {QString(), QStringLiteral("user")}) {
            sec->Authenticate(asStrings | asStreams | asEmbeddedFiles, pw);
            for (int32_t kind = 0; kind <= 4; ++kind) {
                QByteArray bytes = text.left(4096);
                sec->DecryptBytes(bytes, kind, 5, 0, false);
                bool ok = false;
                sec->DecryptString(text.left(256), kind, 5, 0, kind == 2, &ok);
                sec->EncryptString(QByteArrayLiteral("plain"), kind, 5, 0, false, &ok);
            }
            QByteArray named = text.left(64);
            sec->DecryptCryptFilterBytes(named, "StdCF", dkStream, 5, 0);
            sec->FailureReason(asStrings | asStreams);
            sec->EmbeddedFileCryptName();
        }
    }
    QByteArray raw = text;
    security::AESDecryptBytes(raw, QByteArray(32, 'k'), 4);
    raw = text;
    security::AESDecryptBytes(raw, QByteArray(32, 'k'), 6);
    return 0;
}
