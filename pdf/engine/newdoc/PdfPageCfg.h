#pragma once
// Page settings handed to the writers of new pages: replacement page boxes
// and a page rotation. Page builders derive their page records from it.

#include "pdf/engine/objects/PdfObject.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tessivo::pdf::engine {

enum TPDFPageBox : int { pbMediaBox, pbCropBox, pbBleedBox, pbTrimBox, pbArtBox, pbPrintBox };

// The entry names of the boxes, with their slash, in TPDFPageBox order.
inline const std::array<const char*, 6>& PDFPageBoxKeys()
{
    static const std::array<const char*, 6> keys = {"/MediaBox", "/CropBox", "/BleedBox",
                                                    "/TrimBox",  "/ArtBox",  "/PrintBox"};
    return keys;
}

class TPDFPageCfg {
public:
    virtual ~TPDFPageCfg() = default;

    // New values in TPDFPageBox order; an empty one keeps the page's box.
    std::array<std::optional<TPDFRectRec>, 6> Boxes;
    // New /Rotate of the page; empty keeps it.
    std::optional<int32_t> PageRotate;
};

} // namespace tessivo::pdf::engine
