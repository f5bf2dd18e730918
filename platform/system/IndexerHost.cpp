#include "platform/system/IndexerHost.h"

#include <cstdlib>
#include <cstring>

namespace tessivo::platform {

namespace {

bool indexerHostAtLoad()
{
    const char* v = std::getenv("TESSIVO_INDEXER_HOST");
    return v && std::strcmp(v, "1") == 0;
}

// Read when the module's static data is set up, that is when it loads.
const bool g_indexerHost = indexerHostAtLoad();

} // namespace

bool IsIndexerHost() { return g_indexerHost; }

} // namespace tessivo::platform
