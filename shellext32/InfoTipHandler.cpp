/*
 * Serves the shell's tooltip request for a PDF file. The COM object passes the file name held by
 * its base class to PDFTessivoQueryInfoHandlerQueryInfo, which takes settings and fields from the
 * shared data module and has BuildInfoTip write the text. The text goes back in task memory, which
 * the caller frees.
 */
#include "shellext32/InfoTipHandler.h"

#include "shellext32/HandlerList.h"
#include "shellext32/ShellHandlers.h"

#include "shell/props/InfoTip.h"
#include "core/ui/Translator.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/SingleHandler.h"

#include <shared_mutex>

namespace tessivo {

namespace {

class TPDFTessivoQueryInfoHandler final : public TSingleHandler<IQueryInfo> {
public:
    TPDFTessivoQueryInfoHandler() : TSingleHandler<IQueryInfo>(CLSID_PDFTessivoInfoTip) {}

    HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) override
    {
        if (!tip)
            return E_POINTER;
        *tip = nullptr;
        // An exception must not cross the COM boundary, so it becomes E_FAIL with *tip still null.
        try {
            *tip = platform::coTaskStrDup(PDFTessivoQueryInfoHandlerQueryInfo(flags, FileName()));
        } catch (...) {
            return E_FAIL;
        }
        return *tip ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetInfoFlags(DWORD*) override { return E_NOTIMPL; }

private:
    ~TPDFTessivoQueryInfoHandler() override = default;
};

} // namespace

QString PDFTessivoQueryInfoHandlerQueryInfo(DWORD, const QString& fileName)
{
    if (!ShellExtDataModule())
        CreateShellExtDataModule();
    const auto module = ShellExtDataModule();
    if (!module)
        return {};
    // The snapshot stays ours while the tip is built, whatever a reload does.
    const auto config = module->Config();
    if (!config || !config->Fields)
        return {};
    const TInfoTipOpt& options = config->InfoTipOptions();
    // A shared lock lets several tips be built at once, while code that takes the lock exclusively
    // waits until this text is finished.
    std::shared_lock lock(LibraryTranslatorLock());
    return BuildInfoTip(fileName, options, Translator(), *config->Fields);
}

HRESULT CreateInfoTipHandler(REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTessivoQueryInfoHandler>(riid, object);
}

} // namespace tessivo
