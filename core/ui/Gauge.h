#pragma once
// The percent gauge of tool windows, the reader and the manager, in five
// looks; its progress can also show on the launcher or dock icon.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <stdexcept>

namespace tessivo {

// A property value outside its allowed range.
class EInvalidOperation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar, gkPie, gkNeedle };
enum TBorderStyle { bsNone, bsSingle };

class TGauge : public QWidget {
public:
    explicit TGauge(QWidget* parent = nullptr);
    ~TGauge() override;

    TGaugeKind Kind() const { return kind_; }
    void SetKind(TGaugeKind kind);
    bool ShowText() const { return showText_; }
    void SetShowText(bool show);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    QColor ForeColor() const { return foreColor_; }
    void SetForeColor(const QColor& color);
    QColor BackColor() const { return backColor_; }
    void SetBackColor(const QColor& color);

    int32_t MinValue() const { return minValue_; }
    int32_t MaxValue() const { return maxValue_; }
    int32_t Progress() const { return progress_; }
    // Throw EInvalidOperation ("Value must be between %d and %d") when the
    // range would turn over, except while the gauge is being loaded.
    void SetMinValue(int32_t value);
    void SetMaxValue(int32_t value);
    // Clamped to MinValue..MaxValue.
    void SetProgress(int32_t value);
    // (Progress − MinValue) × 100 ÷ (MaxValue − MinValue) truncated; 0 for an
    // empty range.
    int PercentDone() const;

    // While set, the range setters take any value (a form being built).
    void SetLoading(bool loading) { loading_ = loading; }
    bool Loading() const { return loading_; }

    // Mirrors the progress on the program's launcher entry while on; stays
    // off when no session bus answers.
    void SetTaskbarProgress(QWidget* window, bool on);
    bool TaskbarMirroring() const { return taskbarMirroring_; }
    QWidget* TaskbarWindow() const { return taskbarWindow_; }

    // The gauge's picture at its size, as painted.
    QImage PaintImage() const;

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBackground(QImage& image, const QRect& area) const;
    void paintBar(QImage& image, const QRect& area) const;
    void paintPie(QImage& image, const QRect& area) const;
    void paintNeedle(QImage& image, const QRect& area) const;

    TGaugeKind kind_ = gkHorizontalBar;
    bool showText_ = true;
    TBorderStyle borderStyle_ = bsSingle;
    QColor foreColor_ = Qt::black;
    QColor backColor_ = Qt::white;
    int32_t minValue_ = 0;
    int32_t maxValue_ = 100;
    int32_t progress_ = 0;
    bool loading_ = false;
    bool taskbarMirroring_ = false;
    QPointer<QWidget> taskbarWindow_;
};

} // namespace tessivo
