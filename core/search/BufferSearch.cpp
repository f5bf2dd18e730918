/*
 * Finds a byte pattern in a buffer, forwards with a skip table or backwards by testing each start
 * in turn. Positions are 1-based in arguments and results, so 0 can mean not found; an empty
 * pattern or one longer than the buffer gives 0 too.
 */
#include "core/search/BufferSearch.h"

#include <cstring>
#include <stdexcept>

namespace tessivo {

void MakeSkipTable(const char* pattern, int32_t patternLen, int32_t table[256])
{
    if (patternLen == 0)
        throw std::invalid_argument("BufferLen is 0");
    for (int i = 0; i < 256; ++i)
        table[i] = patternLen;
    // The last pattern byte is left out, so each shift is at least 1 and the search advances.
    // Later occurrences overwrite earlier ones: "abcab" gives a=1, b=3, c=2 and 5 for other bytes.
    for (int32_t i = 0; i <= patternLen - 2; ++i)
        table[static_cast<uint8_t>(pattern[i])] = patternLen - 1 - i;
}

int32_t SearchBufferForward(const char* buffer, const char* pattern, int32_t bufferLen,
                            int32_t start, int32_t patternLen)
{
    if (patternLen <= 0 || bufferLen < patternLen || !buffer || !pattern)
        return 0;
    if (start < 1)
        start = 1;
    int32_t table[256];
    MakeSkipTable(pattern, patternLen, table);
    const auto* buf = reinterpret_cast<const uint8_t*>(buffer);
    const auto* pat = reinterpret_cast<const uint8_t*>(pattern);
    // 0-based index of the window's last byte.
    int64_t last = int64_t(start) + patternLen - 2;
    while (last < bufferLen) {
        int32_t k = patternLen - 1;
        int64_t i = last;
        while (k >= 0 && buf[i] == pat[k]) {
            --k;
            --i;
        }
        // i stands one before the match, 0-based: a match at index 4 leaves i at 3 and returns 5.
        if (k < 0)
            return int32_t(i + 2);
        last += table[buf[last]];
    }
    return 0;
}

int32_t SearchBufferBackward(const char* buffer, const char* pattern, int32_t bufferLen,
                             int32_t start, int32_t patternLen)
{
    if (patternLen <= 0 || bufferLen < patternLen || !buffer || !pattern)
        return 0;
    // The highest start where the pattern still fits: 10 bytes and a pattern of 3 give 8. A start
    // of 0 or less, or beyond this, searches from the end.
    const int32_t lastStart = bufferLen - patternLen + 1;
    if (start <= 0 || start > lastStart)
        start = lastStart;
    for (int32_t p = start; p >= 1; --p) {
        const char* at = buffer + (p - 1);
        if (at[0] != pattern[0])
            continue;
        int32_t k = patternLen - 1;
        // at[0] has already matched, so k stops at 0; a one-byte pattern is there at once.
        while (k >= 1 && at[k] == pattern[k])
            --k;
        if (k == 0)
            return p;
    }
    return 0;
}

int32_t SearchBufferForward(const QByteArray& buffer, const QByteArray& pattern, int32_t start)
{
    return SearchBufferForward(buffer.constData(), pattern.constData(), int32_t(buffer.size()), start,
                               int32_t(pattern.size()));
}

int32_t SearchBufferBackward(const QByteArray& buffer, const QByteArray& pattern, int32_t start)
{
    return SearchBufferBackward(buffer.constData(), pattern.constData(), int32_t(buffer.size()), start,
                                int32_t(pattern.size()));
}

} // namespace tessivo
