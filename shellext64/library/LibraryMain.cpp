// libPDFTessivo64.so: the 64-bit shell library. It exports only the four
// entry points. The module start runs on the first call of DllGetClassObject
// or of a registration entry (never while the host is still loading the
// library). The library works in the 64-bit registry view, the default.

#include "platform/com/Module.h"
#include "shellext32/ShellHandlers.h"
#include "shellext64/ClassTable.h"
#include "shellext64/ModuleStart.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"

#include <array>
#include <mutex>

using namespace tessivo;
using namespace tessivo::platform::com;

namespace {

std::once_flag g_started;

void startOnce()
{
    std::call_once(g_started, [] {
        StartModule64(modulePath());
        // The thumbnail handler reaches the program's provider through this
        // library's own copy of the COM layer.
        shellsvc::RegisterThumbnailProviderProxy();
    });
}

template <int I>
HRESULT createFactory(REFIID riid, void** object)
{
    return GetClassObject64(ClassTable64()[I].Clsid, riid, object);
}

template <int I>
HRESULT registerClass(const QString& libraryPath)
{
    return RegisterClass64(ClassTable64()[I], libraryPath);
}

template <int I>
HRESULT unregisterClass()
{
    return UnregisterClass64(ClassTable64()[I], modulePath());
}

// The library's end: the folders it kept go with it, and so does the data
// module the context menu made.
__attribute__((destructor)) void libraryUnloading()
{
    FreeShellExtDataModule();
    EndModule64();
}

} // namespace

namespace tessivo::platform::com {

// In the class table's order, which is the registration order.
std::span<const ModuleClass> moduleClasses()
{
    startOnce();
    static const std::array<ModuleClass, ClassTable64Count> c = {
        ModuleClass{ClassTable64()[0].Clsid, &createFactory<0>, &registerClass<0>, &unregisterClass<0>},
        ModuleClass{ClassTable64()[1].Clsid, &createFactory<1>, &registerClass<1>, &unregisterClass<1>},
        ModuleClass{ClassTable64()[2].Clsid, &createFactory<2>, &registerClass<2>, &unregisterClass<2>},
        ModuleClass{ClassTable64()[3].Clsid, &createFactory<3>, &registerClass<3>, &unregisterClass<3>},
        ModuleClass{ClassTable64()[4].Clsid, &createFactory<4>, &registerClass<4>, &unregisterClass<4>},
        ModuleClass{ClassTable64()[5].Clsid, &createFactory<5>, &registerClass<5>, &unregisterClass<5>},
        ModuleClass{ClassTable64()[6].Clsid, &createFactory<6>, &registerClass<6>, &unregisterClass<6>},
        ModuleClass{ClassTable64()[7].Clsid, &createFactory<7>, &registerClass<7>, &unregisterClass<7>},
    };
    return c;
}

} // namespace tessivo::platform::com
