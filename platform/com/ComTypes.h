#pragma once
// The plain types of the binary interface between a host and an extension
// library. Their sizes are those of the 64-bit Windows ABI the handlers are
// shaped after: a wide character is one UTF-16 unit, as in QString.

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = WCHAR*;
using LPCOLESTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

// Windows are ids of our own (an X11 window id, or 0 for none).
using HWND = std::uint64_t;
// Menus are ids that the menu model gives out.
using HMENU = std::uint64_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Every out-going block (strings of a PROPVARIANT, names a handler returns)
// is freed by the receiver with CoTaskMemFree, so both sides must use the one
// allocator of the process: the C library's.
extern "C" {
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);
}
