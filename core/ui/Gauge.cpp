/*
 * Draws a percent gauge as text, a bar, a pie or a needle, and can mirror its progress on the
 * desktop's taskbar entry. The setters store a changed property and request a repaint; paintEvent
 * then copies the picture that PaintImage builds. PaintImage combines layers by exclusive-or:
 * first background and shape, then the text, which inverts whatever lies under it. Shapes and text
 * take their amount from PercentDone, while the taskbar gets the raw progress and maximum.
 */
#include "Gauge.h"

#include "platform/desktop/TaskbarProgress.h"

#include <QPainter>
#include <cmath>

namespace tessivo {

namespace {

// The bounds are 64-bit because callers pass a limit plus or minus 1, which could overflow an
// int32_t.
QString rangeError(int64_t low, int64_t high)
{
    return QString::asprintf("Value must be between %lld and %lld", (long long)low, (long long)high);
}

quintptr handleOf(QWidget* window)
{
    // effectiveWinId does not force the creation of a native window, as winId would; a null window
    // gives 0.
    return window ? quintptr(window->effectiveWinId()) : 0;
}

} // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent)
{
    resize(100, 100);
    // Tells Qt not to clear the widget before painting. This holds because PaintImage fills the
    // whole widget area with opaque pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TGauge::~TGauge()
{
    // Does nothing unless mirroring is on; otherwise the taskbar would go on showing progress for
    // a gauge that no longer exists.
    SetTaskbarProgress(taskbarWindow_, false);
}

void TGauge::SetKind(TGaugeKind kind)
{
    if (kind_ != kind) {
        kind_ = kind;
        update();
    }
}

void TGauge::SetShowText(bool show)
{
    if (showText_ != show) {
        showText_ = show;
        update();
    }
}

void TGauge::SetBorderStyle(TBorderStyle style)
{
    if (borderStyle_ != style) {
        borderStyle_ = style;
        update();
    }
}

void TGauge::SetForeColor(const QColor& color)
{
    if (foreColor_ != color) {
        foreColor_ = color;
        update();
    }
}

void TGauge::SetBackColor(const QColor& color)
{
    if (backColor_ != color) {
        backColor_ = color;
        update();
    }
}

void TGauge::SetMinValue(int32_t value)
{
    if (value == minValue_)
        return;
    // A minimum equal to the maximum passes and makes an empty range, for which PercentDone gives
    // 0.
    if (value > maxValue_ && !loading_)
        throw EInvalidOperation(rangeError(-2147483647, int64_t(maxValue_) - 1).toStdString());
    minValue_ = value;
    // Pulls the progress up with the new minimum; SetMaxValue pulls it down in the same way.
    if (progress_ < value)
        progress_ = value;
    update();
}

void TGauge::SetMaxValue(int32_t value)
{
    if (value == maxValue_)
        return;
    if (value < minValue_ && !loading_)
        throw EInvalidOperation(rangeError(int64_t(minValue_) + 1, 2147483647).toStdString());
    maxValue_ = value;
    if (progress_ > value)
        progress_ = value;
    update();
}

void TGauge::SetProgress(int32_t value)
{
    // A range turned over while loading clamps to its lower end first, as
    // the comparisons run in that order.
    if (value < minValue_)
        value = minValue_;
    else if (value > maxValue_)
        value = maxValue_;
    if (value == progress_)
        return;
    // Repaints only when the whole percent changes, since the picture depends on nothing finer. In
    // a range of 0 to 1000, going from 500 to 505 stays at 50 and costs no repaint, yet the
    // taskbar still gets the new value.
    const int before = PercentDone();
    progress_ = value;
    if (PercentDone() != before)
        update();
    if (taskbarMirroring_)
        SetTaskbarProgressValue(handleOf(taskbarWindow_), progress_, maxValue_);
}

int TGauge::PercentDone() const
{
    // 64 bits: a range of byte counts overflows 32-bit products.
    const int64_t range = int64_t(maxValue_) - minValue_;
    if (range == 0)
        return 0;
    // Multiplies before dividing to keep the fraction until the end: 20 in a range of 10 to 40
    // gives 10 * 100 / 30 = 33.
    return int((int64_t(progress_) - minValue_) * 100 / range);
}

void TGauge::SetTaskbarProgress(QWidget* window, bool on)
{
    // A call that does not change the state is ignored, even with another window. To move the
    // mirroring, turn it off first and then on for the new window.
    if (on == taskbarMirroring_)
        return;
    taskbarWindow_ = window;
    taskbarMirroring_ = on && InitTaskbarList();
    if (on && !taskbarMirroring_)
        return; // no bus: nothing shows progress, nothing to hide
    SetTaskbarProgressState(handleOf(taskbarWindow_), taskbarMirroring_ ? TBPF_NORMAL : TBPF_NOPROGRESS);
}

void TGauge::setVisible(bool visible)
{
    // Hiding the gauge ends the mirroring, and showing it again does not bring it back; the caller
    // has to turn it on anew.
    if (!visible)
        SetTaskbarProgress(taskbarWindow_, false);
    QWidget::setVisible(visible);
}

void TGauge::paintBackground(QImage& image, const QRect& area) const
{
    QPainter p(&image);
    // A pie or needle leaves parts of the area uncovered, so these two kinds get the widget's own
    // background there instead of backColor_.
    p.fillRect(area, kind_ == gkPie || kind_ == gkNeedle ? palette().color(backgroundRole()) : backColor_);
}

void TGauge::paintBar(QImage& image, const QRect& area) const
{
    QPainter p(&image);
    // Right and bottom are exclusive, as rectangles of the drawing code the
    // looks were designed with.
    const int areaW = area.width(), areaH = area.height();
    // With a border, a gauge 100 wide has an area starting at 1 and 98 wide, so w is 99. At 50
    // percent bar is 49 and columns 1 to 48 are filled; at 100 percent columns 1 to 98.
    if (kind_ == gkHorizontalBar) {
        const int w = areaW + 1;
        const int bar = std::min<int64_t>(int64_t(w) * PercentDone() / 100, w);
        if (bar >= 1)
            p.fillRect(QRect(QPoint(area.left(), area.top()), QPoint(bar - 1, areaH)), foreColor_);
    } else {
        const int h = areaH + 1;
        // The bar grows upwards from row h - 1. The cap at h - 1 keeps its top at row 1 or below
        // when full.
        const int fill = std::min<int64_t>(int64_t(h) * PercentDone() / 100, h - 1);
        if (fill > 0)
            p.fillRect(QRect(QPoint(area.left(), h - fill), QPoint(areaW, h - 1)), foreColor_);
    }
}

void TGauge::paintPie(QImage& image, const QRect& area) const
{
    int w = area.width(), h = area.height();
    if (borderStyle_ == bsSingle) {
        ++w;
        ++h;
    }
    QPainter p(&image);
    // The ellipse spans left..w-1, top..h-1: its box ends at w and h.
    const QRect box(QPoint(area.left(), area.top()), QPoint(w - 1, h - 1));
    p.setPen(foreColor_);
    p.setBrush(backColor_);
    p.drawEllipse(box.adjusted(0, 0, -1, -1));
    const int percent = PercentDone();
    // Qt counts angles in sixteenths of a degree, and a negative span runs clockwise: 25 percent
    // gives -1440, a quarter turn. A full gauge is drawn as an ellipse, which has no radius line.
    if (percent > 0) {
        p.setBrush(foreColor_);
        // From 12 o'clock, clockwise.
        if (percent >= 100)
            p.drawEllipse(box.adjusted(0, 0, -1, -1));
        else
            p.drawPie(box.adjusted(0, 0, -1, -1), 90 * 16, -qRound(percent * 3.6 * 16));
    }
}

void TGauge::paintNeedle(QImage& image, const QRect& area) const
{
    int w = area.width(), h = area.height();
    if (borderStyle_ == bsSingle) {
        ++w;
        ++h;
    }
    const int x = area.left(), y = area.top();
    const int bottom = area.top() + area.height(); // exclusive bottom of the area
    QPainter p(&image);
    p.setPen(foreColor_);
    p.setBrush(backColor_);
    // The upper half of an ellipse twice the area's height; its box ends
    // (exclusive) at w and 2h - 1, and the outline takes one pixel more.
    p.drawPie(QRect(QPoint(x, y), QPoint(w - 2, h * 2 - 3)), 0, 180 * 16);
    p.drawLine(x, bottom, x + w - 1, bottom);
    const int percent = PercentDone();
    if (percent > 0) {
        const int middle = width() / 2;
        // The angle runs from 0 at the left to pi at the right, so 50 percent points straight up.
        // At 25 percent with width 100 and bottom 99, the tip is at x = 15, y = 29.
        const double a = M_PI * percent / 100.0;
        p.drawLine(middle, bottom - 1, qRound(middle * (1 - std::cos(a))), qRound((bottom - 1) * (1 - std::sin(a))));
    }
}

QImage TGauge::PaintImage() const
{
    // At least one pixel each way, as a QPainter cannot paint on an empty image.
    const QSize size(std::max(width(), 1), std::max(height(), 1));
    QImage a(size, QImage::Format_RGB32);
    // Black is neutral for exclusive-or. The border is never drawn: it is the outer pixel ring
    // that stays black because area leaves it out.
    a.fill(Qt::black);
    QRect area(0, 0, size.width(), size.height());
    if (borderStyle_ == bsSingle)
        area.adjust(1, 1, -1, -1);

    QImage b(size, QImage::Format_RGB32);
    b.fill(Qt::black);
    if (area.width() > 0 && area.height() > 0) {
        paintBackground(b, area);
        switch (kind_) {
        case gkText: break;
        case gkHorizontalBar:
        case gkVerticalBar: paintBar(b, area); break;
        case gkPie: paintPie(b, area); break;
        case gkNeedle: paintNeedle(b, area); break;
        }
    }
    auto xorOnto = [](QImage& target, const QImage& source) {
        for (int row = 0; row < target.height(); ++row) {
            auto* t = reinterpret_cast<QRgb*>(target.scanLine(row));
            const auto* s = reinterpret_cast<const QRgb*>(source.constScanLine(row));
            for (int col = 0; col < target.width(); ++col)
                t[col] = 0xff000000u | ((t[col] ^ s[col]) & 0x00ffffffu);
        }
    };
    xorOnto(a, b);

    if (showText_) {
        const QString text = QString::asprintf("%d%%", PercentDone());
        QImage t(size, QImage::Format_RGB32);
        t.fill(Qt::black);
        QPainter p(&t);
        // Plain white on black, so that the exclusive-or inverts exactly.
        QFont f = font();
        f.setStyleStrategy(QFont::NoAntialias);
        p.setFont(f);
        p.setPen(Qt::white);
        const QFontMetrics fm(f);
        const int tx = area.left() + (area.width() + 1 - fm.horizontalAdvance(text)) / 2;
        const int ty = area.top() + (area.height() + 1 - fm.height()) / 2;
        // drawText with a point expects the baseline, hence the ascent added to the centred top.
        p.drawText(QPoint(tx, ty + fm.ascent()), text);
        p.end();
        xorOnto(a, t);
    }
    return a;
}

void TGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, PaintImage());
}

} // namespace tessivo
