#pragma once
// Names of the thumbnail provider's session service, shared by the server
// and the client proxy.

namespace tessivo::shellsvc::thumbnailbus {

inline constexpr const char* kServiceName = "org.pdftessivo.ThumbnailProvider";
inline constexpr const char* kFactoryPath = "/ThumbnailProvider";
inline constexpr const char* kInstanceInterface = "org.pdftessivo.ThumbnailProvider";

} // namespace tessivo::shellsvc::thumbnailbus
