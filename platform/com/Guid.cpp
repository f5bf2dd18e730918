/*
 * Converts GUIDs to and from braced text for Qt strings, byte strings and UTF-16 buffers, with one
 * formatter, guidToStdString, and one parser, detail::parseGuid, behind every entry point.
 */
#include "platform/com/Guid.h"

#include <cstdio>

namespace tessivo::platform {

std::string guidToStdString(const GUID& g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // Two braces, four dashes and 32 digits make 38 characters, so the 40-byte buffer also holds
    // the terminator.
    return std::string(buf, 38);
}

QString guidToString(const GUID& g)
{
    return QString::fromLatin1(guidToStdString(g));
}

std::optional<GUID> guidFromString(QStringView text)
{
    return detail::parseGuid(text.utf16(), static_cast<std::size_t>(text.size()));
}

std::optional<GUID> guidFromString(std::string_view text)
{
    return detail::parseGuid(text.data(), text.size());
}

} // namespace tessivo::platform

namespace {
std::size_t wideLength(LPCOLESTR s)
{
    std::size_t n = 0;
    // Bounded: a GUID text is 38 characters, so anything longer is no GUID.
    while (n < 40 && s[n])
        ++n;
    // Text longer than 38 characters yields 39 or 40, which parseGuid rejects by length.
    return n;
}
} // namespace

// On failure *out keeps its old value: malformed text gives CO_E_CLASSSTRING, a null argument
// E_INVALIDARG.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out)
{
    if (!text || !out)
        return E_INVALIDARG;
    const auto g = tessivo::platform::detail::parseGuid(text, wideLength(text));
    if (!g)
        return CO_E_CLASSSTRING;
    *out = *g;
    return NOERROR;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out)
{
    if (!text || !out)
        return E_INVALIDARG;
    const auto g = tessivo::platform::detail::parseGuid(text, wideLength(text));
    if (!g)
        return CO_E_IIDSTRING;
    *out = *g;
    return NOERROR;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    // 39 is the 38 characters plus the terminator; a shorter buffer is left untouched.
    if (!buffer || size < 39)
        return 0;
    const std::string s = tessivo::platform::guidToStdString(guid);
    for (int i = 0; i < 38; ++i)
        buffer[i] = static_cast<WCHAR>(s[i]);
    buffer[38] = 0;
    return 39;
}
