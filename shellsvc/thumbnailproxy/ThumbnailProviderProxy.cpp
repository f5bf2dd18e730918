/*
 * Lets a client use a thumbnail provider living in another process through ordinary COM
 * interfaces. Creation asks the factory on the bus for a new instance, wraps the returned object
 * path in a proxy and hands out the requested interface; later calls go to that same path. The
 * proxy's reference count governs the remote instance, which is told to release when the last
 * local reference goes. Registration makes the COM loader use the same creation path.
 */
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"

#include "platform/com/ComLoader.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellsvc/busclient/BusClient.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/thumbnail/ThumbnailClass.h"

#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <cstring>
#include <unistd.h>

namespace tessivo::shellsvc {

using platform::com::ComObject;

namespace {

class ThumbnailProviderProxy final
    : public ComObject<IInitializeWithStream, IInitializeWithFile, IThumbnailProvider> {
public:
    ThumbnailProviderProxy(QString service, QString path) : m_service(std::move(service)), m_path(std::move(path)) {}

    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override
    {
        return InitializeWithFileOverBus(m_service, m_path, interfaceName(), filePath, mode);
    }
    HRESULT Initialize(IStream* stream, DWORD mode) override
    {
        return InitializeWithStreamOverBus(m_service, m_path, interfaceName(), stream, mode);
    }
    // Both outputs are reset before the bus call and filled only once the whole reply has been
    // checked, so a failure after the pointer check leaves a null image and WTSAT_UNKNOWN.
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override
    {
        if (!bitmap || !alpha)
            return E_POINTER;
        *bitmap = QImage();
        *alpha = WTSAT_UNKNOWN;
        const QDBusMessage reply = call("GetThumbnail", {uint(cx)});
        const HRESULT hr = BusResultOf(reply);
        // Success codes other than S_OK also stop here and reach the caller without a picture.
        if (hr != S_OK)
            return hr;
        const QList<QVariant> a = reply.arguments();
        if (a.size() != 5)
            return RPC_E_DISCONNECTED;
        const uint width = a.at(1).toUInt(), height = a.at(2).toUInt();
        const QByteArray pixels = a.at(4).toByteArray();
        // A reply that does not add up is no picture.
        if (width < 1 || height < 1 || width > kMaxThumbnailSize || height > kMaxThumbnailSize
            || pixels.size() != qsizetype(width) * height * 4)
            return E_FAIL;
        QImage image(int(width), int(height), QImage::Format_ARGB32);
        if (image.isNull())
            return E_OUTOFMEMORY;
        // Rows arrive packed, so row y starts at y * width * 4: at width 256, row 2 starts at byte
        // 2048. The exact size check above keeps these reads inside the array.
        const qsizetype row = qsizetype(width) * 4;
        for (int y = 0; y < int(height); ++y)
            std::memcpy(image.scanLine(y), pixels.constData() + row * y, size_t(row));
        *bitmap = std::move(image);
        *alpha = WTS_ALPHATYPE(a.at(3).toUInt());
        return hr;
    }

private:
    ~ThumbnailProviderProxy() override
    {
        // The provider goes with its last reference here; a server already
        // gone has nothing to release.
        call("Release", {});
    }

    static QString interfaceName() { return QString::fromLatin1(thumbnailbus::kInstanceInterface); }
    QDBusMessage call(const char* method, const QList<QVariant>& args)
    {
        return CallBusInstance(m_service, m_path, interfaceName(), QString::fromLatin1(method), args);
    }

    QString m_service;
    QString m_path;
};

HRESULT makeProxy(const QString& dbusName, REFCLSID, REFIID riid, void** object)
{
    return CreateThumbnailProviderProxy(dbusName, riid, object);
}

} // namespace

HRESULT CreateThumbnailProviderProxy(const QString& dbusName, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    QString path;
    const HRESULT hr = CreateBusInstance(dbusName, QString::fromLatin1(thumbnailbus::kFactoryPath), &path);
    if (FAILED(hr))
        return hr;
    // The proxy starts with one reference, dropped below once QueryInterface has taken its own. If
    // riid is refused, that Release destroys the proxy, and its destructor releases the new remote
    // provider too.
    auto* proxy = new ThumbnailProviderProxy(dbusName, path);
    const HRESULT q = proxy->QueryInterface(riid, object);
    proxy->Release();
    return q;
}

void RegisterThumbnailProviderProxy()
{
    platform::com::registerClassProxyMaker(CLSID_TVPDFThumbnailHandler, &makeProxy);
    platform::com::registerProxyMaker(IThumbnailProvider::iid, &makeProxy);
}

} // namespace tessivo::shellsvc
