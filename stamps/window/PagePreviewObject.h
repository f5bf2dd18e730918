#pragma once
// One page of a PDF file rendered as the picture the stamp designer shows
// behind the stamps: white, its longer side at most 842 pixels, the page as
// shown (its rotation applied).

#include "imaging/pictures/PDFImage.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <memory>

class QPainter;

namespace tessivo::stamps {

class TPagePreviewObject {
public:
    static constexpr int kMaxSide = 842;

    ~TPagePreviewObject();

    // Renders the page when it changed; whether the picture holds a bitmap.
    // Any failure leaves the reason in Error.
    bool RenderPreviewImage();
    // The whole bitmap stretched into rect, blended by its alpha; false when
    // there is none.
    bool DrawPreviewImage(QPainter& canvas, const QRect& rect);
    // A different name is kept, marks the preview changed and goes back to
    // the first page.
    void SetPreviewFile(const QString& name);
    void SetPreviewPageIndex(int index);
    void FreePreviewImage();

    bool HasBitmap() const { return !Bitmap.isNull(); }
    // The page in points as shown; 0 x 0 when none was rendered.
    QSizeF PageSize() const { return PageSizePoints; }
    int PageCount() const { return Pages; }

    std::unique_ptr<imaging::TPDFImage> Picture;
    bool Changed = true;
    int PageIndex = 0; // from 0
    QString FileName;
    // The password that opened the file for the file list; never kept
    // beyond the window.
    QString Password;
    QImage Bitmap;
    QSizeF PageSizePoints;
    int Pages = 0;
    // Why no page is shown; empty when one is.
    QString Error;
};

} // namespace tessivo::stamps
