// What each kind's cache holds: the edges of its size, its transparent
// parts, its frame.

#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/preview/StampPreview.h"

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
