#include "shellsvc/previewproxy/PreviewHandlerProxy.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellsvc/preview/PreviewBus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QList>
#include <QVariant>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tessivo::shellsvc {

using platform::com::ComObject;
using platform::com::ComPtr;

namespace {

// A bus error as an HRESULT: refused access, else a server that is gone.
HRESULT errorResult(const QDBusMessage& reply)
{
    if (reply.errorName() == QLatin1String(previewbus::kAccessDenied))
        return E_ACCESSDENIED;
    return RPC_E_DISCONNECTED;
}

// The first argument of a reply as an HRESULT.
HRESULT resultOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return errorResult(reply);
    return HRESULT(reply.arguments().at(0).toInt());
}

// A stream's descriptor to pass: the file it was opened on when it names one
// we can open, else the stream's contents in an unlinked temporary file.
int descriptorForStream(IStream* stream, QString* name)
{
    STATSTG stat;
    if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)))
        return -1;
    if (stat.pwcsName) {
        *name = QString::fromUtf16(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
    }
    QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/tessivo-stream-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::unlink(tmpl.constData());
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER start;
    stream->Seek(zero, STREAM_SEEK_CUR, &start);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr)) {
            ::close(fd);
            return -1;
        }
        if (got && ::write(fd, buffer, got) != ssize_t(got)) {
            ::close(fd);
            return -1;
        }
        if (got < sizeof buffer)
            break;
    }
    LARGE_INTEGER back;
    back.QuadPart = LONGLONG(start.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

class PreviewHandlerProxy final
    : public ComObject<IPreviewHandler, IInitializeWithFile, IInitializeWithStream, IOleWindow, IObjectWithSite,
                       IPreviewHandlerVisuals> {
public:
    PreviewHandlerProxy(QString service, QString path) : m_service(std::move(service)), m_path(std::move(path)) {}

    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override
    {
        if (!filePath)
            return E_INVALIDARG;
        return resultOf(call("InitializeWithFile", {QString::fromUtf16(filePath), uint(mode)}));
    }
    HRESULT Initialize(IStream* stream, DWORD mode) override
    {
        if (!stream)
            return E_INVALIDARG;
        QString name;
        const int fd = descriptorForStream(stream, &name);
        if (fd < 0)
            return STG_E_READFAULT;
        QDBusUnixFileDescriptor carried(fd);
        ::close(fd);
        return resultOf(call("InitializeWithStream", {QVariant::fromValue(carried), name, uint(mode)}));
    }
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = 0;
        const QDBusMessage reply = call("GetWindow", {});
        const HRESULT hr = resultOf(reply);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() > 1)
            *window = reply.arguments().at(1).toULongLong();
        return hr;
    }
    HRESULT ContextSensitiveHelp(BOOL enter) override
    {
        return resultOf(call("ContextSensitiveHelp", {bool(enter)}));
    }
    HRESULT SetSite(IUnknown* site) override
    {
        ComPtr<IUnknown> keep(site);
        const bool hasFrame = keep && keep.as<IPreviewHandlerFrame>();
        const HRESULT hr = resultOf(call("SetSite", {bool(site), hasFrame}));
        if (SUCCEEDED(hr))
            m_site = keep;
        return hr;
    }
    HRESULT GetSite(REFIID riid, void** site) override
    {
        if (!site)
            return E_POINTER;
        *site = nullptr;
        if (!m_site)
            return E_FAIL;
        return SUCCEEDED(m_site->QueryInterface(riid, site)) && *site ? S_OK : E_NOINTERFACE;
    }
    HRESULT SetBackgroundColor(COLORREF color) override { return resultOf(call("SetBackgroundColor", {uint(color)})); }
    HRESULT SetTextColor(COLORREF color) override { return resultOf(call("SetTextColor", {uint(color)})); }
    HRESULT SetFont(const LOGFONTW* f) override
    {
        if (!f)
            return E_INVALIDARG;
        qsizetype n = 0;
        while (n < 32 && f->lfFaceName[n])
            ++n;
        const QString face = QString::fromUtf16(f->lfFaceName, n);
        return resultOf(call("SetFont", {int(f->lfHeight), int(f->lfWeight), bool(f->lfItalic), bool(f->lfUnderline),
                                         bool(f->lfStrikeOut), QVariant::fromValue(uchar(f->lfCharSet)),
                                         QVariant::fromValue(uchar(f->lfPitchAndFamily)), face}));
    }
    HRESULT SetWindow(HWND parent, const RECT* r) override
    {
        if (!r)
            return E_INVALIDARG;
        return resultOf(call("SetWindow", {qulonglong(parent), int(r->left), int(r->top), int(r->right), int(r->bottom)}));
    }
    HRESULT SetRect(const RECT* r) override
    {
        if (!r)
            return E_INVALIDARG;
        return resultOf(call("SetRect", {int(r->left), int(r->top), int(r->right), int(r->bottom)}));
    }
    HRESULT DoPreview() override { return resultOf(call("DoPreview", {})); }
    HRESULT Unload() override { return resultOf(call("Unload", {})); }
    HRESULT SetFocus() override { return resultOf(call("SetFocus", {})); }
    HRESULT QueryFocus(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = 0;
        const QDBusMessage reply = call("QueryFocus", {});
        const HRESULT hr = resultOf(reply);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() > 1)
            *window = reply.arguments().at(1).toULongLong();
        return hr;
    }
    HRESULT TranslateAccelerator(MSG* m) override
    {
        if (!m)
            return E_INVALIDARG;
        const QDBusMessage reply
            = call("TranslateAccelerator", {uint(m->message), qulonglong(m->wParam), qlonglong(m->lParam)});
        const HRESULT hr = resultOf(reply);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2
            || !reply.arguments().at(1).toBool())
            return hr;
        // The container did not use the Tab and the site has a frame.
        if (m_site)
            if (ComPtr<IPreviewHandlerFrame> frame = m_site.as<IPreviewHandlerFrame>())
                return frame->TranslateAccelerator(m);
        return S_FALSE;
    }

private:
    ~PreviewHandlerProxy() override
    {
        // The instance goes with its last reference here; a server already
        // gone has nothing to release.
        call("Release", {});
    }

    QDBusMessage call(const char* method, const QList<QVariant>& args)
    {
        QDBusMessage m = QDBusMessage::createMethodCall(m_service, m_path,
                                                        QLatin1String(previewbus::kInstanceInterface),
                                                        QLatin1String(method));
        m.setArguments(args);
        // No activation: a new server would not know this instance.
        m.setAutoStartService(false);
        return QDBusConnection::sessionBus().call(m, QDBus::Block);
    }

    QString m_service;
    QString m_path;
    ComPtr<IUnknown> m_site;
};

} // namespace

HRESULT CreatePreviewHandlerProxy(const QString& dbusName, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return RPC_E_DISCONNECTED;
    const QDBusMessage m = QDBusMessage::createMethodCall(dbusName, QLatin1String(previewbus::kFactoryPath),
                                                          QLatin1String(previewbus::kFactoryInterface),
                                                          QStringLiteral("CreateInstance"));
    const QDBusMessage reply = bus.call(m, QDBus::Block);
    const HRESULT hr = resultOf(reply);
    if (FAILED(hr))
        return hr;
    if (reply.arguments().size() < 2)
        return RPC_E_DISCONNECTED;
    const QString path = reply.arguments().at(1).value<QDBusObjectPath>().path();
    auto* proxy = new PreviewHandlerProxy(dbusName, path);
    const HRESULT q = proxy->QueryInterface(riid, object);
    proxy->Release();
    return q;
}

void RegisterPreviewHandlerProxy()
{
    // Only the interface no other served class has: the makers are kept one
    // per interface, and the thumbnail provider's proxy will want the
    // initialisation interfaces too. Hosts ask for IPreviewHandler and query
    // the rest from the proxy.
    platform::com::registerProxyMaker(IPreviewHandler::iid,
                                      [](const QString& dbusName, REFCLSID, REFIID riid, void** object) {
                                          return CreatePreviewHandlerProxy(dbusName, riid, object);
                                      });
}

} // namespace tessivo::shellsvc
