#include "shellsvc/preview/PreviewService.h"

#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/preview/PreviewBus.h"

#include <QDBusUnixFileDescriptor>
#include <algorithm>

namespace tessivo::shellsvc {

using platform::com::ComObject;
using platform::com::ComPtr;

namespace {

// Every exception ends here: one escaping the loop would end the server for
// every client.
template <class F>
int boundary(const char* method, F&& body)
{
    return BusBoundary("Preview handler service", method, std::forward<F>(body));
}

// What the server knows of a client's site: whether there is one and whether
// it has a frame. The frame's TranslateAccelerator only notes that the key is
// for the frame; the client's proxy makes the real call.
class RemoteSite final : public ComObject<IPreviewHandlerFrame> {
public:
    explicit RemoteSite(bool hasFrame) : m_hasFrame(hasFrame) {}
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // Only the frame interface is refused, so the handler still gets a site but learns that it
        // has no frame. COM expects the out pointer to be null when the query fails.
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
        // PreviewInstanceObject::TranslateAccelerator reads this flag once the handler has
        // returned.
        toFrame = true;
        return S_FALSE;
    }
    bool toFrame = false;

private:
    bool m_hasFrame;
};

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

// One client's preview handler as a bus object. Slots with out values set them before the caller
// check, so that a refused call still replies with a defined value. The service pointer is not
// owned; the handler and the site are held by reference count.
class PreviewInstanceObject : public BusInstanceObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pdftessivo.PreviewHandler")
public:
    PreviewInstanceObject(PreviewHandlerService* service, quint64 id, QString owner)
        : BusInstanceObject(std::move(owner), QStringLiteral("This preview handler belongs to another client")),
          m_service(service), m_id(id),
          m_handler(ComPtr<TPreviewHandler>::adopt(new TPreviewHandler))
    {
    }
    ~PreviewInstanceObject() override
    {
        // The handler (and its container) goes before the site it was given.
        m_handler.reset();
    }

public slots:
    int InitializeWithFile(const QString& path, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithFile", [&] {
            if (!IsAcceptableBusPath(path))
                return E_INVALIDARG;
            // utf16() points into path's own buffer, so the pointer holds only while path is alive
            // and unchanged.
            return m_handler->Initialize(reinterpret_cast<LPCWSTR>(path.utf16()), DWORD(mode));
        });
    }
    int InitializeWithStream(const QDBusUnixFileDescriptor& fd, const QString& name, uint mode)
    {
        if (!allowed())
            return E_ACCESSDENIED;
        return boundary("InitializeWithStream", [&] {
            if (!fd.isValid())
                return E_INVALIDARG;
            // This reference ends with the call; a handler that reads the stream later has to hold
            // its own.
            ComPtr<IStream> stream;
            const HRESULT made = CreateDescriptorStream(fd.fileDescriptor(), name, stream.put());
            if (FAILED(made))
                return made;
            // The cast picks the stream interface, because the handler also has the Initialize
            // that takes a path.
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
            // m_site is kept beside whatever the handler holds, because TranslateAccelerator needs
            // the concrete object to read its flag. hasFrame counts only when hasSite is true;
            // without a site the handler is given null.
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
        // An exception becomes S_FALSE here instead of going through boundary. S_FALSE passes
        // SUCCEEDED, so a client that tests with FAILED goes on as after a normal preview.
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
            // Cleared before the key is handed over, or a flag left by an earlier key would send
            // this one to the frame as well.
            if (m_site)
                m_site->toFrame = false;
            const HRESULT hr = m_handler->TranslateAccelerator(&m);
            // A key meant for the frame overrides the handler's own result: the client gets
            // toFrame set together with S_FALSE and makes the real frame call itself.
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
        // The service is told to give up this very object, so no member is used after this call.
        m_service->releaseInstance(m_id);
        return S_OK;
    }

private:
    PreviewHandlerService* m_service;
    quint64 m_id;
    ComPtr<RemoteSite> m_site;
    // Declared after m_site: members are destroyed in reverse order, which agrees with the
    // explicit reset in the destructor.
    ComPtr<TPreviewHandler> m_handler;
};

PreviewHandlerService::PreviewHandlerService(QDBusConnection connection, QObject* parent)
    : BusInstanceService(std::move(connection), QLatin1String(previewbus::kServiceName),
                         QLatin1String(previewbus::kFactoryPath), QStringLiteral("Preview handler service"), parent)
{
}

// The id given here is the one that Release later passes to releaseInstance. The HRESULT is left
// untouched, as making an instance has no failure of its own to report.
std::unique_ptr<BusInstanceObject> PreviewHandlerService::makeInstance(const QString& peer, quint64 id, HRESULT*)
{
    return std::make_unique<PreviewInstanceObject>(this, id, peer);
}

} // namespace tessivo::shellsvc

#include "PreviewService.moc"
