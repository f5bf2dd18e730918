#pragma once
// PROPERTYKEY and PROPVARIANT as handlers, hosts and the property catalogue
// exchange them: the layout of the 64-bit Windows ABI (24 bytes, the type tag
// first), the variant types the handlers answer with, and the helpers that
// make, copy and free them. Every block a PROPVARIANT points to comes from
// CoTaskMemAlloc (BSTRs from SysAllocString) and is freed by PropVariantClear,
// so a value made in an extension library can be cleared by its host.

#include "platform/com/ComTypes.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct IUnknown;
struct IStream;

using VARTYPE = WORD;
using VARIANT_BOOL = std::int16_t;
using BSTR = WCHAR*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The Windows numbers, so that types travel unchanged in schema files, logs
// and the host's JSON.
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_TYPEMASK = 0x0FFF,
};

// 100-nanosecond intervals since 1601-01-01 UTC, in two halves as Windows
// lays it out. Trivial, as every member of PROPVARIANT's union must be, so
// that "PROPVARIANT v;" followed by PropVariantInit compiles; "FILETIME ft{}"
// is zero.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

// A counted vector of wide strings (VT_VECTOR | VT_LPWSTR).
struct CALPWSTR {
    ULONG cElems;
    LPWSTR* pElems;
};

struct PROPERTYKEY {
    FMTID fmtid;
    DWORD pid = 0;

    // Keys are compared as their 20 bytes.
    friend constexpr bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b)
    {
        return a.pid == b.pid && a.fmtid == b.fmtid;
    }
    friend constexpr bool operator<(const PROPERTYKEY& a, const PROPERTYKEY& b)
    {
        if (!(a.fmtid == b.fmtid))
            return a.fmtid < b.fmtid;
        return a.pid < b.pid;
    }
};
static_assert(sizeof(PROPERTYKEY) == 20);

using REFPROPERTYKEY = const PROPERTYKEY&;

inline constexpr PROPERTYKEY PKEY_Null{};

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        char cVal;
        BYTE bVal;
        std::int16_t iVal;
        WORD uiVal;
        LONG lVal;
        ULONG ulVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        double dblVal;
        double date; // VT_DATE: days since 1899-12-30, the fraction the time of day
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        LPSTR pszVal;
        LPWSTR pwszVal;
        FILETIME filetime;
        CLSID* puuid;
        BLOB blob;
        IUnknown* punkVal;
        IStream* pStream;
        CALPWSTR calpwstr;
    };
};
static_assert(sizeof(PROPVARIANT) == 24);
static_assert(std::is_trivially_default_constructible_v<PROPVARIANT>);
static_assert(offsetof(PROPVARIANT, bVal) == 8);

using REFPROPVARIANT = const PROPVARIANT&;

// An empty value (VT_EMPTY, all bytes zero).
inline void PropVariantInit(PROPVARIANT* v)
{
    if (v)
        *v = PROPVARIANT{};
}

// Frees what the value owns (strings, vectors, blobs, GUIDs; interfaces are
// released) and leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type this layer
// does not know, leaving the value as it was.
HRESULT PropVariantClear(PROPVARIANT* v);

// A deep copy into dest, whose old content is not freed (as Windows does);
// interfaces are AddRef'd. dest is VT_EMPTY on failure.
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);

// VT_LPWSTR holding a copy of the text. A text that cannot be copied (null,
// or out of memory) leaves the value VT_EMPTY and gives the copy's failure
// (E_INVALIDARG, E_OUTOFMEMORY).
HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* v);
// VT_BOOL, -1 for true and 0 for false; S_OK.
HRESULT InitPropVariantFromBoolean(BOOL value, PROPVARIANT* v);
HRESULT InitPropVariantFromInt32(LONG value, PROPVARIANT* v);
HRESULT InitPropVariantFromUInt32(ULONG value, PROPVARIANT* v);
HRESULT InitPropVariantFromInt64(LONGLONG value, PROPVARIANT* v);
HRESULT InitPropVariantFromUInt64(ULONGLONG value, PROPVARIANT* v);
HRESULT InitPropVariantFromDouble(double value, PROPVARIANT* v);
HRESULT InitPropVariantFromFileTime(const FILETIME* value, PROPVARIANT* v);
HRESULT InitPropVariantFromCLSID(REFCLSID value, PROPVARIANT* v);
// VT_VECTOR | VT_LPWSTR with a copy of each text; a null entry fails (E_INVALIDARG).
HRESULT InitPropVariantFromStringVector(const LPCWSTR* texts, ULONG count, PROPVARIANT* v);

// BSTR: a length-prefixed wide string as automation passes it (VT_BSTR).
// SysFreeString accepts null.
extern "C" {
BSTR SysAllocString(LPCOLESTR text);
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
}

namespace tessivo::platform {

// A copy of a wide string in CoTaskMemAlloc memory (the caller frees it with
// CoTaskMemFree); null when out of memory or when text is null.
LPWSTR coTaskStrDup(LPCWSTR text);
LPWSTR coTaskStrDup(const QString& text);

// The two halves as one count of 100 ns intervals (the form core/time's
// FILETIME takes), and back.
constexpr std::uint64_t fileTimeTicks(const ::FILETIME& ft)
{
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
constexpr ::FILETIME fileTimeFromTicks(std::uint64_t ticks)
{
    return ::FILETIME{DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

// Length in UTF-16 units of a terminated wide string (0 for null).
std::size_t wideLength(LPCWSTR text);
// A wide string as QString (empty for null).
QString fromWide(LPCWSTR text);

} // namespace tessivo::platform
