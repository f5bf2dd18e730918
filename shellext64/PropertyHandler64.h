#pragma once
// TPDFTVPropertyHandler: the 64-bit library's property handler for ".pdf":
// the file manager's details, columns and property dialog read a document's
// information through it and write edited values back. The store of
// core/shell does the work; the handler adds the module's state (the
// indexer's host, the settings).

#include "shell/props/PropertyStoreHandler.h"

namespace tessivo {

class TPDFTVPropertyHandler final : public TPropertyStoreHandler {
public:
    TPDFTVPropertyHandler();

private:
    ~TPDFTVPropertyHandler() override = default;
};

HRESULT CreateTVPropertyHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo
