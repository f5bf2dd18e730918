#pragma once
// The library's shell handlers in the fixed order of its handler list: the
// registration API and the settings manager address them by these indexes.
// Each handler keeps one class id in both shell libraries; the 64-bit library
// serves the same ids.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <array>

namespace tessivo {

using platform::guidLiteral;

inline constexpr CLSID CLSID_PDFTessivoPropertySheet = guidLiteral("{A4B0C30A-1A0B-4FBC-9A7D-92C20B1E5F1E}");
inline constexpr CLSID CLSID_PDFTessivoInfoTip = guidLiteral("{86E0ECED-BD1D-43DA-B8EE-8C51D928E77C}");
inline constexpr CLSID CLSID_PDFTessivoContextMenu = guidLiteral("{E3FD95C1-D5B1-4929-B0EC-C156318EDD8F}");
inline constexpr CLSID CLSID_PDFTessivoDrop = guidLiteral("{4A1E0517-AD4B-43F6-813E-E605573FD922}");
inline constexpr CLSID CLSID_PDFTessivoPropertyHandler = guidLiteral("{E09F9154-B6DC-4880-933B-C965A848B489}");
inline constexpr CLSID CLSID_PDFTessivoPreviewHandler = guidLiteral("{62745A60-AEE6-4E5B-B2E2-74C8B5651D08}");
inline constexpr CLSID CLSID_PDFTessivoThumbnail = guidLiteral("{51DAA225-2C75-41A5-A987-AF299DCC0A39}");
inline constexpr CLSID CLSID_PDFTessivoFilter = guidLiteral("{F0F37A20-75CC-4977-BE37-06BF51407171}");

enum THandlerIndex : int {
    hiPropertySheet = 0,
    hiInfoTip = 1,
    hiContextMenu = 2,
    hiDrop = 3,
    hiPropertyHandler = 4,
    hiPreviewHandler = 5,
    hiThumbnail = 6,
    hiFilter = 7,
};
inline constexpr int HandlerCount = 8;

// Who serves a handler's class: this library in process, or the program.
enum class THandlerServer { Library, Program };

struct THandlerSlot {
    int Index;
    CLSID Clsid;
    // The kind as tessivo-host names it (ContextMenu, InfoTip, ...).
    const char* Kind;
    THandlerServer Server;
    // The class key's description ("PDF-Tessivo - ...").
    const char* Description;
    const char* ThreadingModel;
    // Makes a handler object and asks it for riid (*object null on failure);
    // null while the handler's class is not part of this build.
    HRESULT (*Create)(REFIID riid, void** object);
};

// The handler list, index i at position i.
const std::array<THandlerSlot, HandlerCount>& HandlerSlots();
// The slot of a class id; null for any other id.
const THandlerSlot* FindHandlerSlot(REFCLSID clsid);

} // namespace tessivo
