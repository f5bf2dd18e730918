#pragma once
// The reader's own small controls: each adds one or two behaviours to a
// standard control, for the reader form, its start page and its
// set-destination window. The forms that place them give them their
// object names.

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <functional>

namespace tessivo::reader {

// A flat push button with a picture: a bitmap when one is set, else the icon
// named IconName (a file when the name has a folder part, drawn at
// min(width, height); else one of the program's icons at
// min(width - 10, height - 10)). AutoSize makes its width that of its
// caption in a font 4/3 larger, plus 72.
class TIconButton : public QPushButton {
public:
    explicit TIconButton(QWidget* parent = nullptr);
    ~TIconButton() override;

    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool autoSize);
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool wordWrap);
    QString IconName() const { return m_iconName; }
    void SetIconName(const QString& name);
    QImage Bitmap() const { return m_bitmap; }
    void SetBitmap(const QImage& bitmap);
    // The width automatic sizing gives for a proposed size.
    int AutoWidth(const QSize& proposed) const;
    // Fires at the start of destruction.
    std::function<void()> OnDestroying;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Puts the picture on the button for its present size.
    virtual void ApplyPicture();

private:
    void adjustAutoSize();

    bool m_autoSize = false;
    bool m_wordWrap = false;
    QString m_iconName;
    QImage m_bitmap;
};

// A button of the command-link look.
class TCommandLinkButton : public TIconButton {
public:
    explicit TCommandLinkButton(QWidget* parent = nullptr);
};

// A command link that shows a picture of a file: the source bitmap scaled
// into the area from (8, 8) to (width - 22, height - 32), never enlarged,
// centred, over a transparent image of the button's size. While the button
// is dragged it shows no picture. Its hint is the file name and, on a new
// line, the shell's info tip for the file.
class TCommandLinkIconButton : public TCommandLinkButton {
public:
    explicit TCommandLinkIconButton(QWidget* parent = nullptr);

    QImage SourceBitmap() const { return m_source; }
    void SetSourceBitmap(const QImage& source);
    // Where the source is drawn in the button's image; empty without one.
    QRect ImageRect() const { return m_imageRect; }
    QImage ButtonImage() const { return m_image; }
    bool Dragging() const { return m_dragging; }
    void SetDragging(bool dragging);
    // The hint: fileName, then the info tip of the file when there is one.
    void SetFileHint(const QString& fileName);

protected:
    void ApplyPicture() override;

private:
    QImage m_source;
    QImage m_image;
    QRect m_imageRect;
    bool m_dragging = false;
};

// A label whose caption is UTF-8. An empty caption measures as a space; a
// disabled label is drawn twice, one pixel apart, in the highlight and then
// the shadow colour.
class TUTF8Label : public QLabel {
public:
    explicit TUTF8Label(QWidget* parent = nullptr);
    QByteArray Caption() const { return m_caption; }
    void SetCaption(const QByteArray& utf8);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray m_caption;
};

// An item of the start page: a picture button with its centred, wrapped
// caption label, which follows the button's parent and visibility.
class TNewTabItemButton : public TCommandLinkIconButton {
public:
    explicit TNewTabItemButton(QWidget* parent = nullptr);
    ~TNewTabItemButton() override;
    TUTF8Label* CaptionLabel() const { return m_label; }

protected:
    bool event(QEvent* event) override;

private:
    void followButton();
    QPointer<TUTF8Label> m_label;
};

// A label that keeps a control below it clear: when its bottom comes within
// 10 pixels of that control's top, the parent grows so that the bottom
// stays 20 pixels above it (the control keeps its place at the parent's
// bottom).
class TOnResizeLabel : public QLabel {
public:
    explicit TOnResizeLabel(QWidget* parent = nullptr);
    QWidget* ControlBelow() const { return m_below; }
    void SetControlBelow(QWidget* control) { m_below = control; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void keepClear();
    QPointer<QWidget> m_below;
};

// A toggle button: a click toggles Checked, but a checked button of a group
// (GroupIndex not 0) stays checked; checking one unchecks the other buttons
// of its group on the same parent (and their checkable actions). Every
// change of Checked fires OnClick unless clicks are disabled.
class TToggleButton : public QToolButton {
public:
    explicit TToggleButton(QWidget* parent = nullptr);

    bool Checked() const { return m_checked; }
    void SetChecked(bool checked);
    int GroupIndex() const { return m_groupIndex; }
    void SetGroupIndex(int groupIndex);
    bool ClicksDisabled = false;
    std::function<void()> OnClick;

protected:
    void nextCheckState() override;
    void checkStateSet() override;

private:
    void uncheckOthers();
    bool m_checked = false;
    int m_groupIndex = 0;
};

// A scroll box that scrolls by the wheel's delta in pixels, and not at all
// while a key or a button is held.
class TMyScrollBox : public QScrollArea {
public:
    explicit TMyScrollBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A track bar whose thumb goes straight to the value clicked in its channel.
class TTrackBarEx : public QSlider {
public:
    explicit TTrackBarEx(Qt::Orientation orientation, QWidget* parent = nullptr);
    // The value a left click at pos sets; false when pos is outside the
    // channel (widened to the thumb's extent across it).
    bool ValueAtPoint(const QPoint& pos, int& value) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A combo box with an edit; its text is the edit's.
class TUnicodeComboBoxEx : public QComboBox {
public:
    explicit TUnicodeComboBoxEx(QWidget* parent = nullptr);
    QString Text() const;
    void SetText(const QString& text);
};

// A tool button whose click first takes the focus to its window, so that an
// edited control commits before the command runs.
class TToolButton : public QToolButton {
public:
    explicit TToolButton(QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A tab control whose pages, with the tabs on top, cover it to its edges
// with no frame; other tab positions keep the usual look.
class TPageControl : public QTabWidget {
public:
    explicit TPageControl(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyFrame();
};

} // namespace tessivo::reader
