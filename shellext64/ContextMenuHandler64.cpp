/*
 * Answers the shell's menu and drop calls for one selection. Initialize drops the old tree, and
 * the first menu call afterwards builds a new one through prepare, so the query, help text and
 * invoke calls work on the same items and offsets. A chosen script item starts from here, while
 * other commands are written to a record together with a fingerprint of the tree and passed to the
 * helper. Drops do not use the tree: DragEnter collects their state, and Drop sends it in a record
 * of its own.
 */
#include "shellext64/ContextMenuHandler64.h"

#include "core/config/ConfigurationMan.h"
#include "core/params/SharedMemoryStream.h"
#include "platform/com/Unknown.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/MenuNumbering.h"
#include "platform/shell/ShellMenu.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ContextMenuHandler.h"
#include "shellext32/DropHandler.h"
#include "shellext32/ShellHandlers.h"
#include "shellext32/ToolJobs.h"
#include "shellext64/JobHandOff.h"
#include "shellext64/MenuTree64.h"
#include "shellext64/ModuleStart.h"
#include "shellext64/ShellExtInit64.h"

#include <QFileInfo>

namespace tessivo {

using namespace platform::com;

namespace {

QString HandOffFolder()
{
    return LibraryFolder64();
}

// The drop target may be named through IPersistFile or IInitializeWithFile:
// the selection base answers both.
class TPDFTVContextMnuHandler final : public TShellExtInitGetFilenames<IContextMenu, IDropTarget> {
public:
    explicit TPDFTVContextMnuHandler(REFCLSID clsid) : TShellExtInitGetFilenames(clsid) {}

    // IShellExtInit: a new selection needs a new menu.
    HRESULT Initialize(LPCWSTR folder, IDataObject* data, LPCWSTR key) override
    {
        // The reset comes before the base call, so even a failed Initialize leaves no tree of the
        // earlier selection behind.
        m_root.reset();
        return TShellExtInitGetFilenames::Initialize(folder, data, key);
    }
    using TShellExtInitGetFilenames::Initialize;

    // IContextMenu.
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) override
    {
        // The low four bits name the kind of request. CMF_DEFAULTONLY (1) alone gets a success
        // code with 0 items, while CMF_NORMAL (0) and anything with CMF_EXPLORE (4) set gets the
        // menu.
        if ((flags & 0xF) != CMF_NORMAL && !(flags & CMF_EXPLORE))
            return MAKE_HRESULT_SUCCESS(0);
        // An exception must not cross the COM boundary into the shell, so it becomes a failure
        // code, as in the other methods that build the tree.
        try {
            if (!prepare())
                return E_FAIL;
            // BuildMenuTree64 has already numbered the tree; this pass yields the count, which
            // goes back in the code part of the HRESULT and tells the shell how many ids are
            // taken.
            const int count = platform::shell::NumberMenuItems(*m_root);
            platform::shell::InsertNumberedMenu(menu, index, *m_root, idFirst, idLast);
            return MAKE_HRESULT_SUCCESS(UINT(count));
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        int offset = 0;
        TMenuInvocation invocation;
        if (!ReadInvokeRequest(*info, offset, invocation))
            return E_FAIL;
        try {
            // The tree may not exist yet when a command arrives without a query on this object, so
            // it is built here as well.
            if (!prepare())
                return E_FAIL;
            const TMyMenuItem* item = m_root->FindByOffset(offset);
            // An offset no item has hands nothing over: the other side would
            // run whatever its own menu has there.
            if (!item || item->IsSeparator() || item->Count() > 0)
                return E_INVALIDARG;
            // This is the one click kind handled in this process; an item with another kind, such
            // as a user tool with None, goes into a record.
            if (item->OnClick == TMyMenuClick::RunScriptItem)
                return RunScriptItem(*item, invocation);
            return handOffCommand(*info);
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT GetCommandString(UINT_PTR idCommand, UINT type, UINT*, LPSTR name, UINT size) override
    {
        try {
            // The range test comes before the cast to int, because a wide id such as 0x100000005
            // would otherwise be cut to 5 and find a different item. Without a tree or a match,
            // MenuCommandString is told that there is no item.
            const TMyMenuItem* item = prepare() && idCommand <= 0xFFFF ? m_root->FindByOffset(int(idCommand)) : nullptr;
            return MenuCommandString(item != nullptr, item ? item->Verb : QString(),
                                     item ? item->HelpText : QString(), type, name, size);
        } catch (...) {
            return E_FAIL;
        }
    }

    // IDropTarget: the 32-bit handler's drag state and effect.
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
    // The drop travels whole, with the drop's own key state: the 32-bit
    // side filters it by those keys as its own handler does.
    HRESULT Drop(IDataObject*, DWORD keyState, POINTL, DWORD* effect) override
    {
        if (!effect)
            return E_INVALIDARG;
        *effect = m_drag.Effect;
        // With no effect agreed during the drag, or no target name, nothing is sent and the call
        // still succeeds.
        if (m_drag.Effect == DROPEFFECT_NONE || DropTargetName().isEmpty())
            return S_OK;
        try {
            // A failed write keeps the helper from being started. That, a failed hand-off and an
            // exception all end below, where the effect is cleared so that the drag source does
            // not take the drop as done.
            TSharedMemoryStream record;
            if (ShellJobRecord::WriteDrop(record, keyState, DropTargetName(), m_drag.Whole)
                && RunShellJob(HandOffFolder(), record))
                return S_OK;
        } catch (...) {
        }
        *effect = DROPEFFECT_NONE;
        return E_FAIL;
    }

private:
    // The tree is built once per handler, for the selection of its Initialize.
    bool prepare()
    {
        // A build that gave no tree leaves m_root null, so the next call tries again. Features and
        // settings are read during the build; a later change to them shows after the next
        // Initialize.
        if (m_root)
            return true;
        TMenuTree64Input input;
        input.Facts = Facts;
        input.Features = LoadFeaturesState();
        TContextMenuOpt settings;
        LoadContextMenuSettings(settings);
        input.ShowScriptsInMainMenu = settings.ShowScriptsInMainMenu;
        m_root = BuildMenuTree64(input);
        return m_root != nullptr;
    }

    // A script item runs here, on a copy of the selection filtered by the
    // script's extensions, so the list stays whole for the next command.
    HRESULT RunScriptItem(const TMyMenuItem& item, const TMenuInvocation& invocation)
    {
        QStringList files = FileNames;
        if (!item.Extensions.isEmpty()) {
            TSelectionFacts facts;
            // The list gets the same trailing dot as in shownFor, which decided whether the item
            // is visible. When no file passes the filter, S_FALSE reports that no script was
            // started.
            if (TShellExtDataModule::FilterSelection(files, item.Extensions + QLatin1Char('.'), false, facts) == 0)
                return S_FALSE;
        }
        // Holding Ctrl while choosing the item turns edit mode on.
        const int editMode = (invocation.Mask & CMIC_MASK_CONTROL_DOWN) ? 1 : 0;
        return RunMyScriptsJob(files, item.ScriptIndex, QString(), true, false, invocation.Wnd, editMode) ? S_OK
                                                                                                          : E_FAIL;
    }

    // Every other command: the selection and the invoke record go to TV64.
    // S_OK only when the record was read there.
    HRESULT handOffCommand(const CMINVOKECOMMANDINFO& info)
    {
        // cbSize tells which structure the caller really passed. The extended fields may be read
        // only through infoEx, since with the plain form they would lie beyond the caller's
        // memory.
        const CMINVOKECOMMANDINFOEX* infoEx = info.cbSize >= sizeof(CMINVOKECOMMANDINFOEX)
            ? reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(&info)
            : nullptr;
        TCMInvokeCommandInfo64 r;
        r.cbSize = infoEx ? kInvokeCommandInfoExSize : kInvokeCommandInfoSize;
        r.fMask = info.fMask;
        r.hwnd = std::uint64_t(info.hwnd);
        // Pointers travel as bare numbers without the text they may point to, so the receiving
        // process cannot follow them. What counts for a menu command is the low word of lpVerb,
        // its offset.
        r.lpVerb = std::uint64_t(reinterpret_cast<std::uintptr_t>(info.lpVerb));
        r.lpParameters = std::uint64_t(reinterpret_cast<std::uintptr_t>(info.lpParameters));
        r.lpDirectory = std::uint64_t(reinterpret_cast<std::uintptr_t>(info.lpDirectory));
        r.nShow = info.nShow;
        r.dwHotKey = info.dwHotKey;
        if (infoEx) {
            r.lpTitle = std::uint64_t(reinterpret_cast<std::uintptr_t>(infoEx->lpTitle));
            r.lpVerbW = std::uint64_t(reinterpret_cast<std::uintptr_t>(infoEx->lpVerbW));
            r.lpParametersW = std::uint64_t(reinterpret_cast<std::uintptr_t>(infoEx->lpParametersW));
            r.lpDirectoryW = std::uint64_t(reinterpret_cast<std::uintptr_t>(infoEx->lpDirectoryW));
            r.lpTitleW = std::uint64_t(reinterpret_cast<std::uintptr_t>(infoEx->lpTitleW));
        }
        TSharedMemoryStream record;
        // m_root must be built by now, which InvokeCommand has seen to. The fingerprint comes from
        // the very tree in which the offset was looked up, so the receiver can compare its own
        // menu before it uses that offset.
        const TMenuFingerprint menu = MenuFingerprint64(*m_root);
        if (!ShellJobRecord::WriteMenuCommand(record, FileNames, r)
            || !ShellJobRecord::WriteMenuTrailer(record, menu.Count, menu.Crc))
            return E_FAIL;
        // RunShellJob also answers true when its wait ran out while the helper still runs, with
        // the block kept for it.
        return RunShellJob(HandOffFolder(), record) ? S_OK : E_FAIL;
    }

    // Null until prepare has built the tree; it owns the items that FindByOffset returns, so those
    // pointers end with the next Initialize.
    std::unique_ptr<TMyMenuItem> m_root;
    // Set by DragEnter and read by DragOver and Drop, which therefore rely on an earlier
    // DragEnter.
    TEasyDropState m_drag;
};

} // namespace

HRESULT CreateTVContextMnuHandler(REFCLSID clsid, REFIID riid, void** object)
{
    return createInstance<TPDFTVContextMnuHandler>(riid, object, clsid);
}

} // namespace tessivo
