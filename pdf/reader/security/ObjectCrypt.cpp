// Per-object encryption and decryption: the key holder and the AES and RC4
// forms of strings, byte arrays and streams.

#include "pdf/reader/security/SecurityInternal.h"
#include "pdf/reader/security/StandardSecurity.h"

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/CryptoErrors.h"
#include "pdf/reader/crypto/Md5.h"
#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/crypto/SecureRandom.h"

#include <QFile>
#include <QTemporaryFile>

namespace tessivo::pdf::security {

using namespace tessivo::crypto;
using namespace detail;

namespace {

// Appends 1 to 16 bytes, each holding the number appended, to reach a multiple of 16. 30 bytes
// gain two bytes of value 2; 32 bytes gain a whole block of sixteen 16s, since without it the last
// data byte would be read as a padding count.
QByteArray pkcs7(const QByteArray& plain)
{
    const int pad = 16 - plain.size() % 16;
    return plain + QByteArray(pad, char(pad));
}

// Length of the plaintext once its padding is removed, or -1 when the padding
// is not a run of 1 to 16 equal bytes holding their count.
qsizetype unpaddedLength(const char* plain, qsizetype length)
{
    // Past this test there are at least 16 bytes, so the loop below, which looks back at most 16,
    // stays inside the buffer.
    if (length <= 0 || length % 16 != 0)
        return -1;
    const int pad = uint8_t(plain[length - 1]);
    if (pad < 1 || pad > 16)
        return -1;
    for (int i = 1; i <= pad; ++i)
        if (uint8_t(plain[length - i]) != pad)
            return -1;
    return length - pad;
}

// Copies from the current position of one device to that of the other, until a read gives zero
// bytes. A short read is not taken as the end, but a short write throws.
void copyStream(QIODevice& from, QIODevice& to)
{
    char buf[65536];
    for (;;) {
        const qint64 got = from.read(buf, sizeof buf);
        if (got < 0)
            throw ECryptoStreamError("Stream read error");
        if (got == 0)
            break;
        if (to.write(buf, got) != got)
            throw ECryptoStreamError("Stream write error");
    }
}

} // namespace

// The result is a new random IV followed by the ciphertext: 20 bytes are padded to 32 and give 48.
// An empty text stays empty, with neither IV nor padding, and AESDecryptString accepts that form.
QByteArray AESEncryptString(const QByteArray& plain, const QByteArray& key, int R)
{
    if (plain.isEmpty())
        return {};
    const QByteArray iv = SecureRandomBytes(16);
    const QByteArray padded = pkcs7(plain);
    return iv + (R < 5 ? CBCEncryptStr128(padded, key, iv) : CBCEncryptStr256(padded, key, iv));
}

QByteArray AESDecryptString(const QByteArray& data, const QByteArray& key, int R, bool* ok)
{
    QByteArray work = data;
    const bool good = data.isEmpty() || AESDecryptBytes(work, key, R);
    if (ok)
        *ok = good;
    return good ? work : QByteArray();
}

// Works in place: data holds the IV and whole cipher blocks on entry, the plaintext when true is
// returned, and nothing when false is returned.
bool AESDecryptBytes(QByteArray& data, const QByteArray& key, int R)
{
    const qsizetype length = data.size();
    if (length < 16 || (length - 16) % 16 != 0) {
        data.clear();
        return false;
    }
    if (length == 16) { // an IV alone: the empty plaintext
        data.clear();
        return true;
    }
    // The plaintext is written 16 bytes below its ciphertext, over the IV, so the IV must be
    // copied out first. With 48 bytes in all, 32 are decrypted to the front; a valid padding of 5
    // then leaves 27.
    const QByteArray iv = data.left(16);
    char* p = data.data();
    if (R < 5)
        CBCDecryptBuf128(p + 16, p, size_t(length - 16), key, iv);
    else
        CBCDecryptBuf256(p + 16, p, size_t(length - 16), key, iv);
    const qsizetype plain = unpaddedLength(p, length - 16);
    if (plain < 0) {
        data.clear();
        return false;
    }
    data.truncate(plain);
    return true;
}

// Replaces the whole content, whatever the position was. Unlike the string form, an empty stream
// is encrypted too: it becomes 32 bytes, the IV and one block of padding.
void AESEncryptMemoryStream(QBuffer& stream, const QByteArray& key, int R)
{
    const QByteArray iv = SecureRandomBytes(16);
    const QByteArray padded = pkcs7(stream.data());
    stream.buffer() = iv + (R < 5 ? CBCEncryptStr128(padded, key, iv) : CBCEncryptStr256(padded, key, iv));
    // Assigning the buffer does not move the device's position, so it is set to the end, as after
    // a write.
    stream.seek(stream.size());
}

// Moves the whole content up by count bytes through a temporary copy. The first count bytes hold
// leftovers until the caller overwrites them, and the position ends up at the end of the stream.
void InsertStreamGap(QIODevice& stream, int64_t count)
{
    if (count <= 0)
        return;
    std::unique_ptr<QIODevice> copy;
    // The content of a file goes through a temporary file, so its size does not weigh on memory;
    // other devices are copied into a memory buffer.
    if (qobject_cast<QFile*>(&stream)) {
        auto tmp = std::make_unique<QTemporaryFile>();
        if (!tmp->open())
            throw ECryptoStreamError("Stream write error");
        copy = std::move(tmp);
    } else {
        auto buf = std::make_unique<QBuffer>();
        buf->open(QIODevice::ReadWrite);
        copy = std::move(buf);
    }
    if (!stream.seek(0))
        throw ECryptoStreamError("Stream read error");
    copyStream(stream, *copy);
    // Writing left the copy positioned at its end; without this rewind nothing would be copied
    // back.
    copy->seek(0);
    if (!stream.seek(count))
        throw ECryptoStreamError("Stream write error");
    copyStream(*copy, stream);
}

// Encrypts in place in a fixed order: pad at the end, shift by 16, write the IV into the gap,
// encrypt what follows. 100 bytes get 12 of padding and end as 128 with the IV. An exception on
// the way leaves the stream partly changed.
void AESEncryptStream(QIODevice& stream, const QByteArray& key, int R)
{
    const int64_t size = stream.size();
    const int pad = 16 - int(size % 16);
    if (!stream.seek(size) || stream.write(QByteArray(pad, char(pad))) != pad)
        throw ECryptoStreamError("Stream write error");
    InsertStreamGap(stream, 16);
    const QByteArray iv = SecureRandomBytes(16);
    if (!stream.seek(0) || stream.write(iv) != 16)
        throw ECryptoStreamError("Stream write error");
    // The IV write left the position at 16, the start of the padded data; size was taken before
    // padding, so size + pad counts that data without the IV.
    if (R < 5)
        CBCEncryptStreamInPlace128(stream, size + pad, key, iv);
    else
        CBCEncryptStreamInPlace256(stream, size + pad, key, iv);
}

// ---- TPDFEncryptDecrypt -------------------------------------------------------------

TPDFEncryptDecrypt::TPDFEncryptDecrypt(const QString& password, const TEncrypt& encrypt, const QByteArray& id)
{
    // Records whether this first password failed. A later Authenticate does not update it;
    // IsAuthenticated gives the current state.
    PasswordRequired = !CheckPassword(password, encrypt, id);
}

// Makes a holder whose encrypting and decrypting calls all fail, where a missing holder would let
// the data pass as plain. CheckPassword returns before it touches FailureReason, so the reason
// given here is kept.
std::unique_ptr<TPDFEncryptDecrypt> TPDFEncryptDecrypt::Unusable(const TEncrypt& encrypt, const QByteArray& reason)
{
    std::unique_ptr<TPDFEncryptDecrypt> h(new TPDFEncryptDecrypt);
    h->unusable_ = true;
    h->Encrypt = encrypt;
    h->Checked = true;
    h->PasswordRequired = true;
    h->FailureReason = reason;
    return h;
}

// Takes a file key that another holder has already derived, with no password check. The caller
// must make sure that the key fits the revision and key length in encrypt.
std::unique_ptr<TPDFEncryptDecrypt> TPDFEncryptDecrypt::WithKey(const TEncrypt& encrypt, const QByteArray& id,
                                                              const QByteArray& fileKey)
{
    std::unique_ptr<TPDFEncryptDecrypt> h(new TPDFEncryptDecrypt);
    h->Encrypt = encrypt;
    h->ID = id.left(255);
    h->Checked = true;
    h->Authenticated = true;
    h->FileKey = fileKey;
    return h;
}

bool TPDFEncryptDecrypt::CheckPassword(const QString& password, const TEncrypt& encrypt, const QByteArray& id)
{
    // Authenticate passes this object's own Encrypt and ID, so these may be self-assignments; the
    // code below reads only the members.
    Encrypt = encrypt;
    ID = id.left(255);
    Checked = true;
    // The old key is dropped before the new password is tried, so a failed attempt also ends an
    // earlier authentication.
    Authenticated = false;
    OwnerPasswordMatched = false;
    FileKey.clear();
    if (unusable_)
        return false;
    QByteArray key;
    if (Encrypt.R >= 5) {
        key = modernFileKeyForPassword(password, Encrypt, &OwnerPasswordMatched);
        // From revision 5 on the file key must have 32 bytes; another size counts as a wrong
        // password.
        if (key.size() != 32)
            key.clear();
    } else if (legacyKeyBytes(Encrypt) <= 0) {
        FailureReason = "the key length of the encryption dictionary is not usable";
        return false;
    } else {
        const auto tryLegacy = [&](const TEncrypt& e) {
            if (legacyUserMatches(padPassword(legacyPasswordBytes(password)), ID, e, key))
                return true;
            // The owner password unlocks the padded user password from /O.
            const QByteArray recovered = RecoverUserPasswordFromO(password, e);
            OwnerPasswordMatched = !recovered.isEmpty() && legacyUserMatches(recovered, ID, e, key);
            return OwnerPasswordMatched;
        };
        if (!tryLegacy(Encrypt)) {
            key.clear();
            TEncrypt wide = Encrypt;
            wide.Length = 128;
            // A dictionary without /Length may still belong to a file with a 128-bit key, so from
            // revision 3 on a failed try at 40 bits is repeated at 128. On success Encrypt keeps
            // the wider length. A /Length stated in the dictionary is not overridden.
            if (Encrypt.LengthMissing && Encrypt.R >= 3 && Encrypt.Length == 40 && tryLegacy(wide))
                Encrypt = wide;
            else
                key.clear();
        }
    }
    if (key.isEmpty()) {
        OwnerPasswordMatched = false;
        FailureReason = "the password does not open the file";
        return false;
    }
    FileKey = key;
    Authenticated = true;
    FailureReason.clear();
    return true;
}

bool TPDFEncryptDecrypt::Authenticate(const QString& password) { return CheckPassword(password, Encrypt, ID); }

// A holder on which no check was run counts as authenticated here, yet the encrypting and
// decrypting methods test Authenticated itself and refuse it.
bool TPDFEncryptDecrypt::IsAuthenticated() const { return !unusable_ && (Authenticated || !Checked); }

// Up to revision 4 each object gets its own key: MD5 over the file key, three bytes of the object
// number and two of the generation, lowest byte first, plus a fixed suffix for AES. Object 300,
// generation 0, adds 2C 01 00 00 00.
QByteArray TPDFEncryptDecrypt::GetObjectKey(int32_t number, int32_t generation) const
{
    if (Encrypt.R >= 5)
        return FileKey;
    QByteArray bytes = FileKey;
    bytes += char(number);
    bytes += char(number >> 8);
    bytes += char(number >> 16);
    bytes += char(generation);
    bytes += char(generation >> 8);
    if (Encrypt.AES)
        bytes += "sAlT";
    // The size is taken after the additions: with RC4 a 5-byte file key gives a 10-byte object
    // key, and a 16-byte one is capped at 16.
    return MD5Bytes(bytes).left(std::min<qsizetype>(bytes.size(), 16));
}

QByteArray TPDFEncryptDecrypt::keyFor(int32_t number, int32_t generation, bool useFileKey) const
{
    return useFileKey ? FileKey : GetObjectKey(number, generation);
}

QByteArray TPDFEncryptDecrypt::EncryptString(const QByteArray& data, int32_t number, int32_t generation,
                                             bool useFileKey, bool* ok) const
{
    // ok is set before the early returns, as an empty result alone does not tell an empty string
    // from a failure.
    if (ok)
        *ok = Authenticated && !unusable_;
    if (!Authenticated || unusable_)
        return {};
    if (data.isEmpty())
        return data;
    try {
        const QByteArray key = keyFor(number, generation, useFileKey);
        return Encrypt.AES ? AESEncryptString(data, key, Encrypt.R) : RC4String(data, key);
    } catch (const ECryptoKeyError&) {
        if (ok)
            *ok = false;
        return {};
    }
}

QByteArray TPDFEncryptDecrypt::DecryptString(const QByteArray& data, int32_t number, int32_t generation,
                                             bool useFileKey, bool* ok) const
{
    QByteArray work = data;
    const bool good = DecryptBytes(work, number, generation, useFileKey);
    if (ok)
        *ok = good;
    return good ? work : QByteArray();
}

// Clears data on each failure, so ciphertext is not left behind to be taken for plaintext. Empty
// data succeeds unchanged once the holder is authenticated.
bool TPDFEncryptDecrypt::DecryptBytes(QByteArray& data, int32_t number, int32_t generation, bool useFileKey) const
{
    if (!Authenticated || unusable_) {
        data.clear();
        return false;
    }
    if (data.isEmpty())
        return true;
    try {
        const QByteArray key = keyFor(number, generation, useFileKey);
        if (Encrypt.AES)
            return AESDecryptBytes(data, key, Encrypt.R);
        // RC4 keeps the length and has no padding to check, so a wrong key goes unnoticed here,
        // while the AES branch can return false.
        RC4Bytes(data, key);
        return true;
    } catch (const ECryptoKeyError&) {
        data.clear();
        return false;
    }
}

// Unlike the string methods, this one catches no ECryptoKeyError: false means no authenticated
// holder or no stream, and a key error reaches the caller.
bool TPDFEncryptDecrypt::EncryptMemoryStream(QBuffer* stream, int32_t number, int32_t generation,
                                             bool useFileKey) const
{
    if (!Authenticated || unusable_ || !stream)
        return false;
    const QByteArray key = keyFor(number, generation, useFileKey);
    if (Encrypt.AES) {
        AESEncryptMemoryStream(*stream, key, Encrypt.R);
    } else {
        // RC4 changes the bytes where they lie, leaving length and position alone; an empty stream
        // stays empty, while AES would make it 32 bytes.
        QByteArray& bytes = stream->buffer();
        if (!bytes.isEmpty())
            RC4Buffer(bytes.data(), size_t(bytes.size()), key);
    }
    return true;
}

// The same contract as EncryptMemoryStream for other devices: read and write errors also arrive as
// exceptions, not as false.
bool TPDFEncryptDecrypt::EncryptStream(QIODevice* stream, int32_t number, int32_t generation, bool useFileKey) const
{
    if (!Authenticated || unusable_ || !stream)
        return false;
    const QByteArray key = keyFor(number, generation, useFileKey);
    if (Encrypt.AES)
        AESEncryptStream(*stream, key, Encrypt.R);
    else
        RC4StreamInPlace(*stream, key);
    return true;
}

} // namespace tessivo::pdf::security
