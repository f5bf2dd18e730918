#pragma once
// Creating objects by class id, the way a host reaches handlers: only through
// what registration wrote into the settings store.
//
//   CLSID\{…}\InprocServer32 (default value: the library path) -> the library
//   is loaded and its DllGetClassObject hands out the class factory;
//   CLSID\{…}\LocalServer32 with the value "DBusName" -> a proxy to that
//   session service, made by the proxy maker registered for the class, else
//   by the one registered for the interface;
//   anything else -> REGDB_E_CLASSNOTREG.
//
// Loaded libraries stay loaded until CoFreeUnusedLibraries finds their
// DllCanUnloadNow answering S_OK, and has for the unload delay.
//
// Classes are looked up in the registry view of the module that asks (its
// default view, see SettingsStore.h): a host of 32-bit libraries sets the
// 32-bit view and finds their registrations, not the 64-bit library's.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

#include <QString>
#include <QStringList>
#include <functional>

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

// The entry points an extension library exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// Creates an object of a registered class and asks it for riid. *object is
// null on every failure. Failures: E_POINTER, E_INVALIDARG (no context
// asked), REGDB_E_CLASSNOTREG (nothing usable registered for the context),
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (the library cannot be loaded),
// CO_E_ERRORINDLL (it lacks DllGetClassObject), E_NOINTERFACE (no proxy maker
// for riid), or whatever the library's factory answers.
HRESULT CreateComObject(REFCLSID clsid, DWORD context, REFIID riid, void** object);

// Asks every library loaded by CreateComObject whether it can unload, and
// unloads those that answer S_OK and have stayed idle (answering S_OK, no
// object created through the loader) since a call at least the delay ago.
// The delay covers an object's last Release, which another thread may still
// be running inside the library when the library's count reaches zero.
// CoFreeUnusedLibraries waits the default delay; CoFreeUnusedLibrariesEx
// takes it in milliseconds (INFINITE: the default). A delay of 0 unloads an
// idle library at once: only for a caller that knows no other thread still
// uses it (a host at its end, after its threads have ended).
#ifndef INFINITE
constexpr DWORD INFINITE = 0xFFFFFFFF;
#endif
constexpr DWORD kDefaultUnloadDelayMs = 10000;
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);

namespace tessivo::platform::com {

// Makes a proxy for an interface of a class served by a session service.
// Service issues register theirs; without one CreateComObject answers
// E_NOINTERFACE for that interface.
using ProxyMaker = std::function<HRESULT(const QString& dbusName, REFCLSID clsid, REFIID riid, void** object)>;
void registerProxyMaker(REFIID riid, ProxyMaker maker);
void unregisterProxyMaker(REFIID riid);
// A maker for every interface of one class (IUnknown included); it comes
// before the makers by interface.
void registerClassProxyMaker(REFCLSID clsid, ProxyMaker maker);
void unregisterClassProxyMaker(REFCLSID clsid);

// Where registration says a class lives.
struct ClassServer {
    enum class Kind { None, InProcess, LocalService };
    Kind kind = Kind::None;
    QString path;           // the library (InProcess) or the program (LocalService)
    QString dbusName;       // LocalService only
    QString threadingModel; // InProcess only
};
ClassServer findClassServer(REFCLSID clsid);

// Libraries loaded by CreateComObject and not yet unloaded (their registered paths).
QStringList loadedLibraries();

// Loads a library by path for its registration entry points (no class
// lookup). The library is kept like any other until CoFreeUnusedLibraries.
// Empty on success, else why it failed.
QString loadLibraryForRegistration(const QString& path, DllRegisterServerFn* reg, DllUnregisterServerFn* unreg);

// Looks up a plain export of a loaded (or newly loaded) library; null when
// the library cannot be loaded or has no such export.
void* libraryExport(const QString& path, const char* name);

// True when a file at this path is mapped into the process (/proc/self/maps),
// compared by device and inode.
bool isLibraryMapped(const QString& path);

} // namespace tessivo::platform::com
