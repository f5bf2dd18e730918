/*
 * Registers the preview handler that another program serves over the session bus, and supplies an
 * in-process COM object that keeps its site and declines or ignores nearly everything else.
 * RegisterPreviewHandler first saves the handlers it is about to displace, then writes the class,
 * the file class entries, the lists and the activation file; a step that fails after the saving
 * runs UnregisterPreviewHandler. UnregisterPreviewHandler goes on only when the class belongs to
 * this copy's program, and puts the saved handlers back once its own entries are gone. The saved
 * values lie under one machine key, named by extension or ProgID, which both directions share.
 */
#include "shellext32/EasyPreviewHandler.h"

#include "core/config/ProgramPaths.h"
#include "core/shell/PreviewHandlerLookup.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/LibraryEntry.h"
#include "shellsvc/bus/ServiceActivation.h"

#include <QFileInfo>

namespace tessivo {

using namespace platform;
using namespace platform::com;

// ---- the in-process object: no implementation behind it ------------------

HRESULT TEasyPreviewHandler::Initialize(IStream*, DWORD) { return E_NOTIMPL; }
// S_FALSE is a success code, so a caller testing with SUCCEEDED goes on, although the path is not
// kept.
HRESULT TEasyPreviewHandler::Initialize(LPCWSTR, DWORD) { return S_FALSE; }

HRESULT TEasyPreviewHandler::GetWindow(HWND* window)
{
    // A null pointer is tolerated here, unlike in QueryFocus; otherwise the handle is cleared so
    // that the failure leaves no stale value behind.
    if (window)
        *window = 0;
    return E_FAIL;
}

HRESULT TEasyPreviewHandler::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT TEasyPreviewHandler::SetSite(IUnknown* site)
{
    // The site serves GetSite and the Tab handling in TranslateAccelerator. A null site clears it;
    // GetSite then gives E_FAIL and a Tab gives S_FALSE.
    m_site = ComPtr<IUnknown>(site);
    return S_OK;
}

HRESULT TEasyPreviewHandler::GetSite(REFIID riid, void** site)
{
    if (!site)
        return E_POINTER;
    *site = nullptr;
    if (!m_site)
        return E_FAIL;
    return m_site->QueryInterface(riid, site);
}

HRESULT TEasyPreviewHandler::SetBackgroundColor(COLORREF) { return S_OK; }
HRESULT TEasyPreviewHandler::SetFont(const LOGFONTW*) { return S_OK; }
HRESULT TEasyPreviewHandler::SetTextColor(COLORREF) { return S_OK; }
HRESULT TEasyPreviewHandler::SetWindow(HWND, const RECT*) { return S_OK; }
HRESULT TEasyPreviewHandler::SetRect(const RECT*) { return S_OK; }
HRESULT TEasyPreviewHandler::DoPreview() { return S_FALSE; }
HRESULT TEasyPreviewHandler::Unload() { return S_OK; }
HRESULT TEasyPreviewHandler::SetFocus() { return S_OK; }

HRESULT TEasyPreviewHandler::QueryFocus(HWND* window)
{
    if (!window)
        return E_INVALIDARG;
    // Nothing of this object ever holds the focus.
    *window = 0;
    return E_FAIL;
}

HRESULT TEasyPreviewHandler::TranslateAccelerator(MSG* message)
{
    // S_FALSE tells the host that the key was not handled; only a Tab going down is offered to the
    // frame.
    if (!message || message->message != WM_KEYDOWN || message->wParam != VK_TAB)
        return S_FALSE;
    // With no implementation to take the Tab, it goes to the frame.
    ComPtr<IPreviewHandlerFrame> frame;
    if (m_site && SUCCEEDED(m_site->QueryInterface(IPreviewHandlerFrame::iid, frame.putVoid())) && frame)
        return frame->TranslateAccelerator(message);
    return S_FALSE;
}

HRESULT CreateEasyPreviewHandler(REFIID riid, void** object)
{
    return createInstance<TEasyPreviewHandler>(riid, object);
}

// ---- registration ----------------------------------------------------------

namespace {

const THandlerSlot& previewSlot() { return HandlerSlots()[hiPreviewHandler]; }

QString ourClassText() { return guidToString(CLSID_PDFTessivoPreviewHandler); }

// Case is ignored because the hexadecimal digits of a CLSID may be written either way in the
// registry.
bool namesUs(const QString& clsidText) { return clsidText.compare(ourClassText(), Qt::CaseInsensitive) == 0; }

QString previewKeyOf(const QString& classKey)
{
    return classKey + QStringLiteral("\\ShellEx\\") + shellExSubKey(ShellHandlerKind::Preview);
}

// A missing key and a missing default value both read as empty, which the callers take as "no
// handler here".
QString defaultOf(const QString& path)
{
    if (auto k = RegKey::open(RootKey::ClassesRoot, path, false, false, LibraryRegistryView))
        return k->readString(QString()).value_or(QString());
    return {};
}

QString rememberedKey() { return QLatin1String(RememberedPreviewHandlersKey); }

// The class names a file class is looked up under: the extension and its ProgID.
QList<QPair<QString, QString>> namedClassKeys(const QString& fileClass)
{
    // The first of each pair names the remembered value, the second the class key to visit. For
    // ".pdf" with the ProgID "Viewer.Doc" the list is "Viewer.Doc", then ".pdf"; without a ProgID
    // it is ".pdf" alone.
    QList<QPair<QString, QString>> keys;
    const QString className = progIdOf(fileClass, LibraryRegistryView);
    if (!className.isEmpty())
        keys << qMakePair(className, className);
    keys << qMakePair(fileClass, fileClass);
    return keys;
}

// The ProgID the user chose for an extension, followed through "CurVer".
QString userChoiceClass(const QString& extension)
{
    if (!extension.startsWith(QLatin1Char('.')))
        return {};
    QString progId;
    if (auto k = RegKey::open(RootKey::CurrentUser,
                              QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\")
                                  + extension + QStringLiteral("\\UserChoice"),
                              false, false, LibraryRegistryView))
        progId = k->readString(QStringLiteral("Progid")).value_or(QString());
    if (progId.isEmpty())
        return {};
    // One step only: "Viewer.Doc" whose "CurVer" says "Viewer.Doc.2" gives "Viewer.Doc.2", and a
    // "CurVer" of that class is not followed.
    const QString curVer = defaultOf(progId + QStringLiteral("\\CurVer"));
    return curVer.isEmpty() ? progId : curVer;
}

bool programIsThere(const QString& program)
{
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
}

} // namespace

QStringList PreviewHandlerFileClasses() { return {QStringLiteral(".pdf")}; }

void PreviewHandlerRegistering(const QStringList& fileClasses)
{
    for (const QString& fileClass : fileClasses) {
        // When the handler in effect is ours already, nothing is saved, so registering again keeps
        // what the first time remembered.
        if (namesUs(GetPreviewHandlerCLSID(fileClass)))
            continue;
        // Each key's own handler, by the name of the key: unregistering puts
        // it back where ours took its place and nowhere else.
        for (const auto& [name, classKey] : namedClassKeys(fileClass)) {
            const QString held = defaultOf(previewKeyOf(classKey));
            // Our own CLSID must not be saved: unregistering would write it back as if it were the
            // displaced handler.
            if (held.isEmpty() || namesUs(held))
                continue;
            if (auto k = RegKey::open(RootKey::LocalMachine, rememberedKey(), true, true, LibraryRegistryView))
                k->writeString(name, held);
        }
    }
}

void PreviewHandlerUnregistered(const QStringList& fileClasses)
{
    for (const QString& fileClass : fileClasses) {
        for (const auto& [name, classKey] : namedClassKeys(fileClass)) {
            QString remembered;
            // The value is read and deleted before the class key is looked at, so it is spent even
            // when another handler makes the loop skip this key.
            if (auto k = RegKey::open(RootKey::LocalMachine, rememberedKey(), false, true, LibraryRegistryView)) {
                remembered = k->readString(name).value_or(QString());
                if (k->valueExists(name))
                    k->deleteValue(name);
            }
            const QString path = previewKeyOf(classKey);
            const QString held = defaultOf(path);
            // There are three cases: our entry is removed and the remembered one written; an empty
            // entry, as left when the caller has already removed ours, also gets the remembered
            // one; any other handler stays.
            if (namesUs(held)) {
                unregisterShellHandler(classKey, ShellHandlerKind::Preview, QString(), CLSID_PDFTessivoPreviewHandler,
                                       LibraryRegistryView);
            } else if (!held.isEmpty()) {
                continue; // another handler stands there now: not ours to change
            }
            if (!remembered.isEmpty())
                if (auto k = RegKey::open(RootKey::ClassesRoot, path, true, true, LibraryRegistryView))
                    k->writeString(QString(), remembered);
        }
    }
    removeEmptyKeys(RootKey::LocalMachine, rememberedKey(), LibraryRegistryView);
}

HRESULT RegisterPreviewHandler(const QStringList& fileClasses)
{
    const QString program = GetMainProgramPath();
    // Tested before the first write, so this failure has nothing to take back.
    if (!programIsThere(program))
        return E_FAIL;
    const THandlerSlot& slot = previewSlot();
    const QString description = QString::fromUtf8(slot.Description);
    const QString service = QLatin1String(PreviewHandlerService);
    // UnregisterPreviewHandler's own result is dropped, because the caller is to see E_FAIL for
    // the step that failed.
    auto fail = [&fileClasses] {
        UnregisterPreviewHandler(fileClasses);
        return E_FAIL;
    };
    // This has to come before registerShellHandler below puts our CLSID in the file class entries;
    // afterwards the displaced handlers could no longer be read.
    PreviewHandlerRegistering(fileClasses);
    if (FAILED(registerLocalServer(slot.Clsid, description, program, service, LibraryRegistryView)))
        return fail();
    const QString base = clsidKey(slot.Clsid);
    {
        auto k = RegKey::open(RootKey::ClassesRoot, base, false, true, LibraryRegistryView);
        if (!k || !k->writeString(QStringLiteral("DisplayName"), description))
            return fail();
    }
    // The first file class that has a ProgID names it; later ones are not looked at.
    for (const QString& fileClass : fileClasses) {
        const QString progId = progIdOf(fileClass, LibraryRegistryView);
        if (progId.isEmpty())
            continue;
        auto k = RegKey::open(RootKey::ClassesRoot, base + QStringLiteral("\\LocalServer32"), false, true,
                              LibraryRegistryView);
        if (!k || !k->writeString(QStringLiteral("ProgID"), progId))
            return fail();
        break;
    }
    // An older registration may have named a library in process.
    const QString inproc = base + QStringLiteral("\\InprocServer32");
    // Existence is asked first because a missing key is the normal case and must not count as a
    // failed removal.
    if (RegKey::exists(RootKey::ClassesRoot, inproc, LibraryRegistryView)
        && !RegKey::remove(RootKey::ClassesRoot, inproc, true, LibraryRegistryView))
        return fail();
    for (const QString& fileClass : fileClasses)
        if (FAILED(registerShellHandler(fileClass, ShellHandlerKind::Preview, QString(), slot.Clsid,
                                        LibraryRegistryView)))
            return fail();
    if (FAILED(approveShellExtension(slot.Clsid, description, LibraryRegistryView))
        || FAILED(registerPreviewHandlerListEntry(slot.Clsid, description, LibraryRegistryView)))
        return fail();
    if (!shellsvc::WriteServiceActivation(service, program, nullptr))
        return fail();
    return S_OK;
}

HRESULT UnregisterPreviewHandler(const QStringList& fileClasses)
{
    HRESULT result = S_OK;
    const THandlerSlot& slot = previewSlot();
    const QString service = QLatin1String(PreviewHandlerService);
    // The answer has three outcomes: a failure ends in E_FAIL, S_OK means the class was ours and
    // the cleanup goes on, and any other success code leaves the rest untouched.
    const HRESULT hr = unregisterLocalServerOf(slot.Clsid, GetMainProgramPath(), service, LibraryRegistryView);
    if (FAILED(hr))
        return E_FAIL;
    // Another copy's registration: its lists and entries stay with it.
    if (hr != S_OK)
        return S_OK;
    // From here on failures are only noted in result, so one entry that cannot be removed does not
    // keep the later steps from running.
    if ((FAILED(unapproveShellExtension(slot.Clsid, LibraryRegistryView))
            || FAILED(unregisterPreviewHandlerListEntry(slot.Clsid, LibraryRegistryView))))
        result = E_FAIL;
    for (const QString& fileClass : fileClasses)
        if (FAILED(unregisterShellHandler(fileClass, ShellHandlerKind::Preview, QString(), slot.Clsid,
                                          LibraryRegistryView)))
            result = E_FAIL;
    // Runs after the entries are removed: it then finds those places empty and can write the
    // remembered handlers into them.
    PreviewHandlerUnregistered(fileClasses);
    // The activation file belongs to the service name rather than to one class, so it stays while
    // some class still names that service.
    if (!anyClassNamesService(service) && !shellsvc::RemoveServiceActivationOf(service, GetMainProgramPath()))
        result = E_FAIL;
    return result;
}

bool IsPreviewHandlerRegistered()
{
    const THandlerSlot& slot = previewSlot();
    auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(slot.Clsid) + QStringLiteral("\\LocalServer32"), false,
                          false, LibraryRegistryView);
    // The class counts as ours by its service name; the path of the program is not compared.
    if (!k || k->readString(QStringLiteral("DBusName")).value_or(QString()) != QLatin1String(PreviewHandlerService))
        return false;
    k.reset();
    auto list = RegKey::open(RootKey::LocalMachine, kPreviewHandlersKey, false, false, LibraryRegistryView);
    return list && !list->readString(guidToString(slot.Clsid)).value_or(QString()).isEmpty();
}

HRESULT RemovePreviewHandlerFromFileClass(const QString& fileClass)
{
    // For ".pdf" with the user's choice "Viewer.Doc.2" both classes lose our entry; an extension
    // without a choice leaves a list of one.
    QStringList classes{fileClass};
    const QString chosen = userChoiceClass(fileClass);
    if (!chosen.isEmpty())
        classes << chosen;
    HRESULT result = S_OK;
    for (const QString& classKey : classes)
        if (!classKey.isEmpty()
            && FAILED(unregisterShellHandler(classKey, ShellHandlerKind::Preview, QString(),
                                             CLSID_PDFTessivoPreviewHandler, LibraryRegistryView)))
            result = E_FAIL;
    // Only the file class is passed, as namedClassKeys adds its ProgID. This also runs after a
    // failed removal, whose E_FAIL is still returned.
    PreviewHandlerUnregistered({fileClass});
    return result;
}

QString UserChoiceClass(const QString& extension)
{
    return userChoiceClass(extension);
}

} // namespace tessivo
