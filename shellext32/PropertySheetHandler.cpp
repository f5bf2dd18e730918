/*
 * Adds the metadata page to a property sheet for the PDF files of a selection. Initialize comes
 * first and reduces the selection to its PDFs in m_files; AddPages then makes one page from that
 * list, read-only or editable by the tag it asks for at that moment. Both turn exceptions into
 * E_FAIL, since none may cross a COM call.
 */
#include "shellext32/PropertySheetHandler.h"

#include "core/config/ConfigurationMan.h"
#include "platform/com/Unknown.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/ShellPages.h"
#include "shell/pages/InfoEditPropertySheet.h"
#include "shellext32/ShellHandlers.h"

namespace tessivo {

using namespace platform::com;

void PDFTessivoPropertySheetHandlerInitializeHandler(QStringList& files)
{
    TSelectionFacts facts;
    TShellExtDataModule::FilterSelection(files, QStringLiteral(".pdf."), false, facts);
}

int PDFTessivoPropertySheetHandlerTag()
{
    // CheckFeature reads the configuration in force, or the settings when there is no data module;
    // a refusal shows no box here.
    return TShellExtDataModule::CheckFeature(ftEditMetadata, false, false) ? 0 : 1;
}

namespace {

class TPDFTessivoPropertySheetHandler final : public ComObject<IShellExtInit, IShellPropSheetExt> {
public:
    HRESULT Initialize(LPCWSTR, IDataObject* data, LPCWSTR) override
    {
        try {
            m_files = data ? platform::shell::filesFromDataObject(data) : QStringList();
            PDFTessivoPropertySheetHandlerInitializeHandler(m_files);
            return S_OK;
        } catch (...) {
            // A half-read selection must not reach a later AddPages.
            m_files.clear();
            return E_FAIL;
        }
    }

    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM param) override
    {
        if (!addPage)
            return E_INVALIDARG;
        try {
            m_tag = PDFTessivoPropertySheetHandlerTag();
            if (m_files.isEmpty())
                return S_OK;
            HPROPSHEETPAGE page = tessivo::shell::CreateInfoEditPropertySheetPage(m_files, m_tag);
            if (!page)
                return E_OUTOFMEMORY;
            // An accepted page belongs to the sheet; a refused one is still owned here and would
            // leak if not destroyed.
            if (!addPage(page, param))
                DestroyPropertySheetPage(page);
            return S_OK;
        } catch (...) {
            return E_FAIL;
        }
    }
    HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

private:
    QStringList m_files;
    int m_tag = 0;
};

} // namespace

HRESULT CreatePropertySheetHandler(REFIID riid, void** object)
{
    return createInstance<TPDFTessivoPropertySheetHandler>(riid, object);
}

} // namespace tessivo
