#pragma once
// TPDFTVInfoTipHandler: the tooltip of a PDF file in the 64-bit file manager,
// from core/shell's BuildInfoTip.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"
#include "platform/shell/SingleHandler.h"

#include <QString>
#include <memory>

namespace tessivo {

class TTranslator;

class TPDFTVInfoTipHandler final : public TSingleHandler<IQueryInfo> {
public:
    explicit TPDFTVInfoTipHandler(REFCLSID clsid);

    // The tip for the stored name in CoTaskMemAlloc memory; E_OUTOFMEMORY
    // when there is none for it.
    HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) override;
    HRESULT GetInfoFlags(DWORD* flags) override;

private:
    ~TPDFTVInfoTipHandler() override;

    std::unique_ptr<TTranslator> m_translator;
    TInfoTipOpt m_options;
    std::unique_ptr<TPDFMetadataFieldsList> m_fields;
};

HRESULT CreateTVInfoTipHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo
