/*
 * Runs the life of a D-Bus service that hands out objects. start publishes the factory object and
 * takes the service name; the factory then passes each call on with the sender's bus name, under
 * which locks and instances are kept. When a client leaves the bus, peerGone drops what it held.
 * Releases and unlocks lead to checkFinished, which ends the service after a short delay if
 * nothing is left. BusInstanceService adds numbered instances, kept in a map and published below
 * the factory path.
 */
#include "shellsvc/bus/BusClassService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <vector>

namespace tessivo::shellsvc {

// A null what leaves out the colon and text: "Automation service: Invoke failed". The flush gets
// the line out even if the process ends soon after.
void ReportBusFailure(const char* service, const char* method, const char* what)
{
    std::fprintf(stderr, "%s: %s failed%s%s\n", service, method, what ? ": " : "", what ? what : "");
    std::fflush(stderr);
}

class BusFactoryObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.ClassFactory")
    // As peers read it: every argument named, the result too, which the
    // slots' own description leaves without a name ("arg_0" to a peer).
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.pdftessivo.ClassFactory\">\n"
                "    <method name=\"CreateInstance\">\n"
                "      <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n"
                "      <arg name=\"path\" type=\"o\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"LockServer\">\n"
                "      <arg name=\"lock\" type=\"b\" direction=\"in\"/>\n"
                "      <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n"
                "    </method>\n"
                "  </interface>\n")
public:
    explicit BusFactoryObject(BusClassService* service) : m_service(service) {}

public slots:
    int CreateInstance(QDBusObjectPath& path)
    {
        // The reply carries a path on failure too, and an empty one is not legal on D-Bus, so "/"
        // stands in until an instance exists.
        path = QDBusObjectPath(QStringLiteral("/"));
        // Kept in a named variable because constData points into it and must stay valid until
        // BusBoundary returns.
        const QByteArray label = m_service->label().toUtf8();
        return BusBoundary(label.constData(), "CreateInstance", [&] {
            QString p;
            const int hr = m_service->createInstance(message().service(), &p);
            if (hr == S_OK)
                path = QDBusObjectPath(p);
            return hr;
        });
    }
    int LockServer(bool lock)
    {
        const QByteArray label = m_service->label().toUtf8();
        return BusBoundary(label.constData(), "LockServer",
                           [&] { return m_service->lockServer(message().service(), lock); });
    }

private:
    BusClassService* m_service;
};

BusClassService::BusClassService(QDBusConnection connection, QString serviceName, QString factoryPath,
                                 QString label, QObject* parent)
    : QObject(parent), m_connection(std::move(connection)), m_serviceName(std::move(serviceName)),
      m_factoryPath(std::move(factoryPath)), m_label(std::move(label))
{
    // The exported slots name these types; unregistered, the bus would skip them.
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    m_idle.setSingleShot(true);
    m_idle.setInterval(10000);
    // Nothing stops the timer when the first instance or lock arrives, so the use is tested when
    // it fires.
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_everUsed)
            finish();
    });
}

// No factory means that start never ran or failed, and then nothing is registered at the path.
BusClassService::~BusClassService()
{
    if (m_factory)
        m_connection.unregisterObject(m_factoryPath);
}

// The name is taken last: a client that sees the name may call at once, and by then the factory
// answers and the watcher that watchPeer needs exists. A failing step takes the factory off the
// bus again.
bool BusClassService::start(QString* error)
{
    if (!m_connection.isConnected()) {
        if (error)
            *error = QStringLiteral("No session bus: ") + m_connection.lastError().message();
        return false;
    }
    m_factory = std::make_unique<BusFactoryObject>(this);
    if (!m_connection.registerObject(m_factoryPath, m_factory.get(), QDBusConnection::ExportAllSlots)) {
        if (error)
            *error = QStringLiteral("%1: the object %2 cannot be registered on the session bus")
                         .arg(m_label, m_factoryPath);
        m_factory.reset();
        return false;
    }
    m_watcher = new QDBusServiceWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BusClassService::peerGone);

    // Without queueing, a name owned elsewhere gives an answer at once instead of a wait for it,
    // and no later process can take the name over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_connection.interface()->registerService(
        m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        if (error)
            *error = reply.isValid()
                         ? QStringLiteral("The name %1 is owned by another process").arg(m_serviceName)
                         : QStringLiteral("The name %1 cannot be taken: %2").arg(m_serviceName, reply.error().message());
        m_connection.unregisterObject(m_factoryPath);
        m_factory.reset();
        return false;
    }
    // A bus that goes away takes every client with it.
    m_connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                         QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                         SIGNAL(finished()));
    // The wait for a first client counts from here, when the name can be reached, with the
    // interval set by then.
    m_idle.start();
    return true;
}

int BusClassService::lockCount() const
{
    int n = 0;
    for (const auto& [peer, count] : m_locks)
        n += count;
    return n;
}

// Locks are counted for each peer, so one client cannot give back another's. A peer that locked
// twice has to unlock twice.
int BusClassService::lockServer(const QString& peer, bool lock)
{
    if (lock) {
        ++m_locks[peer];
        m_everUsed = true;
        watchPeer(peer);
        return S_OK;
    }
    auto it = m_locks.find(peer);
    if (it == m_locks.end())
        return E_UNEXPECTED; // this peer holds no lock to give back
    // The entry goes at zero because checkFinished tests whether the map is empty; a count of 0
    // left in it would keep the service running.
    if (--it->second == 0)
        m_locks.erase(it);
    checkFinished();
    return S_OK;
}

void BusClassService::instanceMade(const QString& peer)
{
    m_everUsed = true;
    watchPeer(peer);
}

void BusClassService::dropObject(const QString& path, std::unique_ptr<QObject> object)
{
    // Off the bus first, so that no new call reaches the object while it waits for deletion.
    m_connection.unregisterObject(path);
    // The object may be the one answering this call: it goes after the reply.
    if (object)
        object.release()->deleteLater();
}

void BusClassService::watchPeer(const QString& peer)
{
    // An empty peer is a caller without a bus name and cannot be watched. A peer already on the
    // list needs no second watch, however many instances it makes.
    if (peer.isEmpty() || !m_watcher || m_watcher->watchedServices().contains(peer))
        return;
    // The check after this queues peerGone instead of calling it, so the caller finishes its own
    // work before the peer's instances are released.
    m_watcher->addWatchedService(peer);
    // A peer that left before the watch began would never be reported.
    if (!m_connection.interface()->isServiceRegistered(peer).value())
        QMetaObject::invokeMethod(this, [this, peer] { peerGone(peer); }, Qt::QueuedConnection);
}

// Drops all locks of the peer whatever their count, then its instances. Running twice for one peer
// does no harm, as the second run finds nothing. The last check is needed for a peer that held
// only locks.
void BusClassService::peerGone(const QString& peer)
{
    m_watcher->removeWatchedService(peer);
    m_locks.erase(peer);
    releasePeerInstances(peer);
    checkFinished();
}

void BusClassService::checkFinished()
{
    // Before the first use the idle timer alone decides, so an empty service does not end here.
    if (!m_everUsed || hasInstances() || !m_locks.empty())
        return;
    // Later, so that the reply to the last Release leaves first; a client
    // that came back in between keeps the service.
    QTimer::singleShot(200, this, [this] {
        if (!hasInstances() && m_locks.empty())
            finish();
    });
}

void BusClassService::finish()
{
    // With the bus gone there is no name to give back, but the signal is still sent.
    if (m_connection.isConnected())
        m_connection.interface()->unregisterService(m_serviceName);
    emit finished();
}

bool BusInstanceObject::allowed()
{
    if (!calledFromDBus() || message().service() == m_owner)
        return true;
    sendErrorReply(QString::fromLatin1(kBusAccessDenied), m_refusal);
    return false;
}

BusInstanceService::~BusInstanceService()
{
    for (auto& [id, object] : m_instances)
        connection().unregisterObject(instancePath(id));
    m_instances.clear();
}

QString BusInstanceService::instancePath(quint64 id) const
{
    return QStringLiteral("%1/%2").arg(factoryPath()).arg(id);
}

int BusInstanceService::createInstance(const QString& peer, QString* path)
{
    // The number is taken before the instance is made, so a failed attempt leaves a gap: if 1
    // fails, the next instance is 2.
    const quint64 id = m_nextId++;
    HRESULT hr = E_FAIL;
    std::unique_ptr<BusInstanceObject> object = makeInstance(peer, id, &hr);
    // A null object with a success code becomes E_FAIL, so that the client is not told S_OK
    // without a path.
    if (!object)
        return FAILED(hr) ? hr : E_FAIL;
    const QString p = instancePath(id);
    if (!connection().registerObject(p, object.get(), QDBusConnection::ExportAllSlots))
        return E_FAIL;
    m_instances.emplace(id, std::move(object));
    instanceMade(peer);
    *path = p;
    return S_OK;
}

void BusInstanceService::releaseInstance(quint64 id)
{
    auto it = m_instances.find(id);
    if (it == m_instances.end())
        return;
    // Taken out of the map before the erase, which would delete it while it may still be answering
    // its Release.
    std::unique_ptr<QObject> object(it->second.release());
    m_instances.erase(it);
    dropObject(instancePath(id), std::move(object));
    checkFinished();
}

void BusInstanceService::releasePeerInstances(const QString& peer)
{
    // The ids are collected first because releaseInstance erases from the map.
    std::vector<quint64> gone;
    for (const auto& [id, object] : m_instances)
        if (object->owner() == peer)
            gone.push_back(id);
    for (quint64 id : gone)
        releaseInstance(id);
}

} // namespace tessivo::shellsvc

#include "BusClassService.moc"
