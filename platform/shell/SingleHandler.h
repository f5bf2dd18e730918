/*
 * Supplies the file-naming half of a handler: Load and Initialize both end in store(), which keeps
 * the path for the derived class to read through FileName(). The derived class names its further
 * interfaces as Extra, and the persistence calls that have no use here answer E_NOTIMPL.
 */
#pragma once
// TSingleHandler: a shell handler of one file, told its name through
// IPersistFile or IInitializeWithFile, as both shell libraries' infotip and
// property handlers are.

#include "platform/com/Unknown.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>

namespace tessivo {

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
    // The open mode is ignored and only the name is kept.
    HRESULT Load(LPCOLESTR fileName, DWORD) override { return store(fileName); }
    HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT Initialize(LPCWSTR filePath, DWORD) override { return store(filePath); }

    const QString& FileName() const { return m_fileName; }

protected:
    // Protected, so outside code cannot delete a handler through this type.
    ~TSingleHandler() override = default;

private:
    HRESULT store(LPCWSTR name)
    {
        // A null name is refused and leaves an earlier name in place; a later valid name replaces
        // it.
        if (!name)
            return E_INVALIDARG;
        m_fileName = platform::fromWide(name);
        return S_OK;
    }

    QString m_fileName;
    CLSID m_clsid;
};

} // namespace tessivo
