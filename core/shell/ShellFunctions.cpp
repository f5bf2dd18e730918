#include "core/shell/ShellFunctions.h"

#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"

#include <QCollator>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLocale>
#include <QUrl>
#include <QWidget>

namespace tessivo {

HRESULT DynSHCreateItemFromParsingName(const QString&, void*, REFIID, void** item)
{
    if (item)
        *item = nullptr;
    return E_NOTIMPL;
}

HRESULT DynSHGetPropertyStoreFromParsingName(const QString&, void*, int, REFIID, void** store)
{
    if (store)
        *store = nullptr;
    return E_NOTIMPL;
}

HRESULT DynSHAssocEnumHandlers(const QString&, int, IEnumAssocHandlers** handlers)
{
    if (handlers)
        *handlers = nullptr;
    return E_NOTIMPL;
}

HRESULT DynSHCreateStreamOnFileEx(const QString& file, std::uint32_t mode, std::uint32_t, bool create,
                                  IStream* templateStream, IStream** stream)
{
    constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (templateStream || file.isEmpty())
        return E_INVALIDARG;
    if (create && !(mode & STGM_CREATE)) {
        if (QFileInfo::exists(file))
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        mode |= STGM_CREATE;
    }
    const HRESULT hr = platform::shell::createFileStream(file, mode, stream);
    if (FAILED(hr) && *stream) {
        (*stream)->Release();
        *stream = nullptr;
    }
    return hr;
}

int DynShell_GetCachedImageIndexW(const QString&, int, unsigned) { return -1; }

HRESULT DynSHDefExtractIconW(const QString&, int, unsigned, QIcon* largeIcon, QIcon* smallIcon,
                             unsigned)
{
    if (largeIcon)
        *largeIcon = QIcon();
    if (smallIcon)
        *smallIcon = QIcon();
    return -1;
}

HRESULT DynSHGetStockIconInfo(int, unsigned, void*) { return E_NOTIMPL; }

HRESULT DynSHGetImageList(int imageList, TSystemImageList** list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    if (imageList != SHIL_SMALL && imageList != SHIL_SYSSMALL)
        return E_INVALIDARG;
    *list = &TSystemImageList::Instance();
    return S_OK;
}

HRESULT DynSHLoadIndirectString(const QString&, QString& output)
{
    output.clear();
    return E_NOTIMPL;
}

HRESULT DynPathCreateFromUrlAlloc(const QString& url, QString& path, unsigned)
{
    path.clear();
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return E_INVALIDARG;
    // Only this machine's files have a local path; a query or fragment is
    // no part of any file name.
    const QString host = parsed.host();
    if ((!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) ||
        parsed.hasQuery() || parsed.hasFragment())
        return E_INVALIDARG;
    // An escaped '/' belongs to one name, which no file here can carry;
    // decoded, it would split the name and point at another file.
    if (parsed.path(QUrl::FullyEncoded).contains(QLatin1String("%2F"), Qt::CaseInsensitive))
        return E_INVALIDARG;
    const QString local = parsed.path(QUrl::FullyDecoded);
    if (!local.startsWith('/') || local.contains(QChar(0)))
        return E_INVALIDARG;
    path = local;
    return S_OK;
}

int StrCmpLogicalW(const QString& a, const QString& b)
{
    // A collator is not safe to share between threads; each keeps its own.
    thread_local QCollator collator = [] {
        // The C locale collates byte-wise and ignores the numeric mode; the
        // root collation of English stands in for it.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int r = collator.compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool DynSetLayeredWindowAttributes(QWidget* window, std::uint32_t, std::uint8_t alpha, unsigned flags)
{
    if (!window || (flags & LWA_COLORKEY))
        return false;
    if (!(flags & LWA_ALPHA))
        return true;
    const qreal opacity = alpha / 255.0;
    if (window->isWindow()) {
        window->setWindowOpacity(opacity);
        return true;
    }
    // A child has no window of its own to make translucent: the widget is
    // painted through an opacity effect instead.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(window->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(window);
        window->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
    return true;
}

bool DynDwmGetColorizationParameters(TDwmColorizationParams&) { return false; }

HRESULT DynSHOpenWithDialog(QWidget*, const QString&, unsigned) { return -1; }

} // namespace tessivo
