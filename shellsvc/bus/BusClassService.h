#pragma once
// What every class served on the session bus shares: the class factory at
// the service's factory path (org.pdftessivo.ClassFactory: CreateInstance,
// LockServer), the locks and instances of each client, the watch on clients
// that leave the bus (they lose their instances and locks), and the
// service's lifetime: it is finished once nothing is left, or after an idle
// start when nothing was ever made. A derived class makes and keeps its own
// instances.

#include "platform/com/HResult.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace tessivo::shellsvc {

inline constexpr const char* kClassFactoryInterface = "org.pdftessivo.ClassFactory";
inline constexpr const char* kBusAccessDenied = "org.pdftessivo.Error.AccessDenied";

// One line on standard error for a call that failed inside a service.
void ReportBusFailure(const char* service, const char* method, const char* what);

// Every exception ends here: one escaping the event loop would end the
// server for every client.
template <class F>
int BusBoundary(const char* service, const char* method, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        ReportBusFailure(service, method, e.what());
    } catch (...) {
        ReportBusFailure(service, method, nullptr);
    }
    return E_FAIL;
}

class BusFactoryObject;

class BusClassService : public QObject {
    Q_OBJECT
public:
    // label names the service in messages ("Preview handler service").
    BusClassService(QDBusConnection connection, QString serviceName, QString factoryPath, QString label,
                    QObject* parent = nullptr);
    ~BusClassService() override;

    // Registers the factory and takes the service name. False with a
    // one-line reason when there is no bus or another process owns the name.
    bool start(QString* error);

    // How long the service waits for its first instance or lock.
    void setIdleTimeout(int ms) { m_idle.setInterval(ms); }

    const QString& serviceName() const { return m_serviceName; }
    const QString& factoryPath() const { return m_factoryPath; }
    const QString& label() const { return m_label; }
    int lockCount() const;

    // Called by the factory object for the calling peer.
    virtual int createInstance(const QString& peer, QString* path) = 0;
    int lockServer(const QString& peer, bool lock);

signals:
    // Nothing is left to serve (or nothing ever came): the program may end.
    void finished();

protected:
    QDBusConnection& connection() { return m_connection; }
    // An instance was made for peer: the service is in use and the peer watched.
    void instanceMade(const QString& peer);
    // Ends the service once no instance and no lock is left.
    void checkFinished();
    // Unregisters and frees a bus object that may be answering the call now.
    void dropObject(const QString& path, std::unique_ptr<QObject> object);

    virtual bool hasInstances() const = 0;
    // Frees every instance the peer made.
    virtual void releasePeerInstances(const QString& peer) = 0;

private:
    // Gives the name back before the end, so that a client asking now
    // starts a new server instead of reaching this one as it goes.
    void finish();

    void watchPeer(const QString& peer);
    void peerGone(const QString& peer);

    QDBusConnection m_connection;
    QString m_serviceName, m_factoryPath, m_label;
    std::unique_ptr<BusFactoryObject> m_factory;
    std::map<QString, int> m_locks;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer m_idle;
    bool m_everUsed = false;
};

// An instance on the bus: only the peer that created it may call it.
class BusInstanceObject : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    BusInstanceObject(QString owner, QString refusal) : m_owner(std::move(owner)), m_refusal(std::move(refusal)) {}
    const QString& owner() const { return m_owner; }

protected:
    // On the bus any peer can name any object path: another one is answered
    // with the access-denied error (and the caller returns at once).
    bool allowed();

private:
    QString m_owner;
    QString m_refusal;
};

// A service whose instances live at <factory path>/N, N never reused in a
// run; an instance's Release ends it.
class BusInstanceService : public BusClassService {
    Q_OBJECT
public:
    using BusClassService::BusClassService;
    ~BusInstanceService() override;

    int instanceCount() const { return int(m_instances.size()); }
    int createInstance(const QString& peer, QString* path) final;
    void releaseInstance(quint64 id);

protected:
    // The bus object of a new instance for peer; null with why in *hr.
    virtual std::unique_ptr<BusInstanceObject> makeInstance(const QString& peer, quint64 id, HRESULT* hr) = 0;
    bool hasInstances() const override { return !m_instances.empty(); }
    void releasePeerInstances(const QString& peer) override;

private:
    QString instancePath(quint64 id) const;

    std::map<quint64, std::unique_ptr<BusInstanceObject>> m_instances;
    quint64 m_nextId = 1;
};

} // namespace tessivo::shellsvc
