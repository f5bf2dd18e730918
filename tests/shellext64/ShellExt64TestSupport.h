#pragma once
// Shared by the 64-bit library's tests: where the libraries, the helper and
// the stand-ins are, and the library loaded into the test process.

#include "TestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/Unknown.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <dlfcn.h>

namespace tessivo::test {

inline QString library64Path() { return builtProgram(QStringLiteral("program/libPDFTessivo64.so")); }
inline QString library32Path() { return builtProgram(QStringLiteral("program/libPDFTessivo.so")); }
inline QString tvo64Path() { return builtProgram(QStringLiteral("program/TVo64")); }
inline QString testTV64LibraryPath() { return builtProgram(QStringLiteral("tests/shellext64/tv64/libPDFTessivo.so")); }
inline QString handOffReaderPath() { return builtProgram(QStringLiteral("tests/tools/handoff/tessivo-handoff-reader")); }
inline QString hostToolPath() { return builtProgram(QStringLiteral("tests/tools/host/tessivo-host")); }

// The library loaded into this process by path, unloaded by unload().
struct Loaded64 {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;

    explicit Loaded64(const QString& path)
    {
        handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    }
    ~Loaded64() { unload(); }
    bool ok() const { return getClassObject && canUnloadNow; }
    void unload()
    {
        if (handle)
            ::dlclose(handle);
        handle = nullptr;
        getClassObject = nullptr;
        canUnloadNow = nullptr;
    }
    // Runs the module start (the first DllGetClassObject does).
    void start()
    {
        void* object = nullptr;
        getClassObject(IID_IUnknown, IID_IClassFactory, &object);
    }
};

// The first line of a process's output as a JSON object.
inline QJsonObject firstJson(const QByteArray& out)
{
    return QJsonDocument::fromJson(out.split('\n').value(0)).object();
}

// The first handler's run of a tessivo-host --json run.
inline QJsonObject handlerOf(const ProcessResult& r)
{
    return firstJson(r.out).value("handlers").toArray().at(0).toObject();
}

// The HRESULT text of a run's call by name.
inline QString callResult(const QJsonObject& handler, const QString& name)
{
    for (const QJsonValue& c : handler.value("calls").toArray())
        if (c.toArray().at(0).toString() == name)
            return c.toArray().at(1).toString();
    return QStringLiteral("<not called>");
}

} // namespace tessivo::test
