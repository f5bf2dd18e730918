/*
 * Serves a drop target on the session bus and holds the client calls with which a second start
 * reaches it. The service makes one bus object per creating peer; that object checks its caller
 * and hands dropped files to the service, which sorts out unusable names and passes the rest to
 * the host's window callback. The refused lines come back through a callback, so the reply to a
 * drop can leave long after the slot has returned. An open reader window counts as an instance and
 * keeps the service in use. The client creates an instance, drops, then releases it.
 */
#include "shellsvc/readerdrop/ReaderDropService.h"

#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/busclient/BusClient.h"
#include "shellsvc/readerdrop/ReaderDropBus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <memory>

namespace tessivo::shellsvc {

// The arguments of the drag and drop calls as the bus describes them.
#define READERDROP_RESULT_ARG "      <arg name=\"hr\" type=\"i\" direction=\"out\"/>\n"
// The order must match the slots: the slot's return value is the first out argument, so hr stands
// before effect, and reference parameters follow in the order they are declared.
#define READERDROP_DRAG_ARGS                                                                                           \
    "      <arg name=\"files\" type=\"as\" direction=\"in\"/>\n"                                                      \
    "      <arg name=\"keys\" type=\"u\" direction=\"in\"/>\n"                                                       \
    "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"                                                          \
    "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n" READERDROP_RESULT_ARG                                      \
    "      <arg name=\"effect\" type=\"u\" direction=\"out\"/>\n"

class ReaderDropInstanceObject : public BusInstanceObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.ReaderDropTarget")
    // As peers read it: each answer's result named, which the slots' own
    // description cannot do.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.pdftessivo.ReaderDropTarget\">\n"
                "    <method name=\"DragEnter\">\n" READERDROP_DRAG_ARGS "    </method>\n"
                "    <method name=\"DragOver\">\n" READERDROP_DRAG_ARGS "    </method>\n"
                "    <method name=\"DragLeave\">\n" READERDROP_RESULT_ARG "    </method>\n"
                "    <method name=\"Drop\">\n" READERDROP_DRAG_ARGS
                "      <arg name=\"refused\" type=\"as\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Release\">\n" READERDROP_RESULT_ARG "    </method>\n"
                "  </interface>\n")
public:
    ReaderDropInstanceObject(ReaderDropTargetService* service, quint64 id, QString owner)
        : BusInstanceObject(std::move(owner), QStringLiteral("This drop target belongs to another client")),
          m_service(service), m_id(id)
    {
    }

public slots:
    // A drag over the reader is welcome wherever and however it comes.
    int DragEnter(const QStringList&, uint, int, int, uint& effect)
    {
        // Set before the check, so that a foreign caller too gets a defined effect beside
        // E_ACCESSDENIED.
        effect = readerdropbus::kDropEffectCopy;
        return allowed() ? S_OK : E_ACCESSDENIED;
    }
    int DragOver(const QStringList&, uint, int, int, uint& effect)
    {
        effect = readerdropbus::kDropEffectCopy;
        return allowed() ? S_OK : E_ACCESSDENIED;
    }
    int DragLeave() { return allowed() ? S_OK : E_ACCESSDENIED; }
    // Answered once the window has opened the files, so that the caller
    // learns which it could not open; the reply goes out when the answer
    // comes, the slot's own results are not sent.
    int Drop(const QStringList& files, uint, int x, int y, uint& effect, QStringList& refused)
    {
        effect = readerdropbus::kDropEffectCopy;
        refused.clear();
        if (!allowed())
            return E_ACCESSDENIED;
        // From here Qt sends nothing by itself, so each way out below has to end in reply, or the
        // caller waits until its call times out.
        setDelayedReply(true);
        // Shared by the copies of reply, the one inside the callback and the one used for a
        // failure below: if the callback has answered and hr still comes out as a failure, the
        // second call finds true and sends nothing.
        auto replied = std::make_shared<bool>(false);
        // The message and the connection belong to the call being handled, so they are copied now
        // for an answer that may come after the slot has ended.
        auto reply = [call = message(), bus = connection(), replied](int hr, const QStringList& lines) mutable {
            if (*replied)
                return;
            *replied = true;
            bus.send(call.createReply({hr, uint(readerdropbus::kDropEffectCopy), lines}));
        };
        const int hr = BusBoundary("Reader drop target service", "Drop", [&] {
            m_service->dropFiles(files, QPoint(x, y), [reply](const QStringList& lines) mutable { reply(S_OK, lines); });
            return S_OK;
        });
        if (FAILED(hr))
            reply(hr, {});
        return hr;
    }
    int Release()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        // The service is told to let this object go, so nothing of the object is read after this
        // line; the answer is a constant.
        m_service->releaseInstance(m_id);
        return S_OK;
    }

private:
    ReaderDropTargetService* m_service;
    quint64 m_id;
};

ReaderDropTargetService::ReaderDropTargetService(QDBusConnection connection, TReaderDropHost host, QObject* parent)
    : BusInstanceService(std::move(connection), QLatin1String(readerdropbus::kServiceName),
                         QLatin1String(readerdropbus::kFactoryPath), QStringLiteral("Reader drop target service"),
                         parent),
      m_host(std::move(host))
{
}

// The flag is stored before checkFinished runs, so that hasInstances already answers for the
// closed window.
void ReaderDropTargetService::setWindowOpen(bool open)
{
    m_windowOpen = open;
    if (!open)
        checkFinished();
}

// Given "/a.pdf" and "b.pdf", the host receives just "/a.pdf", and the answer starts with the line
// for "b.pdf", followed by whatever the host itself refuses.
void ReaderDropTargetService::dropFiles(const QStringList& files, QPoint pointer, TDropAnswer answer)
{
    QStringList accepted, refused;
    for (const QString& f : files) {
        // The caller's working folder is not ours: only absolute names mean
        // the same file on both sides.
        if (!IsAcceptableBusPath(f) || !QDir::isAbsolutePath(f))
            refused << QStringLiteral("%1: not an absolute file name").arg(f);
        else
            accepted << f;
    }
    if (!m_host.Drop) {
        for (const QString& f : accepted)
            refused << QStringLiteral("%1: the reader window is not available in this build").arg(f);
        answer(refused);
        return;
    }
    // An empty call still reaches the host, which can show its window without a file. A call whose
    // names were all refused does not, because it would look the same as an empty one.
    if (!accepted.isEmpty() || files.isEmpty())
        m_host.Drop(accepted, pointer, true,
                    [refused, answer](const QStringList& more) { answer(refused + more); });
    else
        answer(refused);
    // Asked after Drop, which may have made the window just now. m_windowOpen keeps later drops on
    // the same window from connecting a second time.
    if (QObject* window = m_host.Window ? m_host.Window() : nullptr; window && !m_windowOpen) {
        setWindowOpen(true);
        connect(window, &QObject::destroyed, this, [this] { setWindowOpen(false); });
    }
}

std::unique_ptr<BusInstanceObject> ReaderDropTargetService::makeInstance(const QString& peer, quint64 id, HRESULT* hr)
{
    *hr = S_OK;
    return std::make_unique<ReaderDropInstanceObject>(this, id, peer);
}

// Compares the unique bus name of the owner with this connection's own. No bus, no owner, or an
// owner that vanishes between the two questions gives false.
bool ReaderDropTargetOwnedElsewhere()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString name = QLatin1String(readerdropbus::kServiceName);
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(name);
    if (!owned.isValid() || !owned.value())
        return false;
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
    return owner.isValid() && owner.value() != bus.baseService();
}

HRESULT DropFilesOnRunningReader(const QStringList& files, QStringList* refused)
{
    const QString service = QLatin1String(readerdropbus::kServiceName);
    const QString iface = QLatin1String(readerdropbus::kObjectInterface);
    QString path;
    HRESULT hr = CreateBusInstance(service, QLatin1String(readerdropbus::kFactoryPath), &path);
    if (FAILED(hr))
        return hr;
    const QDBusMessage reply =
        CallBusInstance(service, path, iface, QStringLiteral("Drop"),
                        {files, uint(0), 0, 0});
    hr = BusResultOf(reply);
    if (SUCCEEDED(hr) && refused) {
        // A full reply holds hr, effect and refused. A shorter one cannot say which files failed,
        // so it counts as a lost connection and not as an empty list.
        if (reply.arguments().size() < 3)
            hr = RPC_E_DISCONNECTED;
        else
            *refused = reply.arguments().at(2).toStringList();
    }
    // Sent whether or not the drop succeeded, and its answer is ignored, so hr stays the result of
    // Drop.
    CallBusInstance(service, path, iface, QStringLiteral("Release"), {});
    return hr;
}

} // namespace tessivo::shellsvc

#include "ReaderDropService.moc"
