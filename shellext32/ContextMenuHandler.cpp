/*
 * Answers the shell's context-menu calls for the 32-bit library and carries out the chosen item.
 * Initialize takes the selected files; the first later call that needs a menu builds an adjusted,
 * numbered copy of the template, and the calls after it reuse that copy. An item is known by its
 * offset alone, so inserting, help texts and invoking all depend on the same numbering. For a
 * command on files, invoking finds the item by offset, narrows the file list to the types the
 * command takes and starts the job, whose success decides the HRESULT.
 */
#include "shellext32/ContextMenuHandler.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"
#include "core/params/ProgramHandOff.h"
#include "core/ui/UserGuide.h"
#include "platform/system/Process.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/text/Encodings.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellMenu.h"
#include "shellext32/ContextMenu.h"
#include "shellext32/ShellHandlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tessivo {

using namespace platform::com;
using platform::fromWide;
using platform::shell::filesFromDataObject;

namespace {

// One object serves one selection at a time. The menu is built lazily by prepare(), so
// InvokeCommand and GetCommandString also work when QueryContextMenu was not called first, as when
// a command chosen in the 64-bit menu is replayed here.
class TPDFTessivoContextMenuHandler final : public ComObject<IShellExtInit, IContextMenu> {
public:
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        if (!data)
            return E_INVALIDARG;
        m_files = filesFromDataObject(data);
        // The old tree was adjusted to the previous files; dropping it makes prepare() build a new
        // one for these.
        m_root.reset();
        return S_OK;
    }

    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) override
    {
        return QueryRequestMenu([this] { return prepare() ? m_root.get() : nullptr; }, menu, index, idFirst, idLast,
                                flags);
    }

    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        int offset = 0;
        TMenuInvocation invocation;
        if (!ReadInvokeRequest(*info, offset, invocation))
            return E_FAIL;
        if (!prepare())
            return E_FAIL;
        // The offset is looked up in the numbering left by PrepareRequestMenu or, after a query,
        // by QueryRequestMenu; both walk the same visible items, so they agree.
        TEasyContextMenuItem* item = m_root->FindByOffset(offset);
        if (!item)
            return E_FAIL;
        return InvokeMenuItem(*item, invocation, m_files);
    }

    HRESULT GetCommandString(UINT_PTR idCommand, UINT type, UINT*, LPSTR name, UINT size) override
    {
        try {
            // The bound is tested before the cast to int: a huge id could otherwise turn into -1,
            // the mark of items without a number. Without a menu or a match the item is null, and
            // MenuItemCommandString picks the answer for that.
            const TEasyContextMenuItem* item
                = prepare() && idCommand <= 0xFFFF ? m_root->FindByOffset(int(idCommand)) : nullptr;
            return MenuItemCommandString(item, type, name, size);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    // The request's copy of the template, adjusted to the selection and
    // tidied as the 64-bit menu tidies its own, so both number alike.
    bool prepare()
    {
        // A second build would run over files that the first one has already filtered, so the
        // finished tree is kept until Initialize.
        if (m_root)
            return true;
        m_root = PrepareRequestMenu(m_files, m_facts);
        return m_root != nullptr;
    }

    // The selection; building the menu and invoking an item both prune this list in place.
    QStringList m_files;
    // Null until a request needs the menu. The item pointers handed out by FindByOffset belong to
    // this tree.
    std::unique_ptr<TEasyContextMenuItem> m_root;
    TSelectionFacts m_facts;
};

} // namespace

HRESULT CreateContextMenuHandler(REFIID riid, void** object)
{
    return createInstance<TPDFTessivoContextMenuHandler>(riid, object);
}

std::unique_ptr<TEasyContextMenuItem> PrepareRequestMenu(QStringList& files, TSelectionFacts& facts)
{
    // The data module is made on first use; if there is still none afterwards, the request gets no
    // menu.
    if (!ShellExtDataModule())
        CreateShellExtDataModule();
    const auto module = ShellExtDataModule();
    if (!module)
        return nullptr;
    const auto config = module->Config();
    if (!config || !config->Menu)
        return nullptr;
    // The template is shared by later requests, so only the clone may be changed.
    std::unique_ptr<TEasyContextMenuItem> root = config->Menu->Clone();
    TMenuRequestContext context;
    context.Features = config->Features;
    context.ShowScriptsInMainMenu = config->ShowScriptsInMainMenu;
    // The lambda holds its own copy of module, so the filter does not depend on the local
    // variable.
    context.FilterSelection = [module](QStringList& list, const QString& filter, bool keepFolders,
                                       TSelectionFacts& f) {
        return module->FilterSelection(list, filter, keepFolders, f);
    };
    PDFTessivoContextMenuHandlerBeforeBuildMenu(*root, files, context, facts);
    // Separators are tidied after the items are shown or hidden and before numbering, because a
    // visible separator takes a number too. With items at 1 and 3 around a separator at 2, hiding
    // that separator would move the second item to 2.
    if (TEasyContextMenuItem* main = root->Find(menuitem::Main))
        HideRedundantSeparators(*main);
    NumberMenuItems(*root);
    return root;
}

HRESULT QueryRequestMenu(const std::function<TEasyContextMenuItem*()>& prepare, HMENU menu, UINT index, UINT idFirst,
                         UINT idLast, UINT flags)
{
    // The low four bits hold the request kind. Plain requests (0) and those with CMF_EXPLORE go
    // on; CMF_DEFAULTONLY (1) alone, for example, gets a success code with count 0, so no ids are
    // used.
    if ((flags & 0xF) != CMF_NORMAL && !(flags & CMF_EXPLORE))
        return MAKE_HRESULT_SUCCESS(0);
    try {
        TEasyContextMenuItem* root = prepare();
        if (!root)
            return E_FAIL;
        // Numbered here as well, since prepare may be any caller's function and the ids come from
        // these offsets.
        const int count = NumberMenuItems(*root);
        InsertMenuTree(menu, index, *root, idFirst, idLast);
        // The shell expects the highest offset used plus one. Numbering starts at 0, so that is
        // the count: offsets 0 to 6 answer 7. Items left out for passing idLast still count.
        return MAKE_HRESULT_SUCCESS(UINT(count));
    } catch (...) {
        // Exceptions must not cross the COM boundary into the shell.
        return E_FAIL;
    }
}

bool ReadInvokeRequest(const CMINVOKECOMMANDINFO& info, int& offset, TMenuInvocation& invocation)
{
    // The larger record may be read only when cbSize covers it; infoEx is not dereferenced unless
    // this holds and the Unicode mask bit is set.
    const bool ex = info.cbSize >= sizeof(CMINVOKECOMMANDINFOEX);
    const auto* infoEx = reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(&info);
    const bool unicode = ex && (info.fMask & CMIC_MASK_UNICODE);
    // A verb whose high word is zero is an offset, otherwise it points to text. Both the narrow
    // and the wide field are tested, so a text verb in either one refuses the request.
    if (!IS_INTRESOURCE(info.lpVerb) || (unicode && infoEx->lpVerbW && !IS_INTRESOURCE(infoEx->lpVerbW)))
        return false;
    offset = int(LOWORD_OF(info.lpVerb));
    invocation.Wnd = info.hwnd;
    invocation.Mask = info.fMask;
    invocation.Directory.clear();
    if (unicode && infoEx->lpDirectoryW)
        invocation.Directory = fromWide(infoEx->lpDirectoryW);
    else if (info.lpDirectory)
        invocation.Directory = QString::fromLocal8Bit(info.lpDirectory);
    return true;
}

HRESULT MenuItemCommandString(const TEasyContextMenuItem* item, UINT type, LPSTR name, UINT size)
{
    // Items have no verb.
    return MenuCommandString(item != nullptr, QString(), item ? item->Description : QString(), type, name, size);
}

// Narrow requests for an unknown item answer E_NOTIMPL, wide ones E_INVALIDARG, and the validate
// types need no buffer.
HRESULT MenuCommandString(bool found, const QString& verb, const QString& helpText, UINT type, LPSTR name, UINT size)
{
    switch (type) {
    case GCS_VERBA:
    case GCS_HELPTEXTA: {
        if (!found)
            return E_NOTIMPL;
        if (!name || size == 0)
            return E_INVALIDARG;
        const QByteArray text = WideToAnsiStr(type == GCS_HELPTEXTA ? helpText : verb);
        std::memset(name, 0, size);
        // At most size - 1 bytes are copied into the zeroed buffer, so the text stays terminated:
        // with size 5, "Merge" becomes "Merg".
        std::memcpy(name, text.constData(), std::min<size_t>(size_t(text.size()), size - 1));
        return S_OK;
    }
    case GCS_VERBW:
    case GCS_HELPTEXTW: {
        if (!found || !name || size == 0)
            return E_INVALIDARG;
        const QString text = type == GCS_HELPTEXTW ? helpText : verb;
        // For the wide types the shell passes a WCHAR buffer through the LPSTR parameter, and size
        // counts characters, not bytes.
        auto* w = reinterpret_cast<WCHAR*>(name);
        std::fill_n(w, size, WCHAR(0));
        // The test for 2 keeps the unsigned subtraction from wrapping. Size 10 takes up to 8
        // characters, size 1 only the terminator.
        const size_t n = std::min<size_t>(size_t(text.size()), size >= 2 ? size - 2 : 0);
        std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), n, w);
        return S_OK;
    }
    case GCS_VALIDATEA:
    case GCS_VALIDATEW:
        return found ? S_OK : S_FALSE;
    default:
        return E_INVALIDARG;
    }
}

void InsertMenuTree(HMENU menu, UINT start, TEasyContextMenuItem& parent, UINT idFirst, UINT idLast)
{
    platform::shell::InsertNumberedMenu(menu, start, parent, idFirst, idLast);
}


bool SplitMergeContextMenuItemInvokeCommand(const TEasyContextMenuItem& sender, HWND wnd, const QString& directory,
                                            QStringList& files)
{
    TMixToolsCfg config;
    // Only the low byte selects the operation, so a Tag of 0x0102 gives 2.
    const int operation = sender.Tag & 0xFF;
    config.Options3.Operation = std::uint8_t(operation);
    config.OptionsKind = 0; // from the menu
    TSelectionFacts facts;
    // Operation 1, the merge, also takes images; operation 9 gets the selection unfiltered; the
    // others take PDF files only.
    if (operation == 1) {
        TShellExtDataModule::FilterSelection(files, QStringLiteral(".pdf") + GetWICImageExtensions(), false,
                                                   facts);
    } else if (operation != 9) {
        TShellExtDataModule::FilterSelection(files, QLatin1String(PDFFilter), false, facts);
    }
    // Worked out after the filter, from the files that remain.
    config.Text3 = OutputFolderOf(directory, files, true);
    config.Files = FileListText(files);
    config.ShowErrors = 1;
    config.RunDirectly = 0;
    return RunMixToolsJob(config, wnd);
}

QStringList PrefManagerArguments(const TEasyContextMenuItem& item)
{
    // Tag 100 is tested first because it is no page number. Any other Tag is passed as the page: 2
    // gives "-Manager" "TabIdx" "2".
    if (item.Tag == kMyScriptsManageTag)
        return {QStringLiteral("-Manager"), QStringLiteral("MyScripsManage")};
    return {QStringLiteral("-Manager"), QStringLiteral("TabIdx"), QString::number(item.Tag)};
}

HRESULT InvokeMenuItem(const TEasyContextMenuItem& item, const TMenuInvocation& in, QStringList& files)
{
    const QString pdf = QLatin1String(PDFFilter);
    TSelectionFacts facts;
    // Prunes the request's own list and returns how many files are left; the facts it collects are
    // not used further.
    auto filter = [&](const QString& extensions, bool keepFolders = false) {
        return TShellExtDataModule::FilterSelection(files, extensions, keepFolders, facts);
    };
    auto result = [](bool confirmed) { return confirmed ? S_OK : E_FAIL; };
    switch (item.OnInvokeCommand) {
    case TMenuCommand::SplitMerge:
        return result(SplitMergeContextMenuItemInvokeCommand(item, in.Wnd, in.Directory, files));
    case TMenuCommand::Anonymize:
        filter(pdf);
        return result(RunAnonymizeJob(files, true, true, false, in.Wnd, true, false, false));
    case TMenuCommand::Stamp:
        filter(pdf);
        return result(RunStampJob(files, QString(), QString(), false, true, false, in.Wnd, QString(), QString(),
                                  QString()));
    case TMenuCommand::RecentStamp:
        // The caption is the template's path followed by "...". Only PDF
        // files are stamped, as from the stamp item itself.
        filter(pdf);
        // chopped() must not be asked for more characters than there are, hence the minimum with
        // the caption's length.
        return result(RunStampJob(files, QString(), item.Caption.chopped(std::min<qsizetype>(3, item.Caption.size())),
                                  false, true, false, in.Wnd, QString(), QString(), QString()));
    case TMenuCommand::Rotate:
        filter(pdf);
        return result(RunRotateJob(files, QStringLiteral("90"), QString(), false, in.Wnd, true, false, 0));
    case TMenuCommand::FindDuplicates:
        // The feature is checked before the list is touched. The filter then keeps folders, unlike
        // for the other commands.
        if (!TShellExtDataModule::CheckFeature(ftFindDuplicates, false, true))
            return E_FAIL;
        filter(pdf, true);
        return result(RunFindDuplicatesJob(files));
    case TMenuCommand::AddSignature: {
        // The folder comes from the selection as it was before files are filtered out; DocumentJS
        // does the same, while ExtractImages filters first.
        const QString folder = OutputFolderOf(in.Directory, files, false);
        filter(pdf);
        return result(RunAddSignJob(files, folder, QString(), false, true, false, in.Wnd, QString()));
    }
    case TMenuCommand::DocumentJS: {
        const QString folder = OutputFolderOf(in.Directory, files, false);
        filter(pdf);
        return result(RunDocJSJob(files, folder, QString(), false, true, false, in.Wnd, false));
    }
    case TMenuCommand::ExtractImages: {
        filter(QStringLiteral(".pdf") + QLatin1String(ConvertibleExtensions));
        const QString folder = OutputFolderOf(in.Directory, files, false);
        return result(RunExtractImagesJob(files, folder, QString(), false, true, false, in.Wnd, 0, 0, 0, 1,
                                          QString()));
    }
    case TMenuCommand::Rename:
        filter(pdf);
        return result(RunRenameJob(files, QString(), in.Wnd, false, true));
    case TMenuCommand::OptimizeImages:
        filter(pdf);
        return result(RunPDFTweaksJob(files, in.Wnd, true, false, TPDFTweaksTexts {}, true, false));
    case TMenuCommand::MyScript: {
        // A script without an extension list gets every selected file. With one, the command fails
        // when no file matches, so the script is not started on an empty list.
        if (!item.AvailableToFileExtenssions.isEmpty()
            && filter(item.AvailableToFileExtenssions + QLatin1Char('.')) == 0)
            return E_FAIL;
        // Holding Ctrl while choosing the script sets the edit mode.
        const int editMode = (in.Mask & CMIC_MASK_CONTROL_DOWN) ? 1 : 0;
        return result(RunMyScriptsJob(files, item.Tag, QString(), true, false, in.Wnd, editMode));
    }
    case TMenuCommand::MyTool:
        if (!item.AvailableToFileExtenssions.isEmpty()
            && filter(item.AvailableToFileExtenssions + QLatin1Char('.')) == 0)
            return E_FAIL;
        return result(RunUserTool(files, item.Tag, QString(), in.Wnd));
    case TMenuCommand::Help:
        ShowUserGuide(nullptr, 0);
        return S_OK;
    case TMenuCommand::PrefManager:
        // Success means that the manager was started, not that it has finished.
        return result(platform::startDetached(GetMainProgramPath(), PrefManagerArguments(item)).has_value());
    case TMenuCommand::None:
        // Items without a command end here and answer E_FAIL.
        break;
    }
    return E_FAIL;
}
} // namespace tessivo
