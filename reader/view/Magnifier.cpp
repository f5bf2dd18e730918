/*
 * Shows an enlarged piece of the page in a small frameless window that never takes the keyboard
 * focus. The window holds the factor and the bitmap but draws no page itself: a change of factor
 * or size calls OnViewportChanged, the page view then fills the bitmap and asks for a repaint, and
 * painting only copies it. The bitmap must therefore have the client area's size before the
 * callback runs. Dragging the border or the inside sizes or moves the window, and keys are sent on
 * to the page view.
 */
#include "reader/view/Magnifier.h"

#include "reader/view/DocReader.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace tessivo::reader {

namespace {

QString translated(const char* text) { return QCoreApplication::translate("TMagnifierForm", text); }

} // namespace

// The parent is the owner's top-level window, not the owner, so the tool window stays above it and
// is destroyed with it.
TMagnifierForm::TMagnifierForm(QWidget* owner)
    : QWidget(owner ? owner->window() : nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      m_owner(owner)
{
    setObjectName(QStringLiteral("MagnifierForm"));
    // The picture exists before anything can paint or size the window.
    Bitmap = QImage(QSize(200, 150), QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    Bitmap.fill(Qt::white);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt no longer clears the background, so paintEvent has to cover the whole exposed area; its
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves arrive only while a button is held, and the sizing cursors would not
    // appear on hovering.
    setMouseTracking(true);
    // The 200 by 150 bitmap plus a frame of one pixel on each side.
    resize(202, 152);

    MainPopupMenu = new QMenu(this);
    MainPopupMenu->setObjectName(QStringLiteral("MainPopupMenu"));
    FollowTheMouseMnu = MainPopupMenu->addAction(translated("Follow the mouse"));
    FollowTheMouseMnu->setObjectName(QStringLiteral("FollowTheMouseMnu"));
    FollowTheMouseMnu->setCheckable(true);
    ClickToMoveViewport = MainPopupMenu->addAction(translated("Click to move viewport"));
    ClickToMoveViewport->setObjectName(QStringLiteral("ClickToMoveViewport"));
    ClickToMoveViewport->setCheckable(true);
    N1 = MainPopupMenu->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    CopyMnu = MainPopupMenu->addAction(translated("Copy"));
    CopyMnu->setObjectName(QStringLiteral("CopyMnu"));
    // Click to move has no handler: its check mark is read whenever the viewport is updated.
    connect(FollowTheMouseMnu, &QAction::triggered, this, [this] { FollowTheMouseMnuClick(); });
    connect(CopyMnu, &QAction::triggered, this, [this] { CopyMnuClick(); });

    const auto button = [this](const char* name, const QString& text, const QString& hint) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setFixedSize(22, 22);
        // The buttons stay hidden until the pointer enters the window.
        b->hide();
        return b;
    };
    LessZoomBtn = button("LessZoomBtn", QStringLiteral("\u2212"), translated("Zoom out"));
    MoreZoomBtn = button("MoreZoomBtn", QStringLiteral("+"), translated("Zoom in"));
    MenuBtn = button("MenuBtn", QStringLiteral("\u25be"), translated("Menu"));
    connect(LessZoomBtn, &QToolButton::clicked, this, [this] { LessZoomBtnClick(); });
    connect(MoreZoomBtn, &QToolButton::clicked, this, [this] { MoreZoomBtnClick(); });
    connect(MenuBtn, &QToolButton::clicked, this, [this] {
        MainPopupMenu->popup(MenuBtn->mapToGlobal(QPoint(MenuBtn->width(), MenuBtn->height())));
    });
}

TMagnifierForm::~TMagnifierForm() = default;

// The step grows with the factor, so that a click feels similar throughout: about 0.015 at 1 and
// 0.30 at 4, and the cap of 0.5 from about 4.5 on.
double TMagnifierForm::ZoomStep(double factor) { return std::min(45 * std::exp(factor - 9), 0.5); }

void TMagnifierForm::MoreZoomBtnClick()
{
    Factor = std::min(Factor + ZoomStep(Factor), 8.0);
    if (OnViewportChanged)
        OnViewportChanged();
}

void TMagnifierForm::LessZoomBtnClick()
{
    // The step comes from the present factor, so zooming out doesn't exactly undo zooming in: 4
    // goes up to about 4.30 and back to about 3.89.
    Factor = std::max(Factor - ZoomStep(Factor), 1.0);
    if (OnViewportChanged)
        OnViewportChanged();
}

void TMagnifierForm::CopyMnuClick() { QApplication::clipboard()->setImage(Bitmap); }

bool TMagnifierForm::FollowsTheMouse() const { return FollowTheMouseMnu->isChecked(); }
bool TMagnifierForm::ClickToMove() const { return ClickToMoveViewport->isChecked(); }

void TMagnifierForm::FollowTheMouseMnuClick()
{
    ApplyMouseTransparency();
    // Once it no longer follows, the window would be left wherever the pointer was, so it goes
    // back to its corner.
    if (!FollowsTheMouse())
        PlaceAtOwnerOrigin();
}

void TMagnifierForm::PlaceAtOwnerOrigin()
{
    if (!m_owner)
        return;
    QWidget* client = m_owner;
    // This is the name Qt gives a scroll area's viewport. Measuring from it leaves out the area's
    // frame, and searching direct children only avoids the viewport of a nested scroll area.
    if (auto* area = m_owner->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"), Qt::FindDirectChildrenOnly))
        client = area;
    move(client->mapToGlobal(QPoint(10, 10)));
}

// The state is worked out at the time of the call, so it must be called again when the follow mode
// changes. A right button held at that moment keeps the window taking input.
void TMagnifierForm::ApplyMouseTransparency()
{
    // While it travels with the pointer the window sits under it: clicks go
    // through to the page view (whose menu is then this form's).
    const bool through = FollowsTheMouse() && !(QGuiApplication::mouseButtons() & Qt::RightButton);
    // Setting the widget's flags once it has a window would hide it.
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowTransparentForInput, through);
    else
        setWindowFlag(Qt::WindowTransparentForInput, through);
}

QJsonObject TMagnifierForm::driverState() const
{
    // Stays an empty array when the owner isn't a page view. The right and bottom edges given are
    // exclusive.
    QJsonArray viewport;
    if (const auto* view = qobject_cast<const TDocReader*>(m_owner.data())) {
        const QRect& r = view->BandRect;
        viewport = QJsonArray{r.left(), r.top(), r.x() + r.width(), r.y() + r.height()};
    }
    const QRect g = geometry();
    return QJsonObject{{"visible", isVisible()},
                       {"factor", Factor},
                       {"viewport", viewport},
                       {"follow", FollowsTheMouse()},
                       {"clickToMove", ClickToMove()},
                       {"geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()}}};
}

// Leaves out the one pixel frame that paintEvent draws; the bitmap and the viewport are measured
// from this size.
QRect TMagnifierForm::ClientRect() const { return rect().adjusted(1, 1, -1, -1); }

int TMagnifierForm::SizingBand() const
{
    const QScreen* s = screen();
    const double dpi = s ? s->logicalDotsPerInchY() : 96.0;
    // The band is 8 pixels at 120 dpi and scales from there: 96 dpi gives 6.4, rounded to 6.
    return int(std::lround(8 * dpi / 120));
}

// Gives one edge at most, and none for the inside. In a window 202 wide with a band of 6, x below
// 6 is the left edge and x from 196 on the right.
Qt::Edges TMagnifierForm::SizingEdges(const QPoint& at) const
{
    const int band = SizingBand();
    Qt::Edges edges;
    // Top and bottom first: a corner sizes from the top or the bottom.
    if (at.y() < band)
        edges = Qt::TopEdge;
    else if (at.y() >= height() - band)
        edges = Qt::BottomEdge;
    else if (at.x() < band)
        edges = Qt::LeftEdge;
    else if (at.x() >= width() - band)
        edges = Qt::RightEdge;
    return edges;
}

void TMagnifierForm::showButtons(bool shown)
{
    // Three buttons of 22 pixels end just inside the right edge: a client area whose last pixel is
    // 200 puts them at 132, 154 and 176.
    int x = ClientRect().right() - 3 * 22 - 2;
    for (QToolButton* b : {LessZoomBtn, MoreZoomBtn, MenuBtn}) {
        b->move(x, ClientRect().bottom() - 22 - 2);
        x += 22;
        b->setVisible(shown);
    }
}

void TMagnifierForm::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    const QRect client = ClientRect();
    const QRect clip = event->rect() & client;
    p.fillRect(event->rect(), palette().color(QPalette::Dark));
    // The bitmap starts at the client area's corner, not the window's, so a clip at (11, 21) reads
    // from (10, 20).
    if (!clip.isEmpty())
        p.drawImage(clip.topLeft(), Bitmap, clip.translated(-client.topLeft()));
    p.setPen(palette().color(QPalette::Shadow));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TMagnifierForm::resizeEvent(QResizeEvent*)
{
    // At least one pixel each way, since a painter can't draw on an empty image.
    const QSize size = ClientRect().size().expandedTo(QSize(1, 1));
    if (Bitmap.size() != size) {
        Bitmap = QImage(size, QImage::Format_RGB32);
        Bitmap.fill(Qt::white);
    }
    // The buttons sit in the bottom right corner and have to move with it.
    if (LessZoomBtn->isVisible())
        showButtons(true);
    // Comes last, because the page view draws into the bitmap just made; until then it is white.
    if (OnViewportChanged)
        OnViewportChanged();
}

void TMagnifierForm::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        MainPopupMenu->popup(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The press stays here: the border sizes the window, the client area
    // drags it unless it travels with the pointer.
    QWindow* w = windowHandle();
    // A press in the sizing band sizes the window even in follow mode; only the inside depends on
    // that mode.
    const Qt::Edges edges = SizingEdges(event->position().toPoint());
    if (w && edges)
        w->startSystemResize(edges);
    else if (w && !FollowsTheMouse())
        w->startSystemMove();
}

void TMagnifierForm::mouseMoveEvent(QMouseEvent* event)
{
    // While the left button is down the cursor stays as it is.
    if (event->buttons() & Qt::LeftButton)
        return;
    const Qt::Edges edges = SizingEdges(event->position().toPoint());
    if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else if (edges)
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
}

void TMagnifierForm::enterEvent(QEnterEvent* event)
{
    showButtons(true);
    QWidget::enterEvent(event);
}

// Leaving hands the focus to the page view, so its keys work without a click there.
void TMagnifierForm::leaveEvent(QEvent* event)
{
    showButtons(false);
    if (m_owner)
        m_owner->setFocus();
    QWidget::leaveEvent(event);
}

// The event is handled before this returns. Escape thus closes the form from within its own
// handler, which is why ShowMagnifier deletes it later and not at once.
void TMagnifierForm::keyPressEvent(QKeyEvent* event)
{
    // The page view answers the keys (Esc closes this window).
    if (m_owner)
        QCoreApplication::sendEvent(m_owner, event);
}

bool TMagnifierForm::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
    // The palette may have other colours for an inactive window, so the frame and background are
    // painted again.
    case QEvent::WindowDeactivate: update(); break;
    default: break;
    }
    return QWidget::event(event);
}

} // namespace tessivo::reader
