/*
 * Lays a half-transparent busy layer over a covered widget and drives it with one repeating timer.
 * The first tick fixes shownAt_, and the event filter, the destructor and later ticks ask
 * LayerShown() to choose their path. Later ticks step frameIndex_, which tells paintEvent() the
 * frame to draw. Geometry passes through place(), while resizeEvent() keeps the button in its
 * corner. The covered widget is held weakly, so it may go before the layer does.
 */
#include "core/ui/ShadeControlOverlay.h"

#include "core/ui/WindowDriver.h"

#include <QEvent>
#include <QImageReader>
#include <QJsonObject>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace tessivo {

const std::vector<QImage>& TShadeControlOverlay::AnimationFrames()
{
    // Decoded once, on the first call, and shared by all layers. read() returns false after the
    // last frame or on an unreadable resource, so the list may be empty and callers must test for
    // that.
    static const std::vector<QImage> frames = [] {
        std::vector<QImage> out;
        QImageReader reader(QStringLiteral(":/core/ui/LOADINGBAR"));
        QImage frame;
        while (reader.read(&frame))
            out.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        return out;
    }();
    return frames;
}

TShadeControlOverlay::TShadeControlOverlay(QWidget* covered, QWidget* visibilityControl,
                                           std::function<void()> onButtonClick, const QString& buttonCaption)
    : QWidget(covered->parentWidget() ? covered->parentWidget() : covered),
      covered_(covered),
      visibility_(visibilityControl),
      caption_(buttonCaption)
{
    clock_.start();
    setObjectName(covered->objectName() + QStringLiteral("Overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFont(covered->window()->font());
    if (onButtonClick) {
        button_ = new QPushButton(buttonCaption, this);
        button_->setObjectName(QStringLiteral("Button"));
        button_->setFont(font());
        connect(button_, &QPushButton::clicked, this, [handler = std::move(onButtonClick)] { handler(); });
    }
    // Without an explicit hide() Qt would show this child together with its parent, before the
    // delay is over.
    hide();
    place();
    covered->installEventFilter(this);
    // Never before the half second: a coarse timer could fire early.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(false);
    timer_.setInterval(kShowDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
}

TShadeControlOverlay::~TShadeControlOverlay()
{
    if (covered_)
        covered_->removeEventFilter(this);
    if (LayerShown())
        report(false);
}

bool TShadeControlOverlay::Animated() const
{
    const auto& frames = AnimationFrames();
    if (frames.empty())
        return false;
    const QSize s = frames.front().size();
    // Strictly more than twice in both directions: a 100 by 20 frame needs a layer of at least 201
    // by 41.
    return width() > 2 * s.width() && height() > 2 * s.height();
}

void TShadeControlOverlay::place()
{
    if (!covered_)
        return;
    // A covered widget without a parent holds the layer as its own child, so the layer fills
    // rect(), from 0,0. A sibling takes geometry(), in the parent's coordinates.
    if (parentWidget() == covered_)
        setGeometry(covered_->rect());
    else
        setGeometry(covered_->geometry());
    raise();
}

void TShadeControlOverlay::placeButton()
{
    if (!button_)
        return;
    button_->adjustSize();
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // In a layer 300 wide, a button 80 wide with a scroll bar extent of 16 goes to x = 300 - 80 -
    // 19 = 201.
    button_->move(width() - button_->width() - (extent + 3), height() - button_->height() - (extent + 3));
}

void TShadeControlOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeButton();
}

bool TShadeControlOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == covered_) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
            place();
            break;
        case QEvent::Show:
            if (LayerShown()) {
                place();
                show();
            }
            break;
        case QEvent::Hide:
            hide();
            break;
        case QEvent::ParentChange: {
            QWidget* parent = covered_->parentWidget() ? covered_->parentWidget() : covered_.data();
            // setParent() hides the widget, so the visibility is read before it and put back
            // after.
            const bool visible = isVisible();
            setParent(parent);
            place();
            setVisible(visible && covered_->isVisible());
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TShadeControlOverlay::tick()
{
    // The first tick comes after kShowDelayMs and shortens the interval to kFrameMs. It counts the
    // layer as shown even when the covered widget is hidden; the Show event then brings it up.
    if (!LayerShown()) {
        shownAt_ = clock_.elapsed();
        timer_.setInterval(kFrameMs);
        place();
        placeButton();
        if (covered_ && covered_->isVisible())
            show();
        report(true);
    } else {
        frameIndex_ = (frameIndex_ + 1) % int(std::max<size_t>(1, AnimationFrames().size()));
    }
    if (Animated()) {
        ++framesDrawn_;
        update();
    }
}

void TShadeControlOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor shade = palette().color(QPalette::Window);
    shade.setAlpha(128);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(rect(), shade);
    if (!Animated())
        return;
    const QImage& frame = AnimationFrames()[size_t(frameIndex_) % AnimationFrames().size()];
    const QRect r(QPoint((width() - frame.width()) / 2, (height() - frame.height()) / 2), frame.size());
    // The shade goes on a second time under the frame: two coats of 128/255 leave about a quarter
    // of the control visible there, against half elsewhere.
    p.fillRect(r, shade);
    p.drawImage(r.topLeft(), frame);
}

void TShadeControlOverlay::report(bool shown)
{
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("overlay")},
                           {QStringLiteral("control"), covered_ ? covered_->objectName() : QString()},
                           {QStringLiteral("shown"), shown},
                           {QStringLiteral("ms"), clock_.elapsed()}});
}

} // namespace tessivo
