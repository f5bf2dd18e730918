#pragma once
// List views: the view and tile settings that file lists switch between, and
// the list view whose drag image shows the dragged rows as they are drawn.

#include <QPixmap>
#include <QPoint>
#include <QTreeWidget>
#include <cstdint>
#include <functional>

class QAbstractItemView;
class QListView;

namespace tessivo {

// ---- View and tiles --------------------------------------------------------------------

inline constexpr int LV_VIEW_ICON = 0;
inline constexpr int LV_VIEW_DETAILS = 1;
inline constexpr int LV_VIEW_SMALLICON = 2;
inline constexpr int LV_VIEW_LIST = 3;
inline constexpr int LV_VIEW_TILE = 4;

// Sets the list's view: large icons (32 pixels) flowing in rows; small icons
// (16) in rows; a list (16) in columns; tiles (32, the icon beside its text,
// on the tile grid). 1 on success; -1 for details, which a QListView has no
// columns for, and for unknown numbers (the view is then unchanged).
int SetListViewView(QListView* view, int viewNumber);

// LVTILEVIEWINFO, 40 bytes.
struct TLVTileViewInfo {
    std::uint32_t cbSize = 40;
    std::uint32_t dwMask = 0;
    std::uint32_t dwFlags = 0;
    std::int32_t sizeTileCx = 0;
    std::int32_t sizeTileCy = 0;
    std::int32_t cLines = 0;
    std::int32_t rcLabelMarginLeft = 0, rcLabelMarginTop = 0, rcLabelMarginRight = 0,
                 rcLabelMarginBottom = 0;
};
static_assert(sizeof(TLVTileViewInfo) == 40);

inline constexpr std::uint32_t LVTVIM_TILESIZE = 0x1;
inline constexpr std::uint32_t LVTVIM_COLUMNS = 0x2;
inline constexpr std::uint32_t LVTVIM_LABELMARGIN = 0x4;
inline constexpr std::uint32_t LVTVIF_AUTOSIZE = 0x0;
inline constexpr std::uint32_t LVTVIF_FIXEDWIDTH = 0x1;
inline constexpr std::uint32_t LVTVIF_FIXEDHEIGHT = 0x2;
inline constexpr std::uint32_t LVTVIF_FIXEDSIZE = 0x3;

// Applies the tile size: with LVTVIM_TILESIZE and a fixed size of positive
// width and height it becomes the list's grid; with LVTVIF_AUTOSIZE the grid
// is cleared so tiles take their items' size. Lines of text and label
// margins have no counterpart in a QListView and are not applied. False for
// a record whose cbSize is not 40, a fixed size that is not positive, or a
// size fixed in one direction only.
bool SetListViewTileViewInfo(QListView* view, const TLVTileViewInfo& info);

// ---- Drag image ------------------------------------------------------------------------

// The image of a drag of the view's selected rows, taken from the rows as the
// view draws them, with the view's background colour transparent. One
// selected row: that row (as far as it is on screen). Several: every selected
// row that lies fully inside the view's viewport, stacked in list order
// without gaps. hotSpot: the cursor (viewport coordinates) minus the top-left
// corner of the row under it, or of the first selected row when it is over
// none. False, with image null, when no row is selected or none of several
// selected rows is fully visible.
bool BuildListViewDragImage(QAbstractItemView* view, const QPoint& cursor, QPixmap& image,
                            QPoint& hotSpot);

// The program's list view: a drag of its rows shows the rows themselves.
class TListView : public QTreeWidget {
public:
    explicit TListView(QWidget* parent = nullptr);

    // The image of the last drag started, and its hot spot; null when that
    // drag had no selected row.
    QPixmap DragImage() const { return dragImage_; }
    QPoint DragHotSpot() const { return dragHotSpot_; }
    // Builds DragImage and DragHotSpot for a drag started at the cursor
    // (viewport coordinates), as a starting drag does.
    bool BuildDragImage(const QPoint& cursor);

    // The list's own start-drag event, called before anything else happens.
    std::function<void(TListView* sender)> OnStartDrag;

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QPixmap dragImage_;
    QPoint dragHotSpot_;
};

} // namespace tessivo
