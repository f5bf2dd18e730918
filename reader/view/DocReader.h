#pragma once
// TDocReader: the reader's page view. It shows the pages of one document in
// a continuous column or row, in pairs, in tiles or one at a time, fitted to
// the view or at a fixed zoom, keeps a current page, and draws what the
// document's render thread delivers. It never renders a page itself: it
// asks each page to draw into its screen rectangle (a kept rendering,
// stretched when made for another size, or a placeholder) and to fetch the
// renderings of its neighbours, and tells the pages it no longer lists to
// drop theirs, so a long document scrolls in bounded memory.
//
// Page positions are unscaled cumulative offsets multiplied once by the
// zoom, so no rounding accumulates over long documents. Drawing goes to a
// back buffer that the viewport copies when it paints; a clean copy of the
// pages alone erases overlays without drawing pages again.

#include "reader/framework/DocumentRecords.h"
#include "reader/framework/GenericDocument.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/view/Magnifier.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QMovie;

namespace tessivo::reader {


enum TFitMode : quint8 { fmWidth, fmHeight, fmUnitScale, fmPage, fmTwoPages, fmFourPages, fmTiles };
enum TScrollMode : quint8 { smAllPages, smTilePages, smSinglePage };
enum TScrollOrientation : quint8 { soVert, soHorz };

// Rectangles keep the view's convention: right and bottom are exclusive.
struct TPageLayoutRec {
    QRect TileRect;    // content coordinates (tiles and pairs)
    QRect ScreenRect;  // client coordinates
    qint64 OffsetX = 0;  // sum of the unscaled widths of the earlier pages
    qint64 OffsetY = 0;  // sum of the unscaled heights of the earlier pages
};

// Easing of the highlight frame: kind 1 linear, then in, out and in-out of
// quadratic (2-4), cubic (5-7), quartic (8-10), quintic (11-13), sine
// (14-16), exponential (17-19) and circular (20-22); any other kind gives 0.
// t runs from 0 to duration; the answer from begin to begin + change.
double Ease(int kind, double t, double begin, double change, double duration);

// The bars of the loading animation: each bar's height runs between 0 and
// the amplitude and back, centred on the middle of the picture.
class TLoadingProgressAnimator {
public:
    TLoadingProgressAnimator();
    int BarCount = 10;
    int StartShape = 2;  // 0 flat, 1 random (seeded), 2 a sine arch, 3 a ramp
    int Amplitude = 30;
    int Speed = 2;
    int Width = 200, Height = 100;
    int BarWidth = 0;
    QImage Bitmap;
    std::vector<int> Offsets, Directions, Advances;

    void Init();
    void SetSize(int width, int height);
    // Advances one frame and draws the bars on background into the bitmap,
    // then the bitmap at at.
    void Frame(QPainter& canvas, const QPoint& at, const QColor& background);
    // The vertical span [top, bottom) of bar i in the bitmap.
    std::pair<int, int> BarSpan(int i) const;
};

class TDocReader : public QAbstractScrollArea, public IDocumentView, public IDocumentNavigation {
    Q_OBJECT
public:
    explicit TDocReader(QWidget* parent = nullptr);
    ~TDocReader() override;

    // IDocumentView
    void SetDocument(IGenericDocument* document, const TDocReaderState* state) override;
    IGenericDocument* Document() override { return m_document; }
    void PagesRendered(const std::vector<int>& pageIndexes, bool layoutChanged) override
    {
        PagesRendered(pageIndexes, layoutChanged, false);
    }

    // IDocumentNavigation: points and rectangles in page units.
    void ShowPageAt(int pageIndex, double zoom, const QPoint& point) override
    {
        ShowPageAt(pageIndex, zoom, point.y(), point.x());
    }
    void FitPage() override;
    void FitWidth() override;
    void FitPageRect(int pageIndex, const QRect& rect) override
    {
        FitPageRect(pageIndex, rect.y() + rect.height(), rect.x() + rect.width(), rect.y(), rect.x());
    }
    void GotoPage(int index) override;

    void ShowLoading(bool show, const QString& text);
    // The text under the loading animation, drawn from its next frame on.
    void SetLoadingText(const QString& text) { m_loadingText = text; }
    QString LoadingText() const { return m_loadingText; }
    void SetPageCount(int count);
    // Top and Left in page units from the page's top-left corner; zoom <= 0
    // keeps the zoom.
    void ShowPageAt(int page, double zoom, int top, int left);
    void FitPageRect(int page, int bottom, int right, int top, int left);
    void ScrollToPageRect(int page, const QRectF& rect, bool highlight) override;
    void SetZoom(double value);
    // 1.0 is 100 %: an inch of the page is an inch of the screen.
    void SetZoomPercent(double value);
    double GetZoomPercent() const;
    void ClearFitMode();
    void SetViewMode(TFitMode fitMode, TScrollMode scrollMode, TScrollOrientation orientation);
    void SetShowCoverPageSeparately(bool value);
    std::unique_ptr<TDocReaderState> GetState() const;
    void SaveState(TDocReaderState& state) const;
    void RestoreState(const TDocReaderState& state, bool redraw, bool relayout);
    void RedrawPage(int index);
    void PagesRendered(const std::vector<int>& pages, bool remeasure, bool fromTimer);
    void DocumentChanged(bool keepLayout);
    int PageAtPoint(int x, int y) const;
    int PageAtRect(const QRect& rect) const;
    QRect GetPageScreenRect(int page, int dpi) const;
    bool PageRectToScreen(int page, const QRectF& rect, QRect& screenRect) const;

    // Snapshot mode: the pointer is a cross and a rubber band makes a
    // snapshot of the page under it.
    void SetSnapshotMode(bool active);
    bool SnapshotMode() const { return m_snapshotMode; }
    Qt::CursorShape DefaultCursor() const { return m_defaultCursor; }
    bool Banding() const { return m_banding; }
    // A snapshot's picture; the receiver copies what it keeps.
    std::function<void(const QImage& bitmap)> OnTakeSnapshot;
    // Called after renderings that arrived were drawn and painted.
    std::function<void()> OnPagesDrawn;
    // Told when the pointer's shape or the hint under it changes: over a
    // link the hand and the link's target, over text the I-beam.
    std::function<void(Qt::CursorShape cursor, const QString& hint)> OnHoverChange;
    // The pointer is over a link: a release there follows it.
    bool OverLink() const { return m_overLink; }
    // What the mouse and keyboard handling keep in the view.
    bool Panning = false;
    int PanStartX = 0, PanStartY = 0;
    QRect BandRect;  // the press point and the current corner
    bool AutoScrolling = false;
    bool MagnifierShown = false;
    // The magnifier: created shown at the client point (10, 10), freed hidden.
    void ShowMagnifier(bool visible);
    TMagnifierForm* Magnifier() const { return m_magnifier.data(); }
    // Moves the viewport to the client point (X, Y) (with center, or when
    // it follows the pointer; else it stays) and draws the magnifier's
    // picture of the page area under it.
    void UpdateMagnifier(int X, int Y, bool center);
    void MagnifierViewportChanged();
    // The magnified area of the page under the viewport, in page units, and
    // that page (-1 before any).
    QRect MagnifiedArea() const { return m_magnifiedArea; }
    int MagnifiedPage() const { return m_magnifiedPage; }
    // Timer 10: the magnifier hides while the reader is covered.
    void MagnifierVisibilityTick();
    // What the window driver reports of the view.
    Q_INVOKABLE QJsonObject driverState() const;
    // The view's context menu: the magnifier's while it is shown.
    QMenu* GetPopupMenu() const;
    QMenu* PopupMenu = nullptr;
    QLabel* HintLabel() const { return m_hintLabel; }
    // Shown over the empty view while the document attached has no page:
    // that none can be shown, and the document's reason.
    QLabel* NoPageLabel() const { return m_noPageLabel; }
    int LineStep() const { return m_lineStep; }

    // Published properties.
    int PagesSpace() const { return m_pagesSpace; }
    void SetPagesSpace(int value);
    TScrollOrientation ScrollOrientation() const { return m_orientation; }
    void SetScrollOrientation(TScrollOrientation value);
    TScrollMode ScrollMode() const { return m_scrollMode; }
    void SetScrollMode(TScrollMode value);
    TOnChange OnChange;
    // The animated placeholder picture; not owned.
    QPointer<QMovie> RenderingWaitingImage;

    // What the form, the input handling and the checks read.
    int PageCount() const { return m_pageCount; }
    int CurrentPage() const { return m_currentPage; }
    TFitMode FitMode() const { return m_fitMode; }
    bool ZoomFixed() const { return m_zoomFixed; }
    double Zoom() const { return m_zoom; }
    double ZoomPercent() const { return m_zoomPercent; }
    int ScrollX() const { return m_scrollX; }
    int ScrollY() const { return m_scrollY; }
    int ScrollMaxX() const { return m_scrollMaxX; }
    int ScrollMaxY() const { return m_scrollMaxY; }
    bool HorzBarShown() const { return m_hbarShown; }
    bool VertBarShown() const { return m_vbarShown; }
    bool ShowCoverPageSeparately() const { return m_showCoverPageSeparately; }
    const std::vector<int>& ListedPages() const { return m_listed; }
    const std::vector<int>& PendingPages() const { return m_pending; }
    int VisibleCount() const { return m_visibleCount; }
    const TPageLayoutRec& PageLayout(int index) const { return m_pages[size_t(index)]; }
    int LoadingState() const { return m_loadingState; }
    int AnimationFrame() const { return m_animationFrame; }
    int HighlightStep() const { return m_highlightStep; }
    bool HighlightCurrentPage() const { return m_highlightCurrentPage; }
    // Null while the view has no pages to draw (its background is painted
    // directly then).
    const QImage& BackBuffer() const { return m_back; }
    const QImage& CleanBuffer() const { return m_clean; }
    TLoadingProgressAnimator* Animator() const { return m_animator.get(); }
    // The screen's logical dots per inch.
    double PixelsPerInch() const;
    // The ticks of the view's timers, as their timeouts run them.
    void RenderPollTick();
    void LoadingTick();
    void HighlightTick();
    bool RenderPollActive() const { return m_renderPoll.isActive(); }
    bool HighlightTimerActive() const { return m_highlightTimer.isActive(); }

    // The same sums of the document's pages a fresh layout makes.
    void MeasurePages(bool keepScroll = false);
    double ZoomForFitMode(TFitMode mode) const;
    void UpdateLayout();
    int LayoutVisiblePages();
    void UpdatePages();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The left button's press, drag and release reach the document and its
    // pages (text selection); the pointer is an I-beam over text.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The page keys, arrows, Home, End, Space and Enter scroll; Esc closes
    // the magnifier and leaves snapshot mode.
    void keyPressEvent(QKeyEvent* event) override;
    // Scrolls along the orientation; with Ctrl it zooms round the pointer.
    void wheelEvent(QWheelEvent* event) override;

public:
    // The automatic scrolling while a selection is dragged past an edge:
    // one step of its timer.
    void AutoScrollTick();
    bool AutoScrollActive() const { return m_autoScrollTimer.isActive(); }

private:
    void zoomAtPointer(const QPoint& at, int notches, bool fine);
    // Whole notches of a wheel that may send parts of one.
    int wheelNotches(int delta, int kind);
    void scrollTo(int x, int y);
    void refreshMagnifier();
    // The left press: handed to the document; panning when nobody took it.
    bool pressAt(const QPoint& at, Qt::KeyboardModifiers shift);
    void stopAutoScroll();
    void resetPages();
    void change(TChangeKind kind);
    void updateNoPageNotice();
    void layoutTiles(int rememberedPage, const QRect& rememberedScreen);
    void layoutPairs(int& contentWidth, int& contentHeight);
    void applyBars();
    void setBarsSilently();
    void drawPlaceholder(QPainter& canvas, const QRect& rect);
    // The clean copy becomes the back buffer's pixels.
    void keepClean();
    void startHighlightIfDrawn(bool drawn);
    QRect highlightFrame(int step) const;
    bool isListedVisible(int page) const;
    void moveInList(int page, size_t position);
    void setPageVisible(int page, bool visible);
    int clientWidth() const;
    int clientHeight() const;
    int scaled(double units) const;
    int pageW(int i) const;
    int pageH(int i) const;
    double minimumZoom() const;
    static bool waitsForRendering(IGenericPage& page, int pending);

    IGenericDocument* m_document = nullptr;
    TFitMode m_fitMode = fmPage;
    bool m_zoomFixed = false;
    QImage m_back, m_clean;
    int m_scrollX = 0, m_scrollY = 0, m_scrollMaxX = 0, m_scrollMaxY = 0;
    int m_lineStep = 5;
    int m_currentPage = -1;
    int m_currentPageWidth = 816, m_currentPageHeight = 1056;
    double m_zoomPercent = 1.0, m_zoom = 1.0, m_previousZoom = 1.0;
    int m_pagesSpace = 4;
    int m_pageCount = 0;
    bool m_inLayout = false;
    bool m_resizedInLayout = false;
    TScrollOrientation m_orientation = soVert;
    qint64 m_sumWidth = 0, m_sumHeight = 0;
    int m_maxWidth = 0, m_maxHeight = 0;
    std::vector<int> m_listed;
    std::vector<int> m_pending;
    std::vector<TPageLayoutRec> m_pages;
    std::vector<int> m_widths, m_heights;  // page units, at least 1
    TScrollMode m_scrollMode = smAllPages;
    bool m_hbarShown = false, m_vbarShown = false;
    int m_contentWidth = 0, m_contentHeight = 0;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_noPageLabel = nullptr;
    bool m_highlightCurrentPage = false;
    int m_loadingState = 0;
    int m_animationFrame = 0;
    bool m_showCoverPageSeparately = false;
    std::unique_ptr<TLoadingProgressAnimator> m_animator;
    QString m_loadingText;
    QRectF m_highlightRect;
    int m_highlightPage = -1;
    int m_highlightStep = 0;
    int m_visibleCount = 0;
    bool m_focused = false;
    bool m_snapshotMode = false;
    Qt::CursorShape m_defaultCursor = Qt::ArrowCursor;
    bool m_overLink = false;
    Qt::CursorShape m_hoverCursor = Qt::ArrowCursor;
    QString m_hoverHint;
    void setHover(Qt::CursorShape cursor, const QString& hint);
    bool m_settingBars = false;
    QTimer m_renderPoll, m_loadingTimer, m_highlightTimer;
    QTimer m_autoScrollTimer;
    bool m_leftDown = false;
    QPoint m_pressPoint;
    int m_wheelRest = 0, m_wheelKind = 0;
    QPointer<TMagnifierForm> m_magnifier;
    QPoint m_magnifierPoint;
    bool m_updatingMagnifier = false;
    QTimer m_magnifierTimer;
    QRect m_magnifiedArea;
    int m_magnifiedPage = -1;
    bool m_banding = false;
    // The band's rectangle as last drawn (normalized), empty when none.
    QRect m_bandDrawn;
    QPoint m_bandStart;
    void setBandCorner(const QPoint& corner);
    void drawBand(const QPoint& corner);
    void endBand();
};

} // namespace tessivo::reader
