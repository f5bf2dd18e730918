#pragma once
// Names of the reader's drop target on the session bus.

namespace tessivo::shellsvc::readerdropbus {

inline constexpr const char* kServiceName = "org.pdftessivo.ReaderDropTarget";
inline constexpr const char* kFactoryPath = "/ReaderDropTarget";
inline constexpr const char* kObjectInterface = "org.pdftessivo.ReaderDropTarget";
// DROPEFFECT_COPY: dropped files are opened, never moved.
inline constexpr unsigned kDropEffectCopy = 1;

} // namespace tessivo::shellsvc::readerdropbus
