/*
 * Handles files dropped onto a document in the shell. Load names the target file, and DragEnter
 * filters the dragged files and settles the drop effect, which DragOver repeats. Drop then takes
 * the list kept by DragEnter and lets the modifier keys choose between merging, attaching and
 * inserting, and starts the matching MixTools job. TEasyDropState carries the list and effect
 * between these calls.
 */
#include "shellext32/DropHandler.h"

#include "core/config/ConfigurationMan.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/HandlerList.h"
#include "shellext32/ShellHandlers.h"
#include "shellext32/ToolJobs.h"

namespace tessivo {

using namespace platform::com;

// Each mouse button sets its own flag and the common edksButton: Ctrl with the left button gives
// edksControl, edksLeftButton and edksButton.
unsigned EasyDropKeyStates(DWORD keyState)
{
    unsigned s = 0;
    if (keyState & MK_CONTROL)
        s |= edksControl;
    if (keyState & MK_SHIFT)
        s |= edksShift;
    if (keyState & MK_ALT)
        s |= edksAlt;
    if (keyState & MK_LBUTTON)
        s |= edksLeftButton | edksButton;
    if (keyState & MK_MBUTTON)
        s |= edksMiddleButton | edksButton;
    if (keyState & MK_RBUTTON)
        s |= edksRightButton | edksButton;
    return s;
}

// Prunes dropped in place; the drop is offered as a copy if at least one file is left. Without
// Ctrl only PDF files and images are kept.
DWORD PDFTessivoEasyDropHandlerDragEnter(QStringList& dropped, unsigned keyStates)
{
    const QString filter
        = (keyStates & edksControl) ? QString() : QStringLiteral(".pdf") + GetWICImageExtensions();
    TSelectionFacts facts;
    return TShellExtDataModule::FilterSelection(dropped, filter, false, facts) > 0 ? DROPEFFECT_COPY
                                                                                    : DROPEFFECT_NONE;
}

bool PDFTessivoEasyDropHandlerDragDrop(const QString& target, const QStringList& dropped, unsigned keyStates)
{
    TMixToolsCfg config;
    config.OptionsKind = 1; // a drop
    const QString droppedText = FileListText(dropped);
    // Shift is tested before Ctrl, so holding both merges. Each branch checks its own feature and
    // returns false, with no job started, when that check fails.
    if (keyStates & edksShift) {
        if (!TShellExtDataModule::CheckFeature(ftMerge, false, true))
            return false;
        config.Options3.Operation = 1;
        // A merge takes one list with the target on its first line, so the target's pages come
        // first. The other two operations keep the target in Files and the dropped files in Text2.
        config.Files = target + QStringLiteral("\r\n") + droppedText;
    } else if (keyStates & edksControl) {
        if (!TShellExtDataModule::CheckFeature(ftAttachments, false, true))
            return false;
        config.Options3.Operation = 3;
        config.Files = target;
        config.Text2 = droppedText;
    } else {
        if (!TShellExtDataModule::CheckFeature(ftInsert, false, true))
            return false;
        config.Options3.Operation = 2;
        config.Files = target;
        config.Text2 = droppedText;
    }
    // Holding Alt turns error display off for this job.
    config.ShowErrors = (keyStates & edksAlt) ? 0 : 1;
    config.RunDirectly = 1;
    return RunMixToolsJob(config, 0, true);
}

HRESULT TEasyDropState::Enter(IDataObject* data, DWORD keyState, DWORD* effect)
{
    if (!effect)
        return E_INVALIDARG;
    try {
        // A null data object counts as an empty list.
        Whole = data ? platform::shell::filesFromDataObject(data) : QStringList();
        Kept = Whole;
        Effect = PDFTessivoEasyDropHandlerDragEnter(Kept, EasyDropKeyStates(keyState));
    } catch (...) {
        // A failure while reading or filtering clears everything, so the caller still gets S_OK,
        // but with DROPEFFECT_NONE.
        Leave();
    }
    *effect = Effect;
    return S_OK;
}

// The keys are not looked at again while dragging; the answer stays the one Enter found.
HRESULT TEasyDropState::Over(DWORD* effect) const
{
    if (!effect)
        return E_INVALIDARG;
    *effect = Effect;
    return S_OK;
}

void TEasyDropState::Leave()
{
    Whole.clear();
    Kept.clear();
    Effect = DROPEFFECT_NONE;
}

namespace {

class TPDFTessivoEasyDropHandler final : public ComObject<IPersistFile, IDropTarget> {
public:
    // IPersist / IPersistFile: the target comes from Load.
    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_PDFTessivoDrop;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    // Must come before the drop, since an empty target makes Drop do nothing.
    HRESULT Load(LPCOLESTR fileName, DWORD) override
    {
        if (!fileName)
            return E_INVALIDARG;
        m_target = platform::fromWide(fileName);
        return S_OK;
    }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

    // IDropTarget.
    HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL, DWORD* effect) override
    {
        return m_drag.Enter(data, keyState, effect);
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override { return m_drag.Over(effect); }
    HRESULT DragLeave() override
    {
        m_drag.Leave();
        return S_OK;
    }
    // The data object is ignored in favour of the files kept at DragEnter, but the keys are those
    // held at the moment of the drop.
    HRESULT Drop(IDataObject*, DWORD keyState, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        *effect = m_drag.Effect;
        // Nothing to do is not an error, so this answers S_OK without starting a job.
        if (m_drag.Effect == DROPEFFECT_NONE || m_target.isEmpty())
            return S_OK;
        try {
            return PDFTessivoEasyDropHandlerDragDrop(m_target, m_drag.Kept, EasyDropKeyStates(keyState)) ? S_OK
                                                                                                      : E_FAIL;
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    QString m_target;
    TEasyDropState m_drag;
};

} // namespace

HRESULT CreateDropHandler(REFIID riid, void** object)
{
    return createInstance<TPDFTessivoEasyDropHandler>(riid, object);
}

} // namespace tessivo
