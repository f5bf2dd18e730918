#pragma once
// The preview handler served on the session bus. /PreviewHandler is the class
// factory; each instance lives at /PreviewHandler/N (N never reused in a run)
// and answers only the peer that created it. A peer that leaves the bus loses
// its instances and locks; the service stops once nothing is left, or after
// an idle start when nothing was ever made.

#include "shellsvc/preview/PreviewHandler.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace tessivo::shellsvc {

class PreviewInstanceObject;
class PreviewFactoryObject;

class PreviewHandlerService : public QObject {
    Q_OBJECT
public:
    explicit PreviewHandlerService(QDBusConnection connection, QObject* parent = nullptr);
    ~PreviewHandlerService() override;

    // Registers the objects and takes the service name. False with a one-line
    // reason when there is no bus or another process owns the name.
    bool start(QString* error);

    // How long the service waits for its first instance or lock.
    void setIdleTimeout(int ms) { m_idle.setInterval(ms); }

    int instanceCount() const { return int(m_instances.size()); }
    int lockCount() const;

    // Called by the bus objects.
    int createInstance(const QString& peer, QString* path);
    int lockServer(const QString& peer, bool lock);
    void releaseInstance(quint64 id);

signals:
    // Nothing is left to serve (or nothing ever came): the program may end.
    void finished();

private:
    void watchPeer(const QString& peer);
    void peerGone(const QString& peer);
    void checkFinished();

    QDBusConnection m_connection;
    std::unique_ptr<PreviewFactoryObject> m_factory;
    std::map<quint64, std::unique_ptr<PreviewInstanceObject>> m_instances;
    std::map<QString, int> m_locks;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer m_idle;
    quint64 m_nextId = 1;
    bool m_everUsed = false;
};

} // namespace tessivo::shellsvc
