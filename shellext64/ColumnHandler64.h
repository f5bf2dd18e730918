#pragma once
// TPDFTVColumnHandler: the 64-bit library's PDF columns, core/shell's
// metadata columns with its class id as their own format id and titles in
// the library's language.

#include "shell/props/MetadataColumnProvider.h"

#include <memory>

namespace tessivo {

class TPDFMetadataFieldsList;
class TTranslator;

class TPDFTVColumnHandler final : public TMetadataColumnProvider {
public:
    explicit TPDFTVColumnHandler(REFCLSID clsid);

protected:
    TColumnFields ColumnFields() const override;
    QString TranslateTitle(const QString& title) const override;

private:
    ~TPDFTVColumnHandler() override;

    std::shared_ptr<const TPDFMetadataFieldsList> m_fields;
    int m_customCount = 0;
    std::unique_ptr<TTranslator> m_translator;
};

HRESULT CreateTVColumnHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo
