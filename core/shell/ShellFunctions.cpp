/*
 * Offers shell-style calls on top of Qt and the platform layer: moving files, listing and starting
 * applications for a type, opening file streams, turning file URLs into paths, comparing names and
 * setting opacity. Most report through an HRESULT or a bool, and several simply return a fixed
 * failure, which callers must be ready for. Property stores come from a factory that has to be
 * registered first; until then that call answers E_NOTIMPL. Application lookups return an
 * enumerator that owns its list and hands out handlers one at a time.
 */
#include "core/shell/ShellFunctions.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "platform/desktop/DesktopApps.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLocale>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <cerrno>

namespace tessivo {

HRESULT DynSHCreateItemFromParsingName(const QString&, void*, REFIID, void** item)
{
    if (item)
        *item = nullptr;
    return E_NOTIMPL;
}

namespace {
// Null until a factory is registered; atomic so that one thread may set it while another reads it.
std::atomic<TFilePropertyStoreFactory> g_propertyStoreFactory{nullptr};
} // namespace

void SetFilePropertyStoreFactory(TFilePropertyStoreFactory factory)
{
    g_propertyStoreFactory = factory;
}

HRESULT DynSHGetPropertyStoreFromParsingName(const QString& path, void*, int flags, REFIID riid, void** store)
{
    if (store)
        *store = nullptr;
    // Read once, so the pointer tested is the one called even if another thread replaces it in
    // between.
    const TFilePropertyStoreFactory factory = g_propertyStoreFactory;
    if (!factory || path.isEmpty())
        return E_NOTIMPL;
    if (!store)
        return E_POINTER;
    return factory(path, flags, riid, store);
}

bool MoveOrRenameFile(QWidget*, int operation, const QString& source, const QString& target, unsigned flags,
                      QString* error)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (operation != FO_MOVE && operation != FO_RENAME)
        return fail(QStringLiteral("unknown file operation"));
    const QFileInfo to(target);
    const QString folder = to.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // A rename never makes folders. A move makes the missing ones only when the flag says that
        // no confirmation is needed, since nobody is asked here.
        if (operation == FO_RENAME || !(flags & FOF_NOCONFIRMMKDIR))
            return fail(QStringLiteral("the folder %1 does not exist").arg(folder));
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("the folder %1 cannot be made").arg(folder));
    }
    int code = 0;
    if (RenameNoReplace(source, target, code))
        return true;
    if (code == EEXIST)
        return fail(QStringLiteral("%1 already exists").arg(target));
    // EXDEV means that source and target lie on different file systems, where a rename cannot
    // work; any other error is final.
    if (code != EXDEV)
        return fail(QStringLiteral("%1 cannot be renamed to %2: %3").arg(source, target, SystemErrorText(code)));
    // Another file system: a complete copy first, then the source goes.
    if (QFileInfo::exists(target))
        return fail(QStringLiteral("%1 already exists").arg(target));
    // QFile::copy does not overwrite, so a target that appears after the check above makes the
    // copy fail and is kept.
    if (!QFile::copy(source, target))
        return fail(QStringLiteral("%1 cannot be copied to %2").arg(source, target));
    // If the source cannot be removed, the copy is withdrawn, so that a failed move does not leave
    // the file in two places.
    if (!QFile::remove(source)) {
        QFile::remove(target);
        return fail(QStringLiteral("%1 cannot be removed after its copy").arg(source));
    }
    return true;
}

namespace {

// Holds its own copy of the entry, so a handler stays usable after its enumerator is gone.
class TDesktopAssocHandler final : public IAssocHandler {
public:
    explicit TDesktopAssocHandler(platform::TDesktopAppEntry entry) : m_entry(std::move(entry)) {}
    QString GetName() const override { return m_entry.Id; }
    QString GetUIName() const override { return m_entry.Name; }
    QString GetIconLocation() const override
    {
        return m_entry.IconFile.isEmpty() ? m_entry.IconName : m_entry.IconFile;
    }
    QIcon GetIcon(int size) const override
    {
        // An icon file takes precedence over a theme name, the same order as in GetIconLocation.
        QIcon icon;
        if (!m_entry.IconFile.isEmpty())
            icon = QIcon(m_entry.IconFile);
        else if (!m_entry.IconName.isEmpty())
            icon = QIcon::fromTheme(m_entry.IconName);
        // An icon that has no picture at the size is no icon.
        if (!icon.isNull() && icon.pixmap(size, size).isNull())
            return QIcon();
        return icon;
    }
    bool Invoke(const QString& fileName, QString* error) const override
    {
        return platform::LaunchApplication(m_entry.Id, fileName, error);
    }

private:
    platform::TDesktopAppEntry m_entry;
};

class TDesktopAssocEnum final : public IEnumAssocHandlers {
public:
    explicit TDesktopAssocEnum(std::vector<platform::TDesktopAppEntry> entries) : m_entries(std::move(entries)) {}
    HRESULT Next(std::shared_ptr<IAssocHandler>& handler) override
    {
        // Reset first, so the end of the list leaves the handler null. S_FALSE passes SUCCEEDED,
        // so a loop has to test for S_OK to stop.
        handler.reset();
        if (m_next >= m_entries.size())
            return S_FALSE;
        handler = std::make_shared<TDesktopAssocHandler>(m_entries[m_next++]);
        return S_OK;
    }

private:
    std::vector<platform::TDesktopAppEntry> m_entries;
    size_t m_next = 0;
};

} // namespace

HRESULT DynSHAssocEnumHandlers(const QString& fileName, int filter, std::unique_ptr<IEnumAssocHandlers>& handlers)
{
    handlers.reset();
    if (fileName.isEmpty())
        return E_INVALIDARG;
    // A bare ".ext" is a name of that type too.
    const QString type = platform::ContentTypeOfName(fileName.startsWith(QLatin1Char('.')) ? QStringLiteral("x") + fileName
                                                                                           : fileName);
    // Any filter value other than the recommended one lists all applications for the type. An
    // empty list still gives S_OK here, and the first Next then returns S_FALSE.
    handlers = std::make_unique<TDesktopAssocEnum>(filter == ASSOC_FILTER_RECOMMENDED
                                                       ? platform::RecommendedApplications(type)
                                                       : platform::ApplicationsForType(type));
    return S_OK;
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
    // Asking to create without STGM_CREATE means a new file only: an existing one is refused, and
    // otherwise the flag is added so that the stream call makes it. With STGM_CREATE already set,
    // an existing file gets past this test.
    if (create && !(mode & STGM_CREATE)) {
        if (QFileInfo::exists(file))
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        mode |= STGM_CREATE;
    }
    const HRESULT hr = platform::shell::createFileStream(file, mode, stream);
    // Keeps the rule that a failure leaves the caller a null stream with nothing to release.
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
    // Negative, so FAILED is true for it; both icons have been emptied by now.
    return -1;
}

HRESULT DynSHGetStockIconInfo(int, unsigned, void*) { return E_NOTIMPL; }

HRESULT DynSHGetImageList(int imageList, TSystemImageList** list)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    // Small icons are the one size kept. The list handed out belongs to the process and must not
    // be deleted by the caller.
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
    // The path must be absolute, and a decoded %00 is refused because system calls would end the
    // name there.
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
        // Built on a thread's first call and then kept, so a later change of the default locale
        // does not reach it. Numeric mode puts "file2" before "file10".
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // Only the sign of the collator's result counts; callers get exactly -1, 0 or 1.
    const int r = collator.compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool DynSetLayeredWindowAttributes(QWidget* window, std::uint32_t, std::uint8_t alpha, unsigned flags)
{
    // A colour key is refused even when alpha is asked for as well, and the opacity then stays as
    // it was.
    if (!window || (flags & LWA_COLORKEY))
        return false;
    if (!(flags & LWA_ALPHA))
        return true;
    // Maps 0..255 to 0.0..1.0: 255 is opaque and 128 gives about 0.5.
    const qreal opacity = alpha / 255.0;
    if (window->isWindow()) {
        window->setWindowOpacity(opacity);
        return true;
    }
    // A child has no window of its own to make translucent: the widget is
    // painted through an opacity effect instead.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(window->graphicsEffect());
    // An opacity effect already in place is reused. A widget holds one graphics effect, so
    // installing this one replaces and deletes an effect of another kind.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(window);
        window->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
    return true;
}

bool DynDwmGetColorizationParameters(TDwmColorizationParams&) { return false; }

} // namespace tessivo
