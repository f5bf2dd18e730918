// Rotation codes and the destination texts of pinned tabs and favourites.

#include "TestSupport.h"

#include "reader/pdf/PdfDestination.h"

#include <gtest/gtest.h>

using namespace tessivo::reader;

TEST(ReaderPdfRotation, CodesBothWays)
{
    struct Case {
        int degrees, code;
    };
    for (const Case& c : {Case{0, 0}, Case{90, 1}, Case{180, 2}, Case{270, 3}, Case{-90, 3}, Case{45, 0},
                          Case{360, 0}, Case{-180, 0}, Case{-270, 0}})
        EXPECT_EQ(RotationToCode(c.degrees), c.code) << c.degrees;
    struct Back {
        int code, degrees;
    };
    for (const Back& b : {Back{0, 0}, Back{1, 90}, Back{2, 180}, Back{3, -90}, Back{4, 0}, Back{-1, 0}})
        EXPECT_EQ(CodeToRotation(b.code), b.degrees) << b.code;
    // Every code survives the way through degrees.
    for (int code = 0; code < 4; ++code)
        EXPECT_EQ(RotationToCode(CodeToRotation(code)), code);
}

TEST(ReaderPdfDestination, TextsAsTheFormKeepsThem)
{
    constexpr float n = -12345.0f; // marks a parameter that must stay unset
    struct Case {
        const char* text;
        int kind, page, view;
        std::array<float, 4> params; // n: HasParam false and value 0
    };
    const Case cases[] = {
        {"", 0, 0, 0, {n, n, n, n}},
        {"2 /FitH 500", 1, 2, 3, {500, n, n, n}},
        // XYZ needs five items: with four, no number is taken.
        {"2 /XYZ 10 20", 1, 2, 1, {n, n, n, n}},
        {"2 /XYZ 10 20 1.5", 1, 2, 1, {10, 20, 1.5f, n}},
        {"0 /XYZ null 700.25 null", 1, 0, 1, {n, 700.25f, n, n}},
        {"3 /FitR 1 2 3 4", 1, 3, 5, {1, 2, 3, 4}},
        {"3 /FitR 1 2 3", 1, 3, 5, {n, n, n, n}},
        {"4 /Fit", 1, 4, 2, {n, n, n, n}},
        {"4 /Fit 7", 1, 4, 2, {n, n, n, n}},
        {"5 /FitB", 1, 5, 6, {n, n, n, n}},
        {"6 /FitV -3.5", 1, 6, 4, {-3.5f, n, n, n}},
        {"6 /FitBH 9", 1, 6, 7, {9, n, n, n}},
        {"6 /FitBV (x)", 1, 6, 8, {n, n, n, n}},
        // The view name alone, without a page number: no destination.
        {"/Fit", 0, 0, 0, {n, n, n, n}},
        {"7", 0, 7, 0, {n, n, n, n}},
        {"7 /Zoom 3", 0, 7, 0, {n, n, n, n}},
        {"7 (Fit)", 0, 7, 0, {n, n, n, n}},
        // An empty name is the view kind "none".
        {"8 /", 1, 8, 0, {n, n, n, n}},
        // A page that is no integer keeps index 0.
        {"(p) /Fit", 1, 0, 2, {n, n, n, n}},
        {"1.5 /FitH 3", 1, 0, 3, {3, n, n, n}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPDFLink link;
        link.Kind = 9;
        link.Text = QStringLiteral("old");
        link.HasParam.fill(true);
        link.Params.fill(99);
        ParseDestinationText(QString::fromUtf8(c.text), link);
        EXPECT_EQ(link.Kind, c.kind);
        EXPECT_EQ(link.PageIndex, c.page);
        EXPECT_EQ(link.ViewKind, c.view);
        EXPECT_TRUE(link.Text.isEmpty());
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(link.HasParam[i], c.params[i] != n) << i;
            EXPECT_FLOAT_EQ(link.Params[i], c.params[i] == n ? 0.0f : c.params[i]) << i;
        }
    }
}
