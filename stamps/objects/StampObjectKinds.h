#pragma once
// Makes the stamp model able to read and make the picture (kind 1), shape
// (kind 2) and PDF-page (kind 3) stamps.

namespace tessivo::stamps {

void RegisterStampObjectKinds();

} // namespace tessivo::stamps
