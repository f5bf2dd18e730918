#include "shellsvc/preview/PreviewService.h"

#include "shellsvc/preview/PreviewBus.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::shellsvc {

using platform::com::ComObject;
using platform::com::ComPtr;

namespace {

void reportFailure(const char* method, const char* what)
{
    std::fprintf(stderr, "Preview handler service: %s failed%s%s\n", method, what ? ": " : "", what ? what : "");
    std::fflush(stderr);
}

// Every exception ends here: one escaping the loop would end the server for
// every client.
template <class F>
int boundary(const char* method, F&& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        reportFailure(method, e.what());
    } catch (...) {
        reportFailure(method, nullptr);
    }
    return E_FAIL;
}

// A read-only stream over a descriptor a client passed, with the name the
// client gave it.
class DescriptorStream final : public ComObject<IStream> {
public:
    DescriptorStream(int fd, QString name) : m_fd(fd), m_name(std::move(name)) {}
    ~DescriptorStream() override { ::close(m_fd); }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (read)
            *read = 0;
        if (!buffer && size)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        while (done < size) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return STG_E_READFAULT;
            if (n == 0)
                break;
            done += ULONG(n);
        }
        if (read)
            *read = done;
        return done == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG* written) override
    {
        if (written)
            *written = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        const int whence = origin == STREAM_SEEK_SET ? SEEK_SET
                           : origin == STREAM_SEEK_CUR ? SEEK_CUR
                           : origin == STREAM_SEEK_END ? SEEK_END
                                                       : -1;
        if (whence < 0)
            return STG_E_INVALIDFUNCTION;
        const off_t at = ::lseek(m_fd, off_t(move.QuadPart), whence);
        if (at < 0)
            return STG_E_INVALIDFUNCTION;
        if (newPosition)
            newPosition->QuadPart = ULONGLONG(at);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return STG_E_ACCESSDENIED;
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = ULONGLONG(st.st_size);
        stat->grfMode = STGM_READ;
        if (!(flags & STATFLAG_NONAME)) {
            const std::size_t bytes = (std::size_t(m_name.size()) + 1) * sizeof(WCHAR);
            auto* name = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
            if (!name)
                return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(name, m_name.utf16(), bytes);
            stat->pwcsName = name;
        }
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    int m_fd;
    QString m_name;
};

// What the server knows of a client's site: whether there is one and whether
// it has a frame. The frame's TranslateAccelerator only notes that the key is
// for the frame; the client's proxy makes the real call.
class RemoteSite final : public ComObject<IPreviewHandlerFrame> {
public:
    explicit RemoteSite(bool hasFrame) : m_hasFrame(hasFrame) {}
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (!m_hasFrame && riid == IPreviewHandlerFrame::iid) {
            if (object)
                *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject<IPreviewHandlerFrame>::QueryInterface(riid, object);
    }
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*) override
    {
        toFrame = true;
        return S_FALSE;
    }
    bool toFrame = false;

private:
    bool m_hasFrame;
};

bool isAcceptablePath(const QString& path)
{
    return !path.contains(QChar(0)) && path.toUtf8().size() <= previewbus::kMaxPathBytes;
}

// A descriptor the server may read as a file: a regular file opened for reading.
bool isReadableRegularFile(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

RECT makeRect(int left, int top, int right, int bottom)
{
    RECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

} // namespace

class PreviewInstanceObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.PreviewHandler")
public:
    PreviewInstanceObject(PreviewHandlerService* service, quint64 id, QString owner)
        : m_service(service), m_id(id), m_owner(std::move(owner)),
          m_handler(ComPtr<TPreviewHandler>::adopt(new TPreviewHandler))
    {
    }
    ~PreviewInstanceObject() override
    {
        // The handler (and its container) goes before the site it was given.
        m_handler.reset();
    }

    const QString& owner() const { return m_owner; }

public slots:
    int InitializeWithFile(const QString& path, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithFile", [&] {
            if (!isAcceptablePath(path))
                return E_INVALIDARG;
            return m_handler->Initialize(reinterpret_cast<LPCWSTR>(path.utf16()), DWORD(mode));
        });
    }
    int InitializeWithStream(const QDBusUnixFileDescriptor& fd, const QString& name, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithStream", [&] {
            if (!fd.isValid() || !isReadableRegularFile(fd.fileDescriptor()) || !isAcceptablePath(name))
                return E_INVALIDARG;
            const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            if (own < 0)
                return E_OUTOFMEMORY;
            ComPtr<IStream> stream = ComPtr<IStream>::adopt(new DescriptorStream(own, name));
            return static_cast<IInitializeWithStream*>(m_handler.get())->Initialize(stream.get(), DWORD(mode));
        });
    }
    int GetWindow(qulonglong& window)
    {
        window = 0;
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("GetWindow", [&] {
            HWND w = 0;
            const HRESULT hr = m_handler->GetWindow(&w);
            window = w;
            return hr;
        });
    }
    int ContextSensitiveHelp(bool enter)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return m_handler->ContextSensitiveHelp(enter ? TRUE : FALSE);
    }
    int SetSite(bool hasSite, bool hasFrame)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetSite", [&] {
            m_site = hasSite ? ComPtr<RemoteSite>::adopt(new RemoteSite(hasFrame)) : ComPtr<RemoteSite>();
            return m_handler->SetSite(m_site ? static_cast<IUnknown*>(m_site.get()) : nullptr);
        });
    }
    int SetBackgroundColor(uint color)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetBackgroundColor", [&] { return m_handler->SetBackgroundColor(color); });
    }
    int SetTextColor(uint color)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetTextColor", [&] { return m_handler->SetTextColor(color); });
    }
    int SetFont(int height, int weight, bool italic, bool underline, bool strikeOut, uchar charSet,
                uchar pitchAndFamily, const QString& face)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetFont", [&] {
            LOGFONTW f;
            f.lfHeight = height;
            f.lfWeight = weight;
            f.lfItalic = italic ? 1 : 0;
            f.lfUnderline = underline ? 1 : 0;
            f.lfStrikeOut = strikeOut ? 1 : 0;
            f.lfCharSet = charSet;
            f.lfPitchAndFamily = pitchAndFamily;
            // The pane reads at most 32 characters; a NUL ends the name.
            const qsizetype n = std::min<qsizetype>(face.size(), previewbus::kMaxFaceChars);
            for (qsizetype i = 0; i < n && face.at(i) != QChar(0); ++i)
                f.lfFaceName[i] = face.at(i).unicode();
            return m_handler->SetFont(&f);
        });
    }
    int SetWindow(qulonglong parent, int left, int top, int right, int bottom)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetWindow", [&] {
            const RECT r = makeRect(left, top, right, bottom);
            return m_handler->SetWindow(HWND(parent), &r);
        });
    }
    int SetRect(int left, int top, int right, int bottom)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetRect", [&] {
            const RECT r = makeRect(left, top, right, bottom);
            return m_handler->SetRect(&r);
        });
    }
    int DoPreview()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        try {
            return m_handler->DoPreview();
        } catch (...) {
            return S_FALSE;
        }
    }
    int Unload()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("Unload", [&] { return m_handler->Unload(); });
    }
    int SetFocus()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("SetFocus", [&] { return m_handler->SetFocus(); });
    }
    int QueryFocus(qulonglong& window)
    {
        window = 0;
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("QueryFocus", [&] {
            HWND w = 0;
            const HRESULT hr = m_handler->QueryFocus(&w);
            window = w;
            return hr;
        });
    }
    int TranslateAccelerator(uint message, qulonglong wParam, qlonglong lParam, bool& toFrame)
    {
        toFrame = false;
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("TranslateAccelerator", [&] {
            MSG m;
            m.message = message;
            m.wParam = wParam;
            m.lParam = lParam;
            if (m_site)
                m_site->toFrame = false;
            const HRESULT hr = m_handler->TranslateAccelerator(&m);
            if (m_site && m_site->toFrame) {
                toFrame = true;
                return S_FALSE;
            }
            return hr;
        });
    }
    int Release()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        m_service->releaseInstance(m_id);
        return S_OK;
    }

private:
    // On the bus any peer can name any object path: only the creator may use it.
    bool allowed()
    {
        if (!calledFromDBus() || message().service() == m_owner)
            return true;
        sendErrorReply(QString::fromLatin1(previewbus::kAccessDenied),
                       QStringLiteral("This preview handler belongs to another client"));
        return false;
    }

    PreviewHandlerService* m_service;
    quint64 m_id;
    QString m_owner;
    ComPtr<RemoteSite> m_site;
    ComPtr<TPreviewHandler> m_handler;
};

class PreviewFactoryObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.ClassFactory")
public:
    explicit PreviewFactoryObject(PreviewHandlerService* service) : m_service(service) {}

public slots:
    int CreateInstance(QDBusObjectPath& path)
    {
        path = QDBusObjectPath(QStringLiteral("/"));
        return boundary("CreateInstance", [&] {
            QString p;
            const int hr = m_service->createInstance(message().service(), &p);
            if (hr == S_OK)
                path = QDBusObjectPath(p);
            return hr;
        });
    }
    int LockServer(bool lock)
    {
        return boundary("LockServer", [&] { return m_service->lockServer(message().service(), lock); });
    }

private:
    PreviewHandlerService* m_service;
};

PreviewHandlerService::PreviewHandlerService(QDBusConnection connection, QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{
    // The exported slots name these types; unregistered, the bus would skip them.
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    m_idle.setSingleShot(true);
    m_idle.setInterval(10000);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_everUsed)
            emit finished();
    });
}

PreviewHandlerService::~PreviewHandlerService()
{
    for (auto& [id, object] : m_instances)
        m_connection.unregisterObject(QStringLiteral("%1/%2").arg(QLatin1String(previewbus::kFactoryPath)).arg(id));
    m_instances.clear();
    if (m_factory)
        m_connection.unregisterObject(QLatin1String(previewbus::kFactoryPath));
}

bool PreviewHandlerService::start(QString* error)
{
    if (!m_connection.isConnected()) {
        if (error)
            *error = QStringLiteral("No session bus: ") + m_connection.lastError().message();
        return false;
    }
    m_factory = std::make_unique<PreviewFactoryObject>(this);
    if (!m_connection.registerObject(QLatin1String(previewbus::kFactoryPath), m_factory.get(),
                                     QDBusConnection::ExportAllSlots)) {
        if (error)
            *error = QStringLiteral("The preview handler object cannot be registered on the session bus");
        m_factory.reset();
        return false;
    }
    m_watcher = new QDBusServiceWatcher(QString(), m_connection, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PreviewHandlerService::peerGone);

    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_connection.interface()->registerService(
        QLatin1String(previewbus::kServiceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        if (error)
            *error = reply.isValid() ? QStringLiteral("The name %1 is owned by another process")
                                           .arg(QLatin1String(previewbus::kServiceName))
                                     : QStringLiteral("The name %1 cannot be taken: %2")
                                           .arg(QLatin1String(previewbus::kServiceName), reply.error().message());
        m_connection.unregisterObject(QLatin1String(previewbus::kFactoryPath));
        m_factory.reset();
        return false;
    }
    // A bus that goes away takes every client with it.
    m_connection.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                         QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                         SIGNAL(finished()));
    m_idle.start();
    return true;
}

int PreviewHandlerService::lockCount() const
{
    int n = 0;
    for (const auto& [peer, count] : m_locks)
        n += count;
    return n;
}

int PreviewHandlerService::createInstance(const QString& peer, QString* path)
{
    const quint64 id = m_nextId++;
    const QString p = QStringLiteral("%1/%2").arg(QLatin1String(previewbus::kFactoryPath)).arg(id);
    auto object = std::make_unique<PreviewInstanceObject>(this, id, peer);
    if (!m_connection.registerObject(p, object.get(), QDBusConnection::ExportAllSlots))
        return E_FAIL;
    m_instances.emplace(id, std::move(object));
    m_everUsed = true;
    watchPeer(peer);
    *path = p;
    return S_OK;
}

int PreviewHandlerService::lockServer(const QString& peer, bool lock)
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
    if (--it->second == 0)
        m_locks.erase(it);
    checkFinished();
    return S_OK;
}

void PreviewHandlerService::releaseInstance(quint64 id)
{
    auto it = m_instances.find(id);
    if (it == m_instances.end())
        return;
    m_connection.unregisterObject(QStringLiteral("%1/%2").arg(QLatin1String(previewbus::kFactoryPath)).arg(id));
    // The object may be the one answering this call: it goes after the reply.
    it->second.release()->deleteLater();
    m_instances.erase(it);
    checkFinished();
}

void PreviewHandlerService::watchPeer(const QString& peer)
{
    if (peer.isEmpty() || m_watcher->watchedServices().contains(peer))
        return;
    m_watcher->addWatchedService(peer);
    // A peer that left before the watch began would never be reported.
    if (!m_connection.interface()->isServiceRegistered(peer).value())
        QMetaObject::invokeMethod(this, [this, peer] { peerGone(peer); }, Qt::QueuedConnection);
}

void PreviewHandlerService::peerGone(const QString& peer)
{
    m_watcher->removeWatchedService(peer);
    m_locks.erase(peer);
    std::vector<quint64> gone;
    for (const auto& [id, object] : m_instances)
        if (object->owner() == peer)
            gone.push_back(id);
    for (quint64 id : gone)
        releaseInstance(id);
    checkFinished();
}

void PreviewHandlerService::checkFinished()
{
    if (!m_everUsed || !m_instances.empty() || !m_locks.empty())
        return;
    // Later, so that the reply to the last Release leaves first; a client
    // that came back in between keeps the service.
    QTimer::singleShot(200, this, [this] {
        if (m_instances.empty() && m_locks.empty())
            emit finished();
    });
}

} // namespace tessivo::shellsvc

#include "PreviewService.moc"
