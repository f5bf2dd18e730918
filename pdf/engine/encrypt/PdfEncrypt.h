#pragma once
// Password security of whole files: the protection a file has now, and a
// complete rewrite that applies new password security (RC4 40 or 128 bits,
// AES 128 or 256 bits; everything, everything but the metadata, or the
// embedded files only) or removes it. Every object is decrypted with the
// source's handler and encrypted for the new one, one object at a time; the
// output goes to a temporary file in the target's folder that takes the
// target's name only when complete, so a cancelled or failed run leaves no
// target and never touches the source.

#include "pdf/engine/update/PdfUpdateDoc.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace tessivo::pdf::engine {

enum TEncryptMethod : uint8_t { emNone = 0, emRC4_40 = 1, emRC4_128 = 2, emAES_128 = 3, emAES_256 = 4 };
enum TEncryptScope : uint8_t { esAll = 0, esAllButMetadata = 1, esEmbeddedFiles = 2 };

// What ReadEncryption puts in a password field to say that the file has
// such a password.
inline const QString& PasswordMarker()
{
    static const QString marker = QStringLiteral(" ");
    return marker;
}

// The message of a change refused because the source was not opened with
// its permissions password.
QString PermissionsPasswordNeededText();

// The /Encrypt record of a file says that it has a permissions password to
// ask for: its permissions are restricted (R 3 and above: P other than
// -1028 and -4; R 2: P other than -4), or it opens without a password.
bool HasPermissionsPassword(const security::TEncrypt& encrypt, bool opensWithoutPassword);

class TPDFSetResetEncryptByPassword : public TPDFCustomUpdateDoc {
public:
    explicit TPDFSetResetEncryptByPassword(const TDocOpenParams& params);
    ~TPDFSetResetEncryptByPassword() override;

    // The protection of fileName, from its structure alone: Method, Scope,
    // Permissions, Version, R, V and the password markers. False when it is
    // no readable PDF or its encryption is not supported.
    bool ReadEncryption(const QString& fileName);
    // Writes the protected (or, with method 0, unprotected) copy of
    // sourceName to targetName. A source with a permissions password is
    // changed only when it was opened with it; a signed source only when
    // ConfirmSignedRewrite agrees. False with LastError; no target then.
    bool WriteFile(const QString& sourceName, const QString& targetName);

    // Permissions password; after ReadEncryption PasswordMarker() when the
    // file has one.
    QString OwnerPassword;
    // Open password (attachments password for scope 2); after
    // ReadEncryption PasswordMarker() when the file has one.
    QString UserPassword;
    int32_t Permissions = -4;
    uint8_t Method = emNone;
    uint8_t Scope = esAll;
    // The version (x 10) the output's header states at least.
    int32_t Version = 0;
    int32_t R = 0;
    int32_t V = 0;

    // Asked before a signed file is rewritten; true rewrites it.
    std::function<bool()> ConfirmSignedRewrite;
    // What the last WriteFile wants a person to know (weak method,
    // signatures that no longer verify).
    QStringList Warnings;
    // The last WriteFile or ReadEncryption failed for a password: refused,
    // or the permissions password is needed.
    bool PasswordProblem = false;

private:
    // The open source may be changed: it has no permissions password, or it
    // was opened (or, asked for it, is opened again) with it.
    bool ownerAccess(const QString& sourceName);
    bool writeEncrypted(const QString& sourceName, const QString& targetName);
};

} // namespace tessivo::pdf::engine
