#pragma once
// Two small windows of the reader: the drop-down list of search results and
// the floating panel that hosts one of the reader's option panels above the
// document while its owner (the tool bar) can be seen.

#include <QModelIndex>
#include <QPointer>
#include <QWidget>
#include <functional>

class QTimer;
class QTreeView;

namespace tessivo::reader {

// 1 unobscured, 2 partly obscured, 3 fully obscured (or hidden, minimised),
// 4 no window. On X11 it follows the server's visibility notices for the
// window; where the platform gives none, a shown, unminimised window counts
// as unobscured.
int GetWindowVisibility(QWidget* window);

class TSearchResultsListForm : public QWidget {
    Q_OBJECT
public:
    explicit TSearchResultsListForm(QWidget* owner = nullptr);
    QTreeView* ListTree;
    // A click on a result; Enter on the focused result calls it as a click.
    std::function<void(const QModelIndex&)> OnNodeClick;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

class TFloatingPanelForm : public QWidget {
    Q_OBJECT
public:
    explicit TFloatingPanelForm(QWidget* owner);
    // Esc calls it (and is swallowed) when set.
    std::function<void()> OnEscape;
    // The timer runs and the form shows exactly while not suspended.
    void SetSuspended(bool value);
    bool Suspended() const { return suspended_; }
    // The timer's tick: shown while the owner can be seen, hidden while it is covered.
    void CheckOwnerVisibility();
    QTimer* Timer1;
    double RescaleFactor = 1.0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The rescale notice's factor is kept in RescaleFactor.
    bool event(QEvent* event) override;

private:
    QPointer<QWidget> owner_;
    bool suspended_ = true;
};

} // namespace tessivo::reader
