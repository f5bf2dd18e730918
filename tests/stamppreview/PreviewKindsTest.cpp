// What each kind's cache holds: the edges of its size, its transparent
// parts, its frame.

#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/preview/StampPreview.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using tessivo::pdf::engine::TStampDesignerPainter;
using tessivo::stamps::TStampMultimediaObject;

TEST(StampPreviewKinds, MultimediaShowsItsPosterInsideItsFrameAndIsCapped)
{
    TStampDesignerPainter painter(597, 844, 72, 72);
    struct Case {
        float width, height;
        TStampMultimediaObject::TScreenAnnotBorderType border;
        QSize cache;
    };
    const Case cases[] = {
        {200, 100, TStampMultimediaObject::btThick, {200, 100}},
        {200, 100, TStampMultimediaObject::btNone, {200, 100}},
        {8000, 100, TStampMultimediaObject::btThin, {5000, 100}},
        {0, 0, TStampMultimediaObject::btNone, {595, 842}},
    };
    QImage poster(40, 40, QImage::Format_RGB32);
    poster.fill(Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TStampMultimediaObject media(nullptr, tessivo::pdf::engine::kStampModelVersion);
        media.Width = c.width;
        media.Height = c.height;
        media.Border = c.border;
        media.PosterGraphic = poster;
        tessivo::stamps::PaintStampMultimediaObject(media, painter, false);
        const QImage& cache = media.Preview;
        ASSERT_EQ(cache.size(), c.cache);
        EXPECT_EQ(media.Changed, 0);
        const int mid = cache.height() / 2;
        // The square poster fills the middle; beside it nothing is drawn.
        EXPECT_EQ(cache.pixel(cache.width() / 2, mid), qRgb(255, 0, 0));
        if (c.width == 200) {
            EXPECT_EQ(qAlpha(cache.pixel(20, mid)), 0);
            EXPECT_EQ(cache.pixel(2, mid), c.border == TStampMultimediaObject::btThick ? qRgb(0, 0, 0) : 0u);
        }
    }
}

// The placeholder keeps the page's proportions at any scale: a page box of
// 100 x 150 points at 50 % both ways, or by its aspect ratio.
TEST(StampPreviewKinds, PagePlaceholderKeepsThePageProportions)
{
    // The sheet's text needs the font database.
    int argc = 1;
    char name[] = "stamppreview";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    TStampDesignerPainter painter(597, 844, 72, 72);
    struct Case {
        int32_t widthPercent, heightPercent;
        uint8_t keepAspect;
        QSize cache;
    };
    const Case cases[] = {{50, 50, 0, {50, 75}}, {50, 0, 1, {50, 75}}, {200, 0, 1, {200, 300}}, {0, 0, 1, {561, 842}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widthPercent);
        tessivo::stamps::TStampPDFPageObject page(nullptr, tessivo::pdf::engine::kStampModelVersion);
        page.PageBoxWidth = 100;
        page.PageBoxHeight = 150;
        page.WidthPercent = c.widthPercent;
        page.HeightPercent = c.heightPercent;
        page.KeepAspectRatio = c.keepAspect;
        page.SourceFileName = QStringLiteral("/some/folder/source.pdf");
        tessivo::stamps::PaintStampPDFPagePlaceholder(page, painter, false, 1);
        const QImage& cache = page.Preview;
        ASSERT_EQ(cache.size(), c.cache);
        // The sheet's edges: its left and bottom lines are black.
        EXPECT_EQ(cache.pixel(0, cache.height() / 2), qRgb(0, 0, 0));
        EXPECT_EQ(cache.pixel(cache.width() / 3, cache.height() - 1), qRgb(0, 0, 0));
    }
}
