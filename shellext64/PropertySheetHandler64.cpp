/*
 * Offers the file manager a property page for the selected PDF files. The constructor sets the
 * filter that the base class's Initialize applies when it fills FileNames, so Initialize has to
 * run before AddPages, which builds one page for all those names and passes it to the caller's
 * callback.
 */
#include "shellext64/PropertySheetHandler64.h"

#include "shell/pages/InfoEditPropertySheet.h"
#include "shell/props/MetadataPropertyStore.h"
#include "platform/shell/ShellPages.h"
#include "shellext64/ModuleStart.h"

namespace tessivo {

TPDFTVPropertySheetHandler::TPDFTVPropertySheetHandler(REFCLSID clsid)
    : TShellExtInitGetFilenames<IShellPropSheetExt>(clsid)
{
    Features = LoadFeaturesState();
    LoadInfoEditSettings(InfoEditSettings);
    Fields = CreateMetadataFieldsList(IsLocalSystem());
    // Indexes 6 and 7 exist only from eight fields on; a shorter list keeps its captions.
    if (Fields->Count() > 7) {
        Fields->GetField(6)->Caption = QByteArrayLiteral("Creation Date");
        Fields->GetField(7)->Caption = QByteArrayLiteral("Modification Date");
    }
    ExtensionFilter = QStringLiteral(".pdf.");
    NoFolders = true;
}

TPDFTVPropertySheetHandler::~TPDFTVPropertySheetHandler() = default;

HRESULT TPDFTVPropertySheetHandler::AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM param)
{
    if (!addPage)
        return E_INVALIDARG;
    if (FileNames.isEmpty())
        return S_FALSE;
    try {
        // Without "EditMetadata" the page shows the values and refuses to write.
        const int tag = (Features >> ftEditMetadata) & 1u ? 0 : 1;
        // The page holds a reference to the handler until it is released.
        HPROPSHEETPAGE page = shell::CreateInfoEditPropertySheetPage(FileNames, tag, QStringLiteral("InfoEdit"),
                                                                     static_cast<IShellExtInit*>(this));
        if (!page)
            return E_OUTOFMEMORY;
        if (!addPage(page, param)) {
            // A refused page still belongs to this code, so it is destroyed here; after a
            // successful call the property sheet owns it.
            DestroyPropertySheetPage(page);
            return S_FALSE;
        }
        return S_OK;
    } catch (...) {
        // No exception may cross the COM boundary into the host.
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateTVPropertySheetHandler(REFCLSID clsid, REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTVPropertySheetHandler>(riid, object, clsid);
}

} // namespace tessivo
