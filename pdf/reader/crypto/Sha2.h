#pragma once
// SHA-256, SHA-384 and SHA-512 (FIPS 180-4) through the cryptographic library,
// for the key derivation of security-handler revisions 5 and 6.

#include <QByteArray>
#include <cstddef>

namespace tessivo::crypto {

QByteArray SHA256(const QByteArray& data);
QByteArray SHA384(const QByteArray& data);
QByteArray SHA512(const QByteArray& data);
// Digest of the first count bytes at data.
QByteArray SHA256(const void* data, size_t count);
QByteArray SHA384(const void* data, size_t count);
QByteArray SHA512(const void* data, size_t count);

} // namespace tessivo::crypto
