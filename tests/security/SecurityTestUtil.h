#pragma once
// Building /Encrypt dictionaries for the security tests.

#include "pdf/reader/security/StandardSecurity.h"

#include <QByteArray>
#include <QString>

namespace tessivo::test {

// A revision 2 to 4 record whose /O and /U open with user and owner.
inline pdf::security::TEncrypt legacyRecord(int R, int lengthBits, const QString& user, const QString& owner,
                                            const QByteArray& id, int32_t P = -4, bool encryptMetadata = true)
{
    using namespace pdf::security;
    TEncrypt e;
    e.V = R == 2 ? 1 : R == 3 ? 2 : 4;
    e.R = uint8_t(R);
    e.Length = uint16_t(lengthBits);
    e.P = P;
    e.EncryptMetadata = encryptMetadata;
    e.O = ComputeOEntry(owner.toLatin1(), user.toLatin1(), R, lengthBits);
    QByteArray key;
    e.U = ComputeUEntry(user, id, e, key);
    return e;
}

// The dictionary text of a record, with extra entries (crypt filters) added.
inline QByteArray dictionaryText(const pdf::security::TEncrypt& e, const QByteArray& extra = {})
{
    QByteArray t = "<< /Filter /Standard /V " + QByteArray::number(e.V) + " /R " + QByteArray::number(e.R) +
                   " /Length " + QByteArray::number(e.Length) + " /P " + QByteArray::number(e.P) + " /O <" +
                   e.O.toHex() + "> /U <" + e.U.toHex() + ">";
    if (!e.OE.isEmpty())
        t += " /OE <" + e.OE.toHex() + "> /UE <" + e.UE.toHex() + "> /Perms <" + e.Perms.toHex() + ">";
    if (!e.EncryptMetadata)
        t += " /EncryptMetadata false";
    return t + " " + extra + " >>";
}

} // namespace tessivo::test
