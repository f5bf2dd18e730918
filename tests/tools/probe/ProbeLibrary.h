#pragma once
// A shell library loaded by path as a host loads it, with `e` called (under
// the manager's lock when asked) and unloaded at the end.

#include "core/config/ConfigSignal.h"

#include <QFile>
#include <QString>

#include <dlfcn.h>
#include <memory>

namespace tessivo::probe {

class TProbeLibrary {
public:
    explicit TProbeLibrary(const QString& path) : handle_(dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL)) {}
    ~TProbeLibrary()
    {
        if (handle_) {
            if (auto f = symbol<void (*)()>("f"))
                f();
            dlclose(handle_);
        }
    }
    TProbeLibrary(const TProbeLibrary&) = delete;
    TProbeLibrary& operator=(const TProbeLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    static QString error() { return QString::fromLocal8Bit(dlerror()); }

    template <typename F>
    F symbol(const char* name) const
    {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }

    // `e`, holding the manager's lock while it runs when managerLock is set.
    bool initialize(bool managerLock)
    {
        auto e = symbol<void (*)()>("e");
        if (!e)
            return false;
        std::unique_ptr<TManagerInitLock> lock;
        if (managerLock)
            lock = std::make_unique<TManagerInitLock>();
        e();
        return true;
    }

private:
    void* handle_;
};

} // namespace tessivo::probe
