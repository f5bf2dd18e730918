// The entry points of an extension library, compiled into each one by
// tessivo_extension_library (not part of tessivo_platform_com, so that a
// library that only hosts objects exports none of them).

#include "platform/com/Module.h"

#include <dlfcn.h>

#include <QFile>

namespace tessivo::platform::com {

namespace {
void anchor() {}
} // namespace

QString modulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || !info.dli_fname)
        return {};
    return QFile::decodeName(info.dli_fname);
}

} // namespace tessivo::platform::com

using namespace tessivo::platform::com;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    try {
        for (const ModuleClass& c : moduleClasses())
            if (c.clsid == clsid)
                return c.createFactory(riid, object);
    } catch (...) {
        *object = nullptr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    ModuleCount::reapEndedThreads();
    return ModuleCount::canUnload() ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const QString path = modulePath();
    if (path.isEmpty())
        return SELFREG_E_CLASS;
    try {
        for (const ModuleClass& c : moduleClasses()) {
            const HRESULT hr = c.registerClass(path);
            if (FAILED(hr)) {
                // Half a registration would send hosts to classes that are
                // not all there: take back what was written.
                for (const ModuleClass& u : moduleClasses())
                    u.unregisterClass();
                return hr;
            }
        }
    } catch (...) {
        return SELFREG_E_CLASS;
    }
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    HRESULT result = S_OK;
    try {
        for (const ModuleClass& c : moduleClasses()) {
            const HRESULT hr = c.unregisterClass();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    } catch (...) {
        return SELFREG_E_CLASS;
    }
    return result;
}
