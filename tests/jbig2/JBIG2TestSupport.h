#pragma once
// Running the outside decoders on a fixture: the stream wrapped as the image
// of a one-page PDF for pdfimages, the raw segments for jbig2dec -e.

#include "JBIG2Fixtures.h"
#include "TestSupport.h"

namespace tessivo::test::jbig2 {

inline constexpr int kImage = 4;   // object number of the image
inline constexpr int kGlobals = 6; // and of its globals

// A one-page PDF drawing the JBIG2 image (width x height) over the page.
QByteArray wrapJBIG2Pdf(const QByteArray& data, const QByteArray& globals, int width, int height,
                        const QByteArray& filterPrefix = {});

// The page pdfimages -png writes for the image (black where the PNG is
// dark); empty (W 0) when it fails.
Bitmap pdfimagesPage(const QString& pdfPath, QString* error = nullptr);
// The page jbig2dec -e writes; empty when it fails.
Bitmap jbig2decPage(const QString& dir, const QByteArray& data, const QByteArray& globals, QString* error = nullptr);

bool readPbm(const QString& path, Bitmap& out);
// tiffcp's T.6 (Group 4) strip of the picture, or empty.
QByteArray tiffcpG4(const Bitmap& b, const QString& dir);
// Pixels that differ; -1 when the sizes differ.
int64_t differing(const Bitmap& a, const Bitmap& b);

} // namespace tessivo::test::jbig2
