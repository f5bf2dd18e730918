/*
 * Supplies the PDF columns with a metadata field list and with titles in the library's language.
 * Both are loaded once in the constructor, and the overrides hand out that stored state without
 * reloading it.
 */
#include "shellext64/ColumnHandler64.h"

#include "core/ui/Translator.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "shell/props/MetadataPropertyStore.h"
#include "shellext64/ModuleStart.h"

#include <algorithm>

namespace tessivo {

TPDFTVColumnHandler::TPDFTVColumnHandler(REFCLSID clsid) : TMetadataColumnProvider(clsid)
{
    std::shared_ptr<TPDFMetadataFieldsList> fields = CreateMetadataFieldsList(IsLocalSystem());
    // Fields past the StandardInfoKeyCount standard ones count as custom; max gives 0 for a
    // shorter list. The count is taken before the move, which empties the local pointer.
    m_customCount = std::max(0, fields->Count() - StandardInfoKeyCount);
    m_fields = std::move(fields);
    m_translator = std::make_unique<TTranslator>(LibraryFolder64());
    m_translator->ReloadFromRegistry(QString::fromLatin1(TranslatorKey));
}

TPDFTVColumnHandler::~TPDFTVColumnHandler() = default;

TMetadataColumnProvider::TColumnFields TPDFTVColumnHandler::ColumnFields() const
{
    return {m_fields, m_fields.get(), m_customCount};
}

QString TPDFTVColumnHandler::TranslateTitle(const QString& title) const
{
    return m_translator->Lookup(title, QString(), QString());
}

HRESULT CreateTVColumnHandler(REFCLSID clsid, REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTVColumnHandler>(riid, object, clsid);
}

} // namespace tessivo
