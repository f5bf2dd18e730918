#pragma once
// Whether this module was loaded into the search indexer's host process, where
// the shell libraries read only machine-wide settings and take files through
// streams. The indexer's host sets TESSIVO_INDEXER_HOST=1 before it loads
// them (tessivo-host --indexer-host does so); the answer is the one of the
// moment the module was loaded.

namespace tessivo::platform {

bool IsIndexerHost();

} // namespace tessivo::platform
