#pragma once
// RC4, the stream cipher of PDF's standard security handler (revisions 2 to 4)
// and of the remembered-password store. The cryptographic library no longer
// offers it by default, so it lives here. The same operation encrypts and
// decrypts. Keys are 1 to 255 bytes (longer keys are cut to 255); an empty key
// raises ECryptoKeyError, as an empty keystream would pass data in the clear.

#include <QByteArray>
#include <QIODevice>
#include <cstddef>
#include <cstdint>

namespace tessivo::crypto {

struct TRC4State {
    uint8_t i = 0;
    uint8_t j = 0;
    uint8_t S[256] = {};
};

// The state after the key schedule (i = j = 0).
TRC4State RC4Init(const QByteArray& key);
void RC4InitState(const QByteArray& key, TRC4State& state);
// Continues the keystream of state over buffer; returns the last keystream
// byte (0 when count is 0, which leaves everything alone).
uint8_t RC4XorWithState(uint8_t* buffer, size_t count, TRC4State& state);

// data XOR keystream, same length.
QByteArray RC4String(const QByteArray& data, const QByteArray& key);
// In place; an empty array is left alone (the key is still checked).
void RC4Bytes(QByteArray& data, const QByteArray& key);
void RC4Buffer(void* buffer, size_t count, const QByteArray& key);
// The whole stream from position 0, in blocks of at most 65,535 bytes, until a
// read gives nothing. Raises ECryptoStreamError on a short write.
void RC4StreamInPlace(QIODevice& stream, const QByteArray& key);

} // namespace tessivo::crypto
