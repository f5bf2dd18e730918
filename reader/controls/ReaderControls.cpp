/*
 * Adapts standard Qt widgets for the reader's forms: picture buttons, captions, grouped toggles, a
 * wheel-scrolled box, a click-to-position slider and tabs. The picture buttons are a chain of
 * subclasses whose picture setters end in the virtual ApplyPicture, so a subclass changes how the
 * picture is made without new versions of those setters. Toggle buttons hold a checked flag of
 * their own beside Qt's, and SetChecked is where the two are brought together. The event overrides
 * do their own step before or after the base class, and that order decides what the base class, or
 * the step itself, gets to see.
 */
#include "reader/controls/ReaderControls.h"

#include "core/graphics/GraphicsUtils.h"
#include "core/shell/ShellItems.h"
#include "imaging/pictures/WICImage.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QWheelEvent>
#include <cmath>

namespace tessivo::reader {

// TIconButton -----------------------------------------------------------------

TIconButton::TIconButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setAutoDefault(false);
}

TIconButton::~TIconButton()
{
    // The destructors of subclasses have already run here, so the callback may use the object only
    // as a TIconButton.
    if (OnDestroying)
        OnDestroying();
}

void TIconButton::SetAutoSize(bool autoSize)
{
    m_autoSize = autoSize;
    adjustAutoSize();
}

void TIconButton::SetWordWrap(bool wordWrap)
{
    m_wordWrap = wordWrap;
    adjustAutoSize();
}

void TIconButton::SetIconName(const QString& name)
{
    if (name == m_iconName)
        return;
    m_iconName = name;
    ApplyPicture();
}

void TIconButton::SetBitmap(const QImage& bitmap)
{
    m_bitmap = bitmap;
    ApplyPicture();
}

// A bitmap wins over a name and is shown at its own size, unscaled. With a name, the side follows
// the button: at 40 x 30 a name with a slash gives 30, a program icon 20.
void TIconButton::ApplyPicture()
{
    if (!m_bitmap.isNull()) {
        setIcon(QIcon(QPixmap::fromImage(m_bitmap)));
        setIconSize(m_bitmap.size());
        return;
    }
    if (m_iconName.isEmpty()) {
        setIcon(QIcon());
        return;
    }
    int side;
    QIcon icon;
    if (m_iconName.contains(u'/')) {
        side = std::min(width(), height());
        icon = QIcon(m_iconName);
    } else {
        side = std::min(width() - 10, height() - 10);
        const QString resource = QStringLiteral(":/icons/") + m_iconName + QStringLiteral(".png");
        // The built-in picture comes first; a name without one is looked up in the desktop's icon
        // theme.
        icon = QFile::exists(resource) ? QIcon(resource) : QIcon::fromTheme(m_iconName);
    }
    // A button narrower or lower than 10 pixels would otherwise give a negative side.
    side = std::max(side, 0);
    setIcon(icon);
    setIconSize(QSize(side, side));
}

int TIconButton::AutoWidth(const QSize& proposed) const
{
    QFont big = font();
    // A font set in pixels reports a point size of -1, so it is enlarged through its pixel size
    // instead. A 9 point font is measured at 12 points.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 4 / 3);
    else
        big.setPixelSize(std::max(1, big.pixelSize() * 4 / 3));
    // The letters are also widened to 133 percent, so the measured text is wider than the larger
    // size alone would make it.
    big.setStretch(133);
    const QFontMetrics metrics(big);
    const QRect box(0, 0, std::max(proposed.width() - 8, 1), std::max(proposed.height() - 8, 1));
    // The box limits the text only when words wrap; without wrapping the proposed width has no
    // effect on the result. A text measured at 100 pixels gives a width of 172.
    const QRect text = metrics.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | (m_wordWrap ? Qt::TextWordWrap : 0),
                                            QPushButton::text());
    return text.width() + 72;
}

void TIconButton::adjustAutoSize()
{
    // The present size is the proposal, so with word wrap the new width depends on the width the
    // button has now.
    if (m_autoSize)
        setFixedWidth(AutoWidth(size()));
}

void TIconButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (!m_iconName.isEmpty() || !m_bitmap.isNull())
        ApplyPicture();
}

void TIconButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        adjustAutoSize();
}

// TCommandLinkButton ----------------------------------------------------------

TCommandLinkButton::TCommandLinkButton(QWidget* parent) : TIconButton(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setProperty("commandLink", true);
}

// TCommandLinkIconButton ------------------------------------------------------

TCommandLinkIconButton::TCommandLinkIconButton(QWidget* parent) : TCommandLinkButton(parent) {}

void TCommandLinkIconButton::SetSourceBitmap(const QImage& source)
{
    m_source = source;
    ApplyPicture();
}

void TCommandLinkIconButton::SetDragging(bool dragging)
{
    // The source stays stored during the drag, so ending it rebuilds the picture without setting
    // the bitmap again.
    m_dragging = dragging;
    ApplyPicture();
}

// Replaces the base version entirely: an icon name or bitmap set on this button is not drawn, only
// the source is. The cleared cases also empty the image and its rectangle, so that ImageRect never
// describes a picture that is not shown.
void TCommandLinkIconButton::ApplyPicture()
{
    if (m_source.isNull() || m_dragging) {
        m_image = QImage();
        m_imageRect = QRect();
        setIcon(QIcon());
        return;
    }
    // The last two values are the right and bottom edges, not a size. A 150 x 200 button gives 120
    // x 160 for the picture; a width up to 30 or a height up to 40 leaves no area.
    const TRect area{8, 8, width() - 22, height() - 32};
    if (RectWidth(area) <= 0 || RectHeight(area) <= 0) {
        m_image = QImage();
        m_imageRect = QRect();
        setIcon(QIcon());
        return;
    }
    const TRect fitted = FitSizeInRect(area, m_source.width(), m_source.height());
    m_imageRect = fitted.toQRect();
    m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    const QImage scaled = imaging::WICResizeHBitmap(m_source, m_imageRect.width(), m_imageRect.height(), false);
    QPainter painter(&m_image);
    // When the resizer returns no image, Qt's own scaling fills in, so the picture still appears.
    painter.drawImage(m_imageRect.topLeft(), scaled.isNull() ? m_source.scaled(m_imageRect.size()) : scaled);
    painter.end();
    setIcon(QIcon(QPixmap::fromImage(m_image)));
    // The icon is as large as the whole button, which makes the picture's rectangle in the image
    // its place on the button as well.
    setIconSize(m_image.size());
}

void TCommandLinkIconButton::SetFileHint(const QString& fileName)
{
    QString tip;
    QString hint = fileName;
    if (GetShellInfoTip(fileName, tip) && !tip.isEmpty())
        hint += u'\n' + tip;
    setToolTip(hint);
}

// TUTF8Label ------------------------------------------------------------------

TUTF8Label::TUTF8Label(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void TUTF8Label::SetCaption(const QByteArray& utf8)
{
    // The bytes are kept as given, so Caption returns them unchanged even where decoding replaced
    // invalid sequences. A direct setText does not update them.
    m_caption = utf8;
    setText(QString::fromUtf8(utf8));
}

QSize TUTF8Label::sizeHint() const
{
    if (!text().isEmpty())
        return QLabel::sizeHint();
    // An empty caption measures as a space, so the label keeps its height.
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return QSize(metrics.horizontalAdvance(u' ') + m.left() + m.right(), metrics.height() + m.top() + m.bottom());
}

// The minimum needs the same rule, or a layout could squeeze an empty label to less than a line.
QSize TUTF8Label::minimumSizeHint() const { return text().isEmpty() ? sizeHint() : QLabel::minimumSizeHint(); }

void TUTF8Label::paintEvent(QPaintEvent* event)
{
    if (isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    // The disabled look bypasses QLabel and draws only the text, with its alignment and wrapping.
    // The light copy goes first so that the dark one lies on top of it.
    QPainter painter(this);
    const QRect r = contentsRect();
    const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(r.translated(1, 1), flags, text());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(r, flags, text());
}

// TNewTabItemButton -----------------------------------------------------------

TNewTabItemButton::TNewTabItemButton(QWidget* parent) : TCommandLinkIconButton(parent)
{
    // The label is a sibling of the button, not its child, so Qt neither shows, hides nor destroys
    // it along with the button. That is why followButton and the destructor exist. If the common
    // parent deletes the label first, the QPointer becomes null and the later delete does nothing.
    m_label = new TUTF8Label(parent);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setVisible(false);
}

TNewTabItemButton::~TNewTabItemButton() { delete m_label; }

void TNewTabItemButton::followButton()
{
    if (!m_label)
        return;
    // Changing the parent hides a widget, so the visibility has to be set after this step.
    if (m_label->parentWidget() != parentWidget())
        m_label->setParent(parentWidget());
    m_label->setVisible(isVisible());
}

bool TNewTabItemButton::event(QEvent* event)
{
    // The base class goes first, so that followButton works after the button's own handling of the
    // event.
    const bool result = TCommandLinkIconButton::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        followButton();
        break;
    default:
        break;
    }
    return result;
}

// TOnResizeLabel --------------------------------------------------------------

TOnResizeLabel::TOnResizeLabel(QWidget* parent) : QLabel(parent) {}

void TOnResizeLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    keepClear();
}

void TOnResizeLabel::moveEvent(QMoveEvent* event)
{
    QLabel::moveEvent(event);
    keepClear();
}

// Works only for two widgets with the same parent, since it compares their coordinates directly.
// With the label's bottom at 195 and the control at 200, grow is 15: the control moves to 215 and
// the parent gets 15 pixels taller. The gap is then 20, so a further event finds enough room and
// the growth stops. Nothing here shrinks the parent again.
void TOnResizeLabel::keepClear()
{
    QWidget* parent = parentWidget();
    if (!parent || !m_below || m_below->parentWidget() != parent)
        return;
    const int bottom = geometry().y() + height();
    if (bottom + 10 < m_below->y())
        return;
    const int grow = bottom + 20 - m_below->y();
    if (grow <= 0)
        return;
    m_below->move(m_below->x(), m_below->y() + grow);
    parent->resize(parent->width(), parent->height() + grow);
}

// TToggleButton ---------------------------------------------------------------

TToggleButton::TToggleButton(QWidget* parent) : QToolButton(parent) { setCheckable(true); }

void TToggleButton::SetChecked(bool checked)
{
    if (checked == m_checked) {
        // Brings Qt's flag back in line with ours; OnClick does not fire because nothing changed.
        QToolButton::setChecked(m_checked);
        return;
    }
    // Must be set before Qt's flag: setChecked can call checkStateSet, which would see a
    // difference and enter SetChecked again.
    m_checked = checked;
    QToolButton::setChecked(checked);
    // The others are released before this button reports, so a switch from A to B fires A's
    // OnClick first, then B's.
    if (checked)
        uncheckOthers();
    if (!ClicksDisabled && OnClick)
        OnClick();
}

void TToggleButton::SetGroupIndex(int groupIndex)
{
    m_groupIndex = groupIndex;
    // A checked button that joins a group wins over the one checked there before.
    if (m_checked)
        uncheckOthers();
}

void TToggleButton::uncheckOthers()
{
    if (m_groupIndex == 0 || !parentWidget())
        return;
    // The walk runs over the parent's live child list while SetChecked fires the OnClick of the
    // others, so those handlers must not add or delete siblings. Unchecking does not come back
    // into this method, which ends the recursion after one level.
    for (QObject* child : parentWidget()->children()) {
        auto* other = dynamic_cast<TToggleButton*>(child);
        if (!other || other == this || other->m_groupIndex != m_groupIndex || !other->m_checked)
            continue;
        other->SetChecked(false);
        if (QAction* action = other->defaultAction(); action && action->isCheckable())
            action->setChecked(false);
    }
}

void TToggleButton::nextCheckState()
{
    // A checked button of a group stays checked when clicked.
    if (m_groupIndex != 0 && m_checked) {
        QToolButton::setChecked(true);
        return;
    }
    SetChecked(!m_checked);
}

void TToggleButton::checkStateSet()
{
    // setChecked from outside (an action, a group) goes through the rules.
    if (QToolButton::isChecked() != m_checked)
        SetChecked(QToolButton::isChecked());
}

// TMyScrollBox ----------------------------------------------------------------

TMyScrollBox::TMyScrollBox(QWidget* parent) : QScrollArea(parent) {}

void TMyScrollBox::wheelEvent(QWheelEvent* event)
{
    // Accepted even when nothing scrolls, so the wheel does not pass on to a surrounding scroll
    // area.
    event->accept();
    if (event->modifiers() != Qt::NoModifier || event->buttons() != Qt::NoButton)
        return;
    QScrollBar* bar = verticalScrollBar();
    // A usual wheel notch reports 120, which moves the content 120 pixels; the scroll bar keeps
    // the value within its range.
    bar->setValue(bar->value() - event->angleDelta().y());
}

// TTrackBarEx -----------------------------------------------------------------

TTrackBarEx::TTrackBarEx(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

// Maps the thumb's centre to a value. With a horizontal channel of 110 pixels from 0, a thumb of
// 10 and the range 0 to 100, start is 5 and length 100, so a click at 55 gives 50.
bool TTrackBarEx::ValueAtPoint(const QPoint& pos, int& value) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool horizontal = orientation() == Qt::Horizontal;
    // The channel, widened across to the thumb's extent.
    const QRect channel = horizontal ? QRect(groove.left(), std::min(groove.top(), handle.top()), groove.width(),
                                             std::max(groove.bottom(), handle.bottom()) -
                                                 std::min(groove.top(), handle.top()) + 1)
                                     : QRect(std::min(groove.left(), handle.left()), groove.top(),
                                             std::max(groove.right(), handle.right()) -
                                                 std::min(groove.left(), handle.left()) + 1,
                                             groove.height());
    if (!channel.contains(pos))
        return false;
    // Its ends moved inward by half the thumb's length.
    const int thumb = horizontal ? handle.width() : handle.height();
    const int start = (horizontal ? channel.left() : channel.top()) + thumb / 2;
    const int length = (horizontal ? channel.width() : channel.height()) - thumb;
    // The thumb fills the channel: there is no travel to divide by, so the minimum is the answer.
    if (length <= 0) {
        value = minimum();
        return true;
    }
    int offset = (horizontal ? pos.x() : pos.y()) - start;
    // Qt draws a vertical slider's minimum at the bottom, and a horizontal
    // one's at the right when it is inverted.
    const bool upsideDown = horizontal ? (invertedAppearance() != (layoutDirection() == Qt::RightToLeft))
                                       : !invertedAppearance();
    // Measured from the other end: 30 of 100 pixels below the top of a usual vertical slider
    // counts as 70.
    if (upsideDown)
        offset = length - offset;
    const double exact = minimum() + std::round(double(offset) * (maximum() - minimum()) / length);
    // Clicks within half a thumb of either end fall outside the travel. In the example above, x =
    // 2 gives -3, which becomes 0.
    value = int(std::clamp(exact, double(minimum()), double(maximum())));
    return true;
}

void TTrackBarEx::mousePressEvent(QMouseEvent* event)
{
    int value = 0;
    // The value is set before the base class handles the press, so the thumb is already under the
    // pointer and the same press can go on as a drag.
    if (event->button() == Qt::LeftButton && ValueAtPoint(event->position().toPoint(), value))
        setValue(value);
    QSlider::mousePressEvent(event);
}

// TUnicodeComboBoxEx ----------------------------------------------------------

TUnicodeComboBoxEx::TUnicodeComboBoxEx(QWidget* parent) : QComboBox(parent) { setEditable(true); }

QString TUnicodeComboBoxEx::Text() const { return currentText(); }

// Changes only the edit's text; the current list entry is not selected anew.
void TUnicodeComboBoxEx::SetText(const QString& text) { setEditText(text); }

// TToolButton -----------------------------------------------------------------

TToolButton::TToolButton(QWidget* parent) : QToolButton(parent) {}

void TToolButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the button is no click, so the focus stays where it is. Inside, the focus
    // must move before the base class runs, because that emits the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && window())
        window()->setFocus(Qt::OtherFocusReason);
    QToolButton::mouseReleaseEvent(event);
}

// TPageControl ----------------------------------------------------------------

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) { applyFrame(); }

void TPageControl::applyFrame()
{
    // Tabs on top: the pages cover the control to its edges, no frame.
    setDocumentMode(tabPosition() == QTabWidget::North);
}

void TPageControl::resizeEvent(QResizeEvent* event)
{
    // The tab position can change without a hook here, so the mode is set again on each resize and
    // show, before the base class handles the event.
    applyFrame();
    QTabWidget::resizeEvent(event);
}

void TPageControl::showEvent(QShowEvent* event)
{
    applyFrame();
    QTabWidget::showEvent(event);
}

} // namespace tessivo::reader
