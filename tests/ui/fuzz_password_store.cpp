// Fuzz entry: a password store file read under the default key.

#include "pdf/reader/passwords/PasswordStore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto entries = tessivo::pdf::TPDFPasswordManager::Decode(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), tessivo::pdf::DefaultPasswordStoreKey());
    // What was read writes back to the same lines.
    const auto again = tessivo::pdf::TPDFPasswordManager::Decode(
        tessivo::pdf::TPDFPasswordManager::Encode(entries, tessivo::pdf::DefaultPasswordStoreKey()),
        tessivo::pdf::DefaultPasswordStoreKey());
    if (again.size() != entries.size())
        __builtin_trap();
    return 0;
}
