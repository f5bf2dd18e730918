#pragma once
// A push button that looks like the small close button of a window caption
// (the reader's tabs and find bar close with it).

#include <QPixmap>
#include <QPushButton>
#include <QVector>

namespace tessivo {

enum TSystemButtonKind { sbClose, sbMinimize, sbMaximize, sbHelp, sbGlyph };

class TSystemButton : public QPushButton {
public:
    // Images: normal, hot, pushed, disabled, focused, and normal again.
    enum { ImgNormal, ImgHot, ImgPushed, ImgDisabled, ImgFocused, ImgNormalCopy };

    explicit TSystemButton(QWidget* parent = nullptr);
    TSystemButtonKind Kind() const { return kind_; }
    // Rebuilds the images at the button's present size.
    void SetKind(TSystemButtonKind kind);
    // Only the close kind has images; others leave the list empty.
    const QVector<QPixmap>& Images() const { return images_; }
    // The image that the button's present state shows (-1: none).
    int CurrentImageIndex() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildImages();
    TSystemButtonKind kind_ = sbClose;
    QVector<QPixmap> images_;
};

} // namespace tessivo
