#pragma once
// MD5 (RFC 1321) through the cryptographic library, in the forms the security
// handler and the password store call: an incremental context and one-shot
// digests of byte arrays.

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessivo::crypto {

using TMD5Digest = std::array<uint8_t, 16>;
using ArrayBuf = QByteArray;

// Owns the library's digest context; move-only.
class TMD5Context {
public:
    TMD5Context();
    ~TMD5Context();
    TMD5Context(TMD5Context&&) noexcept;
    TMD5Context& operator=(TMD5Context&&) noexcept;
    TMD5Context(const TMD5Context&) = delete;
    TMD5Context& operator=(const TMD5Context&) = delete;
    void* native() const { return ctx_; }

private:
    void* ctx_ = nullptr;
};

void MD5ContextInit(TMD5Context& context);
// Absorbs count bytes; a count of 0 is allowed.
void MD5ContextUpdate(TMD5Context& context, const void* bytes, size_t count);
// Writes the digest and leaves the context cleared (MD5ContextInit before reuse).
void MD5ContextFinal(TMD5Context& context, TMD5Digest& digest);

TMD5Digest MD5OfBytes(const ArrayBuf& bytes);
// The digest as a 16-byte array, for code that works on byte strings.
QByteArray MD5Bytes(const QByteArray& bytes);
// 32 lower-case hexadecimal digits, first byte first.
QByteArray MD5DigestToHex(const TMD5Digest& digest);

} // namespace tessivo::crypto
