#pragma once
// Errors raised by the cipher primitives. String and buffer forms never raise
// for wrong lengths (they give an empty result or change nothing); streams
// raise when a read or write comes up short, and a key the cipher cannot use
// is refused outright.

#include <stdexcept>

namespace tessivo::crypto {

// "Stream read error" / "Stream write error": a stream gave or took fewer
// bytes than asked. Blocks already written stay as they were written.
class ECryptoStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A key the cipher cannot use (an empty RC4 key, an AES key shorter than the
// cipher's size) or a failure inside the cryptographic library.
class ECryptoKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tessivo::crypto
