#pragma once
// How the object model's members read their arguments and build their
// tables: texts, whole numbers checked against their range before any cast
// (NaN, infinities and huge values are errors, never wrapped), booleans as
// scripts pass them, and the entries of a member table.

#include "scripting/dispatch/DispatchObject.h"

#include <cstdint>

namespace tessivo::scripting {

QString NotAvailableText(const QString& member);

namespace memberargs {

inline QString textArg(const MemberCall& c, std::size_t i)
{
    const Variant& v = c.arg(i);
    return v.type() == VarType::Empty || v.type() == VarType::Null ? QString() : v.toText();
}

inline HRESULT intArg(MemberCall& c, std::size_t i, std::int64_t fallback, std::int64_t* out)
{
    const Variant& v = c.arg(i);
    if (v.type() == VarType::Empty && !v.isArray()) {
        *out = fallback;
        return S_OK;
    }
    if (v.type() == VarType::Bool) {
        *out = v.boolValue() ? -1 : 0;
        return S_OK;
    }
    return v.toInt64(out);
}

inline HRESULT int32Arg(MemberCall& c, std::size_t i, std::int32_t fallback, std::int32_t* out)
{
    std::int64_t v = 0;
    if (const HRESULT hr = intArg(c, i, fallback, &v); FAILED(hr))
        return hr;
    if (v < INT32_MIN || v > INT32_MAX)
        return DISP_E_OVERFLOW;
    *out = static_cast<std::int32_t>(v);
    return S_OK;
}

// Unsigned 32-bit arguments also accept the negative numbers a script
// writes for high values.
inline HRESULT uint32Arg(MemberCall& c, std::size_t i, std::uint32_t* out)
{
    std::int64_t v = 0;
    if (const HRESULT hr = intArg(c, i, 0, &v); FAILED(hr))
        return hr;
    if (v < INT32_MIN || v > UINT32_MAX)
        return DISP_E_OVERFLOW;
    *out = static_cast<std::uint32_t>(v);
    return S_OK;
}

inline bool boolArg(const MemberCall& c, std::size_t i)
{
    const Variant& v = c.arg(i);
    if (v.type() == VarType::String)
        return v.stringValue().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    double d = 0;
    return SUCCEEDED(v.toDouble(&d)) && d != 0;
}

inline DispatchMember method(const char* name, MemberHandler h)
{
    DispatchMember m;
    m.name = QString::fromLatin1(name);
    m.method = std::move(h);
    return m;
}

inline DispatchMember getter(const char* name, MemberHandler h, MemberHandler put = {})
{
    DispatchMember m;
    m.name = QString::fromLatin1(name);
    m.get = std::move(h);
    m.put = std::move(put);
    return m;
}

inline HRESULT notAvailable(MemberCall& c, const char* member)
{
    return c.raise(NotAvailableText(QString::fromLatin1(member)));
}

} // namespace memberargs
} // namespace tessivo::scripting
