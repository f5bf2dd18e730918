#pragma once
// The thumbnail provider's class, known to the server, its proxy and the
// shell libraries that forward to it.

#include "platform/com/Guid.h"
#include "platform/com/ComTypes.h"

namespace tessivo::shellsvc {

inline constexpr CLSID CLSID_TVPDFThumbnailHandler = platform::guidLiteral("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}");
inline constexpr const char* kThumbnailHandlerClassName = "TVPDFThumbnailHandler";
// The sizes a thumbnail may be asked in.
inline constexpr UINT kMaxThumbnailSize = 2560;

} // namespace tessivo::shellsvc
