#pragma once
// Leptonica, loaded at run time by name: five functions resolved on first
// use, a bitmap-to-picture conversion and the skew measurement.

#include <QImage>
#include <QString>
#include <cstdint>

#include <leptonica/environ.h>
#include <leptonica/pix.h>

namespace tessivo::imaging {

using PIX = ::Pix;

// The library's file name; the folder given to LoadLeptonicaLibrary is put
// in front of it as it is (ending with '/', or empty for the loader's search).
inline constexpr const char* LeptonicaLibraryName = "liblept.so.5";

bool LoadLeptonicaLibrary(const QString& folder);
void UnloadLeptonicaLibrary();
bool LeptonicaLoaded();

// Late-bound calls. Without the library or the entry they answer nil, do
// nothing, or 1 (Leptonica's error value).
PIX* pixCreate(int width, int height, int depth);
void pixDestroy(PIX*& pix);
int pixFindSkew(PIX* pix, float& angle, float& confidence);
PIX* pixConvertTo1(PIX* pix, int threshold);
int pixEndianByteSwap(PIX* pix);

// The address that the late-bound call of that name (one of the five above)
// goes to, resolved as the call resolves it; null without the library or the
// entry.
void* LeptonicaEntryAddress(const char* name);

// Exchanges the first and third byte of each of width x height 32-bit pixels.
void SwapRedBlue(int width, int height, void* pixels);

// A new 32-bit picture of the bitmap (the caller destroys it); nil when the
// library cannot be loaded.
PIX* CreatePixFromBitmap(const QImage& bitmap);

// Measures the skew of pix, which it takes over and destroys.
bool FindPixSkew(PIX* pix, float& angle, float& confidence);

} // namespace tessivo::imaging
