// Colour-space values read into spaces, and image colour maps: which values
// make which space, what is refused, and what the maps give for samples.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "pdf/content/colorspace/PdfColorSpace.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::pdf;

namespace {

// A file whose objects 2 onwards are given; object 1 is a catalog.
struct SpaceFile {
    // Stays open as long as the fixture does, since each call of space() resolves references
    // through its document.
    TPDFFile File;
    explicit SpaceFile(const QList<QByteArray>& objects)
    {
        // The catalog takes number 1, so the first entry of objects is "2 0 R" and entry i is
        // object i + 2. Its /Pages names object 99, which none of these lists reach: the tests
        // find what they need by object number and use no page tree.
        QList<QByteArray> all{"<</Type/Catalog/Pages 99 0 R>>"};
        all += objects;
        const QByteArray bytes = BuildPdf(all);
        File.OpenBytes(bytes);
    }
    std::unique_ptr<TColorSpace> space(const QByteArray& value)
    {
        // Positions count from 1, so 1 is the first byte of value. Where the read stops is dropped
        // here; WhatTheImageEngineReliesOn checks it.
        int32_t position = 1;
        return CreateColorSpace(value, File.Document(), position);
    }
};

QByteArray exponential(const QByteArray& c0, const QByteArray& c1)
{
    return "<</FunctionType 2/Domain[0 1]/C0[" + c0 + "]/C1[" + c1 + "]/N 1>>";
}

// Each row's value goes through SpaceFile::space and is checked for null or for its kind and
// component count. Rows name the shared objects by number, so an object added anywhere but at the
// end of the list shifts those after it and silently changes what the rows test.
TEST(ColorSpace, ValuesAndTheSpacesTheyMake)
{
    // Objects 2 onwards, shared by the cases.
    const QList<QByteArray> objects = {
        StreamObject("ICC", "/N 3"),                              // 2
        StreamObject("ICC", "/N 2"),                              // 3
        StreamObject("ICC", "/N 4/Alternate/DeviceRGB"),          // 4: alternate of another count
        "[/Indexed 5 0 R 1 <00FF>]",                              // 5: itself as its base
        "6 0 R",                                                  // 6: a reference to itself
        StreamObject(QByteArray::fromHex("FF000000FF00"), ""),    // 7: a lookup stream
        StreamObject("{ 1 exch sub }", "/FunctionType 4/Domain[0 1]/Range[0 1]"), // 8
        "<</FunctionType 3/Domain[0 1]/Functions[" + exponential("0", "1") + "]/Bounds[]/Encode[0 1]>>", // 9
        "<</WhitePoint[0.9505 1 1.089]>>",                        // 10
        "/DeviceGray",                                            // 11
        "[/Separation /S 11 0 R /Identity]",                      // 12
        "[/Separation /S 12 0 R /Identity]",                      // 13
    };
    // Spaces inside spaces: n Separations around DeviceGray.
    const std::function<QByteArray(int)> nested = [&nested](int n) -> QByteArray {
        // nested(n) makes n Separations plus the gray at the core, so n + 1 spaces: nested(1) is
        // "[/Separation /S1 /DeviceGray /Identity]". The depth limit lies between nested(7), eight
        // spaces and still read, and nested(8), nine and refused.
        return n == 0 ? QByteArray("/DeviceGray") : "[/Separation /S" + QByteArray::number(n) + ' ' + nested(n - 1) + " /Identity]";
    };
    struct Case {
        const char* name;
        QByteArray value;
        int kind; // 0: no space
        // Counts what one pixel stores in the space itself, not in its alternate: a Separation
        // over CMYK has 1, a DeviceN of two colorants 2. Rows of kind 0 leave it unchecked.
        int ncomps;
    };
    // Some results differ from the space's own name: Pattern reads as RGB, CalGray and CalRGB as
    // their device spaces, and DeviceN has the kind cskSeparation. For ICCBased, /N outranks an
    // alternate of another count: N 4 beside /DeviceRGB gives CMYK. HiVal 255 with a one-byte
    // table is accepted, because a short table is no reason to refuse.
    const Case cases[] = {
        {"Pattern alone", "/Pattern", cskDeviceRGB, 3},
        {"Pattern with its base", "[/Pattern /DeviceRGB]", cskDeviceRGB, 3},
        {"CalGray", "[/CalGray <</WhitePoint[1 1 1]>>]", cskDeviceGray, 1},
        {"CalRGB", "[/CalRGB <</WhitePoint[1 1 1]>>]", cskDeviceRGB, 3},
        {"DeviceCMYK", "/DeviceCMYK", cskDeviceCMYK, 4},
        {"an unknown name", "/DeviceHSV", 0, 0},
        {"a number", "3", 0, 0},
        {"Lab", "[/Lab 10 0 R]", cskLab, 3},
        {"ICCBased N 3 without Alternate", "[/ICCBased 2 0 R]", cskDeviceRGB, 3},
        {"ICCBased N 2 without Alternate", "[/ICCBased 3 0 R]", 0, 0},
        {"ICCBased N 4 whose alternate has 3", "[/ICCBased 4 0 R]", cskDeviceCMYK, 4},
        {"Indexed HiVal 0", "[/Indexed /DeviceRGB 0 <FF0000>]", cskIndexed, 1},
        {"Indexed HiVal 255", "[/Indexed /DeviceGray 255 <00>]", cskIndexed, 1},
        {"Indexed HiVal 256", "[/Indexed /DeviceRGB 256 <00>]", 0, 0},
        {"Indexed HiVal -1", "[/Indexed /DeviceRGB -1 <00>]", 0, 0},
        {"Indexed over Pattern", "[/Indexed /Pattern 1 <000000FFFFFF>]", 0, 0},
        {"Indexed over Indexed", "[/Indexed [/Indexed /DeviceRGB 1 <000000FFFFFF>] 1 <0001>]", 0, 0},
        {"Indexed with a lookup stream", "[/Indexed /DeviceRGB 1 7 0 R]", cskIndexed, 1},
        {"Indexed with a number for its lookup", "[/Indexed /DeviceRGB 1 7]", 0, 0},
        {"Indexed whose base is itself", "5 0 R", 0, 0},
        {"a reference to itself", "6 0 R", 0, 0},
        {"a space by reference", "11 0 R", cskDeviceGray, 1},
        {"spaces by reference inside spaces", "[/Separation /S 13 0 R /Identity]", cskSeparation, 1},
        {"eight spaces one inside the other", nested(7), cskSeparation, 1},
        {"nine spaces one inside the other", nested(8), 0, 0},
        {"Separation, exponential tint", "[/Separation /Spot /DeviceCMYK " + exponential("0 0 0 0", "0 0.5 1 0") + "]",
         cskSeparation, 1},
        {"Separation, calculator tint", "[/Separation /Spot /DeviceGray 8 0 R]", cskSeparation, 1},
        {"Separation, stitching tint", "[/Separation /Spot /DeviceGray 9 0 R]", cskSeparation, 1},
        {"Separation, Identity", "[/Separation /Spot /DeviceGray /Identity]", cskSeparation, 1},
        {"Separation, no function", "[/Separation /Spot /DeviceGray 3]", 0, 0},
        {"Separation whose colorant is no name", "[/Separation (Spot) /DeviceGray /Identity]", 0, 0},
        {"DeviceN of three over CMYK",
         "[/DeviceN [/Cyan /Magenta /Orange] /DeviceCMYK <</FunctionType 4/Domain[0 1 0 1 0 1]/Range[0 1 0 1 0 1 0 1]>>]",
         0, 0}, // a calculator function is a stream: given directly it is no function
        {"DeviceN of two over CMYK",
         "[/DeviceN [/Cyan /Spot] /DeviceCMYK " + exponential("0 0 0 0", "1 0 0 0") + "]",
         cskSeparation, 2},
    };
    // One open document serves all rows, so the self-referring values must come back as null and
    // leave it usable for the rows after them.
    SpaceFile file(objects);
    for (const Case& c : cases) {
        const auto space = file.space(c.value);
        if (c.kind == 0) {
            EXPECT_EQ(space, nullptr) << c.name;
            // A refused value has no space to look into, so the row ends before the dereferences
            // below.
            continue;
        }
        ASSERT_NE(space, nullptr) << c.name;
        EXPECT_EQ(space->Kind, c.kind) << c.name;
        EXPECT_EQ(space->GetNComps(), c.ncomps) << c.name;
    }
}

// The RGB bytes of one pixel through a map of a space read from value.
std::array<int, 3> pixel(SpaceFile& file, const QByteArray& value, int bits, const QByteArray& decode,
                         std::vector<uint16_t> samples)
{
    // The map takes over the space that file.space() returns. A null one is passed on as it is and
    // shows up as Ok being false.
    TImageColorMap map(bits, file.space(value), decode);
    EXPECT_TRUE(map.Ok) << value.toStdString();
    // No expected colour has negative channels, so a map that was not made also fails the caller's
    // comparison, which prints the row's name.
    if (!map.Ok)
        return {-1, -1, -1};
    float rgb[3];
    // Samples go in as raw values of the given bit depth, one for each component, and the map does
    // the scaling.
    map.GetPixelRGB(samples.data(), rgb);
    return {ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2])};
}

// Fixes the arithmetic from raw sample to RGB byte. Scaling divides by the largest sample: 5 of 15
// at 4 bits is 85 of 255. Bytes are rounded, not cut: 32768 of 65535 is 127.502 and must give 128.
TEST(ColorSpace, PixelsOfEachKind)
{
    SpaceFile file({"<</WhitePoint[0.9505 1 1.089]>>"}); // 2
    struct Case {
        const char* name;
        QByteArray value;
        int bits;
        QByteArray decode;
        std::vector<uint16_t> samples;
        std::array<int, 3> rgb;
    };
    // An index beyond HiVal is held at HiVal, so 7 in a table of three gives entry 2, blue. In the
    // last row the exponential function has a single input: the first sample, 255, sets tint 1 and
    // so C1, [1 0.5 0], which is 255, 128, 0.
    const Case cases[] = {
        {"1-bit gray", "/DeviceGray", 1, "", {1}, {255, 255, 255}},
        {"1-bit gray, Decode [1 0]: 0 is white", "/DeviceGray", 1, "[1 0]", {0}, {255, 255, 255}},
        {"1-bit gray, Decode [1 0]: 1 is black", "/DeviceGray", 1, "[1 0]", {1}, {0, 0, 0}},
        {"4-bit gray", "/DeviceGray", 4, "", {5}, {85, 85, 85}},
        {"16-bit RGB", "/DeviceRGB", 16, "", {65535, 32768, 0}, {255, 128, 0}},
        {"RGB, Decode inverting red", "/DeviceRGB", 8, "[1 0 0 1 0 1]", {255, 0, 0}, {0, 0, 0}},
        {"CMYK white", "/DeviceCMYK", 8, "", {0, 0, 0, 0}, {255, 255, 255}},
        {"CMYK black from K", "/DeviceCMYK", 8, "", {0, 0, 0, 255}, {0, 0, 0}},
        {"CMYK cyan", "/DeviceCMYK", 8, "", {255, 0, 0, 0}, {0, 158, 199}},
        // a* and b* held at 0 by the Decode array: the white point's own white.
        {"Lab white", "[/Lab 2 0 R]", 8, "[0 100 0 0 0 0]", {255, 0, 0}, {255, 255, 255}},
        {"Lab black", "[/Lab 2 0 R]", 8, "[0 100 0 0 0 0]", {0, 0, 0}, {0, 0, 0}},
        {"Indexed entry 1", "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]", 8, "", {1}, {0, 255, 0}},
        {"Indexed past HiVal takes the last", "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]", 8, "", {7}, {0, 0, 255}},
        {"Indexed short table: missing entries black", "[/Indexed /DeviceRGB 2 <FF0000>]", 8, "", {2}, {0, 0, 0}},
        {"Indexed over CMYK", "[/Indexed /DeviceCMYK 1 <00000000 000000FF>]", 8, "", {1}, {0, 0, 0}},
        {"Separation 50% over gray, exponential", "[/Separation /Spot /DeviceGray <</FunctionType 2/Domain[0 1]/N 1>>]",
         8, "", {128}, {128, 128, 128}},
        {"DeviceN over RGB",
         "[/DeviceN [/A /B] /DeviceRGB <</FunctionType 2/Domain[0 1]/C0[0 0 0]/C1[1 0.5 0]/N 1>>]", 8, "",
         {255, 0}, {255, 128, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(file, c.value, c.bits, c.decode, c.samples), c.rgb) << c.name;

    // Without a Decode array Lab decodes L* over 0..100 and a*, b* over its
    // Range, -100..100 when it has none.
    const TImageColorMap lab(8, file.space("[/Lab 2 0 R]"), {});
    ASSERT_TRUE(lab.Ok);
    EXPECT_EQ((std::array<float, 3>{lab.DecodeLow[0], lab.DecodeLow[1], lab.DecodeLow[2]}),
              (std::array<float, 3>{0, -100, -100}));
    // DecodeRange is the width of the interval, not its upper end: for a*, 100 - (-100) = 200,
    // added to a DecodeLow of -100.
    EXPECT_EQ((std::array<float, 3>{lab.DecodeRange[0], lab.DecodeRange[1], lab.DecodeRange[2]}),
              (std::array<float, 3>{100, 200, 200}));
}

// A map that can't be made reports it through Ok, and the constructor must bear a null space, as
// in the "no space" row. A Decode array needs two numbers for each component: RGB wants six and
// the short one has four.
TEST(ColorSpace, MapsThatAreNotMade)
{
    SpaceFile file({});
    struct Case {
        const char* name;
        int bits;
        QByteArray value;
        QByteArray decode;
    };
    const Case cases[] = {
        {"3 bits", 3, "/DeviceGray", ""},  {"32 bits", 32, "/DeviceGray", ""},   {"0 bits", 0, "/DeviceGray", ""},
        {"no space", 8, "/Nothing", ""},   {"Decode too short", 8, "/DeviceRGB", "[0 1 0 1]"},
        {"Decode no array", 8, "/DeviceGray", "0 1"}, {"Decode of names", 8, "/DeviceGray", "[/A /B]"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(TImageColorMap(c.bits, file.space(c.value), c.decode).Ok) << c.name;
}

TEST(ColorSpace, PalettesBitmapsAndRows)
{
    SpaceFile file({});
    // The palette of an Indexed map, and nothing for another kind.
    TImageColorMap indexed(2, file.space("[/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF 808080>]"), {});
    ASSERT_TRUE(indexed.Ok);
    // GetPalette writes three bytes for each entry up to HiVal, here (3 + 1) * 3 = 12, so the
    // caller must provide that much room.
    std::array<uint8_t, 12> palette{};
    indexed.GetPalette(palette.data());
    EXPECT_EQ(palette, (std::array<uint8_t, 12>{255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128}));
    TImageColorMap gray(8, file.space("/DeviceGray"), {});
    // The sevens are a marker: any write by the gray map would change them.
    std::array<uint8_t, 3> untouched{7, 7, 7};
    gray.GetPalette(untouched.data());
    EXPECT_EQ(untouched, (std::array<uint8_t, 3>{7, 7, 7}));

    // A 2-bit row of four indexes packed in one byte, high bits first.
    const uint8_t row[] = {0x1B}; // 0, 1, 2, 3
    std::array<uint8_t, 12> rgb{};
    // The count is in pixels, not bytes: four pixels come from one input byte and fill twelve
    // output bytes. As the indexes run 0 to 3 in order, the row must equal the palette.
    indexed.ConvertSamples(row, 4, rgb.data());
    EXPECT_EQ(rgb, palette);

    // A bitmap converted in place: RGB as it is; a Separation comes out grey
    // (its alternate's red through 32:64:12); CMYK is refused, unchanged.
    QImage bitmap(2, 1, QImage::Format_RGB888);
    bitmap.setPixel(0, 0, qRgb(10, 20, 30));
    bitmap.setPixel(1, 0, qRgb(255, 0, 0));
    // QImage copies share their pixels until one is modified, so bitmap keeps the original colours
    // to compare with after each conversion.
    QImage same = bitmap;
    EXPECT_TRUE(TImageColorMap(8, file.space("/DeviceRGB"), {}).ConvertBitmap(same));
    EXPECT_EQ(same, bitmap);
    QImage spot = bitmap;
    // A one-component map takes only the red byte of each pixel as its tint; the 20 and 30 of the
    // first pixel have no effect. The weights add up to 108, and the division drops the fraction:
    // 8160 / 108 = 75.6 gives 75.
    EXPECT_TRUE(TImageColorMap(8,
                               file.space("[/Separation /Red /DeviceRGB <</FunctionType 2/Domain[0 1]/C0[0 0 0]"
                                          "/C1[1 0 0]/N 1>>]"),
                               {})
                    .ConvertBitmap(spot));
    EXPECT_EQ(spot.pixel(1, 0), qRgb(75, 75, 75)); // tint 1: red 255 -> 32 * 255 / 108
    EXPECT_EQ(spot.pixel(0, 0), qRgb(2, 2, 2));    // tint 10/255: red 10 -> 320 div 108
    QImage cmyk = bitmap;
    // A pixel of this format has three bytes and cannot hold four inks, so the call returns false
    // and must not touch the image.
    EXPECT_FALSE(TImageColorMap(8, file.space("/DeviceCMYK"), {}).ConvertBitmap(cmyk));
    EXPECT_EQ(cmyk, bitmap);

    // Four components through the row converter: CMYK is never cut to three.
    const uint8_t black[] = {0, 0, 0, 255, 0, 0, 0, 0};
    // Two pixels of four bytes: full K, then no ink. Read in steps of three, the first would lose
    // its K and come out white instead of black.
    std::array<uint8_t, 6> two{};
    TImageColorMap(8, file.space("/DeviceCMYK"), {}).ConvertSamples(black, 2, two.data());
    EXPECT_EQ(two, (std::array<uint8_t, 6>{0, 0, 0, 255, 255, 255}));
}

} // namespace

namespace {

// What the image engine relies on, one behaviour a line: the value may be a
// name, an array or a reference, read from a position that moves past it;
// the kinds it switches on; the map's fields, which own the space.
TEST(ColorSpace, WhatTheImageEngineReliesOn)
{
    SpaceFile file({"[/ICCBased 3 0 R]", StreamObject("ICC", "/N 1")}); // 2, 3
    const QByteArray dict = "<</Width 1/ColorSpace /DeviceCMYK/Height 1>>";
    // indexOf counts from 0 and positions from 1, hence the + 1: the name starts at index 22, so
    // the read starts at position 23.
    int32_t position = dict.indexOf("/DeviceCMYK") + 1;
    auto space = CreateColorSpace(dict, file.File.Document(), position);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->Kind, cskDeviceCMYK);
    EXPECT_EQ(dict.mid(position - 1).trimmed().left(7), "/Height") << "the position moved past the value";

    const QByteArray byReference = "2 0 R";
    // The previous call moved position on, so it has to be set back before another value is read.
    position = 1;
    space = CreateColorSpace(byReference, file.File.Document(), position);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->Kind, cskDeviceGray) << "ICCBased takes its alternate's kind";
    // The position ends just past the five characters of the reference, at 6. Following it into
    // objects 2 and 3 must not leave an offset from those objects behind.
    EXPECT_EQ(position, byReference.size() + 1);

    // Taken before the move below, which leaves space empty; afterwards this is the only way to
    // tell that the map holds the same object.
    TColorSpace* handed = space.get();
    const TImageColorMap map(8, std::move(space), "[0 1]");
    EXPECT_TRUE(map.Ok);
    EXPECT_EQ(map.ColorSpace.get(), handed) << "the map owns the space handed over";
    EXPECT_EQ(map.NComps, 1);
    EXPECT_EQ(map.Bits, 8);
}

} // namespace
