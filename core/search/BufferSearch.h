#pragma once
// Byte-pattern search over 8-bit buffers: Boyer-Moore-Horspool forwards, a
// plain scan backwards. Positions are 1-based; 0 means "not found".

#include <QByteArray>
#include <cstdint>

namespace tessivo {

// Fills the Horspool shift table; throws std::invalid_argument("BufferLen is 0")
// for an empty pattern.
void MakeSkipTable(const char* pattern, int32_t patternLen, int32_t table[256]);

// First occurrence whose first byte is at or after start and whose last byte
// lies within bufferLen.
int32_t SearchBufferForward(const char* buffer, const char* pattern, int32_t bufferLen,
                            int32_t start, int32_t patternLen);
// Last occurrence starting at or before start; a start of 0, or one too close
// to the end for the pattern, means the last possible start.
int32_t SearchBufferBackward(const char* buffer, const char* pattern, int32_t bufferLen,
                             int32_t start, int32_t patternLen);

// Convenience forms over whole byte arrays.
int32_t SearchBufferForward(const QByteArray& buffer, const QByteArray& pattern, int32_t start = 1);
int32_t SearchBufferBackward(const QByteArray& buffer, const QByteArray& pattern, int32_t start = 0);

} // namespace tessivo
