#pragma once
// The classes of the sample extension library, shared with the tests that
// check its registration.

#include "platform/com/Guid.h"

namespace tessivo::sample {

using tessivo::platform::guidLiteral;

inline constexpr CLSID CLSID_SampleContextMenu = guidLiteral("{CDF5F3F2-2D02-4FA2-9164-43F3974B2887}");
inline constexpr CLSID CLSID_SampleInfoTip = guidLiteral("{60EE1C57-274E-439A-A2EC-D7AF2D714877}");
inline constexpr CLSID CLSID_SampleThumbnail = guidLiteral("{5E4AB0C0-3F98-4130-8530-E35448499FA0}");
inline constexpr CLSID CLSID_SamplePropertyHandler = guidLiteral("{14A9287A-404A-4411-8176-8E517F12137D}");
inline constexpr CLSID CLSID_SamplePropertySheet = guidLiteral("{61700541-EF7F-4466-B969-A6DEAC759AA4}");
inline constexpr CLSID CLSID_SampleDrop = guidLiteral("{F36D8808-6598-4D12-B953-49F15238559D}");
inline constexpr CLSID CLSID_SamplePreview = guidLiteral("{74DE6264-0FBB-450C-BB0D-E48107EC913D}");
inline constexpr CLSID CLSID_SampleFilter = guidLiteral("{035D1009-31B9-4C00-A7B8-1403E91FFB50}");
inline constexpr CLSID CLSID_SamplePersistentHandler = guidLiteral("{630AC576-9682-4763-BDB3-B4ABE678DCB4}");
inline constexpr CLSID CLSID_SampleColumn = guidLiteral("{89C1EDE6-2FFF-4E5C-BCD2-A6E803AAFA5D}");
// The property set of the sample's column.
inline constexpr GUID FMTID_SampleColumn = guidLiteral("{3B3758AB-7697-44C3-AB46-FDFF377CD2CC}");

// The handler name of the list kinds (context menu, property sheet).
inline constexpr const char16_t* kSampleHandlerName = u"TessivoSample";

} // namespace tessivo::sample
