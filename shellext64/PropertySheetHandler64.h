#pragma once
// TPDFTVPropertySheetHandler: the "InfoEdit" page of the 64-bit file
// manager's properties of PDF files. The page is the one the 32-bit library
// shows (shell/pages); the handler keeps the PDF files of the selection and
// the settings the page starts from.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "shellext64/ShellExtInit64.h"

#include <memory>

namespace tessivo {

class TPDFTVPropertySheetHandler final : public TShellExtInitGetFilenames<IShellPropSheetExt> {
public:
    explicit TPDFTVPropertySheetHandler(REFCLSID clsid);

    // S_OK when the page was added; S_FALSE without a PDF file or when the
    // callback refused the page; E_OUTOFMEMORY when no page could be made.
    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM param) override;
    HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

    const QStringList& Files() const { return FileNames; }
    TFeatureSet Features = 0;
    TInfoEditOpt InfoEditSettings;
    std::unique_ptr<TPDFMetadataFieldsList> Fields;

private:
    ~TPDFTVPropertySheetHandler() override;
};

HRESULT CreateTVPropertySheetHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo
