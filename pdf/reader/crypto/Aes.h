#pragma once
// AES in CBC mode with 128-bit and 256-bit keys (FIPS 197, NIST SP 800-38A)
// through the cryptographic library, without padding: the security handler
// pads and unpads itself. The key size follows the function's name; a key
// shorter than that size raises ECryptoKeyError, a longer one is cut. The IV
// is 16 bytes (shorter IVs are filled with zero bytes).
//
// String forms give an empty result unless the data is a non-zero multiple of
// 16 bytes; buffer forms change nothing then. Stream forms raise
// ECryptoStreamError when a read or write comes up short.

#include <QByteArray>
#include <QIODevice>
#include <cstddef>
#include <cstdint>

namespace tessivo::crypto {

QByteArray CBCEncryptStr128(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
QByteArray CBCEncryptStr256(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
QByteArray CBCDecryptStr128(const QByteArray& data, const QByteArray& key, const QByteArray& iv);
QByteArray CBCDecryptStr256(const QByteArray& data, const QByteArray& key, const QByteArray& iv);

// Decrypts count bytes from source to destination. The destination may be the
// source itself or lie before it (the ranges may overlap that way).
void CBCDecryptBuf128(const void* source, void* destination, size_t count, const QByteArray& key,
                      const QByteArray& iv);
void CBCDecryptBuf256(const void* source, void* destination, size_t count, const QByteArray& key,
                      const QByteArray& iv);
// The same for encryption (used by the stream forms and by key derivation).
void CBCEncryptBuf128(const void* source, void* destination, size_t count, const QByteArray& key,
                      const QByteArray& iv);
void CBCEncryptBuf256(const void* source, void* destination, size_t count, const QByteArray& key,
                      const QByteArray& iv);

// Encrypts in place: count 0 means the whole stream from position 0, else
// min(count, bytes left) bytes from the current position. A final block of
// fewer than 16 bytes is filled with zero bytes and written whole, so the
// stream grows to the next multiple of 16.
void CBCEncryptStreamInPlace128(QIODevice& stream, int64_t count, const QByteArray& key, const QByteArray& iv);
void CBCEncryptStreamInPlace256(QIODevice& stream, int64_t count, const QByteArray& key, const QByteArray& iv);
// Reads from source (count as above) and writes the ciphertext to destination
// at its current position.
void CBCEncryptStreamTo128(QIODevice& source, int64_t count, const QByteArray& key, const QByteArray& iv,
                           QIODevice& destination);
void CBCEncryptStreamTo256(QIODevice& source, int64_t count, const QByteArray& key, const QByteArray& iv,
                           QIODevice& destination);

} // namespace tessivo::crypto
