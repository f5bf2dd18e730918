/*
 * Turns local paths into file URIs and hands them to the desktop's file manager in one blocking
 * call on the session bus.
 */
#include "platform/desktop/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

namespace tessivo::platform {

bool ShowItemsInFileManager(const QStringList& paths)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || paths.isEmpty())
        return false;
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // The second argument is the startup notification id, left empty; the method's signature
    // requires it.
    call << uris << QString();
    // Blocks the calling thread for up to 5 seconds. An error or a timeout gives a message of
    // another type, hence false.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace tessivo::platform
