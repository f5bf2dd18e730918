/*
 * Folds each byte into a hash held below 2^60 and returns its leading 15 decimal digits as a key;
 * wide texts are hashed by their ANSI bytes.
 */
#include "core/text/TextHash.h"

#include "core/text/Encodings.h"

#include <cstdint>

namespace tessivo {

QString TextHashKey(const QByteArray& text)
{
    uint64_t h = 0;
    for (char c : text) {
        h = (h << 4) + uint8_t(c);
        const uint64_t g = h & 0xF000000000000000ull;
        if (g)
            h ^= g >> 56;
        h &= ~g;
    }
    return QString::number(h).left(15).rightJustified(15, '0');
}

QString TextHashKey(const QString& text) { return TextHashKey(WideToAnsiStr(text)); }

} // namespace tessivo
