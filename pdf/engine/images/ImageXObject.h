#pragma once
// Frames of image documents written as PDF image XObjects.
//
// JPEG and JPEG 2000 files pass through byte for byte where a PDF reader
// takes them as they are; black-and-white frames are coded CCITT Group 4
// (inside Flate) by the program's own encoder; palettes are kept; other
// frames become Flate-compressed grey or RGB samples. A frame with
// transparency gets a soft mask written before it (the image is always the
// last object written), or a colour-key mask for one fully transparent
// palette entry among opaque ones.

#include "pdf/engine/images/ImageDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <cstdint>

namespace tessivo::pdf::engine {

using security::TPasswordPDFSecurity;

// Writes frame frameIndex of document as image object number (and, before
// it, its soft mask), each recorded in xref at the output position, their
// streams encrypted for handler when it encrypts. number then stands past
// everything written, so the image is number - 1; height and width are the
// frame's pixels. False, nothing written, when document is no image
// document or the frame cannot be selected or converted.
bool WriteImageXObject(TCustomDocument* document, int32_t& number, TPDFXrefObj* xref, QIODevice* output,
                       TPasswordPDFSecurity* handler, int32_t frameIndex, int32_t& height, int32_t& width);
// The file opened as a new image document and written as above; false when
// it does not open.
bool WriteImageFileXObject(const QString& fileName, int32_t& number, TPDFXrefObj* xref, QIODevice* output,
                           TPasswordPDFSecurity* handler, int32_t frameIndex, int32_t& height, int32_t& width);

// What the marker walk of a JPEG file finds up to its first frame header.
struct TJpegFrameInfo {
    uint8_t Marker = 0;     // 0xC0 to 0xC3
    uint8_t Precision = 0;  // bits per sample
    uint16_t Height = 0;
    uint16_t Width = 0;
    uint8_t Components = 0;
    bool Adobe = false;     // an APP14 "Adobe" segment came before it
};
// Walks the markers from SOI: fill bytes and standalone markers are
// stepped over, other segments skipped by their length. False when the
// data does not start with FF D8, a segment's length is below 2 or runs
// past the end, a marker is missing where one must stand, or the data ends
// before an SOF0 to SOF3 marker. Reads from the device's position.
bool ReadJpegFrameInfo(QIODevice& stream, TJpegFrameInfo& info);
// Components x 8 of the first frame header found as above.
bool GetJpegBitsPerPixel(QIODevice& stream, int32_t& bits);

// The colours as red, green and blue bytes, one triple an entry.
QByteArray GetPaletteRGB(const QList<QRgb>& palette);

} // namespace tessivo::pdf::engine
