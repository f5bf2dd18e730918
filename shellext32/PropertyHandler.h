#pragma once
// The property handler of the 32-bit library ({E09F9154-...}): the details
// pane, the Details tab and the search index read and edit a PDF's document
// information through core/shell's property store, the same store the
// 64-bit library serves. The library adds its settings.

#include "shell/props/PropertyStoreHandler.h"

namespace tessivo {

class TEasyPropertyStoreHandler final : public TPropertyStoreHandler {
public:
    // The settings of the configuration in force.
    TEasyPropertyStoreHandler();

    // Keep the file's last-write time when values are committed.
    bool KeepModifiedDate() const { return m_keepModifiedDate; }
    // "CacheMetadata" outside the indexer's host: the caller's writable
    // stream is taken as it comes instead of sending the caller to the path.
    bool NeedsFilename() const { return m_needsFilename; }

private:
    struct Settings;
    explicit TEasyPropertyStoreHandler(const Settings& settings);
    ~TEasyPropertyStoreHandler() override = default;

    bool m_keepModifiedDate = false;
    bool m_needsFilename = false;
};

HRESULT CreatePropertyStoreHandler(REFIID riid, void** object);

} // namespace tessivo
