/*
 * Binds five Leptonica functions at run time and builds on them a bitmap conversion and a skew
 * measurement. One shared State holds the library handle and the function pointers, and its mutex
 * is taken for each load, unload and lookup. The wrappers look up their pointer through entry()
 * and fall back to a failure value when it is null. CreatePixFromBitmap loads the library itself,
 * and its result can go to FindPixSkew, which consumes it.
 */
#include "imaging/leptonica/LeptonicaBinding.h"

#include "core/graphics/BitmapBudget.h"

#include <QFile>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string_view>

namespace tessivo::imaging {

namespace {

using PixCreateFn = PIX* (*)(l_int32, l_int32, l_int32);
using PixDestroyFn = void (*)(PIX**);
using PixFindSkewFn = l_ok (*)(PIX*, l_float32*, l_float32*);
using PixConvertTo1Fn = PIX* (*)(PIX*, l_int32);
using PixEndianByteSwapFn = l_ok (*)(PIX*);

struct State {
    std::mutex mutex;
    void* module = nullptr;
    PixCreateFn create = nullptr;
    PixDestroyFn destroy = nullptr;
    PixFindSkewFn findSkew = nullptr;
    PixConvertTo1Fn convertTo1 = nullptr;
    PixEndianByteSwapFn endianByteSwap = nullptr;
};

State& state()
{
    static State* s = new State; // outlives every caller at process end
    return *s;
}

// The cached entry, resolved on first use; nullptr without the library.
template <class Fn>
Fn entry(Fn State::*slot, const char* name)
{
    // The lock covers only the lookup and is released before the caller uses the pointer. A symbol
    // that was not found leaves the slot null, so the next call looks it up again.
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.module)
        return nullptr;
    if (!(s.*slot))
        s.*slot = reinterpret_cast<Fn>(dlsym(s.module, name));
    return s.*slot;
}

struct Finalizer {
    ~Finalizer() { UnloadLeptonicaLibrary(); }
} g_finalizer;

} // namespace

bool LoadLeptonicaLibrary(const QString& folder)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // A library that is already loaded stays in place and the folder is ignored; after a failed
    // dlopen the handle stays null, so a later call tries again.
    if (!s.module) {
        const QByteArray path = QFile::encodeName(folder + QLatin1String(LeptonicaLibraryName));
        s.module = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    }
    return s.module != nullptr;
}

void UnloadLeptonicaLibrary()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.module)
        return;
    // The slots point into the module, so they are emptied with it; after a reload entry()
    // resolves them afresh.
    s.create = nullptr;
    s.destroy = nullptr;
    s.findSkew = nullptr;
    s.convertTo1 = nullptr;
    s.endianByteSwap = nullptr;
    dlclose(s.module);
    s.module = nullptr;
}

bool LeptonicaLoaded()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.module != nullptr;
}

PIX* pixCreate(int width, int height, int depth)
{
    auto fn = entry(&State::create, "pixCreate");
    return fn ? fn(width, height, depth) : nullptr;
}

// The caller's pointer is null afterwards in every case, so a second call does nothing.
void pixDestroy(PIX*& pix)
{
    auto fn = entry(&State::destroy, "pixDestroy");
    if (fn && pix)
        fn(&pix);
    pix = nullptr;
}

int pixFindSkew(PIX* pix, float& angle, float& confidence)
{
    auto fn = entry(&State::findSkew, "pixFindSkew");
    return fn ? fn(pix, &angle, &confidence) : 1;
}

PIX* pixConvertTo1(PIX* pix, int threshold)
{
    auto fn = entry(&State::convertTo1, "pixConvertTo1");
    return fn ? fn(pix, threshold) : nullptr;
}

int pixEndianByteSwap(PIX* pix)
{
    auto fn = entry(&State::endianByteSwap, "pixEndianByteSwap");
    return fn ? fn(pix) : 1;
}

void* LeptonicaEntryAddress(const char* name)
{
    // A null name becomes an empty one, which matches no entry and gives null.
    const std::string_view n = name ? name : "";
    if (n == "pixCreate")
        return reinterpret_cast<void*>(entry(&State::create, "pixCreate"));
    if (n == "pixDestroy")
        return reinterpret_cast<void*>(entry(&State::destroy, "pixDestroy"));
    if (n == "pixFindSkew")
        return reinterpret_cast<void*>(entry(&State::findSkew, "pixFindSkew"));
    if (n == "pixConvertTo1")
        return reinterpret_cast<void*>(entry(&State::convertTo1, "pixConvertTo1"));
    if (n == "pixEndianByteSwap")
        return reinterpret_cast<void*>(entry(&State::endianByteSwap, "pixEndianByteSwap"));
    return nullptr;
}

void SwapRedBlue(int width, int height, void* pixels)
{
    if (width <= 0 || height <= 0 || !pixels)
        return;
    auto* p = static_cast<unsigned char*>(pixels);
    // Counted in 64 bits because the product can exceed int: 50000 x 50000 is 2,500,000,000.
    const std::int64_t count = std::int64_t(width) * height;
    for (std::int64_t i = 0; i < count; ++i, p += 4)
        std::swap(p[0], p[2]);
}

PIX* CreatePixFromBitmap(const QImage& bitmap)
{
    if (!LoadLeptonicaLibrary(QString()))
        return nullptr;
    if (bitmap.isNull() || !BitmapSizeAllowed(bitmap.width(), bitmap.height()))
        return nullptr;
    // 32 bits per pixel, blue first in memory as a top-down 32-bit DIB.
    const QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    PIX* pix = pixCreate(image.width(), image.height(), 32);
    if (!pix)
        return nullptr;
    // Rows are copied one by one because the target's stride is wpl 32-bit words, which is
    // independent of the source's stride.
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(reinterpret_cast<unsigned char*>(pix->data) + std::size_t(y) * pix->wpl * 4,
                    image.constScanLine(y), rowBytes);
    for (int y = 0; y < image.height(); ++y)
        SwapRedBlue(image.width(), 1,
                    reinterpret_cast<unsigned char*>(pix->data) + std::size_t(y) * pix->wpl * 4);
    // Leptonica keeps red in the highest byte of each word. On a little-endian machine the pixel
    // 0xFF102030 lies in memory as 30 20 10 FF, becomes 10 20 30 FF after the red-blue exchange
    // and FF 30 20 10 after this swap, which reads as the word 0x102030FF.
    pixEndianByteSwap(pix);
    return pix;
}

bool FindPixSkew(PIX* pix, float& angle, float& confidence)
{
    if (!pix)
        return false;
    // The skew search works on 1-bit pictures, so a binary copy is made first; the source is then
    // destroyed whether or not that succeeded, and the caller's own pointer must not be used
    // again.
    PIX* binary = pixConvertTo1(pix, 127);
    pixDestroy(pix);
    if (!binary)
        return false;
    const bool ok = pixFindSkew(binary, angle, confidence) == 0;
    pixDestroy(binary);
    return ok;
}

} // namespace tessivo::imaging
