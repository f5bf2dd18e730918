// MD5, SHA-2, AES-CBC and random bytes over OpenSSL 3's EVP interface.

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/CryptoErrors.h"
#include "pdf/reader/crypto/Md5.h"
#include "pdf/reader/crypto/SecureRandom.h"
#include "pdf/reader/crypto/Sha2.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessivo::crypto {

namespace {

// Algorithms are fetched once per process; fetching per call costs more than
// hashing the 25 bytes of a per-object key. The fetched references are given
// back when this code's module goes (the process's end, or the unloading of
// a shell library that carries it while the crypto library stays loaded),
// before the crypto library's own clean-up: otherwise each one outlives the
// only pointer to it.
template <typename T, void (*Free)(T*)>
class TFetched {
public:
    // Takes over the reference it is given and frees it once, on destruction. The helpers below
    // raise before a null pointer can get here, so get() yields a usable algorithm.
    explicit TFetched(T* algorithm) : algorithm_(algorithm) {}
    ~TFetched() { Free(algorithm_); }
    // A copy would free the same reference a second time.
    TFetched(const TFetched&) = delete;
    TFetched& operator=(const TFetched&) = delete;
    const T* get() const { return algorithm_; }

private:
    T* algorithm_;
};
using TFetchedMD = TFetched<EVP_MD, EVP_MD_free>;
using TFetchedCipher = TFetched<EVP_CIPHER, EVP_CIPHER_free>;

// Looks the digest up in the library's default context and hands the new reference to the caller,
// who must free it; here that is the static TFetchedMD in the accessors below.
EVP_MD* fetchedMD(const char* name)
{
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md)
        throw ECryptoKeyError(std::string("digest not available: ") + name);
    return md;
}
// The function-local static makes the first call fetch and later calls reuse the result, also when
// several threads arrive at once. If the fetch raises, the static stays unset and the next call
// tries again.
const EVP_MD* md5() { static const TFetchedMD md(fetchedMD("MD5")); return md.get(); }
const EVP_MD* sha256() { static const TFetchedMD md(fetchedMD("SHA256")); return md.get(); }
const EVP_MD* sha384() { static const TFetchedMD md(fetchedMD("SHA384")); return md.get(); }
const EVP_MD* sha512() { static const TFetchedMD md(fetchedMD("SHA512")); return md.get(); }

EVP_CIPHER* fetchedCipher(const char* name)
{
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!c)
        throw ECryptoKeyError(std::string("cipher not available: ") + name);
    return c;
}
const EVP_CIPHER* aes128cbc() { static const TFetchedCipher c(fetchedCipher("AES-128-CBC")); return c.get(); }
const EVP_CIPHER* aes256cbc() { static const TFetchedCipher c(fetchedCipher("AES-256-CBC")); return c.get(); }

// One-shot hashing behind the MD5 and SHA-2 byte-array forms. The buffer has room for the
// library's longest digest, and len cuts the result to the real size, for example 32 bytes for
// SHA-256.
QByteArray digestOf(const EVP_MD* md, const void* data, size_t count)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // With a count of 0 the data pointer may be null, so an empty literal stands in for it and the
    // digest of no bytes is computed.
    if (EVP_Digest(count ? data : "", count, out, &len, md, nullptr) != 1)
        throw ECryptoKeyError("digest failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

// Frees the context on every way out, including an exception from Cbc's constructor, since a
// finished member is still destroyed then. A failed allocation leaves ctx null, which Cbc checks.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// An AES-CBC context without padding, ready for whole blocks.
class Cbc {
public:
    // Sets up one direction with one key. For 256 bits, 32 key bytes are needed: 31 raise, and of
    // 40 only the first 32 are read.
    Cbc(int bits, bool encrypt, const QByteArray& key, const QByteArray& iv)
    {
        const int keyBytes = bits / 8;
        if (key.size() < keyBytes)
            throw ECryptoKeyError("AES key is shorter than the cipher's key size");
        // Starting from zeros fills up a short IV: one of 10 bytes is followed by 6 zero bytes.
        // Bytes after the sixteenth are ignored.
        unsigned char ivBytes[16] = {};
        std::memcpy(ivBytes, iv.constData(), size_t(std::min<qsizetype>(iv.size(), 16)));
        if (!ctx_.ctx
            || EVP_CipherInit_ex2(ctx_.ctx, bits == 128 ? aes128cbc() : aes256cbc(),
                                  reinterpret_cast<const unsigned char*>(key.constData()), ivBytes,
                                  encrypt ? 1 : 0, nullptr) != 1
            || EVP_CIPHER_CTX_set_padding(ctx_.ctx, 0) != 1)
            throw ECryptoKeyError("AES initialisation failed");
    }
    // count is a multiple of 16; out may equal in.
    void run(const uint8_t* in, uint8_t* out, size_t count)
    {
        while (count > 0) {
            // The library takes the length as an int, so large input goes in pieces of 1 GiB,
            // itself a multiple of 16. For example, 2.5 GiB takes three calls.
            const int chunk = int(std::min<size_t>(count, size_t(1) << 30));
            int outLen = 0;
            if (EVP_CipherUpdate(ctx_.ctx, out, &outLen, in, chunk) != 1 || outLen != chunk)
                throw ECryptoKeyError("AES operation failed");
            in += chunk;
            out += chunk;
            count -= size_t(chunk);
        }
    }

private:
    CipherCtx ctx_;
};

QByteArray cbcString(int bits, bool encrypt, const QByteArray& data, const QByteArray& key, const QByteArray& iv)
{
    // The length is tested before the key, so data of a wrong length gives an empty result even
    // when the key is too short.
    if (data.isEmpty() || data.size() % 16 != 0)
        return {};
    QByteArray out(data.size(), Qt::Uninitialized);
    Cbc(bits, encrypt, key, iv)
        .run(reinterpret_cast<const uint8_t*>(data.constData()), reinterpret_cast<uint8_t*>(out.data()),
             size_t(data.size()));
    return out;
}

void cbcBuffer(int bits, bool encrypt, const void* source, void* destination, size_t count, const QByteArray& key,
               const QByteArray& iv)
{
    if (count == 0 || count % 16 != 0)
        return;
    Cbc cbc(bits, encrypt, key, iv);
    const auto* in = static_cast<const uint8_t*>(source);
    auto* out = static_cast<uint8_t*>(destination);
    // Identical or fully separate ranges can be processed directly. Ranges that merely touch count
    // as separate.
    if (in == out || out + count <= in || in + count <= out) {
        cbc.run(in, out, count);
        return;
    }
    // Overlapping ranges: work through a bounded scratch block. Going forward
    // is safe when the destination lies before the source, since every
    // ciphertext block is read before the plaintext lands on it.
    std::vector<uint8_t> scratch(std::min<size_t>(count, 1 << 16));
    while (count > 0) {
        const size_t chunk = std::min(count, scratch.size());
        cbc.run(in, scratch.data(), chunk);
        std::memmove(out, scratch.data(), chunk);
        in += chunk;
        out += chunk;
        count -= chunk;
    }
}

// Turns the caller's count into the number of bytes to read and leaves the stream at the start of
// them. In a stream of 100 bytes at position 90, a count of 50 gives 10; a negative count or a
// position past the end gives 0.
int64_t streamSpan(QIODevice& stream, int64_t count)
{
    if (count == 0) {
        if (!stream.seek(0))
            throw ECryptoStreamError("Stream read error");
        return stream.size();
    }
    return std::max<int64_t>(0, std::min<int64_t>(count, stream.size() - stream.pos()));
}

// Reads span bytes from source in blocks, encrypts them and hands each block to
// sink(position of the block in the source, bytes); the last partial block
// is filled with zero bytes.
template <typename Sink>
void encryptSpan(QIODevice& source, int64_t span, Cbc& cbc, Sink sink)
{
    // The size must stay a multiple of 16, so that only the last piece can need filling and the
    // filled length still fits.
    std::vector<uint8_t> block(1 << 16);
    while (span > 0) {
        const int64_t want = std::min<int64_t>(span, int64_t(block.size()));
        // The position is taken before the read moves it, so the in-place sink can return to where
        // the piece began.
        const qint64 at = source.pos();
        const qint64 got = source.read(reinterpret_cast<char*>(block.data()), want);
        if (got != want)
            throw ECryptoStreamError("Stream read error");
        // Rounds up to whole blocks: 20 bytes become 32, and the 12 bytes after the data are
        // cleared, which also removes what an earlier piece left there.
        int64_t whole = (want + 15) / 16 * 16;
        std::fill(block.begin() + want, block.begin() + whole, 0);
        cbc.run(block.data(), block.data(), size_t(whole));
        sink(at, block.data(), whole);
        span -= want;
    }
}

void encryptInPlace(int bits, QIODevice& stream, int64_t count, const QByteArray& key, const QByteArray& iv)
{
    const int64_t span = streamSpan(stream, count);
    // The cipher is built before the first read or write, so an unusable key raises with the
    // stream's contents unchanged, though its position may have moved to 0.
    Cbc cbc(bits, true, key, iv);
    encryptSpan(stream, span, cbc, [&](qint64 at, const uint8_t* bytes, int64_t n) {
        // Writing back over a full piece ends exactly where the next read must start, so no
        // further seek is needed.
        if (!stream.seek(at) || stream.write(reinterpret_cast<const char*>(bytes), n) != n)
            throw ECryptoStreamError("Stream write error");
    });
}

void encryptTo(int bits, QIODevice& source, int64_t count, const QByteArray& key, const QByteArray& iv,
               QIODevice& destination)
{
    const int64_t span = streamSpan(source, count);
    Cbc cbc(bits, true, key, iv);
    // The destination is never repositioned, so it has to be a different device from the source.
    encryptSpan(source, span, cbc, [&](qint64, const uint8_t* bytes, int64_t n) {
        if (destination.write(reinterpret_cast<const char*>(bytes), n) != n)
            throw ECryptoStreamError("Stream write error");
    });
}

} // namespace

// ---- MD5 ----------------------------------------------------------------------

TMD5Context::TMD5Context() : ctx_(EVP_MD_CTX_new())
{
    if (!ctx_)
        throw ECryptoKeyError("MD5 context not available");
    // A new context can take data at once, without a separate call to MD5ContextInit.
    MD5ContextInit(*this);
}
TMD5Context::~TMD5Context() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// The source is left with a null context, which its destructor accepts and MD5ContextInit refuses
// by raising.
TMD5Context::TMD5Context(TMD5Context&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
TMD5Context& TMD5Context::operator=(TMD5Context&& other) noexcept
{
    // The old context passes to other and is freed with it; moving an object onto itself changes
    // nothing.
    std::swap(ctx_, other.ctx_);
    return *this;
}

void MD5ContextInit(TMD5Context& context)
{
    // Starting again discards whatever was absorbed before.
    if (!context.native() || EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(context.native()), md5(), nullptr) != 1)
        throw ECryptoKeyError("MD5 initialisation failed");
}

void MD5ContextUpdate(TMD5Context& context, const void* bytes, size_t count)
{
    // Returning here lets callers pass a null pointer along with a count of 0.
    if (count == 0)
        return;
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context.native()), bytes, count) != 1)
        throw ECryptoKeyError("MD5 update failed");
}

void MD5ContextFinal(TMD5Context& context, TMD5Digest& digest)
{
    unsigned int len = 0;
    auto* ctx = static_cast<EVP_MD_CTX*>(context.native());
    // The library writes straight into the caller's array, which has exactly the 16 bytes of an
    // MD5 digest.
    if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1 || len != 16)
        throw ECryptoKeyError("MD5 final failed");
    EVP_MD_CTX_reset(ctx);
}

TMD5Digest MD5OfBytes(const ArrayBuf& bytes)
{
    TMD5Digest d{};
    const QByteArray r = digestOf(md5(), bytes.constData(), size_t(bytes.size()));
    // The fixed length of 16 relies on digestOf returning a full MD5 digest or raising.
    std::memcpy(d.data(), r.constData(), 16);
    return d;
}

QByteArray MD5Bytes(const QByteArray& bytes) { return digestOf(md5(), bytes.constData(), size_t(bytes.size())); }

QByteArray MD5DigestToHex(const TMD5Digest& digest)
{
    return QByteArray(reinterpret_cast<const char*>(digest.data()), 16).toHex();
}

// ---- SHA-2 ----------------------------------------------------------------------

QByteArray SHA256(const void* data, size_t count) { return digestOf(sha256(), data, count); }
QByteArray SHA384(const void* data, size_t count) { return digestOf(sha384(), data, count); }
QByteArray SHA512(const void* data, size_t count) { return digestOf(sha512(), data, count); }
// The byte-array forms hash the array's full size, so embedded zero bytes count as data.
QByteArray SHA256(const QByteArray& data) { return SHA256(data.constData(), size_t(data.size())); }
QByteArray SHA384(const QByteArray& data) { return SHA384(data.constData(), size_t(data.size())); }
QByteArray SHA512(const QByteArray& data) { return SHA512(data.constData(), size_t(data.size())); }

// ---- AES-CBC ----------------------------------------------------------------------

QByteArray CBCEncryptStr128(const QByteArray& d, const QByteArray& k, const QByteArray& iv) { return cbcString(128, true, d, k, iv); }
QByteArray CBCEncryptStr256(const QByteArray& d, const QByteArray& k, const QByteArray& iv) { return cbcString(256, true, d, k, iv); }
QByteArray CBCDecryptStr128(const QByteArray& d, const QByteArray& k, const QByteArray& iv) { return cbcString(128, false, d, k, iv); }
QByteArray CBCDecryptStr256(const QByteArray& d, const QByteArray& k, const QByteArray& iv) { return cbcString(256, false, d, k, iv); }

void CBCDecryptBuf128(const void* s, void* d, size_t n, const QByteArray& k, const QByteArray& iv) { cbcBuffer(128, false, s, d, n, k, iv); }
void CBCDecryptBuf256(const void* s, void* d, size_t n, const QByteArray& k, const QByteArray& iv) { cbcBuffer(256, false, s, d, n, k, iv); }
void CBCEncryptBuf128(const void* s, void* d, size_t n, const QByteArray& k, const QByteArray& iv) { cbcBuffer(128, true, s, d, n, k, iv); }
void CBCEncryptBuf256(const void* s, void* d, size_t n, const QByteArray& k, const QByteArray& iv) { cbcBuffer(256, true, s, d, n, k, iv); }

void CBCEncryptStreamInPlace128(QIODevice& s, int64_t n, const QByteArray& k, const QByteArray& iv) { encryptInPlace(128, s, n, k, iv); }
void CBCEncryptStreamInPlace256(QIODevice& s, int64_t n, const QByteArray& k, const QByteArray& iv) { encryptInPlace(256, s, n, k, iv); }
void CBCEncryptStreamTo128(QIODevice& s, int64_t n, const QByteArray& k, const QByteArray& iv, QIODevice& d) { encryptTo(128, s, n, k, iv, d); }
void CBCEncryptStreamTo256(QIODevice& s, int64_t n, const QByteArray& k, const QByteArray& iv, QIODevice& d) { encryptTo(256, s, n, k, iv, d); }

// ---- Random -------------------------------------------------------------------------

QByteArray SecureRandomBytes(int count)
{
    QByteArray out(std::max(count, 0), Qt::Uninitialized);
    // A failure raises, so the uninitialised buffer is never returned as if it were random. A zero
    // or negative count gives an empty array without asking the library.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw ECryptoKeyError("the system's secure random source failed");
    return out;
}

} // namespace tessivo::crypto
