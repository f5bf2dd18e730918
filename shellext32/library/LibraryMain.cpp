// libPDFTessivo.so: the entry points of the 32-bit shell library. A host
// loads it by the path its registration names; the program calls `e` and `f`.
// Every entry point initialises the library on first use; the library keeps
// to its own registry view and never touches its host's locale.

#include "platform/com/Module.h"
#include "shellext32/ColumnHandler.h"
#include "shellext32/LibraryEntry.h"
#include "shellext32/ShellHandlers.h"
#include "shellext32/ShellJobReplay.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"

#include <array>
#include <mutex>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

// The thumbnail handler reaches the program's provider through this
// library's own copy of the COM layer.
void registerProxies()
{
    static std::once_flag once;
    std::call_once(once, [] { shellsvc::RegisterThumbnailProviderProxy(); });
}

template <int I>
HRESULT createFactory(REFIID riid, void** object)
{
    registerProxies();
    return GetShellExtClassObject(HandlerSlots()[I].Clsid, riid, object);
}

template <int I>
HRESULT registerClass(const QString& libraryPath)
{
    registerProxies();
    InitializeLibrary();
    return RegisterHandlerClass(HandlerSlots()[I], libraryPath);
}

template <int I>
HRESULT unregisterClass()
{
    InitializeLibrary();
    return UnregisterHandlerClass(HandlerSlots()[I], modulePath());
}

HRESULT registerColumns(const QString& libraryPath)
{
    InitializeLibrary();
    return RegisterColumnHandlerClass(libraryPath);
}

HRESULT unregisterColumns()
{
    InitializeLibrary();
    return UnregisterColumnHandlerClass(modulePath());
}

// Every slot, in the list's order, and the column handler. The preview
// handler's class is served by the program: the library only registers it.
const std::array<ModuleClass, 9>& classes()
{
    static const std::array<ModuleClass, 9> c = {
        ModuleClass{CLSID_PDFTessivoPropertySheet, &createFactory<hiPropertySheet>, &registerClass<hiPropertySheet>,
                    &unregisterClass<hiPropertySheet>},
        ModuleClass{CLSID_PDFTessivoInfoTip, &createFactory<hiInfoTip>, &registerClass<hiInfoTip>,
                    &unregisterClass<hiInfoTip>},
        ModuleClass{CLSID_PDFTessivoContextMenu, &createFactory<hiContextMenu>, &registerClass<hiContextMenu>,
                    &unregisterClass<hiContextMenu>},
        ModuleClass{CLSID_PDFTessivoDrop, &createFactory<hiDrop>, &registerClass<hiDrop>, &unregisterClass<hiDrop>},
        ModuleClass{CLSID_PDFTessivoPropertyHandler, &createFactory<hiPropertyHandler>,
                    &registerClass<hiPropertyHandler>, &unregisterClass<hiPropertyHandler>},
        ModuleClass{CLSID_PDFTessivoPreviewHandler, &createFactory<hiPreviewHandler>,
                    &registerClass<hiPreviewHandler>, &unregisterClass<hiPreviewHandler>},
        ModuleClass{CLSID_PDFTessivoThumbnail, &createFactory<hiThumbnail>, &registerClass<hiThumbnail>,
                    &unregisterClass<hiThumbnail>},
        ModuleClass{CLSID_PDFTessivoFilter, &createFactory<hiFilter>, &registerClass<hiFilter>,
                    &unregisterClass<hiFilter>},
        ModuleClass{CLSID_EasyColumnHandler, &CreateColumnHandlerFactory, &registerColumns, &unregisterColumns},
    };
    return c;
}

// This library's copy of the settings code opens keys in the 32-bit view, as
// a 32-bit process does: classes it creates are found in that view too.
__attribute__((constructor)) void libraryLoaded()
{
    setDefaultRegistryView(LibraryRegistryView);
}

// Runs before the library's static objects go, so the data module is freed
// while the translator and the settings connections still exist.
__attribute__((destructor)) void libraryUnloading()
{
    FinalizeLibrary();
}

} // namespace

namespace tessivo::platform::com {

std::span<const ModuleClass> moduleClasses()
{
    return classes();
}

} // namespace tessivo::platform::com

extern "C" __attribute__((visibility("default"))) void e()
{
    CreateShellExtDataModule();
}

extern "C" __attribute__((visibility("default"))) void f()
{
    FreeShellExtDataModule();
}

// TV64 (window, instance, command line, show), as rundll32 calls it: replays
// a job of the 64-bit library (see ShellJobReplay.h).
extern "C" __attribute__((visibility("default"))) int TV64(void* window, void*, const char* commandLine, int)
{
    try {
        return tessivo::TV64(static_cast<HWND>(reinterpret_cast<std::uintptr_t>(window)),
                             QString::fromUtf8(commandLine ? commandLine : ""));
    } catch (...) {
        return 0;
    }
}
