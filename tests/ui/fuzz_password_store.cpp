// Fuzz entries of the password store. The whole file is read under the
// default key; with FUZZ_STORE_LINES the input is the deciphered text itself
// (enciphered here first), so the fuzzer shapes the lines the parser splits
// rather than cipher text that only RC4 sees whole.

#include "pdf/reader/crypto/Rc4.h"
#include "pdf/reader/passwords/PasswordStore.h"

#include <cstddef>
#include <cstdint>

using tessivo::pdf::TPDFPasswordManager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray key = tessivo::pdf::DefaultPasswordStoreKey();
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
#if defined(FUZZ_STORE_LINES)
    if (!bytes.isEmpty())
        tessivo::crypto::RC4Bytes(bytes, key);
#endif
    const auto entries = TPDFPasswordManager::Decode(bytes, key);
    // What was read writes back to the same entries: names never hold "=" or
    // a line end, so each line splits where it was joined.
    const auto again = TPDFPasswordManager::Decode(TPDFPasswordManager::Encode(entries, key), key);
    if (again != entries)
        __builtin_trap();
    return 0;
}
