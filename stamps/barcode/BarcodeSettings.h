#pragma once
// The barcode block of a text stamp by field. Kept free of the barcode
// library so that every build of the text stamp can load, save and check it.

#include <QString>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessivo::stamps {

inline constexpr int kStampBarcodeSize = 139;
using TStampBarcodeBlock = std::array<uint8_t, kStampBarcodeSize>;

// libzint's Code 128, the symbology of a new barcode.
inline constexpr int32_t kZintCode128 = 20;
// A height beyond a 200-inch page is damage, not a wish.
inline constexpr float kMaxBarcodeHeight = 14400.0f;
inline constexpr float kMinModuleWidth = 0.01f;

struct TZintBox {
    float Top = 0, Bottom = 0, Left = 0, Right = 0;
    uint8_t AllEqual = 1;
    int32_t Unit = 0; // 1 modules, any other value points
};

struct TStampBarcodeSettings {
    // Low byte: libzint's number; byte 1 set: a number of an older model
    // that has no libzint equivalent ("symbology unknown").
    int32_t Symbology = kZintCode128;
    float BarHeight = 50.0f;
    float MinModuleWidth = 1.0f;
    uint8_t ShowText = 0;
    int32_t ForeColor = 0;
    int32_t BackColor = 0xFFFFFF;
    uint8_t Transparent = 1;
    int32_t Option1 = -1;
    int32_t Option2 = 0;
    int32_t Option3 = 0;
    TZintBox Margin, Padding, Border, TextSpacing, Whitespace;

    int SymbologyNumber() const { return Symbology & 0xFF; }
    bool SymbologyUnknown() const { return (Symbology >> 8 & 0xFF) == 1; }

    static TStampBarcodeSettings FromBlock(const TStampBarcodeBlock& b)
    {
        TStampBarcodeSettings s;
        auto i32 = [&b](int at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v |= uint32_t(b[size_t(at + i)]) << (8 * i);
            return int32_t(v);
        };
        auto f32 = [&](int at) {
            const int32_t bits = i32(at);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        };
        auto box = [&](int at) {
            TZintBox x;
            x.Top = f32(at);
            x.Bottom = f32(at + 4);
            x.Left = f32(at + 8);
            x.Right = f32(at + 12);
            x.AllEqual = b[size_t(at + 16)];
            x.Unit = i32(at + 17);
            return x;
        };
        s.Symbology = i32(0);
        s.BarHeight = f32(4);
        s.MinModuleWidth = f32(8);
        s.ShowText = b[12];
        s.ForeColor = i32(13);
        s.BackColor = i32(17);
        s.Transparent = b[21];
        s.Option1 = i32(22);
        s.Option2 = i32(26);
        s.Option3 = i32(30);
        s.Margin = box(34);
        s.Padding = box(55);
        s.Border = box(76);
        s.TextSpacing = box(97);
        s.Whitespace = box(118);
        return s;
    }

    TStampBarcodeBlock ToBlock() const
    {
        TStampBarcodeBlock b{};
        auto put32 = [&b](int at, int32_t v) {
            for (int i = 0; i < 4; ++i)
                b[size_t(at + i)] = uint8_t(uint32_t(v) >> (8 * i));
        };
        auto putF = [&](int at, float v) {
            int32_t bits;
            std::memcpy(&bits, &v, 4);
            put32(at, bits);
        };
        auto putBox = [&](int at, const TZintBox& x) {
            putF(at, x.Top);
            putF(at + 4, x.Bottom);
            putF(at + 8, x.Left);
            putF(at + 12, x.Right);
            b[size_t(at + 16)] = x.AllEqual;
            put32(at + 17, x.Unit);
        };
        put32(0, Symbology);
        putF(4, BarHeight);
        putF(8, MinModuleWidth);
        b[12] = ShowText;
        put32(13, ForeColor);
        put32(17, BackColor);
        b[21] = Transparent;
        put32(22, Option1);
        put32(26, Option2);
        put32(30, Option3);
        putBox(34, Margin);
        putBox(55, Padding);
        putBox(76, Border);
        putBox(97, TextSpacing);
        putBox(118, Whitespace);
        return b;
    }

    // The first field that cannot be drawn from, named; empty when none.
    QString Problem() const
    {
        if (!std::isfinite(BarHeight) || BarHeight < 0 || BarHeight > kMaxBarcodeHeight)
            return QStringLiteral("BarHeight");
        if (!std::isfinite(MinModuleWidth) || MinModuleWidth < kMinModuleWidth || MinModuleWidth > kMaxBarcodeHeight)
            return QStringLiteral("MinModuleWidth");
        const struct {
            const TZintBox* box;
            const char* name;
        } boxes[] = {{&Margin, "Margin"},
                     {&Padding, "Padding"},
                     {&Border, "Border"},
                     {&TextSpacing, "TextSpacing"},
                     {&Whitespace, "Whitespace"}};
        for (const auto& x : boxes) {
            const struct {
                float v;
                const char* side;
            } sides[] = {{x.box->Top, "Top"}, {x.box->Bottom, "Bottom"}, {x.box->Left, "Left"}, {x.box->Right, "Right"}};
            for (const auto& side : sides)
                if (!std::isfinite(side.v) || side.v < 0 || side.v > kMaxBarcodeHeight)
                    return QStringLiteral("%1.%2").arg(QLatin1String(x.name), QLatin1String(side.side));
        }
        return {};
    }
};

// Older models numbered the symbologies of another barcode pack: only the
// numbers that pack's defaults named are mapped; any other is kept and
// marked unknown. Its option 3 default of 928 is libzint's 0.
inline TStampBarcodeBlock MapOlderBarcodeBlock(const TStampBarcodeBlock& block)
{
    TStampBarcodeSettings s = TStampBarcodeSettings::FromBlock(block);
    const int old = s.Symbology & 0xFF;
    switch (old) {
    case 11: s.Symbology = kZintCode128; break;
    case 44: s.Symbology = 74; break;  // Codablock-F
    case 67: s.Symbology = 110; break; // HIBC Codablock-F
    default: s.Symbology = old | 1 << 8; break;
    }
    if (s.Option3 == 928)
        s.Option3 = 0;
    TStampBarcodeBlock out = s.ToBlock();
    return out;
}

} // namespace tessivo::stamps
