// Known-answer vectors of the cipher and digest primitives and the edge cases
// of their byte-string, buffer and stream forms.

#include "pdf/reader/crypto/Aes.h"
#include "pdf/reader/crypto/CryptoErrors.h"
#include "pdf/reader/crypto/Md5.h"
#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/crypto/SecureRandom.h"
#include "pdf/reader/crypto/Sha2.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace tessivo::crypto;

namespace {
// Checks the RC4, MD5, SHA-2, AES-CBC and random-byte functions, mostly by comparing their output
// with fixed hex values. Where a primitive has several forms, the byte-string form is matched to
// known vectors and then serves as the reference for the buffer, state-keeping and stream forms.
// Other cases pin down what happens with empty input, odd lengths, short or long keys and streams
// that refuse writes. The tests share no state beyond this hex decoder, so they can run in any
// order.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
} // namespace

TEST(Rc4, PublishedVectors)
{
    struct Case { QByteArray key, plain; const char* cipher; };
    // RC4 XORs its keystream into the data, so the rows with sixteen zero bytes as plain text give
    // the bare keystream as output. The expected hex is lower case because toHex() writes it that
    // way.
    const Case cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
        // RFC 6229, 40-bit key 0102030405, keystream offset 0.
        {hex("0102030405"), QByteArray(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
        // RFC 6229, 128-bit key 0102...10, keystream offset 0.
        {hex("0102030405060708090a0b0c0d0e0f10"), QByteArray(16, '\0'), "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RC4String(c.plain, c.key).toHex(), QByteArray(c.cipher)) << c.key.toHex().constData();
        // The same XOR applied twice cancels out, so one function both encrypts and decrypts.
        EXPECT_EQ(RC4String(RC4String(c.plain, c.key), c.key), c.plain);
    }
}

TEST(Rc4, FormsAgreeAndEdgeCases)
{
    const QByteArray key = "k3y";
    // The phrase has 19 bytes, so this makes 152,000: two full blocks of 65,535 and a last one of
    // 20,930. Both block borders and a partial block are covered.
    const QByteArray data = QByteArray("The quick brown fox").repeated(8000); // three 65,535-byte blocks
    const QByteArray expected = RC4String(data, key);

    QByteArray bytes = data;
    RC4Bytes(bytes, key);
    EXPECT_EQ(bytes, expected);

    QByteArray buf = data;
    RC4Buffer(buf.data(), size_t(buf.size()), key);
    EXPECT_EQ(buf, expected);

    // The state-keeping form continues the keystream across calls.
    TRC4State st;
    RC4InitState(key, st);
    QByteArray parts = data;
    // The first call uses up keystream bytes 0 to 6, and the later call must go on with byte 7. A
    // state that restarted would spoil everything after the seventh byte.
    RC4XorWithState(reinterpret_cast<uint8_t*>(parts.data()), 7, st);
    // A zero-length call must report 0 and leave the state as it was, or the next call would be
    // out of step with the data.
    const TRC4State before = st;
    EXPECT_EQ(RC4XorWithState(reinterpret_cast<uint8_t*>(parts.data()), 0, st), 0);
    EXPECT_EQ(0, memcmp(&before, &st, sizeof st));
    RC4XorWithState(reinterpret_cast<uint8_t*>(parts.data()) + 7, size_t(parts.size()) - 7, st);
    EXPECT_EQ(parts, expected);

    // The stream form crosses its 65,535-byte blocks without losing place.
    QByteArray streamBytes = data;
    QBuffer stream(&streamBytes);
    ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
    // If the position were honoured, the first 100 bytes would stay plain and the comparison below
    // would fail.
    stream.seek(100); // the stream form always starts at position 0
    RC4StreamInPlace(stream, key);
    EXPECT_EQ(streamBytes, expected);

    EXPECT_TRUE(RC4String({}, key).isEmpty());
    QByteArray untouched = "abc";
    RC4Buffer(untouched.data(), 0, key);
    EXPECT_EQ(untouched, "abc");

    // Only the first 255 key bytes count.
    QByteArray longKey(300, 'x');
    // The varying pattern makes the cut visible. The standard key schedule takes 256 steps, so a
    // full 300-byte key would supply byte 255, which is 255 * 7 mod 256 = 249, while a key cut to
    // 255 bytes wraps round to byte 0, which is 0.
    for (int i = 0; i < longKey.size(); ++i)
        longKey[i] = char(i * 7);
    QByteArray otherTail = longKey;
    // Index 280 lies past the cut, so changing it must not alter the output.
    otherTail[280] = char(otherTail[280] ^ 0x55);
    EXPECT_EQ(RC4String(data.left(64), longKey), RC4String(data.left(64), longKey.left(255)));
    EXPECT_EQ(RC4String(data.left(64), longKey), RC4String(data.left(64), otherTail));
}

TEST(Rc4, EmptyKeyIsRefused)
{
    QByteArray data = "secret";
    EXPECT_THROW(RC4String(data, {}), ECryptoKeyError);
    EXPECT_THROW(RC4Bytes(data, {}), ECryptoKeyError);
    EXPECT_THROW(RC4Buffer(data.data(), size_t(data.size()), {}), ECryptoKeyError);
    // The in-place forms must refuse the key before they touch the data, so a caller that catches
    // the error still has its original bytes.
    EXPECT_EQ(data, "secret");
}

TEST(Md5, Rfc1321SuiteAndIncrementalForm)
{
    // The lengths run from empty to 80 bytes, so the last message is longer than one 64-byte MD5
    // block.
    const std::pair<QByteArray, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [msg, digest] : cases) {
        EXPECT_EQ(MD5DigestToHex(MD5OfBytes(msg)), QByteArray(digest)) << msg.constData();
        EXPECT_EQ(MD5Bytes(msg).toHex(), QByteArray(digest));
    }

    QByteArray data(128, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + 3);
    TMD5Context ctx;
    MD5ContextInit(ctx);
    // The pieces are chosen around the 64-byte block: 63 bytes leave it one short, 1 byte
    // completes it, 0 bytes must change nothing, and the last 64 arrive as a whole block with
    // nothing pending.
    MD5ContextUpdate(ctx, data.constData(), 63);
    MD5ContextUpdate(ctx, data.constData() + 63, 1);
    MD5ContextUpdate(ctx, data.constData() + 64, 0);
    MD5ContextUpdate(ctx, data.constData() + 64, 64);
    TMD5Digest d{};
    MD5ContextFinal(ctx, d);
    EXPECT_EQ(d, MD5OfBytes(data));
    // The context is reusable after a fresh init.
    MD5ContextInit(ctx);
    // A right digest here shows that neither the 128 bytes hashed before nor their length count
    // survived the init.
    MD5ContextUpdate(ctx, "abc", 3);
    MD5ContextFinal(ctx, d);
    EXPECT_EQ(MD5DigestToHex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha2, Fips180Vectors)
{
    const QByteArray abc = "abc";
    // This message has 56 bytes. With SHA-256's one marker byte and 8-byte length it needs 65, one
    // more than a block holds, so the padding spills into a second block.
    const QByteArray two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(SHA256(abc).toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA256(two).toHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(SHA256(QByteArray()).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA384(abc).toHex(),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(SHA512(abc).toHex(),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(AesCbc, Sp80038aVectors)
{
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    // Four blocks of 16 bytes, so the vectors also prove the chaining: from the second block on,
    // each depends on the ciphertext before it.
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray key128 = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const QByteArray c128 = hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const QByteArray key256 = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray c256 = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    EXPECT_EQ(CBCEncryptStr128(plain, key128, iv), c128);
    EXPECT_EQ(CBCDecryptStr128(c128, key128, iv), plain);
    EXPECT_EQ(CBCEncryptStr256(plain, key256, iv), c256);
    EXPECT_EQ(CBCDecryptStr256(c256, key256, iv), plain);

    // With a zero IV one block is the plain block cipher (FIPS 197, C.1 and C.3).
    const QByteArray block = hex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(CBCEncryptStr128(block, hex("000102030405060708090a0b0c0d0e0f"), QByteArray(16, '\0')).toHex(),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(CBCEncryptStr256(block, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                               QByteArray(16, '\0'))
                  .toHex(),
              "8ea2b7ca516745bfeafc49904b496089");

    // Buffers: in place, and onto itself shifted by one block (IV in front).
    QByteArray buf = c128;
    CBCDecryptBuf128(buf.constData(), buf.data(), size_t(buf.size()), key128, iv);
    EXPECT_EQ(buf, plain);
    // The buffer holds 16 bytes of IV and 64 of ciphertext. Output starts at 0 and input at 16, so
    // each plain block lands one block behind the ciphertext it came from. The first one
    // overwrites the IV, which is why left(16) passes it as a separate copy.
    QByteArray shifted = iv + c256;
    CBCDecryptBuf256(shifted.constData() + 16, shifted.data(), size_t(c256.size()), key256, shifted.left(16));
    // Only the first 64 bytes are plain text; the final 16 of the 80 lie beyond the output.
    EXPECT_EQ(shifted.left(64), plain);
    QByteArray enc(64, '\0');
    CBCEncryptBuf128(plain.constData(), enc.data(), 64, key128, iv);
    EXPECT_EQ(enc, c128);
}

TEST(AesCbc, LengthsAndKeys)
{
    const QByteArray key(32, 'k'), iv(16, 'i');
    // The string forms don't pad: a length that is not a multiple of 16, such as 15 or 33, gives
    // an empty result, just as empty input does.
    EXPECT_TRUE(CBCEncryptStr128(QByteArray(15, 'a'), key, iv).isEmpty());
    EXPECT_TRUE(CBCDecryptStr256(QByteArray(33, 'a'), key, iv).isEmpty());
    EXPECT_TRUE(CBCEncryptStr256({}, key, iv).isEmpty());
    QByteArray odd(20, 'z');
    // The buffer form has no result to empty, so it leaves the data alone. Not even the first
    // whole block of these 20 bytes may be changed.
    CBCDecryptBuf128(odd.constData(), odd.data(), 20, key, iv);
    EXPECT_EQ(odd, QByteArray(20, 'z'));
    // A key shorter than the cipher's size is refused, never zero-filled.
    EXPECT_THROW(CBCEncryptStr256(QByteArray(16, 'a'), QByteArray(16, 'k'), iv), ECryptoKeyError);
    // A longer key is cut to the cipher's size.
    EXPECT_EQ(CBCEncryptStr128(QByteArray(16, 'a'), key, iv), CBCEncryptStr128(QByteArray(16, 'a'), key.left(16), iv));
}

TEST(AesCbc, StreamForms)
{
    const QByteArray key = hex("2b7e151628aed2a6abf7158809cf4f3c"), iv(16, '\x01');
    QByteArray plain(20, '\0');
    for (int i = 0; i < 20; ++i)
        plain[i] = char('A' + i);

    // Count 0: the whole stream from position 0; the tail block is zero-filled.
    QByteArray bytes = plain;
    QBuffer s(&bytes);
    ASSERT_TRUE(s.open(QIODevice::ReadWrite));
    // With count 0 this position must be ignored; starting at 5 would leave the first five bytes
    // plain.
    s.seek(5);
    CBCEncryptStreamInPlace128(s, 0, key, iv);
    // 20 bytes round up to two blocks, so the stream grows by 12. Decryption doesn't remove that
    // fill, so a caller has to keep the true length itself.
    ASSERT_EQ(bytes.size(), 32);
    const QByteArray back = CBCDecryptStr128(bytes, key, iv);
    EXPECT_EQ(back.left(20), plain);
    EXPECT_EQ(back.mid(20), QByteArray(12, '\0'));

    // A count from the current position, bounded by the bytes left.
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i);
    QByteArray work = big;
    QBuffer w(&work);
    ASSERT_TRUE(w.open(QIODevice::ReadWrite));
    w.seek(16);
    // The count is far beyond the data, so it is cut to the 199,984 bytes after position 16. That
    // is exactly 12,499 blocks, so no fill is added and the result can be compared with the string
    // form.
    CBCEncryptStreamInPlace256(w, 1 << 30, QByteArray(32, 'K'), iv);
    EXPECT_EQ(work.left(16), big.left(16));
    EXPECT_EQ(work.mid(16), CBCEncryptStr256(big.mid(16), QByteArray(32, 'K'), iv));

    // To another stream, at its current position.
    QByteArray srcBytes = big.left(4096), dstBytes = "HEAD";
    QBuffer src(&srcBytes), dst(&dstBytes);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    ASSERT_TRUE(dst.open(QIODevice::ReadWrite));
    dst.seek(4);
    // Count 0 again takes the whole source, 4096 bytes or 256 blocks. The output must follow the
    // four bytes of HEAD without overwriting them.
    CBCEncryptStreamTo128(src, 0, key, iv, dst);
    EXPECT_EQ(dstBytes, "HEAD" + CBCEncryptStr128(big.left(4096), key, iv));

    // A stream that takes no writes raises the write error.
    QByteArray roBytes = plain;
    QBuffer ro(&roBytes);
    ASSERT_TRUE(ro.open(QIODevice::ReadOnly));
    // The buffer is open for reading, so the failure comes from writing the result back. The AES
    // and RC4 stream forms must raise the same error type.
    EXPECT_THROW(CBCEncryptStreamInPlace128(ro, 0, key, iv), ECryptoStreamError);
    EXPECT_THROW(RC4StreamInPlace(ro, "k"), ECryptoStreamError);
}

TEST(SecureRandom, LengthsAndUniqueness)
{
    const QByteArray a = SecureRandomBytes(32), b = SecureRandomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so equal values mean a
    // generator that repeats itself.
    EXPECT_NE(a, b);
    EXPECT_TRUE(SecureRandomBytes(0).isEmpty());
}
