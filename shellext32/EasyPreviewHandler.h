#pragma once
// The library's preview handler (slot 5, {62745A60-...}). The program serves
// previews on the session bus; the library's part is the registration of
// that class: its key with the program as LocalServer32, the ".pdf" entry,
// the approved list and the machine's list of preview handlers, and the
// activation file that starts the service. A preview handler another program
// had registered for the type is remembered under
// HKEY_LOCAL_MACHINE "Software\PDFTessivo\Options\PreviewHandler" and put
// back when ours goes.
//
// The in-process object answers as a handler without an implementation:
// the library never supplies one.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/HandlerList.h"

#include <QString>
#include <QStringList>

namespace tessivo {

inline constexpr const char* PreviewHandlerComponentName = "PDFTessivoPreviewHandler";
inline constexpr const char* PreviewHandlerService = "org.pdftessivo.PreviewHandler";
inline constexpr const char* RememberedPreviewHandlersKey = "Software\\PDFTessivo\\Options\\PreviewHandler";

class TEasyPreviewHandler final
    : public platform::com::ComObject<IInitializeWithStream, IInitializeWithFile, IOleWindow, IObjectWithSite,
                                      IPreviewHandlerVisuals, IPreviewHandler> {
public:
    TEasyPreviewHandler() = default;

    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    HRESULT GetWindow(HWND* window) override;
    HRESULT ContextSensitiveHelp(BOOL enterMode) override;
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** site) override;
    HRESULT SetBackgroundColor(COLORREF color) override;
    HRESULT SetFont(const LOGFONTW* font) override;
    HRESULT SetTextColor(COLORREF color) override;
    HRESULT SetWindow(HWND parent, const RECT* rect) override;
    HRESULT SetRect(const RECT* rect) override;
    HRESULT DoPreview() override;
    HRESULT Unload() override;
    HRESULT SetFocus() override;
    HRESULT QueryFocus(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* message) override;

private:
    ~TEasyPreviewHandler() override = default;
    platform::com::ComPtr<IUnknown> m_site;
};

HRESULT CreateEasyPreviewHandler(REFIID riid, void** object);

// The file classes the handler registers for (".pdf").
QStringList PreviewHandlerFileClasses();

// Register, in order: the replaced handlers remembered, the class key
// (description, "DisplayName", LocalServer32: the program beside the
// library with "DBusName" and the first file class's "ProgID"; no
// InprocServer32), the file classes' entries, the approved list, the
// "PreviewHandlers" value and the activation file. E_FAIL without a program
// beside the library or when the store cannot be written; what was written
// is taken back.
// The registration API passes the file classes it was given.
HRESULT RegisterPreviewHandler(const QStringList& fileClasses = PreviewHandlerFileClasses());
// Removes exactly what RegisterPreviewHandler wrote, then gives the
// remembered handlers back. Twice changes nothing.
HRESULT UnregisterPreviewHandler(const QStringList& fileClasses = PreviewHandlerFileClasses());
// The class key serves the program's service and the "PreviewHandlers" value is there.
bool IsPreviewHandlerRegistered();
// Takes the handler's entry off one file class (and the class the user's
// choice for that extension names), then gives back what it replaced there.
HRESULT RemovePreviewHandlerFromFileClass(const QString& fileClass);
// The class the user chose for an extension ("UserChoice" "Progid",
// followed through "CurVer"); empty when none.
QString UserChoiceClass(const QString& extension);

// The registration events: remember, for each extension, the handler that
// stands for it now when it is not ours; and give the remembered ones back.
void PreviewHandlerRegistering(const QStringList& fileClasses);
void PreviewHandlerUnregistered(const QStringList& fileClasses);

} // namespace tessivo
