// File keys, password checks and the /O, /U, /OE, /UE and /Perms entries of
// the standard security handler.

#include "pdf/reader/security/SecurityInternal.h"
#include "pdf/reader/security/StandardSecurity.h"

#include "core/text/Encodings.h"
#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/Md5.h"
#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/crypto/SecureRandom.h"
#include "pdf/reader/crypto/Sha2.h"

namespace tessivo::pdf::security {

using namespace tessivo::crypto;

// Turns passwords into file keys, tests them against the dictionary entries, and makes those
// entries for writers. Two paths split on the revision. Below 5, the password is padded to 32
// bytes and hashed with MD5 into a key, and nothing shows it is wrong until the /U it yields is
// compared with the stored one. From 5 on, the password only unlocks a random file key wrapped in
// /UE or /OE, so a refused password gives an empty key at once. Nothing is kept between calls;
// inputs and results travel through TEncrypt and the arguments.
const QByteArray& PasswordPadding()
{
    static const QByteArray pad = QByteArray::fromHex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a");
    return pad;
}

namespace detail {

QByteArray legacyPasswordBytes(const QString& password)
{
    return WideToCodePageStr(password, kAnsiCodePage);
}

namespace {

// Characters that preparation drops: soft hyphen, joiners, variation
// selectors and the byte order mark.
bool mappedToNothing(char16_t c)
{
    return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) || (c >= 0x200B && c <= 0x200D) ||
           c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool nonAsciiSpace(char16_t c)
{
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

// Passwords of revisions 5 and 6 are prepared before they are hashed: other
// spaces become the space, invisible marks go and the text is put in
// compatibility-composed form, so that the same password typed through
// another keyboard or input method opens the file.
QString preparedUnicodePassword(const QString& password)
{
    QString mapped;
    mapped.reserve(password.size());
    for (const QChar c : password) {
        // This test must come before the space test: U+200B is in both sets, and here it is
        // dropped rather than turned into a space.
        if (mappedToNothing(c.unicode()))
            continue;
        mapped += nonAsciiSpace(c.unicode()) ? QChar(u' ') : c;
    }
    // Compatibility composition also unfolds ligatures, so U+FB01 becomes the two letters "fi".
    return mapped.normalized(QString::NormalizationForm_KC);
}

QByteArray unicodePasswordBytes(const QString& password)
{
    // The cut counts bytes, not characters, and may split one: 64 two-byte letters make 128 bytes,
    // so the last letter loses its second byte. Entries are made through this same function, so
    // both sides agree.
    return preparedUnicodePassword(password).toUtf8().left(127);
}

QByteArray modernFileKeyForPassword(const QString& password, const TEncrypt& e, bool* owner)
{
    QByteArray key = modernFileKey(unicodePasswordBytes(password), e, owner);
    // Some writers hash the password as typed; such files open with it too.
    const QByteArray asTyped = password.toUtf8().left(127);
    // The second try is skipped when both forms give the same bytes, since it could only fail
    // again. A no-break space makes them differ: 20 when prepared, C2 A0 as typed.
    if (key.isEmpty() && asTyped != unicodePasswordBytes(password))
        key = modernFileKey(asTyped, e, owner);
    return key;
}

QByteArray padPassword(const QByteArray& password)
{
    QByteArray p = password.left(32);
    // "abc" takes the first 29 padding bytes, an empty password takes all 32, and one of 32 bytes
    // or more takes none.
    p += PasswordPadding().left(32 - p.size());
    return p;
}

int legacyKeyBytes(const TEncrypt& e)
{
    if (e.R == 2)
        return 5;
    // Length 40 gives 5 bytes and 128 gives 16; larger values stop at 16, the size of an MD5
    // digest. A Length below 8 gives 0, which callers must refuse.
    return e.Length >= 136 ? 16 : e.Length / 8;
}

QByteArray xorKey(const QByteArray& key, int i)
{
    QByteArray k = key;
    // The loop changes a detached copy, so the caller's key stays intact for the next pass; i = 0
    // returns the key unchanged.
    for (char& c : k)
        c = char(uint8_t(c) ^ uint8_t(i));
    return k;
}

// ISO 32000-1 Algorithm 2 over an already padded password. Empty when the
// dictionary gives no usable key length or an /O shorter than 32 bytes.
QByteArray legacyFileKey(const QByteArray& padded, const QByteArray& id, const TEncrypt& e)
{
    const int n = legacyKeyBytes(e);
    if (n <= 0 || e.O.size() < 32)
        return {};
    TMD5Context ctx;
    // Reads exactly 32 bytes, so padded must come from padPassword or be as long.
    MD5ContextUpdate(ctx, padded.constData(), 32);
    MD5ContextUpdate(ctx, e.O.constData(), 32);
    const uint32_t p = uint32_t(e.P);
    // Low-order byte first whatever the machine's byte order: P = -4 is hashed as FC FF FF FF.
    const uint8_t pb[4] = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
    MD5ContextUpdate(ctx, pb, 4);
    MD5ContextUpdate(ctx, id.constData(), size_t(id.size()));
    if (e.R >= 4 && !e.EncryptMetadata)
        MD5ContextUpdate(ctx, "\xff\xff\xff\xff", 4);
    TMD5Digest d{};
    MD5ContextFinal(ctx, d);
    QByteArray digest(reinterpret_cast<const char*>(d.data()), 16);
    if (e.R >= 3)
        for (int i = 0; i < 50; ++i)
            digest = MD5Bytes(digest.left(n));
    return digest.left(n);
}

QByteArray legacyExpectedU(const QByteArray& key, const QByteArray& id, const TEncrypt& e)
{
    if (e.R == 2)
        return RC4String(PasswordPadding(), key);
    QByteArray h = MD5Bytes(PasswordPadding() + id);
    h = RC4String(h, key);
    for (int i = 1; i <= 19; ++i)
        h = RC4String(h, xorKey(key, i));
    // Only the first 16 bytes carry meaning; the zeros fill /U to 32 bytes, and legacyUserMatches
    // leaves them out of its comparison.
    return h + QByteArray(16, '\0');
}

bool legacyUserMatches(const QByteArray& padded, const QByteArray& id, const TEncrypt& e, QByteArray& key)
{
    // key is filled even when the comparison below fails, so callers must go by the return value,
    // not by a non-empty key.
    key = legacyFileKey(padded, id, e);
    if (key.isEmpty())
        return false;
    const QByteArray expected = legacyExpectedU(key, id, e);
    if (e.R == 2)
        return e.U == expected;
    return e.U.size() >= 16 && e.U.left(16) == expected.left(16);
}

// The RC4 key that an owner password gives (ISO 32000-1 Algorithm 3, a-d).
QByteArray legacyOwnerKey(const QByteArray& ownerPadded, int R, int n)
{
    QByteArray d = MD5Bytes(ownerPadded);
    if (R >= 3)
        for (int i = 0; i < 50; ++i)
            d = MD5Bytes(d.left(n));
    return d.left(n);
}

// Revisions 5 and 6: the file key when the password passes the owner or the
// user test, else empty.
QByteArray modernFileKey(const QByteArray& pw, const TEncrypt& e, bool* owner)
{
    if (owner)
        *owner = false;
    // Both entries hold a 32-byte hash, then an 8-byte salt for the password test at offset 32 and
    // an 8-byte salt for the unwrapping key at offset 40.
    if (e.U.size() < 48 || e.O.size() < 48)
        return {};
    const QByteArray u48 = e.U.left(48);
    const auto unwrap = [](const QByteArray& wrapped, const QByteArray& kek) -> QByteArray {
        if (wrapped.size() < 32)
            return {};
        return CBCDecryptStr256(wrapped.left(32), kek, QByteArray(16, '\0'));
    };
    if (e.R == 5) {
        // Owner hashes also cover the 48 bytes of /U, which ties /O to that /U.
        if (SHA256(pw + e.O.mid(32, 8) + u48) == e.O.left(32)) {
            if (owner)
                *owner = true;
            return unwrap(e.OE, SHA256(pw + e.O.mid(40, 8) + u48));
        }
        if (SHA256(pw + e.U.mid(32, 8)) == e.U.left(32))
            return unwrap(e.UE, SHA256(pw + e.U.mid(40, 8)));
        return {};
    }
    if (ComputeR6Hash(pw, e.U.mid(32, 8), {}) == e.U.left(32))
        return unwrap(e.UE, ComputeR6Hash(pw, e.U.mid(40, 8), {}));
    if (ComputeR6Hash(pw, e.O.mid(32, 8), u48) == e.O.left(32)) {
        if (owner)
            *owner = true;
        return unwrap(e.OE, ComputeR6Hash(pw, e.O.mid(40, 8), u48));
    }
    return {};
}

} // namespace detail

using namespace detail;

QByteArray ComputeR6Hash(const QByteArray& password, const QByteArray& salt, const QByteArray& userData)
{
    QByteArray K = SHA256(password + salt + userData);
    QByteArray E;
    for (int r = 0;;) {
        const QByteArray unit = password + K + userData;
        QByteArray K1;
        K1.reserve(unit.size() * 64);
        // 64 copies make the length a multiple of 16 for any password, so CBC needs no padding: a
        // 5-byte password with a 32-byte K gives 37 * 64 = 2368 bytes, or 148 blocks.
        for (int i = 0; i < 64; ++i)
            K1 += unit;
        E = QByteArray(K1.size(), Qt::Uninitialized);
        CBCEncryptBuf128(K1.constData(), E.data(), size_t(K1.size()), K.left(16), K.mid(16, 16));
        unsigned sum = 0;
        // 256 leaves remainder 1 when divided by 3, so the byte sum has the same remainder as the
        // 16 bytes read as one big number.
        for (int i = 0; i < 16; ++i)
            sum += uint8_t(E[i]);
        switch (sum % 3) {
        case 0: K = SHA256(E); break;
        case 1: K = SHA384(E); break;
        default: K = SHA512(E); break;
        }
        ++r;
        // At least 64 rounds run, more when the last byte of E is large: a value of 40 stops the
        // loop only once r reaches 72.
        if (r >= 64 && int(uint8_t(E[E.size() - 1])) + 32 <= r)
            break;
    }
    // K may be 48 or 64 bytes long after the last round.
    return K.left(32);
}

QByteArray ComputeFileKey(const QString& password, const QByteArray& id, const TEncrypt& encrypt)
{
    if (encrypt.R >= 5)
        return modernFileKeyForPassword(password, encrypt, nullptr);
    // No check happens here: a wrong password still gives a non-empty key.
    return legacyFileKey(padPassword(legacyPasswordBytes(password)), id, encrypt);
}

QByteArray ComputeUEntry(const QString& password, const QByteArray& id, const TEncrypt& encrypt, QByteArray& fileKey)
{
    fileKey = ComputeFileKey(password, id, encrypt);
    if (encrypt.R >= 5)
        return fileKey.isEmpty() ? QByteArray(" ") : fileKey;
    if (fileKey.isEmpty())
        return {};
    return legacyExpectedU(fileKey, id, encrypt);
}

QByteArray RecoverUserPasswordFromO(const QString& ownerPassword, const TEncrypt& encrypt)
{
    const int n = legacyKeyBytes(encrypt);
    if (encrypt.R >= 5 || n <= 0 || encrypt.O.size() < 32)
        return {};
    const QByteArray key = legacyOwnerKey(padPassword(legacyPasswordBytes(ownerPassword)), encrypt.R, n);
    QByteArray x = encrypt.O.left(32);
    if (encrypt.R == 2)
        return RC4String(x, key);
    // Undoes the 20 passes of ComputeOEntry, last key first; RC4 with the same key both encrypts
    // and decrypts.
    for (int i = 19; i >= 0; --i)
        x = RC4String(x, xorKey(key, i));
    return x;
}

QByteArray ComputeOEntry(const QByteArray& ownerPassword, const QByteArray& userPassword, int R, int keyLengthBits)
{
    const int n = R == 2 ? 5 : std::min(keyLengthBits / 8, 16);
    if (n <= 0)
        return {};
    const QByteArray owner = ownerPassword.isEmpty() ? userPassword : ownerPassword;
    const QByteArray key = legacyOwnerKey(padPassword(owner), R, n);
    QByteArray x = padPassword(userPassword);
    if (R == 2)
        return RC4String(x, key);
    for (int i = 0; i <= 19; ++i)
        x = RC4String(x, xorKey(key, i));
    return x;
}

void ComputeR6Entries(const QString& ownerPassword, const QString& userPassword, int32_t P, TEncrypt& encrypt)
{
    const QByteArray user = unicodePasswordBytes(userPassword);
    const QByteArray owner = ownerPassword.isEmpty() ? user : unicodePasswordBytes(ownerPassword);
    const QByteArray zeroIV(16, '\0');
    const QByteArray fileKey = SecureRandomBytes(32);

    QByteArray salts = SecureRandomBytes(16);
    encrypt.U = ComputeR6Hash(user, salts.left(8), {}) + salts;
    encrypt.UE = CBCEncryptStr256(fileKey, ComputeR6Hash(user, salts.mid(8), {}), zeroIV);

    salts = SecureRandomBytes(16);
    // /U must be complete, salts included, before this line, because its 48 bytes enter both owner
    // hashes.
    encrypt.O = ComputeR6Hash(owner, salts.left(8), encrypt.U) + salts;
    encrypt.OE = CBCEncryptStr256(fileKey, ComputeR6Hash(owner, salts.mid(8), encrypt.U), zeroIV);

    encrypt.P = P;
    const uint32_t p = uint32_t(P);
    QByteArray perms;
    perms += char(p);
    perms += char(p >> 8);
    perms += char(p >> 16);
    perms += char(p >> 24);
    perms += QByteArray(4, '\xff');
    // EncryptMetadata must be set in the record before the call, since its value is sealed in
    // here.
    perms += encrypt.EncryptMetadata ? 'T' : 'F';
    perms += "adb";
    perms += SecureRandomBytes(4);
    // The block is 4 + 4 + 1 + 3 + 4 = 16 bytes, and for a single block CBC with a zero IV equals
    // ECB. The file key is not handed back; callers get it by opening /UE or /OE with a password.
    encrypt.Perms = CBCEncryptStr256(perms, fileKey, zeroIV);
}

} // namespace tessivo::pdf::security
