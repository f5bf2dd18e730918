#include "shellext32/ContextMenuHandler.h"

#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"
#include "core/params/ProgramHandOff.h"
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

// The feature each MixTools operation needs.
int operationFeature(int operation)
{
    static constexpr int features[] = {ftSplit, ftMerge, ftInsert, ftAttachments, ftSetOpenOptions,
                                       ftRename, ftSetResetSecurity, ftExtractText, ftDeletePages,
                                       ftCreateEditPDFPackage};
    return operation >= 0 && operation < 10 ? features[operation] : -1;
}

QString listText(const QStringList& files)
{
    QString text;
    for (const QString& f : files)
        text += f + QStringLiteral("\r\n");
    return text;
}

class TPDFTessivoContextMenuHandler final : public ComObject<IShellExtInit, IContextMenu> {
public:
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        if (!data)
            return E_INVALIDARG;
        m_files = filesFromDataObject(data);
        m_root.reset();
        return S_OK;
    }

    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT idLast, UINT flags) override
    {
        if ((flags & 0xF) != CMF_NORMAL && !(flags & CMF_EXPLORE))
            return MAKE_HRESULT_SUCCESS(0);
        try {
            if (!prepare())
                return E_FAIL;
            m_firstId = idFirst;
            const int count = NumberMenuItems(*m_root);
            int inserted = 0;
            insertLevel(menu, index, *m_root, idFirst, idLast, inserted);
            return MAKE_HRESULT_SUCCESS(UINT(count));
        } catch (...) {
            return E_FAIL;
        }
    }

    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        const bool ex = info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX);
        const auto* infoEx = reinterpret_cast<const CMINVOKECOMMANDINFOEX*>(info);
        const bool unicode = ex && (info->fMask & CMIC_MASK_UNICODE);
        // A text verb: no item of this menu has one.
        if (!IS_INTRESOURCE(info->lpVerb) || (unicode && infoEx->lpVerbW && !IS_INTRESOURCE(infoEx->lpVerbW)))
            return E_FAIL;
        if (!prepare())
            return E_FAIL;
        TEasyContextMenuItem* item = m_root->FindByOffset(int(LOWORD_OF(info->lpVerb)));
        if (!item)
            return E_FAIL;
        QString directory;
        if (unicode && infoEx->lpDirectoryW)
            directory = fromWide(infoEx->lpDirectoryW);
        else if (info->lpDirectory)
            directory = QString::fromLocal8Bit(info->lpDirectory);
        switch (item->OnInvokeCommand) {
        case TMenuCommand::SplitMerge:
            return SplitMergeContextMenuItemInvokeCommand(*item, info->hwnd, directory, m_files) ? S_OK : E_FAIL;
        default:
            std::fprintf(stderr, "%s: not available in this build\n", item->Caption.trimmed().toLocal8Bit().constData());
            std::fflush(stderr);
            return E_NOTIMPL;
        }
    }

    HRESULT GetCommandString(UINT_PTR idCommand, UINT type, UINT*, LPSTR name, UINT size) override
    {
        try {
            const TEasyContextMenuItem* item
                = prepare() && idCommand <= 0xFFFF ? m_root->FindByOffset(int(idCommand)) : nullptr;
            switch (type) {
            case GCS_VERBA:
            case GCS_HELPTEXTA: {
                if (!item)
                    return E_NOTIMPL;
                if (!name || size == 0)
                    return E_INVALIDARG;
                // Items have no verb.
                const QByteArray text = type == GCS_HELPTEXTA ? WideToAnsiStr(item->Description) : QByteArray();
                std::memset(name, 0, size);
                std::memcpy(name, text.constData(), std::min<size_t>(size_t(text.size()), size - 1));
                return S_OK;
            }
            case GCS_VERBW:
            case GCS_HELPTEXTW: {
                if (!item || !name || size == 0)
                    return E_INVALIDARG;
                const QString text = type == GCS_HELPTEXTW ? item->Description : QString();
                auto* w = reinterpret_cast<WCHAR*>(name);
                std::fill_n(w, size, WCHAR(0));
                const size_t n = std::min<size_t>(size_t(text.size()), size >= 2 ? size - 2 : 0);
                std::copy_n(reinterpret_cast<const WCHAR*>(text.utf16()), n, w);
                return S_OK;
            }
            case GCS_VALIDATEA:
            case GCS_VALIDATEW:
                return item ? S_OK : S_FALSE;
            default:
                return E_INVALIDARG;
            }
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    // The request's copy of the template, adjusted to the selection and
    // tidied as the 64-bit menu tidies its own, so both number alike.
    bool prepare()
    {
        if (m_root)
            return true;
        InitializeLibraryForMenu();
        const auto module = ShellExtDataModule();
        if (!module)
            return false;
        const auto config = module->Config();
        if (!config || !config->Menu)
            return false;
        m_root = config->Menu->Clone();
        TMenuRequestContext context;
        context.Features = config->Features;
        context.ShowScriptsInMainMenu = config->ShowScriptsInMainMenu;
        context.FilterSelection = [module](QStringList& list, const QString& filter, bool keepFolders,
                                           TSelectionFacts& facts) {
            return module->FilterSelection(list, filter, keepFolders, facts);
        };
        PDFTessivoContextMenuHandlerBeforeBuildMenu(*m_root, m_files, context, m_facts);
        if (TEasyContextMenuItem* main = m_root->Find(menuitem::Main))
            HideRedundantSeparators(*main);
        return true;
    }

    static void InitializeLibraryForMenu()
    {
        if (!ShellExtDataModule())
            CreateShellExtDataModule();
    }

    // Inserts the visible children of parent into menu from position start;
    // an item whose id would pass idLast keeps its number but is left out.
    void insertLevel(HMENU menu, UINT start, TEasyContextMenuItem& parent, UINT idFirst, UINT idLast, int& inserted)
    {
        UINT position = start;
        for (int i = 0; i < parent.Count(); ++i) {
            TEasyContextMenuItem* c = parent.Item(i);
            if (!c->Visible || c->CommandOffset < 0)
                continue;
            const quint64 id = quint64(idFirst) + quint64(c->CommandOffset);
            if (id > idLast)
                continue;
            MENUITEMINFOW info;
            info.wID = UINT(id);
            HMENU submenu = 0;
            if (c->IsSeparator()) {
                info.fMask = MIIM_FTYPE | MIIM_ID;
                info.fType = MFT_SEPARATOR;
            } else {
                info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID;
                info.fType = MFT_STRING;
                info.dwTypeData = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(c->Caption.utf16()));
                info.cch = UINT(c->Caption.size() + 1);
                if (!c->IconBmp.isNull()) {
                    info.fMask |= MIIM_BITMAP;
                    info.hbmpItem = reinterpret_cast<std::uintptr_t>(&c->IconBmp);
                }
                if (c->Count() > 0) {
                    submenu = CreatePopupMenu();
                    info.fMask |= MIIM_SUBMENU;
                    info.hSubMenu = submenu;
                }
            }
            if (!InsertMenuItemW(menu, position, TRUE, &info)) {
                if (submenu)
                    DestroyMenu(submenu);
                continue;
            }
            ++position;
            ++inserted;
            if (submenu)
                insertLevel(submenu, 0, *c, idFirst, idLast, inserted);
        }
    }

    QStringList m_files;
    std::unique_ptr<TEasyContextMenuItem> m_root;
    TSelectionFacts m_facts;
    UINT m_firstId = 0;
};

} // namespace

HRESULT CreateContextMenuHandler(REFIID riid, void** object)
{
    return createInstance<TPDFTessivoContextMenuHandler>(riid, object);
}

bool RunMainProgramTool(HWND, const QString& verb, bool guiMode, const TSharedMemoryStream& stream)
{
    const QStringList words = verb.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    if (guiMode)
        return HandOffToProgram(GetMainProgramPath(), words, kBlockReadEventBase, stream).Signalled;
    return HandOffToProgramConsole(GetMainProgramPath(), words, stream) != -1;
}

bool RunMixToolsJob(TMixToolsCfg config, HWND ownerWindow)
{
    const int operation = config.Options3.Operation;
    const bool console = config.RunDirectly != 0;
    QString message;
    if (!TShellExtDataModule::CheckFeature(operationFeature(operation), console, config.ShowErrors != 0, &message)) {
        if (console && !message.isEmpty()) {
            std::fprintf(stdout, "%s\n", message.toLocal8Bit().constData());
            std::fflush(stdout);
        }
        return false;
    }
    const bool packageFromNothing = operation == 9 && config.Options3.Package.PackageFromList == 0;
    if (config.Files.isEmpty() && config.Text2.isEmpty() && !packageFromNothing)
        return false;
    config.Permitted = TShellExtDataModule::CheckFeature(ftAttachmentsEdit, console, false) ? 1 : 0;
    TSharedMemoryStream stream;
    WriteMixToolsBlock(stream, config);
    return RunMainProgramTool(ownerWindow, QStringLiteral("MixTools"), !console, stream);
}

bool SplitMergeContextMenuItemInvokeCommand(const TEasyContextMenuItem& sender, HWND wnd, const QString& directory,
                                            QStringList& files)
{
    TMixToolsCfg config;
    const int operation = sender.Tag & 0xFF;
    config.Options3.Operation = std::uint8_t(operation);
    config.OptionsKind = 0; // from the menu
    TSelectionFacts facts;
    if (operation == 1) {
        TShellExtDataModule::FilterSelection(files, QStringLiteral(".pdf") + GetWICImageExtensions(), false,
                                                   facts);
    } else if (operation != 9) {
        TShellExtDataModule::FilterSelection(files, QLatin1String(PDFFilter), false, facts);
    }
    if (!directory.isEmpty())
        config.Text3 = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    else if (!files.isEmpty())
        config.Text3 = ExtractFilePathW(files.first());
    config.Files = listText(files);
    config.ShowErrors = 1;
    config.RunDirectly = 0;
    return RunMixToolsJob(config, wnd);
}

} // namespace tessivo
