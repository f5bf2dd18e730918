#pragma once
// Showing a file through the preview handler registered for its type, the way
// the file manager's preview pane does: THostPreviewHandler finds the
// handler's class in the settings store, creates it (in process or on the
// session bus), initialises it from a file name or a stream and runs it in
// its own native window, acting as the handler's frame and site. When no
// handler can show the file the control paints "No preview available."
// (with the reason), never a blank area.
//
// Callers' order: set ExplicitClassId and OutOfProcess as wanted, then either
// ShowFile, or InitializeWithFile/InitializeWithStream followed by DoPreview
// when it returned S_OK; Unload before the next file. UI thread only.

#include "core/shell/PreviewHandlerLookup.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QFile;

// The answers of a lost local server and of a stream that cannot be written,
// as the handlers give them.
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = hresultFromBits(0x800706BAu);
inline constexpr HRESULT STG_E_CANTSAVE = hresultFromBits(0x80030103u);

namespace tessivo::reader {

// The note the control paints when nothing is previewing.
inline constexpr const char* kNoPreviewText = "No preview available.";
// The key below a class key that names its preview handler.
inline constexpr const char* kPreviewHandlerShellEx = "ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}";

// The ProgID registered for the extension of a file name (or for an
// extension given as ".ext"); "" when none or for an empty name.
QString GetFileProgID(const QString& fileName);
// The friendly document-type name of an extension (".ext") or a ProgID: the
// ProgID's default value in the store, else the shared MIME database's
// comment for the extension; "" when neither knows it.
QString GetFileTypeFriendlyName(const QString& extOrProgId);
// GetPreviewHandlerCLSID (core/shell) answers which class previews a file.
using tessivo::GetPreviewHandlerCLSID;
// CreateComObject for a local server only, asked for IUnknown. On failure
// *errorText is "<the error's message>, ClassID: <the class id>".
HRESULT CreateLocalServerObject(const QString& classId, IUnknown** object, QString* errorText);
// A short English message for an HRESULT ("Class not registered"), or its
// hexadecimal text when there is none.
QString HResultMessage(HRESULT hr);

// A read-only IStream over a file. An owned file is freed with the adapter
// or by ReleaseStream; without a file every method answers its "no stream"
// code. Positions are 64-bit.
class TFileStreamAdapter final : public platform::com::ComObject<IStream> {
public:
    TFileStreamAdapter(QFile* file, bool owned);

    // Drops (and, when owned, closes and frees) the file at once; the
    // adapter then answers as one without a stream.
    void ReleaseStream();
    bool HasStream() const { return m_file != nullptr; }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** copy) override;

private:
    ~TFileStreamAdapter() override;
    QFile* m_file = nullptr;
    bool m_owned = false;
};

class THostPreviewHandler : public QWidget, public IPreviewHandlerFrame {
public:
    explicit THostPreviewHandler(QWidget* parent = nullptr);
    ~THostPreviewHandler() override;

    // Fields the callers set or read.
    QString ExplicitClassId; // when set, every file goes to this class
    bool OutOfProcess = false; // create the handler as a local server only

    QString ClassIdText() const { return m_classIdText; }
    QString FileName() const { return m_fileName; }
    QString LastExtension() const { return m_lastExtension; }
    bool Previewing() const { return m_previewing; }
    bool Initialised() const { return m_initialised; }
    IPreviewHandler* Handler() const { return m_handler.get(); }
    // What the control paints while nothing is previewing: the note, and on
    // a second line why, when a step failed.
    QString NoteText() const;

    bool LoadHandler(QString& errorText);
    void ShowFile(const QString& fileName);
    HRESULT InitializeWithFile(const QString& fileName, DWORD mode);
    HRESULT InitializeWithStream(IStream* stream, DWORD mode);
    HRESULT DoPreview();
    HRESULT Unload();

    // Every call made to a handler, as "CreateComObject" or
    // "Interface::Method" with its answer (for the probe and the tests).
    std::function<void(const QString& call, HRESULT hr)> CallTrace;

    // IUnknown / IPreviewHandlerFrame. The control's lifetime is the
    // widget's; references only guard the interface while a handler holds it.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO* info) override;
    HRESULT TranslateAccelerator(MSG* message) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    HRESULT trace(const char* call, HRESULT hr);
    void releaseHandler();
    void releaseStream();
    void failPreview(const QString& why);
    RECT clientRect() const;
    HRESULT startPreview();

    platform::com::ComPtr<IPreviewHandler> m_handler;
    platform::com::ComPtr<IObjectWithSite> m_site; // the handler's site interface, when given the frame
    TFileStreamAdapter* m_adapter = nullptr; // held through m_stream
    platform::com::ComPtr<IStream> m_stream;
    QString m_classIdText;
    QString m_fileName;
    QString m_lastExtension;
    QString m_failure;
    bool m_previewing = false;
    bool m_initialised = false;
    HWND m_window = 0; // the native window the handler was given
    ULONG m_refs = 0;
};

} // namespace tessivo::reader
