#pragma once
// Calls of the object model's members by name, as the object model's tests
// make them.

#include "scripting/dispatch/DispatchObject.h"

#include <vector>

namespace tessivo::scripting::test {

inline Variant call(IDispatch* object, const QString& name, WORD flags, std::vector<Variant> args = {},
                    HRESULT* hr = nullptr, QString* error = nullptr)
{
    Variant result;
    const HRESULT h = invokeDispatch(object, dispIdOf(object, name), flags, args, &result, error);
    if (hr)
        *hr = h;
    return result;
}

inline Variant get(IDispatch* object, const QString& name, std::vector<Variant> args = {})
{
    return call(object, name, DISPATCH_PROPERTYGET, std::move(args));
}

} // namespace tessivo::scripting::test
