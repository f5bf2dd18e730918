#pragma once
// The busy layer over a control whose results are on their way: a sibling
// widget raised over the covered control and kept on its geometry (its
// resizes, moves, showing, hiding and new parents reach the layer through an
// event filter), half transparent over the window colour. It appears after
// 500 ms, so that short queries cause no flicker, and then draws a frame of
// the "LOADINGBAR" animation every 100 ms, centred, when the layer is more
// than twice the animation's size. With a click handler it has a button
// (objectName "Button") at its bottom right. Under the window driver its
// appearing and going are reported as
//   {"event":"overlay","control":NAME,"shown":b,"ms":N}
// (N from the layer's making).

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;

namespace tessivo {

class TShadeControlOverlay : public QWidget {
public:
    // The reference control served a top-level fallback layer; a child layer
    // hides with its parent, so it is only kept.
    TShadeControlOverlay(QWidget* covered, QWidget* visibilityControl, std::function<void()> onButtonClick,
                         const QString& buttonCaption);
    ~TShadeControlOverlay() override;

    QWidget* Covered() const { return covered_; }
    QPushButton* Button() const { return button_; }
    const QString& ButtonCaption() const { return caption_; }
    // The task the layer belongs to, kept by its creator (weak: the task
    // owns the layer).
    std::weak_ptr<void> Tag;

    // Whether the layer has appeared, when (ms from its making, -1 before),
    // and how many animation frames it drew.
    bool LayerShown() const { return shownAt_ >= 0; }
    qint64 ShownAtMs() const { return shownAt_; }
    int FramesDrawn() const { return framesDrawn_; }
    bool Animated() const;
    // The animation's frames (none when the resource cannot be read).
    static const std::vector<QImage>& AnimationFrames();

    // The delay before the layer appears and the animation's frame time.
    static constexpr int kShowDelayMs = 500;
    static constexpr int kFrameMs = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void tick();
    void placeButton();
    void report(bool shown);

    QPointer<QWidget> covered_;
    QPointer<QWidget> visibility_;
    QPushButton* button_ = nullptr;
    QString caption_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 shownAt_ = -1;
    int frameIndex_ = 0;
    int framesDrawn_ = 0;
};

} // namespace tessivo
