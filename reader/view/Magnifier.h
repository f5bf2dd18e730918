#pragma once
// TMagnifierForm: the small frameless window that shows the page under the
// page view's viewport enlarged. The page view creates it, draws into its
// Bitmap and frees it; the form only paints the Bitmap, zooms its Factor
// with its buttons, lets itself be sized and dragged, and tells the view
// when the factor or its size changed.

#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QMenu;
class QToolButton;

namespace tessivo::reader {

class TMagnifierForm : public QWidget {
    Q_OBJECT
public:
    // owner: the page view; the form is a tool window of the owner's window.
    explicit TMagnifierForm(QWidget* owner);
    ~TMagnifierForm() override;

    // Created before the components: the magnified picture at the client size.
    QImage Bitmap;
    QMenu* MainPopupMenu = nullptr;
    QAction* FollowTheMouseMnu = nullptr;
    QAction* ClickToMoveViewport = nullptr;
    QAction* N1 = nullptr;
    QAction* CopyMnu = nullptr;
    QToolButton* LessZoomBtn = nullptr;
    QToolButton* MoreZoomBtn = nullptr;
    QToolButton* MenuBtn = nullptr;
    // Pixels per page unit of the picture, 1 to 8.
    double Factor = 2;
    // Called when the factor or the window's size changes.
    std::function<void()> OnViewportChanged;

    // The step the zoom buttons move the factor by: small where the factor
    // is small, at most a half.
    static double ZoomStep(double factor);
    void MoreZoomBtnClick();
    void LessZoomBtnClick();
    void CopyMnuClick();
    void FollowTheMouseMnuClick();
    bool FollowsTheMouse() const;
    bool ClickToMove() const;
    // The client area: inside the thin border.
    QRect ClientRect() const;
    // The width of the band along the edges that sizes the window.
    int SizingBand() const;
    // Which edges a client point sizes (none inside the band).
    Qt::Edges SizingEdges(const QPoint& at) const;
    // The window goes to the owner's client point (10, 10).
    void PlaceAtOwnerOrigin();
    // What the window driver reports of the magnifier.
    Q_INVOKABLE QJsonObject driverState() const;
    // Transparent to the mouse while it follows it (clicks reach the view).
    void ApplyMouseTransparency();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showButtons(bool shown);
    QPointer<QWidget> m_owner;
};

} // namespace tessivo::reader
