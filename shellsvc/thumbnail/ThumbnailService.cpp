/*
 * Serves page and picture thumbnails over D-Bus, one handler object per instance. The service's
 * constructor creates a class factory, and makeInstance uses it to build a handler and wrap it in
 * an instance object bound to the requesting peer. The client first loads a source by path or by
 * file descriptor, then asks for pixels, and finally releases the instance. The loaded source
 * stays in the handler between calls, and each slot checks allowed() before touching it.
 */
#include "shellsvc/thumbnail/ThumbnailService.h"

#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QDBusUnixFileDescriptor>
#include <cstring>

namespace tessivo::shellsvc {

using platform::com::ComPtr;

namespace {

template <class F>
int boundary(const char* method, F&& body)
{
    return BusBoundary("Thumbnail provider service", method, std::forward<F>(body));
}

} // namespace

// The interface literal repeats thumbnailbus::kInstanceInterface, so change both together. QtDBus
// sends a slot's int result first in the reply, then its non-const reference parameters in order.
class ThumbnailInstanceObject : public BusInstanceObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.ThumbnailProvider")
public:
    ThumbnailInstanceObject(ThumbnailProviderService* service, quint64 id, QString owner,
                            ComPtr<TPDFThumbnailHandler> handler)
        : BusInstanceObject(std::move(owner), QStringLiteral("This thumbnail provider belongs to another client")),
          m_service(service), m_id(id), m_handler(std::move(handler))
    {
    }

public slots:
    int InitializeWithFile(const QString& path, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithFile", [&] {
            if (!IsAcceptableBusPath(path))
                return E_INVALIDARG;
            // utf16() is null-terminated and path outlives the call, so the handler can read the
            // raw pointer.
            return static_cast<IInitializeWithFile*>(m_handler.get())
                ->Initialize(reinterpret_cast<LPCWSTR>(path.utf16()), DWORD(mode));
        });
    }
    int InitializeWithStream(const QDBusUnixFileDescriptor& fd, const QString& name, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithStream", [&] {
            if (!fd.isValid())
                return E_INVALIDARG;
            ComPtr<IStream> stream;
            // The name travels with the stream because the handler picks the kind by its
            // extension: ".pdf" opens as a document, others as a picture.
            const HRESULT made = CreateDescriptorStream(fd.fileDescriptor(), name, stream.put());
            if (FAILED(made))
                return made;
            return static_cast<IInitializeWithStream*>(m_handler.get())->Initialize(stream.get(), DWORD(mode));
        });
    }
    int GetThumbnail(uint cx, uint& width, uint& height, uint& alpha, QByteArray& pixels)
    {
        // Cleared before the access check, so a refused or failed call replies with zero sizes and
        // no pixels.
        width = height = alpha = 0;
        pixels.clear();
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("GetThumbnail", [&] {
            QImage image;
            WTS_ALPHATYPE type = WTSAT_UNKNOWN;
            const HRESULT hr = m_handler->GetThumbnail(cx, &image, &type);
            // Compared with S_OK rather than tested by FAILED, since S_FALSE means no image was
            // drawn.
            if (hr != S_OK)
                return hr;
            // Blue, green, red, alpha in memory on this (little-endian) system.
            if (image.format() != QImage::Format_ARGB32)
                image = image.convertToFormat(QImage::Format_ARGB32);
            // Rows go out tightly packed, without scan line padding. A 600 x 800 page at cx 256
            // gives 192 x 256, so 768 bytes a row and 196608 in all.
            const qsizetype row = qsizetype(image.width()) * 4;
            QByteArray bytes(row * image.height(), Qt::Uninitialized);
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(bytes.data() + row * y, image.constScanLine(y), size_t(row));
            width = uint(image.width());
            height = uint(image.height());
            alpha = uint(type);
            pixels = std::move(bytes);
            return hr;
        });
    }
    int Release()
    {
        if (!allowed())
            return E_ACCESSDENIED;
        // No member is used after this call; keep it last.
        m_service->releaseInstance(m_id);
        return S_OK;
    }

private:
    ThumbnailProviderService* m_service;
    quint64 m_id;
    ComPtr<TPDFThumbnailHandler> m_handler;
};

ThumbnailProviderService::ThumbnailProviderService(QDBusConnection connection, QObject* parent)
    : BusInstanceService(std::move(connection), QLatin1String(thumbnailbus::kServiceName),
                         QLatin1String(thumbnailbus::kFactoryPath), QStringLiteral("Thumbnail provider service"),
                         parent)
{
    CreateThumbnailHandlerFactory(m_classFactory.put());
}

std::unique_ptr<BusInstanceObject> ThumbnailProviderService::makeInstance(const QString& peer, quint64 id,
                                                                          HRESULT* hr)
{
    ComPtr<IThumbnailProvider> made;
    *hr = m_classFactory->CreateInstance(nullptr, IThumbnailProvider::iid, made.putVoid());
    // On failure *hr already holds the factory's code for the caller.
    if (FAILED(*hr) || !made)
        return nullptr;
    // The factory makes only this class.
    ComPtr<TPDFThumbnailHandler> handler(static_cast<TPDFThumbnailHandler*>(made.get()));
    return std::make_unique<ThumbnailInstanceObject>(this, id, peer, std::move(handler));
}

} // namespace tessivo::shellsvc

#include "ThumbnailService.moc"
