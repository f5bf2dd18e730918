#pragma once
// What an extension library tells its entry points: the classes it serves.
// The library defines moduleClasses(); DllEntry.cpp (compiled into every
// extension library by tessivo_extension_library) answers DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer from it.

#include "platform/com/ComLoader.h"
#include "platform/com/Unknown.h"

#include <QString>
#include <span>

namespace tessivo::platform::com {

struct ModuleClass {
    CLSID clsid;
    // Makes the class factory (born with one reference, asked for riid).
    HRESULT (*createFactory)(REFIID riid, void** object);
    // Writes the class's registration; the library's own path is given.
    HRESULT (*registerClass)(const QString& libraryPath);
    // Removes exactly what registerClass wrote.
    HRESULT (*unregisterClass)();
};

// Defined by each extension library.
std::span<const ModuleClass> moduleClasses();

// The path of the library (or program) this code is linked into.
QString modulePath();

template <class T>
HRESULT makeFactory(REFIID riid, void** object)
{
    return createInstance<ClassFactory<T>>(riid, object);
}

} // namespace tessivo::platform::com

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
