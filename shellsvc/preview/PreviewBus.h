#pragma once
// Names of the preview handler's session service, shared by the server and
// the client proxy.

namespace tessivo::shellsvc::previewbus {

inline constexpr const char* kServiceName = "org.pdftessivo.PreviewHandler";
inline constexpr const char* kFactoryPath = "/PreviewHandler";
inline constexpr const char* kFactoryInterface = "org.pdftessivo.ClassFactory";
inline constexpr const char* kInstanceInterface = "org.pdftessivo.PreviewHandler";
inline constexpr const char* kAccessDenied = "org.pdftessivo.Error.AccessDenied";
// Characters of a font face name the pane reads.
inline constexpr int kMaxFaceChars = 32;

} // namespace tessivo::shellsvc::previewbus
