/*
 * Creates, copies and releases PROPVARIANT values together with the strings, blobs and object
 * references they own. Payload memory comes from CoTaskMemAlloc, BSTRs included, which is what
 * lets PropVariantClear free whatever the Init functions and PropVariantCopy produced. The Init
 * functions and the copy overwrite their target without releasing what it held, so a variant in
 * use has to be cleared first. PropVariantClear and PropVariantCopy must know the same set of
 * types, and share knownScalar for those that own nothing.
 */
#include "platform/propsys/PropVariant.h"

#include "platform/com/Unknown.h"

#include <QString>
#include <cstdlib>
#include <cstring>

namespace tessivo::platform {

// Counts UTF-16 units up to the terminator, so a character outside the basic plane counts as two.
// Null counts as length 0.
std::size_t wideLength(LPCWSTR text)
{
    std::size_t n = 0;
    if (text)
        while (text[n])
            ++n;
    return n;
}

QString fromWide(LPCWSTR text)
{
    return text ? QString::fromUtf16(text, qsizetype(wideLength(text))) : QString();
}

// Copies n units and adds the terminator itself, so the source need not be terminated. For "abc"
// it allocates (3 + 1) * 2 = 8 bytes. With n at 0 the source is not read.
static LPWSTR dupUnits(const char16_t* units, std::size_t n)
{
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!p)
        return nullptr;
    if (n)
        std::memcpy(p, units, n * sizeof(WCHAR));
    p[n] = 0;
    return p;
}

// Null in gives null out, the same result as a failed allocation, so callers that must tell them
// apart test the text first, as PropVariantCopy does.
LPWSTR coTaskStrDup(LPCWSTR text)
{
    return text ? dupUnits(text, wideLength(text)) : nullptr;
}

LPWSTR coTaskStrDup(const QString& text)
{
    return dupUnits(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
}

} // namespace tessivo::platform

using tessivo::platform::coTaskStrDup;
using tessivo::platform::wideLength;

// The length in bytes sits in the four bytes before the characters, as
// automation lays a BSTR out.
extern "C" BSTR SysAllocStringLen(LPCOLESTR text, UINT length)
{
    // The limit keeps the byte count within the 32-bit prefix and leaves room to add the prefix
    // and terminator below without overflow.
    const std::size_t bytes = std::size_t(length) * sizeof(WCHAR);
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(sizeof(std::uint32_t) + bytes + sizeof(WCHAR)));
    if (!block)
        return nullptr;
    const auto byteCount = std::uint32_t(bytes);
    std::memcpy(block, &byteCount, sizeof byteCount);
    // The caller gets a pointer past the prefix. For "ab" the block is 4 + 4 + 2 = 10 bytes and
    // the returned pointer is block + 4, which SysFreeString and SysStringLen undo.
    auto* chars = reinterpret_cast<WCHAR*>(block + sizeof(std::uint32_t));
    // A null text with a length asks for a buffer to fill later, so the characters are zeroed
    // instead of copied.
    if (text && length)
        std::memcpy(chars, text, bytes);
    else if (length)
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

extern "C" BSTR SysAllocString(LPCOLESTR text)
{
    return text ? SysAllocStringLen(text, UINT(wideLength(text))) : nullptr;
}

extern "C" void SysFreeString(BSTR text)
{
    // The allocation began four bytes earlier, so that address must be freed. A plain
    // CoTaskMemAlloc string must not be passed here.
    if (text)
        CoTaskMemFree(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

extern "C" UINT SysStringLen(BSTR text)
{
    if (!text)
        return 0;
    std::uint32_t bytes = 0;
    // The length is read from the prefix, not counted, so null characters inside the text are
    // included. A prefix of 4 bytes means 2 characters.
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t), sizeof bytes);
    return bytes / sizeof(WCHAR);
}

// Types whose whole value sits inside the variant: copying the bits copies them fully and clearing
// them frees nothing. A type that owns memory must not be added here; it needs its own case in
// both PropVariantClear and PropVariantCopy.
static bool knownScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_FILETIME:
        return true;
    default:
        return false;
    }
}

HRESULT PropVariantClear(PROPVARIANT* v)
{
    if (!v)
        return S_OK;
    switch (v->vt) {
    case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
    case VT_LPSTR:
        CoTaskMemFree(v->pszVal);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(v->pwszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(v->puuid);
        break;
    case VT_BLOB:
        CoTaskMemFree(v->blob.pBlobData);
        break;
    case VT_UNKNOWN:
        if (v->punkVal)
            v->punkVal->Release();
        break;
    case VT_STREAM:
        // Every stream is an IUnknown at the same address (single inheritance).
        if (v->punkVal)
            v->punkVal->Release();
        break;
    case VT_VECTOR | VT_LPWSTR:
        // The strings go first, since their pointers live in the array freed after them. A null
        // array is skipped even if the count is not zero.
        for (ULONG i = 0; v->calpwstr.pElems && i < v->calpwstr.cElems; ++i)
            CoTaskMemFree(v->calpwstr.pElems[i]);
        CoTaskMemFree(v->calpwstr.pElems);
        break;
    default:
        // An unknown type is left untouched, because what it owns, if anything, cannot be told.
        if (!knownScalar(v->vt))
            return DISP_E_BADVARTYPE;
    }
    // Resetting to empty makes a second clear harmless: it finds VT_EMPTY and frees nothing.
    PropVariantInit(v);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    // Starts as a bitwise copy, which already completes the scalars. The cases below replace the
    // pointers that would otherwise be shared with the source, and dest is written only once r is
    // whole.
    PROPVARIANT r = *src;
    switch (src->vt) {
    case VT_BSTR:
        if (src->bstrVal) {
            // Copying by stored length keeps null characters inside the string, which a copy up to
            // the terminator would lose.
            r.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!r.bstrVal)
                goto outOfMemory;
        }
        break;
    case VT_LPSTR:
        if (src->pszVal) {
            const std::size_t n = std::strlen(src->pszVal) + 1;
            r.pszVal = static_cast<LPSTR>(CoTaskMemAlloc(n));
            if (!r.pszVal)
                goto outOfMemory;
            std::memcpy(r.pszVal, src->pszVal, n);
        }
        break;
    case VT_LPWSTR:
        if (src->pwszVal) {
            r.pwszVal = coTaskStrDup(src->pwszVal);
            if (!r.pwszVal)
                goto outOfMemory;
        }
        break;
    case VT_CLSID:
        if (src->puuid) {
            r.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!r.puuid)
                goto outOfMemory;
            *r.puuid = *src->puuid;
        }
        break;
    case VT_BLOB:
        if (src->blob.cbSize) {
            if (!src->blob.pBlobData) {
                PropVariantInit(dest);
                return E_INVALIDARG;
            }
            r.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(src->blob.cbSize));
            if (!r.blob.pBlobData)
                goto outOfMemory;
            std::memcpy(r.blob.pBlobData, src->blob.pBlobData, src->blob.cbSize);
        } else {
            // An empty blob may still carry a pointer in the source; dropping it keeps two
            // variants from freeing the same memory.
            r.blob.pBlobData = nullptr;
        }
        break;
    case VT_UNKNOWN:
    case VT_STREAM:
        // The object itself is shared, not duplicated. The extra reference balances the Release
        // that clearing the copy will do.
        if (src->punkVal)
            src->punkVal->AddRef();
        break;
    case VT_VECTOR | VT_LPWSTR: {
        const ULONG n = src->calpwstr.cElems;
        // Detaches r from the source's array before anything can fail, so the cleanup below cannot
        // free the source's strings.
        r.calpwstr.cElems = 0;
        r.calpwstr.pElems = nullptr;
        if (n) {
            if (!src->calpwstr.pElems) {
                PropVariantInit(dest);
                return E_INVALIDARG;
            }
            r.calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * n));
            if (!r.calpwstr.pElems)
                goto outOfMemory;
            for (ULONG i = 0; i < n; ++i) {
                // A null element becomes an empty string, so the copy has no null elements and a
                // null from coTaskStrDup means failed allocation.
                r.calpwstr.pElems[i] = coTaskStrDup(src->calpwstr.pElems[i] ? src->calpwstr.pElems[i] : u"");
                if (!r.calpwstr.pElems[i]) {
                    // The count is set to the strings made so far, so clearing frees just those
                    // and the array. If the third copy fails, i is 2 and elements 0 and 1 are
                    // freed.
                    r.calpwstr.cElems = i;
                    PropVariantClear(&r);
                    goto outOfMemory;
                }
            }
            r.calpwstr.cElems = n;
        }
        break;
    }
    default:
        if (!knownScalar(src->vt)) {
            PropVariantInit(dest);
            return DISP_E_BADVARTYPE;
        }
    }
    *dest = r;
    return S_OK;

// Nothing is released here: the single-allocation cases own nothing yet when they fail, and the
// vector case clears r before jumping.
outOfMemory:
    PropVariantInit(dest);
    return E_OUTOFMEMORY;
}

HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    PropVariantInit(v);
    if (!text)
        return E_INVALIDARG;
    LPWSTR copy = coTaskStrDup(text);
    if (!copy)
        return E_OUTOFMEMORY;
    // The type is set only after the copy exists, so a failed allocation leaves an empty variant.
    v->vt = VT_LPWSTR;
    v->pwszVal = copy;
    return S_OK;
}

// Common part of the scalar initialisers. The callback must write the member that belongs to vt,
// since nothing here checks that the two agree.
template <class T, class F>
static HRESULT initScalar(PROPVARIANT* v, VARTYPE vt, F set)
{
    if (!v)
        return E_INVALIDARG;
    PropVariantInit(v);
    v->vt = vt;
    set(*v);
    return S_OK;
}

HRESULT InitPropVariantFromBoolean(BOOL value, PROPVARIANT* v)
{
    // VARIANT_TRUE is -1, not 1, so the flag is mapped instead of stored directly; a BOOL of 5
    // also becomes VARIANT_TRUE.
    return initScalar<BOOL>(v, VT_BOOL, [&](PROPVARIANT& p) { p.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT InitPropVariantFromInt32(LONG value, PROPVARIANT* v)
{
    return initScalar<LONG>(v, VT_I4, [&](PROPVARIANT& p) { p.lVal = value; });
}

HRESULT InitPropVariantFromUInt32(ULONG value, PROPVARIANT* v)
{
    return initScalar<ULONG>(v, VT_UI4, [&](PROPVARIANT& p) { p.ulVal = value; });
}

HRESULT InitPropVariantFromInt64(LONGLONG value, PROPVARIANT* v)
{
    return initScalar<LONGLONG>(v, VT_I8, [&](PROPVARIANT& p) { p.hVal = value; });
}

HRESULT InitPropVariantFromUInt64(ULONGLONG value, PROPVARIANT* v)
{
    return initScalar<ULONGLONG>(v, VT_UI8, [&](PROPVARIANT& p) { p.uhVal = value; });
}

HRESULT InitPropVariantFromDouble(double value, PROPVARIANT* v)
{
    return initScalar<double>(v, VT_R8, [&](PROPVARIANT& p) { p.dblVal = value; });
}

HRESULT InitPropVariantFromFileTime(const FILETIME* value, PROPVARIANT* v)
{
    if (!value) {
        PropVariantInit(v);
        return E_INVALIDARG;
    }
    return initScalar<FILETIME>(v, VT_FILETIME, [&](PROPVARIANT& p) { p.filetime = *value; });
}

HRESULT InitPropVariantFromCLSID(REFCLSID value, PROPVARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    PropVariantInit(v);
    // The variant holds only a pointer to the CLSID, so the value needs its own block, which
    // PropVariantClear frees.
    auto* g = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!g)
        return E_OUTOFMEMORY;
    *g = value;
    v->vt = VT_CLSID;
    v->puuid = g;
    return S_OK;
}

HRESULT InitPropVariantFromStringVector(const LPCWSTR* texts, ULONG count, PROPVARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    PropVariantInit(v);
    if (count && !texts)
        return E_INVALIDARG;
    // All texts are checked before anything is allocated, so a refusal needs no cleanup. Unlike
    // PropVariantCopy, this refuses a null element.
    for (ULONG i = 0; i < count; ++i)
        if (!texts[i])
            return E_INVALIDARG;
    // A count of 0 succeeds and gives a vector with no elements, which is not the same as an empty
    // variant.
    PROPVARIANT r{};
    r.vt = VT_VECTOR | VT_LPWSTR;
    if (count) {
        r.calpwstr.pElems = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * count));
        if (!r.calpwstr.pElems)
            return E_OUTOFMEMORY;
        for (ULONG i = 0; i < count; ++i) {
            r.calpwstr.pElems[i] = coTaskStrDup(texts[i]);
            if (!r.calpwstr.pElems[i]) {
                // As in the copy, the count covers only the finished strings so that clearing r
                // does not read unset pointers.
                r.calpwstr.cElems = i;
                PropVariantClear(&r);
                return E_OUTOFMEMORY;
            }
        }
        r.calpwstr.cElems = count;
    }
    *v = r;
    return S_OK;
}
