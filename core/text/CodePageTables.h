#pragma once
// Tables of the single-byte code pages that Qt 6.4 cannot convert by itself.

namespace tessivo::detail {

// The characters of bytes 0x80-0xFF of a single-byte code page (bytes below
// 0x80 are ASCII), or nullptr when the code page has no table here.
const char16_t* singleByteTable(int codePage);

} // namespace tessivo::detail
