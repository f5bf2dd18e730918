/*
 * Lets a client use a preview handler living in another process as if it were a local COM object.
 * Creating a proxy first makes an instance on the D-Bus service, then wraps its object path;
 * nearly every interface method becomes one bus call whose reply is turned into an HRESULT. The
 * site is the exception: its pointer stays in this process and the server only learns facts about
 * it, so GetSite and the final step of TranslateAccelerator are answered here. Dropping the last
 * reference releases the remote instance too.
 */
#include "shellsvc/previewproxy/PreviewHandlerProxy.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellsvc/busclient/BusClient.h"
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

// One proxy stands for one remote instance, and the service name and object path that address it
// do not change during its life. Null arguments that a method would have to read or fill are
// refused before anything is sent.
class PreviewHandlerProxy final
    : public ComObject<IPreviewHandler, IInitializeWithFile, IInitializeWithStream, IOleWindow, IObjectWithSite,
                       IPreviewHandlerVisuals> {
public:
    PreviewHandlerProxy(QString service, QString path) : m_service(std::move(service)), m_path(std::move(path)) {}

    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override
    {
        return InitializeWithFileOverBus(m_service, m_path, interfaceName(), filePath, mode);
    }
    HRESULT Initialize(IStream* stream, DWORD mode) override
    {
        return InitializeWithStreamOverBus(m_service, m_path, interfaceName(), stream, mode);
    }
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = 0;
        const QDBusMessage reply = call("GetWindow", {});
        const HRESULT hr = BusResultOf(reply);
        // The window is the reply's second argument. An error message or a shorter reply leaves
        // the 0 set above, and the size check must come before at(1).
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() > 1)
            *window = reply.arguments().at(1).toULongLong();
        return hr;
    }
    HRESULT ContextSensitiveHelp(BOOL enter) override
    {
        return BusResultOf(call("ContextSensitiveHelp", {bool(enter)}));
    }
    HRESULT SetSite(IUnknown* site) override
    {
        ComPtr<IUnknown> keep(site);
        // An interface pointer means nothing in another process, so two flags travel instead:
        // whether there is a site, and whether it offers IPreviewHandlerFrame.
        const bool hasFrame = keep && keep.as<IPreviewHandlerFrame>();
        const HRESULT hr = BusResultOf(call("SetSite", {bool(site), hasFrame}));
        // The site is kept only once the server has agreed, so both sides hold the same view;
        // after a failure the former site stays. A null site that succeeds clears it.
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
        // Success with a null pointer also counts as a missing interface, so S_OK comes only with
        // a usable pointer.
        return SUCCEEDED(m_site->QueryInterface(riid, site)) && *site ? S_OK : E_NOINTERFACE;
    }
    HRESULT SetBackgroundColor(COLORREF color) override { return BusResultOf(call("SetBackgroundColor", {uint(color)})); }
    HRESULT SetTextColor(COLORREF color) override { return BusResultOf(call("SetTextColor", {uint(color)})); }
    HRESULT SetFont(const LOGFONTW* f) override
    {
        if (!f)
            return E_INVALIDARG;
        qsizetype n = 0;
        // The face name is an array of 32 units that may be full without a terminator, so the
        // index is tested before the unit is read. "Arial" stops at 5.
        while (n < 32 && f->lfFaceName[n])
            ++n;
        const QString face = QString::fromUtf16(f->lfFaceName, n);
        // The casts fix the D-Bus type of each argument, which has to fit what the server's method
        // takes. The two uchar values go through fromValue so that they travel as bytes and not as
        // integers.
        return BusResultOf(call("SetFont", {int(f->lfHeight), int(f->lfWeight), bool(f->lfItalic), bool(f->lfUnderline),
                                         bool(f->lfStrikeOut), QVariant::fromValue(uchar(f->lfCharSet)),
                                         QVariant::fromValue(uchar(f->lfPitchAndFamily)), face}));
    }
    HRESULT SetWindow(HWND parent, const RECT* r) override
    {
        if (!r)
            return E_INVALIDARG;
        // The rectangle is sent as its four edges, not as a width and height, in the same order as
        // in SetRect.
        return BusResultOf(call("SetWindow", {qulonglong(parent), int(r->left), int(r->top), int(r->right), int(r->bottom)}));
    }
    HRESULT SetRect(const RECT* r) override
    {
        if (!r)
            return E_INVALIDARG;
        return BusResultOf(call("SetRect", {int(r->left), int(r->top), int(r->right), int(r->bottom)}));
    }
    HRESULT DoPreview() override { return BusResultOf(call("DoPreview", {})); }
    HRESULT Unload() override { return BusResultOf(call("Unload", {})); }
    HRESULT SetFocus() override { return BusResultOf(call("SetFocus", {})); }
    HRESULT QueryFocus(HWND* window) override
    {
        if (!window)
            return E_INVALIDARG;
        *window = 0;
        const QDBusMessage reply = call("QueryFocus", {});
        const HRESULT hr = BusResultOf(reply);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() > 1)
            *window = reply.arguments().at(1).toULongLong();
        return hr;
    }
    HRESULT TranslateAccelerator(MSG* m) override
    {
        if (!m)
            return E_INVALIDARG;
        // Of the message only its number and two parameters cross the bus; the full MSG stays here
        // for the frame.
        const QDBusMessage reply
            = call("TranslateAccelerator", {uint(m->message), qulonglong(m->wParam), qlonglong(m->lParam)});
        const HRESULT hr = BusResultOf(reply);
        // The second reply argument says whether the frame must still be asked. If it is false or
        // absent, or the call failed, the server's result is final.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2
            || !reply.arguments().at(1).toBool())
            return hr;
        // The container did not use the Tab and the site has a frame.
        if (m_site)
            if (ComPtr<IPreviewHandlerFrame> frame = m_site.as<IPreviewHandlerFrame>())
                return frame->TranslateAccelerator(m);
        // With no site, or a site without a frame, nobody has used the key, and S_FALSE tells the
        // caller so.
        return S_FALSE;
    }

private:
    ~PreviewHandlerProxy() override
    {
        // The instance goes with its last reference here; a server already
        // gone has nothing to release.
        call("Release", {});
    }

    static QString interfaceName() { return QString::fromLatin1(previewbus::kInstanceInterface); }
    // The shared way to the remote instance for the plain methods; the two Initialize forms use
    // their own bus helpers with the same address.
    QDBusMessage call(const char* method, const QList<QVariant>& args)
    {
        return CallBusInstance(m_service, m_path, interfaceName(), QString::fromLatin1(method), args);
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
    QString path;
    // The remote instance has to exist first, since the proxy is built around the path returned
    // here. On failure no proxy is made and the caller's pointer stays null.
    const HRESULT hr = CreateBusInstance(dbusName, QString::fromLatin1(previewbus::kFactoryPath), &path);
    if (FAILED(hr))
        return hr;
    auto* proxy = new PreviewHandlerProxy(dbusName, path);
    const HRESULT q = proxy->QueryInterface(riid, object);
    // Gives up the creating reference, leaving the caller's from QueryInterface. If that query
    // failed, this was the last one, and the destructor releases the remote instance as well.
    proxy->Release();
    return q;
}

void RegisterPreviewHandlerProxy()
{
    // The program's own preview class is reached for any interface, IUnknown
    // included, as the file manager asks for it. For other classes only the
    // interface no other served class has: the initialisation interfaces are
    // the thumbnail provider's too.
    auto make = [](const QString& dbusName, REFCLSID, REFIID riid, void** object) {
        // The class id is not needed further, because the bus name already selects the server.
        return CreatePreviewHandlerProxy(dbusName, riid, object);
    };
    platform::com::registerClassProxyMaker(CLSID_PreviewHandlerServer, make);
    platform::com::registerProxyMaker(IPreviewHandler::iid, make);
}

} // namespace tessivo::shellsvc
