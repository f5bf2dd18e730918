/*
 * Builds the tooltip text of one PDF file from its metadata. The constructor loads the field list,
 * the tip options and the translator once, and GetInfoTip combines them for the stored file name.
 */
#include "shellext64/InfoTipHandler64.h"

#include "shell/props/InfoTip.h"
#include "shell/props/MetadataPropertyStore.h"
#include "core/ui/Translator.h"
#include "shellext64/ModuleStart.h"

#include <algorithm>

namespace tessivo {

TPDFTVInfoTipHandler::TPDFTVInfoTipHandler(REFCLSID clsid) : TSingleHandler<IQueryInfo>(clsid)
{
    m_fields = CreateMetadataFieldsList(IsLocalSystem());
    // The field list has to exist first, because the options are loaded for the number of custom
    // fields, meaning those beyond the standard ones and never below 0.
    LoadInfoTipSettings(m_options, std::max(0, m_fields->Count() - StandardInfoKeyCount));
    m_translator = std::make_unique<TTranslator>(LibraryFolder64());
    m_translator->ReloadFromRegistry(QString::fromLatin1(TranslatorKey));
}

TPDFTVInfoTipHandler::~TPDFTVInfoTipHandler() = default;

HRESULT TPDFTVInfoTipHandler::GetInfoTip(DWORD, LPWSTR* tip)
{
    if (!tip)
        return E_POINTER;
    *tip = nullptr;
    const QString text = BuildInfoTip(FileName(), m_options, *m_translator, *m_fields);
    *tip = platform::coTaskStrDup(text);
    // The caller takes over the string; a null duplicate is reported as out of memory.
    return *tip ? S_OK : E_OUTOFMEMORY;
}

HRESULT TPDFTVInfoTipHandler::GetInfoFlags(DWORD*) { return E_NOTIMPL; }

HRESULT CreateTVInfoTipHandler(REFCLSID clsid, REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTVInfoTipHandler>(riid, object, clsid);
}

} // namespace tessivo
