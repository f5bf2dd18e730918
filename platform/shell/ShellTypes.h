/*
 * Declares the integer aliases, small structures and flag constants that shell calls take as
 * parameters. The structures start zeroed through their member initialisers; the two unions have
 * none, so they must be set before they are read.
 */
#pragma once
// Plain structures the shell interfaces pass, in the Windows shapes.

#include "platform/com/ComTypes.h"

#include <cstdint>

using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
using UINT_PTR = std::uint64_t;
using COLORREF = DWORD;
using CLIPFORMAT = WORD;
using LCID = DWORD;
using PROPID = ULONG;
using HACCEL = std::uint64_t;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};
using POINTL = POINT;

// By Windows convention right and bottom lie just outside the area, so left 10 and right 30 make a
// width of 20.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

union LARGE_INTEGER {
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

// A window message, as a preview handler's TranslateAccelerator gets it.
struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
};
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr WPARAM VK_TAB = 0x09;

struct LOGFONTW {
    // In Windows usage a negative height means the character height and a positive one the cell
    // height.
    LONG lfHeight = 0;
    LONG lfWidth = 0;
    LONG lfEscapement = 0;
    LONG lfOrientation = 0;
    LONG lfWeight = 0;
    BYTE lfItalic = 0;
    BYTE lfUnderline = 0;
    BYTE lfStrikeOut = 0;
    BYTE lfCharSet = 0;
    BYTE lfOutPrecision = 0;
    BYTE lfClipPrecision = 0;
    BYTE lfQuality = 0;
    BYTE lfPitchAndFamily = 0;
    // Room for 31 characters and the terminating zero.
    WCHAR lfFaceName[32] = {};
};

// Open modes of files and streams (STGM).
constexpr DWORD STGM_READ = 0x00000000;
// Access is a number in the low two bits, not a set of flags. Reading is 0, so test it as (mode &
// 3) == STGM_READ.
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
// Sharing is a number too: DENY_READ (0x30) contains the bits of DENY_WRITE (0x20) and EXCLUSIVE
// (0x10), so compare the whole field, mode & 0x70.
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_CREATE = 0x00001000;

// Key and mouse-button state of drags (MK_*), drop effects (DROPEFFECT_*).
constexpr DWORD MK_LBUTTON = 0x0001;
constexpr DWORD MK_RBUTTON = 0x0002;
constexpr DWORD MK_SHIFT = 0x0004;
constexpr DWORD MK_CONTROL = 0x0008;
constexpr DWORD MK_MBUTTON = 0x0010;
constexpr DWORD MK_ALT = 0x0020;
constexpr DWORD DROPEFFECT_NONE = 0;
constexpr DWORD DROPEFFECT_COPY = 1;
constexpr DWORD DROPEFFECT_MOVE = 2;
constexpr DWORD DROPEFFECT_LINK = 4;
