/*
 * Makes blocking calls to classes served on the session bus and turns the replies into HRESULTs. A
 * client first gets an instance path from CreateBusInstance, the one call here that may start a
 * server, and passes that path to the other calls. A stream travels as a file descriptor, which
 * DescriptorForStream gets by reopening the stream's file or, failing that, by copying its bytes.
 */
#include "shellsvc/busclient/BusClient.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo::shellsvc {

using platform::com::ComPtr;

HRESULT BusErrorResult(const QDBusMessage& reply)
{
    // This name must stay equal to previewbus::kAccessDenied; otherwise a refusal would be
    // reported as a lost server.
    if (reply.errorName() == QLatin1String("org.pdftessivo.Error.AccessDenied"))
        return E_ACCESSDENIED;
    return RPC_E_DISCONNECTED;
}

HRESULT BusResultOf(const QDBusMessage& reply)
{
    // A normal reply without arguments also goes this way and, having no error name, becomes
    // RPC_E_DISCONNECTED.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return BusErrorResult(reply);
    return HRESULT(reply.arguments().at(0).toInt());
}

HRESULT CreateBusInstance(const QString& dbusName, const QString& factoryPath, QString* instancePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return RPC_E_DISCONNECTED;
    // fromLatin1 makes a copy on the heap, while a QStringLiteral would point into this library's
    // own data, which is gone once the library is unloaded.
    const QDBusMessage m = QDBusMessage::createMethodCall(dbusName, factoryPath,
                                                          QString::fromLatin1("org.pdftessivo.ClassFactory"),
                                                          QString::fromLatin1("CreateInstance"));
    // NoReply can mean that the server vanished or that the wait ran out, and the time taken tells
    // them apart: a failure after 200 ms is tried again, one after 25 s is not.
    QElapsedTimer clock;
    clock.start();
    QDBusMessage reply = bus.call(m, QDBus::Block);
    // A server that was ending after its last client leaves without
    // answering a call that reached it first, and one started while the old
    // one still held the name gives up. Asked again, the bus starts a new
    // one. A call that timed out is not repeated.
    const QDBusError::ErrorType error = QDBusError(reply).type();
    // The call is repeated at most once, and the second reply stands whatever it says.
    if (reply.type() == QDBusMessage::ErrorMessage
        && (error == QDBusError::ServiceUnknown || (error == QDBusError::NoReply && clock.elapsed() < 5000)
            || reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))))
        reply = bus.call(m, QDBus::Block);
    const HRESULT hr = BusResultOf(reply);
    if (FAILED(hr))
        return hr;
    // A success without an instance path is of no use to the caller, so it counts as a broken
    // reply. On every failure *instancePath is left as it was.
    if (reply.arguments().size() < 2)
        return RPC_E_DISCONNECTED;
    *instancePath = reply.arguments().at(1).value<QDBusObjectPath>().path();
    return hr;
}

QDBusMessage CallBusInstance(const QString& dbusName, const QString& path, const QString& interfaceName,
                             const QString& method, const QList<QVariant>& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(dbusName, path, interfaceName, method);
    m.setArguments(args);
    // A call to a server that has ended therefore comes back as an error reply, which BusResultOf
    // turns into RPC_E_DISCONNECTED.
    m.setAutoStartService(false);
    return QDBusConnection::sessionBus().call(m, QDBus::Block);
}

HRESULT InitializeWithFileOverBus(const QString& dbusName, const QString& path, const QString& interfaceName,
                                  LPCWSTR filePath, DWORD mode)
{
    if (!filePath)
        return E_INVALIDARG;
    return BusResultOf(CallBusInstance(dbusName, path, interfaceName, QString::fromLatin1("InitializeWithFile"),
                                       {QString::fromUtf16(filePath), uint(mode)}));
}

HRESULT InitializeWithStreamOverBus(const QString& dbusName, const QString& path, const QString& interfaceName,
                                    IStream* stream, DWORD mode)
{
    if (!stream)
        return E_INVALIDARG;
    QString name;
    const int fd = DescriptorForStream(stream, &name);
    if (fd < 0)
        return STG_E_READFAULT;
    // The constructor duplicates the descriptor, so ours is closed at once and the duplicate lives
    // as long as carried and its copies.
    QDBusUnixFileDescriptor carried(fd);
    ::close(fd);
    return BusResultOf(CallBusInstance(dbusName, path, interfaceName, QString::fromLatin1("InitializeWithStream"),
                                       {QVariant::fromValue(carried), name, uint(mode)}));
}

namespace {

// The stream's bytes in an unlinked temporary file, from its start.
int copyToTemporaryFile(IStream* stream)
{
    QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/tessivo-stream-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::unlink(tmpl.constData());
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER start;
    start.QuadPart = 0;
    // A move by zero from the current position only reports it. The position is kept for the Seek
    // after the loop, which runs also when copying failed, and the rewind makes the copy cover the
    // whole stream.
    stream->Seek(zero, STREAM_SEEK_CUR, &start);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &got))) {
            ok = false;
            break;
        }
        // A short write, as on a full disk, fails the whole copy, so that no truncated file is
        // passed on.
        if (got && ::write(fd, buffer, got) != ssize_t(got)) {
            ok = false;
            break;
        }
        // A read that does not fill the buffer ends the copy: 70000 bytes arrive as 65536 and
        // 4464, while exactly 65536 bytes take a second read that returns 0.
        if (got < sizeof buffer)
            break;
    }
    LARGE_INTEGER back;
    back.QuadPart = LONGLONG(start.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    // The caller has to close fd. Its offset is back at 0 because a descriptor passed on shares
    // it.
    return fd;
}

} // namespace

int DescriptorForStream(IStream* stream, QString* name)
{
    if (!stream)
        return -1;
    STATSTG stat;
    if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)))
        return -1;
    if (stat.pwcsName) {
        *name = QString::fromUtf16(stat.pwcsName);
        // Stat allocates the name for its caller, so it is freed once copied. Without a name,
        // *name stays untouched.
        CoTaskMemFree(stat.pwcsName);
    }
    // The file the stream reads, opened anew read-only: the same file even
    // when its name has changed since, and no bytes copied.
    ComPtr<IStream> keep(stream);
    if (ComPtr<platform::shell::IFileStreamDescriptor> file = keep.as<platform::shell::IFileStreamDescriptor>()) {
        // Opening the link gives a new file description with its own offset, whereas dup would
        // share the offset and let the reader move the stream's position.
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(file->FileDescriptor());
        const int fd = ::open(link.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return copyToTemporaryFile(stream);
}

} // namespace tessivo::shellsvc
