/*
 * Holds the constant table that ties each shell handler's class id to its registration texts and
 * its create function. Class object requests reach a row by class id through FindHandlerSlot.
 * RegisterHandlerClass branches on a row's Index, and the list promises index i at position i, so
 * a new row goes in at its THandlerIndex position and HandlerCount grows with it.
 */
#include "shellext32/HandlerList.h"

#include "shellext32/ContextMenuHandler.h"
#include "shellext32/DropHandler.h"
#include "shellext32/EasyPreviewHandler.h"
#include "shellext32/FilterHandler.h"
#include "shellext32/InfoTipHandler.h"
#include "shellext32/PropertyHandler.h"
#include "shellext32/PropertySheetHandler.h"
#include "shellext32/ThumbnailHandler.h"

namespace tessivo {

namespace {

// The preview handler runs in the program (its in-process object answers
// without an implementation); the others are classes of this library. A
// slot's Create stays null until its handler is built.
const std::array<THandlerSlot, HandlerCount> kSlots = {{
    {hiPropertySheet, CLSID_PDFTessivoPropertySheet, "PropertySheet", THandlerServer::Library,
     "PDF-Tessivo - Property Sheet Handler", "Apartment", &CreatePropertySheetHandler},
    {hiInfoTip, CLSID_PDFTessivoInfoTip, "InfoTip", THandlerServer::Library, "PDF-Tessivo - InfoTip", "Apartment",
     &CreateInfoTipHandler},
    {hiContextMenu, CLSID_PDFTessivoContextMenu, "ContextMenu", THandlerServer::Library,
     "PDF-Tessivo - Context Menu Tools", "Apartment", &CreateContextMenuHandler},
    {hiDrop, CLSID_PDFTessivoDrop, "Drop", THandlerServer::Library, "PDF-Tessivo - Insert/Append/Attach on Drop",
     "Apartment", &CreateDropHandler},
    {hiPropertyHandler, CLSID_PDFTessivoPropertyHandler, "PropertyHandler", THandlerServer::Library,
     "PDF-Tessivo - Property Handler", "Apartment", &CreatePropertyStoreHandler},
    {hiPreviewHandler, CLSID_PDFTessivoPreviewHandler, "Preview", THandlerServer::Program,
     "PDF-Tessivo - Preview Handler Tools", "Apartment", &CreateEasyPreviewHandler},
    {hiThumbnail, CLSID_PDFTessivoThumbnail, "Thumbnail", THandlerServer::Library, "PDF-Tessivo - Thumbnail Handler",
     "Apartment", &CreateTVThumbnailHandler32},
    {hiFilter, CLSID_PDFTessivoFilter, "Filter", THandlerServer::Library,
     "PDF-Tessivo - Filter Handler Metadata Properties Extender", "Both", &CreateFilterHandler},
}};

} // namespace

// The table is static, so the reference and pointers to single rows stay valid while the library
// is loaded.
const std::array<THandlerSlot, HandlerCount>& HandlerSlots() { return kSlots; }

// The class factory keeps a reference to the row found here, so the pointer must lead into the
// static table and not to a copy.
const THandlerSlot* FindHandlerSlot(REFCLSID clsid)
{
    for (const THandlerSlot& s : kSlots)
        if (s.Clsid == clsid)
            return &s;
    // GetShellExtClassObject answers null with CLASS_E_CLASSNOTAVAILABLE.
    return nullptr;
}

} // namespace tessivo
