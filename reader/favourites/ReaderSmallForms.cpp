/*
 * Works out how far a window is covered and builds two small tool windows, one of which depends on
 * that answer. On X11 a native event filter records the server's visibility notices per window,
 * and GetWindowVisibility turns the record into a number from 1 to 4. The floating panel's timer
 * asks for that number about its owner's top-level window and shows or hides the panel. The
 * results list stands apart: it reports the chosen row through OnNodeClick and hides on Escape or
 * when it loses activation.
 */
#include "reader/favourites/ReaderSmallForms.h"

#include "core/ui/FormBase.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>
#include <xcb/xcb.h>

namespace tessivo::reader {

namespace {

// Null on a platform other than xcb, such as Wayland; GetWindowVisibility then does without
// notices.
xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Keeps the last visibility notice of every window that asked for them.
class TVisibilityNotices : public QAbstractNativeEventFilter {
public:
    // Made on first use and not deleted, so the filter stays installed. It needs a live qApp,
    // which x11Connection has checked before the call in GetWindowVisibility.
    static TVisibilityNotices& Instance()
    {
        static TVisibilityNotices* notices = [] {
            auto* n = new TVisibilityNotices;
            qApp->installNativeEventFilter(n);
            return n;
        }();
        return *notices;
    }

    // The state of a window once its notices were asked for; -1 while none arrived.
    int State(xcb_connection_t* c, xcb_window_t window)
    {
        if (!watched_.contains(window)) {
            // Entered before the request, so the mask is changed once per window id, and
            // nativeEventFilter recognises the window when its first notice comes.
            watched_.insert(window, -1);
            // Our own event mask of the window, with the visibility changes added.
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            if (a) {
                // Setting a mask replaces this client's earlier one, so the bits Qt selected must
                // be carried over or the window would stop getting those events.
                const uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
                xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(c);
                free(a);
            }
        }
        return watched_.value(window);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        // The top bit of response_type marks an event sent by another client; it is masked off so
        // that the comparison sees the bare event code.
        if ((e->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(e);
            if (watched_.contains(v->window))
                watched_[v->window] = v->state == XCB_VISIBILITY_UNOBSCURED ? 1
                    : v->state == XCB_VISIBILITY_PARTIALLY_OBSCURED       ? 2
                                                                          : 3;
        }
        // False lets Qt handle the event as well; the filter only listens.
        return false;
    }

private:
    QHash<xcb_window_t, int> watched_;
};

} // namespace

int GetWindowVisibility(QWidget* window)
{
    // The handle is checked before winId() is called further down, because winId() would itself
    // create a native window.
    if (!window || !window->windowHandle())
        return 4;
    if (!window->isVisible() || window->isMinimized())
        return 3;
    if (xcb_connection_t* c = x11Connection()) {
        const int state = TVisibilityNotices::Instance().State(c, xcb_window_t(window->winId()));
        // A window asked about for the first time usually has -1 here, so it counts as unobscured
        // until a notice arrives.
        if (state > 0)
            return state;
    }
    return 1;
}

// --- search results -------------------------------------------------------------

// Without an owner the active window owns the list, so that it stays above it.
TSearchResultsListForm::TSearchResultsListForm(QWidget* owner)
    : QWidget(owner ? owner : QApplication::activeWindow(), Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SearchResultsList"));
    setAttribute(Qt::WA_DeleteOnClose);
    ListTree = new QTreeView(this);
    ListTree->setObjectName(QStringLiteral("ListTree"));
    ListTree->setHeaderHidden(true);
    ListTree->setRootIsDecorated(false);
    // The tree has the keyboard focus and would take Enter itself, so the form must see its keys
    // first.
    ListTree->installEventFilter(this);
    connect(ListTree, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (OnNodeClick)
            OnNodeClick(index);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ListTree);
}

bool TSearchResultsListForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (OnNodeClick && ListTree->currentIndex().isValid())
                OnNodeClick(ListTree->currentIndex());
            // Swallowed even when no row is current, so Enter never reaches the tree.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TSearchResultsListForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Hidden, not closed: with WA_DeleteOnClose a close would destroy the form and its
        // results.
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TSearchResultsListForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate)
        hide();
    return QWidget::event(event);
}

// --- floating panel ---------------------------------------------------------------

TFloatingPanelForm::TFloatingPanelForm(QWidget* owner) : QWidget(owner, Qt::Tool), owner_(owner)
{
    setObjectName(QStringLiteral("FloatingPanel"));
    Timer1 = new QTimer(this);
    // The timer is set up but not started. suspended_ begins as true, so the panel stays idle
    // until SetSuspended(false).
    Timer1->setInterval(250);
    connect(Timer1, &QTimer::timeout, this, &TFloatingPanelForm::CheckOwnerVisibility);
}

void TFloatingPanelForm::SetSuspended(bool value)
{
    if (suspended_ == value)
        return;
    suspended_ = value;
    if (value)
        Timer1->stop();
    else
        Timer1->start();
    setVisible(!value);
}

void TFloatingPanelForm::CheckOwnerVisibility()
{
    // Without an owner the state is 4, which matches neither branch below and leaves the panel as
    // it is.
    QWidget* owner = owner_ ? owner_->window() : nullptr;
    const int state = GetWindowVisibility(owner);
    if (state == 1 || state == 2) {
        if (!isVisible() && !suspended_)
            show();
    } else if (state == 3) {
        // Only hidden, not suspended: the timer keeps running, so a later tick can show the panel
        // again.
        if (isVisible())
            hide();
    }
}

bool TFloatingPanelForm::event(QEvent* event)
{
    if (int(event->type()) == WM_RESCALEFORM) {
        GetRescaleMessageFactor(*static_cast<TRescaleEvent*>(event), RescaleFactor);
        return true;
    }
    return QWidget::event(event);
}

void TFloatingPanelForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && OnEscape) {
        OnEscape();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tessivo::reader
