#pragma once
// GUID: the 16-byte identifier of classes, interfaces and property formats,
// laid out as Windows lays it out. Its text form is the braced, upper-case
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" that registration keys use.

#include "platform/com/ComTypes.h"
#include "platform/com/HResult.h"

#include <QString>
#include <QStringView>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
    // An order for maps; field by field, not the text order.
    friend constexpr bool operator<(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return a.Data4[i] < b.Data4[i];
        return false;
    }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using FMTID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFFMTID = const FMTID&;

inline constexpr GUID GUID_NULL{};
inline constexpr CLSID CLSID_NULL{};
inline constexpr IID IID_NULL{};

namespace tessivo::platform {

namespace detail {
constexpr int guidHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case of hex digits).
template <class Char>
constexpr std::optional<GUID> parseGuid(const Char* s, std::size_t n)
{
    if (n != 38 || s[0] != '{' || s[37] != '}')
        return std::nullopt;
    if (s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
        return std::nullopt;
    // Byte positions inside the text, in GUID field order.
    constexpr int pos[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
    std::uint8_t b[16] = {};
    for (int i = 0; i < 16; ++i) {
        const auto hi = s[pos[i]], lo = s[pos[i] + 1];
        if (hi > 0x7F || lo > 0x7F)
            return std::nullopt;
        const int h = guidHexDigit(static_cast<char>(hi)), l = guidHexDigit(static_cast<char>(lo));
        if (h < 0 || l < 0)
            return std::nullopt;
        b[i] = static_cast<std::uint8_t>(h * 16 + l);
    }
    GUID g;
    g.Data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = b[8 + i];
    return g;
}
} // namespace detail

// A GUID written in the source as its braced text; a malformed text does not compile.
consteval GUID guidLiteral(std::string_view text)
{
    const auto g = detail::parseGuid(text.data(), text.size());
    if (!g)
        throw "malformed GUID literal";
    return *g;
}

// The braced upper-case text form.
QString guidToString(const GUID& g);
// The text form as bytes (for logs and std::string callers).
std::string guidToStdString(const GUID& g);
// Reads the braced form, hex digits in either case; anything else (no braces,
// wrong length, misplaced dashes, other characters) is nullopt.
std::optional<GUID> guidFromString(QStringView text);
std::optional<GUID> guidFromString(std::string_view text);

} // namespace tessivo::platform

// Windows' conversions, for callers written against them. StringFromGUID2
// writes the braced form with its terminator and returns the characters
// written including it, or 0 when the buffer is too short; CLSIDFromString and
// IIDFromString take the braced form only.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
HRESULT IIDFromString(LPCOLESTR text, IID* out);
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);

template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& g) const noexcept
    {
        std::size_t h = g.Data1;
        h = h * 31 + g.Data2;
        h = h * 31 + g.Data3;
        for (auto b : g.Data4)
            h = h * 31 + b;
        return h;
    }
};

inline std::size_t qHash(const GUID& g, std::size_t seed = 0) noexcept
{
    return std::hash<GUID>{}(g) ^ seed;
}
