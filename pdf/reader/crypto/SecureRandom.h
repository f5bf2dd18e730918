#pragma once
// Bytes from the operating system's secure random source, for keys, salts and
// initialisation vectors. Raises ECryptoKeyError when the source fails: a
// predictable value is never used instead.

#include <QByteArray>

namespace tessivo::crypto {

QByteArray SecureRandomBytes(int count);

} // namespace tessivo::crypto
