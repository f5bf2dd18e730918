#include "platform/com/ComLoader.h"

#include "platform/settings/SettingsStore.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace tessivo::platform::com {

namespace {

struct LoadedLibrary {
    QString path;
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    // When the library was first found idle and has stayed so since (no
    // creation through it, every answer S_OK); invalid while in use.
    std::chrono::steady_clock::time_point idleSince{};
    bool idle = false;
};

// Recursive: a factory may itself create objects while a creation holds it.
std::recursive_mutex& loaderMutex()
{
    static std::recursive_mutex m;
    return m;
}

std::vector<LoadedLibrary>& libraries()
{
    static std::vector<LoadedLibrary> l;
    return l;
}

std::map<GUID, ProxyMaker>& proxyMakers()
{
    static std::map<GUID, ProxyMaker> m;
    return m;
}

std::map<GUID, ProxyMaker>& classProxyMakers()
{
    static std::map<GUID, ProxyMaker> m;
    return m;
}

// Called with the loader lock held. Null with why on failure.
LoadedLibrary* loadLocked(const QString& path, QString* why)
{
    for (auto& lib : libraries())
        if (lib.path == path)
            return &lib;
    const QByteArray native = QFile::encodeName(path);
    // RTLD_LOCAL keeps each library's symbols to itself, so two libraries (or
    // two copies of one) never bind to each other's globals.
    void* h = dlopen(native.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (why)
            *why = QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    LoadedLibrary lib;
    lib.path = path;
    lib.handle = h;
    lib.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
    libraries().push_back(lib);
    return &libraries().back();
}

HRESULT createInProcess(const ClassServer& server, REFCLSID clsid, REFIID riid, void** object)
{
    // Held until the factory is released, so that CoFreeUnusedLibraries on
    // another thread cannot unload the library under the creation.
    std::lock_guard lock(loaderMutex());
    LoadedLibrary* lib = loadLocked(server.path, nullptr);
    if (!lib)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    lib->idle = false;
    const DllGetClassObjectFn getClassObject = lib->getClassObject;
    if (!getClassObject)
        return CO_E_ERRORINDLL;
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(clsid, IClassFactory::iid, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (!factory)
        return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(nullptr, riid, object);
    factory->Release();
    if (FAILED(hr) && *object) {
        // A factory that fails must hand out nothing; do not trust it.
        *object = nullptr;
    }
    return hr;
}

HRESULT createThroughService(const ClassServer& server, REFCLSID clsid, REFIID riid, void** object)
{
    ProxyMaker maker;
    {
        std::lock_guard lock(loaderMutex());
        if (const auto c = classProxyMakers().find(clsid); c != classProxyMakers().end()) {
            maker = c->second;
        } else {
            const auto it = proxyMakers().find(riid);
            if (it == proxyMakers().end())
                return E_NOINTERFACE;
            maker = it->second;
        }
    }
    return maker(server.dbusName, clsid, riid, object);
}

} // namespace

void registerProxyMaker(REFIID riid, ProxyMaker maker)
{
    std::lock_guard lock(loaderMutex());
    proxyMakers()[riid] = std::move(maker);
}

void unregisterProxyMaker(REFIID riid)
{
    std::lock_guard lock(loaderMutex());
    proxyMakers().erase(riid);
}

void registerClassProxyMaker(REFCLSID clsid, ProxyMaker maker)
{
    std::lock_guard lock(loaderMutex());
    classProxyMakers()[clsid] = std::move(maker);
}

void unregisterClassProxyMaker(REFCLSID clsid)
{
    std::lock_guard lock(loaderMutex());
    classProxyMakers().erase(clsid);
}

ClassServer findClassServer(REFCLSID clsid)
{
    ClassServer s;
    const QString base = QStringLiteral("CLSID\\") + guidToString(clsid);
    if (auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\InprocServer32"), false, false)) {
        const QString path = k->readString(QString()).value_or(QString());
        if (!path.isEmpty()) {
            s.kind = ClassServer::Kind::InProcess;
            s.path = path;
            s.threadingModel = k->readString(QStringLiteral("ThreadingModel")).value_or(QString());
            return s;
        }
    }
    if (auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\LocalServer32"), false, false)) {
        const QString name = k->readString(QStringLiteral("DBusName")).value_or(QString());
        // A local server without a service name cannot be reached here: only
        // session services are started on demand.
        if (!name.isEmpty()) {
            s.kind = ClassServer::Kind::LocalService;
            s.path = k->readString(QString()).value_or(QString());
            s.dbusName = name;
        }
    }
    return s;
}

QStringList loadedLibraries()
{
    std::lock_guard lock(loaderMutex());
    QStringList out;
    for (const auto& lib : libraries())
        out << lib.path;
    return out;
}

QString loadLibraryForRegistration(const QString& path, DllRegisterServerFn* reg, DllUnregisterServerFn* unreg)
{
    std::lock_guard lock(loaderMutex());
    QString why;
    LoadedLibrary* lib = loadLocked(path, &why);
    if (!lib)
        return why;
    if (reg)
        *reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib->handle, "DllRegisterServer"));
    if (unreg)
        *unreg = reinterpret_cast<DllUnregisterServerFn>(dlsym(lib->handle, "DllUnregisterServer"));
    return {};
}

void* libraryExport(const QString& path, const char* name)
{
    std::lock_guard lock(loaderMutex());
    LoadedLibrary* lib = loadLocked(path, nullptr);
    return lib ? dlsym(lib->handle, name) : nullptr;
}

bool isLibraryMapped(const QString& path)
{
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return false;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // Each line: address perms offset dev(major:minor, hex) inode path
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 6)
            continue;
        bool ok = false;
        const qulonglong inode = f[4].toULongLong(&ok);
        if (!ok || inode != static_cast<qulonglong>(target.st_ino))
            continue;
        const QList<QByteArray> dev = f[3].split(':');
        if (dev.size() != 2)
            continue;
        const unsigned maj = dev[0].toUInt(nullptr, 16), min = dev[1].toUInt(nullptr, 16);
        if (maj == major(target.st_dev) && min == minor(target.st_dev))
            return true;
    }
    return false;
}

} // namespace tessivo::platform::com

using namespace tessivo::platform;
using namespace tessivo::platform::com;

HRESULT CreateComObject(REFCLSID clsid, DWORD context, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)))
        return E_INVALIDARG;
    const ClassServer server = findClassServer(clsid);
    if (server.kind == ClassServer::Kind::InProcess && (context & CLSCTX_INPROC_SERVER))
        return createInProcess(server, clsid, riid, object);
    if (server.kind == ClassServer::Kind::LocalService && (context & CLSCTX_LOCAL_SERVER))
        return createThroughService(server, clsid, riid, object);
    if (server.kind == ClassServer::Kind::InProcess && (context & CLSCTX_LOCAL_SERVER)) {
        // An in-process class may also have a service beside it.
        const QString base = QStringLiteral("CLSID\\") + guidToString(clsid) + QStringLiteral("\\LocalServer32");
        if (auto k = RegKey::open(RootKey::ClassesRoot, base, false, false)) {
            ClassServer svc;
            svc.dbusName = k->readString(QStringLiteral("DBusName")).value_or(QString());
            if (!svc.dbusName.isEmpty())
                return createThroughService(svc, clsid, riid, object);
        }
    }
    return REGDB_E_CLASSNOTREG;
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelayMs, 0); }

void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD /*reserved*/)
{
    const auto now = std::chrono::steady_clock::now();
    const auto delay = std::chrono::milliseconds(unloadDelayMs == INFINITE ? kDefaultUnloadDelayMs : unloadDelayMs);
    std::vector<void*> toClose;
    {
        std::lock_guard lock(loaderMutex());
        auto& libs = libraries();
        for (auto it = libs.begin(); it != libs.end();) {
            // A library without DllCanUnloadNow cannot say it is idle: keep it.
            if (!it->canUnloadNow || it->canUnloadNow() != S_OK) {
                it->idle = false;
                ++it;
                continue;
            }
            // The Release that made the library idle may still be running its
            // last instructions on another thread: only a library found idle
            // a delay ago, and not used since, is unloaded.
            if (!it->idle) {
                it->idle = true;
                it->idleSince = now;
            }
            if (unloadDelayMs == 0 || now - it->idleSince >= delay) {
                toClose.push_back(it->handle);
                it = libs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a library's destructors may run code that creates objects.
    for (void* h : toClose)
        dlclose(h);
}
