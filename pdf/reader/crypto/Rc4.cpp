#include "pdf/reader/crypto/Rc4.h"

#include "pdf/reader/crypto/CryptoErrors.h"

#include <algorithm>
#include <vector>

namespace tessivo::crypto {

void RC4InitState(const QByteArray& key, TRC4State& state)
{
    if (key.isEmpty())
        throw ECryptoKeyError("RC4 key is empty");
    const auto* k = reinterpret_cast<const uint8_t*>(key.constData());
    const size_t len = std::min<size_t>(size_t(key.size()), 255);
    for (int n = 0; n < 256; ++n)
        state.S[n] = uint8_t(n);
    uint8_t j = 0;
    for (size_t n = 0; n < 256; ++n) {
        j = uint8_t(j + state.S[n] + k[n % len]);
        std::swap(state.S[n], state.S[j]);
    }
    state.i = 0;
    state.j = 0;
}

TRC4State RC4Init(const QByteArray& key)
{
    TRC4State state;
    RC4InitState(key, state);
    return state;
}

uint8_t RC4XorWithState(uint8_t* buffer, size_t count, TRC4State& state)
{
    uint8_t i = state.i, j = state.j, last = 0;
    uint8_t* S = state.S;
    for (size_t n = 0; n < count; ++n) {
        i = uint8_t(i + 1);
        j = uint8_t(j + S[i]);
        const uint8_t t = S[i];
        S[i] = S[j];
        S[j] = t;
        last = S[uint8_t(S[i] + S[j])];
        buffer[n] ^= last;
    }
    state.i = i;
    state.j = j;
    return last;
}

QByteArray RC4String(const QByteArray& data, const QByteArray& key)
{
    QByteArray out = data;
    RC4Bytes(out, key);
    return out;
}

void RC4Bytes(QByteArray& data, const QByteArray& key)
{
    TRC4State state = RC4Init(key);
    if (data.isEmpty())
        return;
    RC4XorWithState(reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), state);
}

void RC4Buffer(void* buffer, size_t count, const QByteArray& key)
{
    TRC4State state = RC4Init(key);
    if (count == 0)
        return;
    RC4XorWithState(static_cast<uint8_t*>(buffer), count, state);
}

void RC4StreamInPlace(QIODevice& stream, const QByteArray& key)
{
    TRC4State state = RC4Init(key);
    std::vector<char> block(65535);
    if (!stream.seek(0))
        throw ECryptoStreamError("Stream read error");
    for (;;) {
        const qint64 pos = stream.pos();
        const qint64 got = stream.read(block.data(), qint64(block.size()));
        if (got <= 0)
            break;
        RC4XorWithState(reinterpret_cast<uint8_t*>(block.data()), size_t(got), state);
        if (!stream.seek(pos) || stream.write(block.data(), got) != got)
            throw ECryptoStreamError("Stream write error");
    }
}

} // namespace tessivo::crypto
