#pragma once
// The scripts' root object served on the session bus. /QuorObject is the
// class factory; each root object lives at /QuorObject/N and each object a
// call hands out below it (/QuorObject/N/M). Only the peer that created an
// object may use it; a peer that leaves the bus loses its objects and locks;
// the service ends once nothing is left, or after an idle start when
// nothing was ever made.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/Dispatch.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace tessivo::scripting {
class TQuorUiServices;
}

namespace tessivo::shellsvc {

class AutomationDispatchObject;
class AutomationFactoryObject;

class QuorAutomationService : public QObject {
    Q_OBJECT
public:
    explicit QuorAutomationService(QDBusConnection connection, QObject* parent = nullptr);
    ~QuorAutomationService() override;

    // Registers the factory and takes the service name; false with a
    // one-line reason.
    bool start(QString* error);
    void setIdleTimeout(int ms) { m_idle.setInterval(ms); }
    // The desktop for the clipboard, dialogs and windows of the objects (the
    // service runs on the window thread); none: those members do nothing.
    void setUiServices(scripting::TQuorUiServices* ui) { m_ui = ui; }

    // Called by the bus objects.
    int createInstance(const QString& peer, QString* path);
    int lockServer(const QString& peer, bool lock);
    // Publishes an object handed out by a call of the object at parentPath;
    // the same object under the same root keeps its path.
    QString publishChild(const QString& parentPath, const QString& peer, IDispatch* object);
    // The object published at path for peer, or null.
    IDispatch* objectAt(const QString& path, const QString& peer) const;
    void release(const QString& path);

signals:
    void finished();

private:
    struct Entry;
    void watchPeer(const QString& peer);
    void peerGone(const QString& peer);
    void checkFinished();
    QString rootOf(const QString& path) const;

    QDBusConnection m_connection;
    std::unique_ptr<AutomationFactoryObject> m_factory;
    std::map<QString, std::unique_ptr<Entry>> m_objects; // by path
    std::map<QString, int> m_locks;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer m_idle;
    quint64 m_nextId = 1;
    bool m_everUsed = false;
    scripting::TQuorUiServices* m_ui = nullptr;
};

// The activation files and classes the program registers for its services.
bool RegisterAutomationClass(const QString& program, QString* error);
bool UnregisterAutomationClass(QString* error);

} // namespace tessivo::shellsvc
