/*
 * Shows a file inside a Qt widget by loading the COM preview handler for its type and letting that
 * handler draw in the widget's native window. ShowFile unloads the last file, InitializeWithFile
 * has LoadHandler find or reuse the handler and gives it the file name or a TFileStreamAdapter
 * over a QFile, and DoPreview then starts it. Two flags steer the events: m_initialised means the
 * handler holds an input and may be called, m_previewing means it owns the drawing area. When
 * either step fails, m_failure holds the reason and paintEvent draws it as a note.
 */
#include "reader/hosts/HostPreview.h"

#include "core/files/FileUtils.h"
#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace tessivo::reader {

namespace {

// Reads the unnamed value of a key under the classes root. A missing key and a missing value both
// give an empty string.
QString defaultValueOf(const QString& classKey)
{
    if (auto k = RegKey::open(RootKey::ClassesRoot, classKey, false, false))
        return k->readString(QString()).value_or(QString());
    return {};
}

// The pointer leads into the string's own buffer, so it is good only while s lives unchanged. Do
// not keep it or pass a temporary that ends before the call does.
LPCWSTR wide(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// A Qt key for the virtual keys a handler hands back to its frame.
int qtKeyOfVirtualKey(WPARAM vk)
{
    switch (vk) {
    case 0x09: return Qt::Key_Tab;
    case 0x0D: return Qt::Key_Return;
    case 0x1B: return Qt::Key_Escape;
    case 0x20: return Qt::Key_Space;
    case 0x25: return Qt::Key_Left;
    case 0x26: return Qt::Key_Up;
    case 0x27: return Qt::Key_Right;
    case 0x28: return Qt::Key_Down;
    default: break;
    }
    // Qt numbers digits and capital letters by their character codes, as the virtual keys do, so
    // these pass through unchanged.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return int(vk);
    // F1 to F24 lie in one run on both sides: 0x74 is 4 past 0x70 and becomes Qt::Key_F5.
    if (vk >= 0x70 && vk <= 0x87)
        return Qt::Key_F1 + int(vk - 0x70);
    // 0 stands for no matching key; TranslateAccelerator then answers S_FALSE.
    return 0;
}

LOGFONTW logFontOf(const QFont& font, const QWidget* widget)
{
    LOGFONTW f;
    // A font set in points has no pixel size and is converted at the widget's DPI, rounded to
    // nearest: 10 pt at 96 DPI is 13.33 + 0.5, cut to 13.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize()
                                            : int(font.pointSizeF() * widget->logicalDpiY() / 72.0 + 0.5);
    // A negative height asks for the character height; a positive one would mean the whole cell,
    // and the text would come out smaller.
    f.lfHeight = -pixels;
    // Qt's weights are the same 100..900 scale.
    f.lfWeight = LONG(font.weight());
    f.lfItalic = font.italic() ? 1 : 0;
    f.lfUnderline = font.underline() ? 1 : 0;
    f.lfStrikeOut = font.strikeOut() ? 1 : 0;
    // lfFaceName holds 32 units, so at most 31 are copied and the last one is left for the
    // terminating zero.
    const QString face = font.family().left(31);
    std::copy_n(face.utf16(), face.size(), f.lfFaceName);
    f.lfFaceName[face.size()] = 0;
    return f;
}

// CreateComObject for IUnknown. Proxies of session services are made per
// interface, so a class served on the bus is asked for the preview handler
// itself when it has no proxy for IUnknown.
HRESULT createHandlerObject(REFCLSID clsid, DWORD context, IUnknown** object)
{
    HRESULT hr = CreateComObject(clsid, context, IUnknown::iid, reinterpret_cast<void**>(object));
    if (hr == E_NOINTERFACE && (context & CLSCTX_LOCAL_SERVER)) {
        // Received in a pointer of its own type and then converted to IUnknown, since the call
        // fills in exactly the interface it was asked for.
        IPreviewHandler* handler = nullptr;
        hr = CreateComObject(clsid, context, IPreviewHandler::iid, reinterpret_cast<void**>(&handler));
        *object = handler;
    }
    return hr;
}

} // namespace

// ---- association helpers ----------------------------------------------

QString GetFileProgID(const QString& fileName)
{
    if (fileName.isEmpty())
        return {};
    return progIdOf(FileTypeExtension(fileName));
}

// Takes an extension with its dot or a ProgID. The registered name comes first; only an extension
// can fall back to the MIME database, so an unnamed ProgID gives an empty string.
QString GetFileTypeFriendlyName(const QString& extOrProgId)
{
    if (extOrProgId.isEmpty())
        return {};
    const bool isExtension = extOrProgId.startsWith(QLatin1Char('.'));
    const QString progId = isExtension ? progIdOf(extOrProgId) : extOrProgId;
    if (!progId.isEmpty()) {
        const QString name = defaultValueOf(progId);
        if (!name.isEmpty())
            return name;
    }
    if (!isExtension)
        return {};
    // MatchExtension looks at the name alone, so the made-up file, such as x.pdf, need not exist.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + extOrProgId, QMimeDatabase::MatchExtension);
    // The default type is Qt's answer for an unknown extension; its general description would say
    // nothing about the file.
    return type.isValid() && !type.isDefault() ? type.comment() : QString();
}

QString HResultMessage(HRESULT hr)
{
    switch (hr) {
    case E_FAIL: return QStringLiteral("Unspecified error");
    case E_NOINTERFACE: return QStringLiteral("No such interface supported");
    case E_NOTIMPL: return QStringLiteral("Not implemented");
    case E_INVALIDARG: return QStringLiteral("The parameter is incorrect");
    case E_UNEXPECTED: return QStringLiteral("Catastrophic failure");
    case REGDB_E_CLASSNOTREG: return QStringLiteral("Class not registered");
    case CO_E_CLASSSTRING: return QStringLiteral("Invalid class string");
    case CO_E_ERRORINDLL: return QStringLiteral("Error in the DLL");
    case RPC_E_DISCONNECTED: return QStringLiteral("The object invoked has disconnected from its clients");
    case RPC_S_SERVER_UNAVAILABLE: return QStringLiteral("The RPC server is unavailable");
    case HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND): return QStringLiteral("The specified module could not be found");
    case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): return QStringLiteral("The system cannot find the file specified");
    case HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED): return QStringLiteral("The request is not supported");
    default: return QStringLiteral("Error %1").arg(hresultText(hr));
    }
}

// Starts from CO_E_CLASSSTRING, so a classId that does not parse is reported as an invalid class
// string without any attempt to create an object. errorText is written only on failure and
// otherwise keeps what the caller had in it.
HRESULT CreateLocalServerObject(const QString& classId, IUnknown** object, QString* errorText)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    HRESULT hr = CO_E_CLASSSTRING;
    if (const auto clsid = guidFromString(classId))
        hr = createHandlerObject(*clsid, CLSCTX_LOCAL_SERVER, object);
    if (FAILED(hr) && errorText)
        *errorText = QStringLiteral("%1, ClassID: %2").arg(HResultMessage(hr), classId);
    return hr;
}

// ---- TFileStreamAdapter -----------------------------------------------

TFileStreamAdapter::TFileStreamAdapter(QFile* file, bool owned) : m_file(file), m_owned(owned) {}

TFileStreamAdapter::~TFileStreamAdapter()
{
    ReleaseStream();
}

// Deleting an owned file closes it, while a borrowed one is merely forgotten. A handler may still
// hold the adapter afterwards, which is why the calls that use the file test m_file first. A
// second call finds a null pointer and does nothing.
void TFileStreamAdapter::ReleaseStream()
{
    if (m_owned)
        delete m_file;
    m_file = nullptr;
}

HRESULT TFileStreamAdapter::Read(void* buffer, ULONG size, ULONG* read)
{
    // Set before the checks, so that every early return reports 0 bytes. A short read is still
    // S_OK, and callers must go by this count.
    if (read)
        *read = 0;
    if (!buffer)
        return STG_E_INVALIDPOINTER;
    if (!m_file)
        return S_FALSE;
    const qint64 n = m_file->read(static_cast<char*>(buffer), size);
    if (n < 0)
        return S_FALSE;
    if (read)
        *read = ULONG(n);
    return S_OK;
}

HRESULT TFileStreamAdapter::Write(const void* buffer, ULONG size, ULONG* written)
{
    if (written)
        *written = 0;
    if (!buffer)
        return STG_E_INVALIDPOINTER;
    if (!m_file)
        return STG_E_CANTSAVE;
    const qint64 n = m_file->write(static_cast<const char*>(buffer), size);
    if (n < 0)
        return STG_E_CANTSAVE;
    if (written)
        *written = ULONG(n);
    return S_OK;
}

HRESULT TFileStreamAdapter::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    if (origin > STREAM_SEEK_END)
        return STG_E_INVALIDFUNCTION;
    if (!m_file)
        return S_FALSE;
    // Positions are 64-bit: files of 2 GB and more are read where asked.
    qint64 base = 0;
    // STREAM_SEEK_SET needs no branch, because base is already 0.
    if (origin == STREAM_SEEK_CUR)
        base = m_file->pos();
    else if (origin == STREAM_SEEK_END)
        base = m_file->size();
    qint64 target = 0;
    // The sum is checked before it is used. In a file of 100 bytes, a move of -30 from the end
    // gives 70; a move of -130 gives -30 and is refused with the position unchanged.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
        return STG_E_INVALIDFUNCTION;
    if (!m_file->seek(target))
        return STG_E_INVALIDPOINTER;
    if (newPosition)
        newPosition->QuadPart = ULONGLONG(m_file->pos());
    return S_OK;
}

HRESULT TFileStreamAdapter::SetSize(ULARGE_INTEGER size)
{
    if (!m_file)
        return E_FAIL;
    // A larger value would turn negative in the cast to qint64 below.
    if (size.QuadPart > ULONGLONG(std::numeric_limits<qint64>::max()))
        return E_UNEXPECTED;
    // A refused size change leaves the position where it was.
    const qint64 pos = m_file->pos();
    if (m_file->resize(qint64(size.QuadPart)) && m_file->size() == qint64(size.QuadPart))
        return S_OK;
    m_file->seek(pos);
    return E_FAIL;
}

// Copies from the current position in chunks until size bytes are done, the file ends or the
// target fails. Both totals are reported on failure too, once the copy has begun.
HRESULT TFileStreamAdapter::CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written)
{
    if (read)
        read->QuadPart = 0;
    if (written)
        written->QuadPart = 0;
    if (!m_file)
        return E_FAIL;
    if (!target)
        return E_UNEXPECTED;
    constexpr ULONGLONG kChunk = 1048576;
    // The buffer is never larger than the request or 1 MiB, so a caller may pass a huge size to
    // mean everything. A copy of 2.5 MiB takes rounds of 1048576, 1048576 and 524288 bytes; a size
    // of 0 skips the loop.
    QByteArray buffer(int(std::min<ULONGLONG>(kChunk, size.QuadPart)), Qt::Uninitialized);
    ULONGLONG left = size.QuadPart, totalRead = 0, totalWritten = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
        const qint64 n = m_file->read(buffer.data(), qint64(std::min<ULONGLONG>(left, ULONGLONG(buffer.size()))));
        if (n < 0) {
            hr = E_UNEXPECTED;
            break;
        }
        // The file ending before size is reached is a success; the totals show how much there was.
        if (n == 0)
            break;
        totalRead += ULONGLONG(n);
        ULONG done = 0;
        hr = target->Write(buffer.constData(), ULONG(n), &done);
        // Counted before the result is tested, so a failing write still reports the bytes it
        // managed.
        totalWritten += done;
        if (FAILED(hr))
            break;
        // A partial write ends the copy, because the file has already moved past the whole chunk
        // and going on would leave a gap in the target.
        if (done < ULONG(n)) {
            hr = E_FAIL;
            break;
        }
        left -= ULONGLONG(n);
    }
    if (read)
        read->QuadPart = totalRead;
    if (written)
        written->QuadPart = totalWritten;
    // Other success codes from the target, such as S_FALSE, are returned as plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TFileStreamAdapter::Commit(DWORD)
{
    return S_OK;
}

HRESULT TFileStreamAdapter::Revert()
{
    return STG_E_REVERTED;
}

HRESULT TFileStreamAdapter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

HRESULT TFileStreamAdapter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

// The name stays null whatever the flags ask for, so the caller gets no string to free.
HRESULT TFileStreamAdapter::Stat(STATSTG* stat, DWORD)
{
    if (!m_file)
        return E_FAIL;
    if (!stat)
        return S_OK;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = ULONGLONG(m_file->size());
    stat->grfLocksSupported = 1; // LOCK_WRITE
    return S_OK;
}

HRESULT TFileStreamAdapter::Clone(IStream** copy)
{
    if (copy)
        *copy = nullptr;
    return E_NOTIMPL;
}

// ---- THostPreviewHandler -------------------------------------------------

THostPreviewHandler::THostPreviewHandler(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus); // a tab stop
}

// Unload needs the handler and so comes first. releaseHandler then takes this frame away from the
// handler while the widget still exists.
THostPreviewHandler::~THostPreviewHandler()
{
    Unload();
    releaseHandler();
}

HRESULT THostPreviewHandler::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::iid || riid == IPreviewHandlerFrame::iid) {
        *object = static_cast<IPreviewHandlerFrame*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The references are counted but do not decide the lifetime: Release deletes nothing at 0 and does
// not count below it. The widget lives and dies as a QWidget, so a handler's reference does not
// keep it alive.
ULONG THostPreviewHandler::AddRef()
{
    return ++m_refs;
}

ULONG THostPreviewHandler::Release()
{
    return m_refs > 0 ? --m_refs : 0;
}

HRESULT THostPreviewHandler::GetWindowContext(PREVIEWHANDLERFRAMEINFO*)
{
    return E_NOTIMPL;
}

HRESULT THostPreviewHandler::TranslateAccelerator(MSG* message)
{
    if (!message)
        return E_INVALIDARG;
    QWidget* form = window();
    form->setFocus();
    const int key = qtKeyOfVirtualKey(message->wParam);
    if (message->message != WM_KEYDOWN || key == 0)
        return S_FALSE;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // A new key event counts as accepted. It is cleared first, so that S_OK below means the form
    // really used the key; otherwise the handler would be told that every key was taken.
    press.ignore();
    QApplication::sendEvent(form, &press);
    return press.isAccepted() ? S_OK : S_FALSE;
}

// Hands hr straight back, so a COM call can be wrapped where its result is used.
HRESULT THostPreviewHandler::trace(const char* call, HRESULT hr)
{
    if (CallTrace)
        CallTrace(QString::fromLatin1(call), hr);
    return hr;
}

QString THostPreviewHandler::NoteText() const
{
    const QString note = QString::fromLatin1(kNoPreviewText);
    return m_failure.isEmpty() ? note : note + QLatin1Char('\n') + m_failure;
}

// Starts at 0,0 because the handler draws in this widget's own window, not in the parent's
// coordinates.
RECT THostPreviewHandler::clientRect() const
{
    return RECT{0, 0, width(), height()};
}

// m_adapter is a plain pointer to the object that m_stream holds, so the two are cleared together.
// This drops only our reference: a handler that kept the stream keeps the file open, unless
// ReleaseStream was called on the adapter before.
void THostPreviewHandler::releaseStream()
{
    m_stream.reset();
    m_adapter = nullptr;
}

void THostPreviewHandler::releaseHandler()
{
    // The site is cleared while the handler is still held, so that it does not go on calling a
    // frame that has let it go.
    if (m_site) {
        trace("IObjectWithSite::SetSite", m_site->SetSite(nullptr));
        m_site.reset();
    }
    m_handler.reset();
    m_previewing = false;
    m_initialised = false;
}

// Leaves a handler ready in m_handler, or returns false. An explicit class wins; otherwise the
// class is looked up again only when the extension changes, so going from a.pdf to b.PDF asks
// nothing new. An empty errorText with false means that no class was found, and the callers put
// their own message in its place.
bool THostPreviewHandler::LoadHandler(QString& errorText)
{
    errorText.clear();
    const QString ext = FileTypeExtension(m_fileName);
    QString clsid;
    if (!ExplicitClassId.isEmpty())
        clsid = ExplicitClassId;
    else if (ext.compare(m_lastExtension, Qt::CaseInsensitive) != 0 || m_classIdText.isEmpty())
        clsid = GetPreviewHandlerCLSID(m_fileName);
    else
        clsid = m_classIdText;

    // The same class serves the next file with the object already loaded, which spares creating it
    // or starting its server again.
    if (m_handler && clsid.compare(m_classIdText, Qt::CaseInsensitive) == 0) {
        if (m_initialised) {
            trace("IPreviewHandler::Unload", m_handler->Unload());
            m_initialised = false;
        }
        return true;
    }
    releaseHandler();
    if (clsid.isEmpty())
        return false;
    m_classIdText = clsid;
    m_lastExtension = ext;

    ComPtr<IUnknown> object;
    HRESULT hr;
    if (OutOfProcess) {
        hr = trace("CreateComObject", CreateLocalServerObject(clsid, object.put(), &errorText));
    } else {
        hr = CO_E_CLASSSTRING;
        if (const auto guid = guidFromString(clsid))
            hr = createHandlerObject(*guid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, object.put());
        trace("CreateComObject", hr);
        if (FAILED(hr))
            errorText = QStringLiteral("%1, ClassID: %2").arg(HResultMessage(hr), clsid);
    }
    if (object) {
        // The object may exist and still not be a preview handler; hr then carries the reason from
        // this query, not from the creation.
        m_handler = object.as<IPreviewHandler>(&hr);
        if (!m_handler)
            errorText = QStringLiteral("%1, ClassID: %2").arg(HResultMessage(hr), clsid);
    }
    return bool(m_handler);
}

// Prefers IInitializeWithFile and falls back to a stream over the opened file. On failure the
// stream and the handler are both let go and m_failure is set, so the next attempt starts from
// nothing.
HRESULT THostPreviewHandler::InitializeWithFile(const QString& fileName, DWORD mode)
{
    m_initialised = false;
    m_failure.clear();
    HRESULT result = E_FAIL;
    for (int round = 0; round < 2; ++round) {
        releaseStream();
        m_fileName = fileName;
        QString error;
        if (!LoadHandler(error)) {
            m_failure = error.isEmpty() ? QStringLiteral("No preview handler is registered for this file type.") : error;
            return result;
        }
        if (auto init = ComPtr<IPreviewHandler>(m_handler).as<IInitializeWithFile>()) {
            result = trace("IInitializeWithFile::Initialize", init->Initialize(wide(fileName), mode));
        } else if (auto initStream = ComPtr<IPreviewHandler>(m_handler).as<IInitializeWithStream>()) {
            std::unique_ptr<QFile> file;
            int err = 0;
            if (TryCreateFileStreamW(fileName, fmOpenRead | fmShareDenyNone, file, err)) {
                // The adapter takes over the QFile and will delete it. m_adapter is kept beside
                // m_stream because only the adapter's own type can close the file early.
                m_adapter = new TFileStreamAdapter(file.release(), true);
                m_stream = ComPtr<IStream>::adopt(m_adapter);
                // The handler's answer counts: a refused stream is a failure.
                result = trace("IInitializeWithStream::Initialize", initStream->Initialize(m_stream.get(), STGM_READ));
            } else {
                result = E_FAIL;
                m_failure = QStringLiteral("The file cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(err)));
            }
        } else {
            trace("IPreviewHandler::Unload", m_handler->Unload());
            releaseHandler();
            m_failure = QStringLiteral("The preview handler accepts neither a file nor a stream.");
            return result;
        }
        // A local server that died is replaced once.
        if ((result == RPC_S_SERVER_UNAVAILABLE || result == RPC_E_DISCONNECTED) && round == 0) {
            // Without this, LoadHandler would see the same class and hand back the dead object.
            // The second round creates a new one, and if that fails too, its result stands.
            releaseHandler();
            continue;
        }
        break;
    }
    // Only S_OK counts; another success code such as S_FALSE is treated as a refusal.
    m_initialised = result == S_OK;
    if (!m_initialised) {
        // A more exact reason, such as the error from opening the file, is kept.
        if (m_failure.isEmpty())
            m_failure = HResultMessage(result);
        releaseStream();
        releaseHandler();
    }
    return result;
}

// The stream remains the caller's: it is not stored in m_stream, so Unload does not close it.
HRESULT THostPreviewHandler::InitializeWithStream(IStream* stream, DWORD mode)
{
    releaseStream();
    // An empty name also marks the preview as one from a stream, which event() does not restart
    // because it has no file to open again.
    m_fileName.clear();
    m_initialised = false;
    m_failure.clear();
    QString error;
    if (!LoadHandler(error)) {
        m_failure = error.isEmpty() ? QStringLiteral("No preview handler is registered for this file type.") : error;
        return E_FAIL;
    }
    HRESULT result = E_NOTIMPL;
    if (auto init = ComPtr<IPreviewHandler>(m_handler).as<IInitializeWithStream>())
        result = trace("IInitializeWithStream::Initialize", init->Initialize(stream, mode));
    m_initialised = result == S_OK;
    if (!m_initialised)
        m_failure = HResultMessage(result);
    return result;
}

void THostPreviewHandler::failPreview(const QString& why)
{
    // Nothing is left half-started: the handler lets go of its input and the
    // control shows why instead of a blank area.
    if (m_handler)
        trace("IPreviewHandler::Unload", m_handler->Unload());
    if (m_adapter)
        m_adapter->ReleaseStream();
    releaseStream();
    // With both flags down, the next paint draws the note and does not try to start the handler
    // again.
    m_previewing = false;
    m_initialised = false;
    m_failure = why;
    update();
}

HRESULT THostPreviewHandler::DoPreview()
{
    if (!m_initialised || !m_handler)
        return E_FAIL;
    // Lowered while the handler starts, because winId, the handler's calls and show can bring
    // events in between. Resize and focus events then leave the half-started handler alone, and
    // event() does not restart the preview over the window just created.
    m_initialised = false;
    const RECT rect = clientRect();
    // Raised before the first call, so that a paint during the start neither draws the note nor
    // starts the handler a second time.
    m_previewing = true;
    m_window = HWND(winId());
    HRESULT hr = trace("IPreviewHandler::SetWindow", m_handler->SetWindow(m_window, &rect));
    if (SUCCEEDED(hr)) {
        ComPtr<IPreviewHandler> h(m_handler);
        // Font and site are optional: their results are traced, but a refusal does not stop the
        // preview.
        if (auto visuals = h.as<IPreviewHandlerVisuals>()) {
            const LOGFONTW f = logFontOf(font(), this);
            trace("IPreviewHandlerVisuals::SetFont", visuals->SetFont(&f));
        }
        if (auto site = h.as<IObjectWithSite>()) {
            trace("IObjectWithSite::SetSite", site->SetSite(static_cast<IPreviewHandlerFrame*>(this)));
            m_site = site;
        }
        hr = trace("IPreviewHandler::DoPreview", m_handler->DoPreview());
    }
    // Shown after a failure as well, since the widget then has the reason to display.
    show();
    // Raised again before failPreview, which lowers it for good when the start failed.
    m_initialised = true;
    if (FAILED(hr))
        failPreview(HResultMessage(hr));
    return hr;
}

// Ends the current input but keeps the handler object, so that LoadHandler can reuse it. The
// handler is unloaded before the file is closed, as it may still read during that call. Returns
// E_FAIL when no input was held, so a second call does not reach the handler.
HRESULT THostPreviewHandler::Unload()
{
    HRESULT result = E_FAIL;
    if (m_handler && m_initialised) {
        result = trace("IPreviewHandler::Unload", m_handler->Unload());
        // The file is closed at once, even while the handler keeps the stream.
        if (m_adapter)
            m_adapter->ReleaseStream();
    }
    releaseStream();
    m_initialised = false;
    return result;
}

void THostPreviewHandler::ShowFile(const QString& fileName)
{
    if (fileName.isEmpty() && !m_handler)
        return;
    Unload();
    m_previewing = false;
    if (fileName.isEmpty()) {
        hide();
        return;
    }
    if (InitializeWithFile(fileName, 0) == S_OK) {
        DoPreview();
        // Draws the note at once if the start failed; with a running preview, paintEvent returns
        // without drawing.
        repaint();
    } else {
        show();
        update();
    }
}

HRESULT THostPreviewHandler::startPreview()
{
    const HRESULT hr = DoPreview();
    if (SUCCEEDED(hr) && m_handler) {
        trace("IPreviewHandler::SetFocus", m_handler->SetFocus());
        // The size is sent again after the start, because resizeEvent passes nothing on while
        // DoPreview holds m_initialised down.
        const RECT rect = clientRect();
        trace("IPreviewHandler::SetRect", m_handler->SetRect(&rect));
    }
    return hr;
}

void THostPreviewHandler::paintEvent(QPaintEvent*)
{
    // An initialised handler that was never started is started here.
    if (m_initialised && !m_previewing && m_handler) {
        startPreview();
        // If the start failed, m_previewing is down again and the same paint goes on to draw the
        // reason.
        if (m_previewing)
            return;
    }
    if (m_previewing)
        return;
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, NoteText());
}

void THostPreviewHandler::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Before the start there is nothing to tell: SetWindow passes the size of that moment.
    if (m_handler && m_initialised && m_previewing) {
        const RECT rect = clientRect();
        trace("IPreviewHandler::SetRect", m_handler->SetRect(&rect));
    }
}

// Passes the focus on, so that tabbing to this widget puts the keyboard in the handler's own
// window.
void THostPreviewHandler::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (m_handler && m_initialised)
        trace("IPreviewHandler::SetFocus", m_handler->SetFocus());
}

bool THostPreviewHandler::event(QEvent* event)
{
    // The base class goes first. The test after it uses internalWinId, which unlike winId does not
    // create a window: while the old one is gone it gives 0 and nothing happens, and the change to
    // the new handle restarts the file.
    const bool handled = QWidget::event(event);
    // A new native window while a file is shown: the preview restarts in it
    // (one started from a caller's stream is left alone).
    if (event->type() == QEvent::WinIdChange && m_window != 0 && HWND(internalWinId()) != m_window &&
        internalWinId() != 0 && m_initialised && !m_fileName.isEmpty())
        ShowFile(m_fileName);
    return handled;
}

} // namespace tessivo::reader
