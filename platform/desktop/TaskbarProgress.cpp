/*
 * Broadcasts launcher progress as D-Bus signals on the session bus. Both setters build a map with
 * just the property they change and pass it to one sender, which first makes sure that the bus has
 * answered once. That answer is remembered in a flag shared by the whole process. Signals have no
 * reply, so a caller about to exit flushes last.
 */
#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace tessivo {

namespace {

// Goes from false to true once and is never reset, so a bus lost later shows up only as a failed
// send or call.
bool available = false;

bool send(const QVariantMap& properties)
{
    if (!InitTaskbarList())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(LauncherEntryPath),
                                                     QString::fromLatin1(LauncherEntryInterface),
                                                     QStringLiteral("Update"));
    signal << QString::fromLatin1(LauncherEntryAppUri) << properties;
    // True means the message was queued on the connection, not that a dock has shown it.
    return QDBusConnection::sessionBus().send(signal);
}

} // namespace

bool InitTaskbarList()
{
    if (available)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // A connection alone may be stale; the daemon must answer.
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 5000);
    available = reply.type() == QDBusMessage::ReplyMessage;
    return available;
}

bool SetTaskbarProgressState(quintptr, TTaskbarProgressState state)
{
    QVariantMap properties;
    // Only visibility is sent; the last progress value is neither repeated nor reset.
    properties.insert(QStringLiteral("progress-visible"), state != TBPF_NOPROGRESS);
    return send(properties);
}

bool SetTaskbarProgressValue(quintptr, int64_t completed, int64_t total)
{
    double progress = 0.0;
    if (total > 0) {
        // Converted before dividing, as integer division would give 0 for 150 of 200 instead of
        // 0.75. A count past the total, 250 of 200, gives 1.25 and is cut to 1.
        progress = double(completed) / double(total);
        progress = progress < 0.0 ? 0.0 : (progress > 1.0 ? 1.0 : progress);
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    return send(properties);
}

bool FlushTaskbarProgress()
{
    // Without an earlier success no signal can have been sent, so there is nothing to wait for.
    if (!available)
        return false;
    // Messages of one connection reach the daemon in order: once it answers
    // this call it has every signal sent before.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tessivo
