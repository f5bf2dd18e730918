#pragma once
// The scripts' root object served on the session bus. /QuorObject is the
// class factory; each root object lives at /QuorObject/N and each object a
// call hands out below it (/QuorObject/N/M). Only the peer that created an
// object may use it; a peer that leaves the bus loses its objects and locks;
// the service ends once nothing is left, or after an idle start when
// nothing was ever made.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/Dispatch.h"

#include "shellsvc/bus/BusClassService.h"

#include <map>
#include <memory>

namespace tessivo::scripting {
class TQuorUiServices;
}

namespace tessivo::shellsvc {

class AutomationDispatchObject;

class QuorAutomationService : public BusClassService {
    Q_OBJECT
public:
    explicit QuorAutomationService(QDBusConnection connection, QObject* parent = nullptr);
    ~QuorAutomationService() override;

    // The desktop for the clipboard, dialogs and windows of the objects (the
    // service runs on the window thread); none: those members do nothing.
    void setUiServices(scripting::TQuorUiServices* ui) { m_ui = ui; }

    // Called by the bus objects.
    int createInstance(const QString& peer, QString* path) override;
    // Publishes an object handed out by a call of the object at parentPath;
    // the same object under the same root keeps its path.
    QString publishChild(const QString& parentPath, const QString& peer, IDispatch* object);
    // The object published at path for peer, or null.
    IDispatch* objectAt(const QString& path, const QString& peer) const;
    void release(const QString& path);

protected:
    bool hasInstances() const override { return !m_objects.empty(); }
    void releasePeerInstances(const QString& peer) override;

private:
    struct Entry;
    QString rootOf(const QString& path) const;

    std::map<QString, std::unique_ptr<Entry>> m_objects; // by path
    quint64 m_nextId = 1;
    scripting::TQuorUiServices* m_ui = nullptr;
};

// A value that is not an object or an array as the bus carries it: Empty
// and Null as "", Booleans, the integer types as int, uint or qlonglong,
// Single, Double, Date and Currency (its value) as double, text as text;
// an invalid QVariant for objects and arrays.
QVariant AutomationScalarToBus(const scripting::Variant& v);

// The activation files and classes the program registers for its services.
bool RegisterAutomationClass(const QString& program, QString* error);
bool UnregisterAutomationClass(QString* error);

} // namespace tessivo::shellsvc
