#include "shellsvc/preview/PreviewHandlerContainer.h"

#include <QMutex>
#include <cstdio>

namespace tessivo::shellsvc {

namespace {

// Guards g_factory, for reading as well as writing.
QMutex g_factoryLock;
PreviewContainerFactory g_factory;

} // namespace

void setPreviewContainerFactory(PreviewContainerFactory factory)
{
    QMutexLocker lock(&g_factoryLock);
    g_factory = std::move(factory);
}

IPreviewHandlerContainer* createPreviewContainer()
{
    // The factory is copied under the lock but called after its release, so a factory that itself
    // installs another one does not deadlock on the non-recursive mutex.
    PreviewContainerFactory factory;
    {
        QMutexLocker lock(&g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory();
    return new TStandInPreviewContainer;
}

HRESULT CheckStreamIsPDF(IStream* stream)
{
    if (!stream)
        return E_FAIL;
    STATSTG stat;
    if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)))
        return E_FAIL;
    QString name;
    if (stat.pwcsName) {
        name = QString::fromUtf16(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
    }
    // Only the name counts and the content is not read: "Scan.PDF" passes.
    return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? S_OK : E_FAIL;
}

void TStandInPreviewContainer::SetFont(const LOGFONTW* font)
{
    if (font)
        m_font = *font;
}

void TStandInPreviewContainer::SetRect(const RECT* rect)
{
    if (rect)
        m_rect = *rect;
}

void TStandInPreviewContainer::clearSource()
{
    m_sourceStream.reset();
    m_sourceFileName.clear();
    m_sourceMode = 0;
}

void TStandInPreviewContainer::Unload()
{
    // While this is set, an Initialize call that arrives during the stream's release is refused
    // instead of storing a source in the middle of clearing.
    m_unloading = true;
    clearSource();
    m_unloading = false;
}

HRESULT TStandInPreviewContainer::InitializeWithFile(LPCWSTR path, DWORD mode)
{
    if (m_unloading)
        return E_FAIL;
    clearSource();
    m_sourceFileName = path ? QString::fromUtf16(path) : QString();
    m_sourceMode = mode;
    return S_OK;
}

HRESULT TStandInPreviewContainer::InitializeWithStream(IStream* stream, DWORD mode)
{
    if (m_unloading)
        return E_FAIL;
    clearSource();
    // The old source is already gone here, so a refused stream leaves the container empty.
    if (CheckStreamIsPDF(stream) != S_OK)
        return E_NOTIMPL;
    m_sourceStream = platform::com::ComPtr<IStream>(stream);
    m_sourceMode = mode;
    return S_OK;
}

HRESULT TStandInPreviewContainer::DoPreview()
{
    std::fputs("preview window not available in this build\n", stderr);
    std::fflush(stderr);
    return kPreviewNotAvailable;
}

} // namespace tessivo::shellsvc
