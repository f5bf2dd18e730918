#pragma once
// Names of the scripts' root object on the session bus.

namespace tessivo::shellsvc::automationbus {

inline constexpr const char* kServiceName = "org.pdftessivo.Automation";
inline constexpr const char* kFactoryPath = "/QuorObject";
inline constexpr const char* kFactoryInterface = "org.pdftessivo.ClassFactory";
inline constexpr const char* kObjectInterface = "org.pdftessivo.Dispatch";
inline constexpr const char* kAccessDenied = "org.pdftessivo.Error.AccessDenied";

} // namespace tessivo::shellsvc::automationbus
