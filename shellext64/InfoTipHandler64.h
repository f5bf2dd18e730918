#pragma once
// TSingleHandler: a handler of one file, told its name through IPersistFile
// or IInitializeWithFile. TPDFTVInfoTipHandler: the tooltip of a PDF file in
// the 64-bit file manager, from core/shell's BuildInfoTip.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>
#include <memory>

namespace tessivo {

class TTranslator;

template <class... Extra>
class TSingleHandler : public platform::com::ComObject<IPersistFile, IInitializeWithFile, Extra...> {
public:
    explicit TSingleHandler(REFCLSID clsid) : m_clsid(clsid) {}

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = m_clsid;
        return S_OK;
    }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Load(LPCOLESTR fileName, DWORD) override { return store(fileName); }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT Initialize(LPCWSTR filePath, DWORD) override { return store(filePath); }

    const QString& FileName() const { return m_fileName; }

protected:
    ~TSingleHandler() override = default;

private:
    HRESULT store(LPCWSTR name)
    {
        if (!name)
            return E_INVALIDARG;
        m_fileName = platform::fromWide(name);
        return S_OK;
    }

    QString m_fileName;
    CLSID m_clsid;
};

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
