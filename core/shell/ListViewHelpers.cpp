/*
 * Lays a QListView out as icons, small icons, a list or tiles, and runs drags from a tree widget
 * whose drag picture is cut from the rows on screen. The helpers in the unnamed namespace reduce a
 * selection to one index per row in list order and measure a row across its columns; the image
 * builder grabs those rows, stacks them and clears the background colour. startDrag runs the
 * callback, gathers the draggable indexes, builds the image into the widget's two members and
 * hands it to QDrag. After a move it takes the dragged rows out itself.
 */
#include "core/shell/ListViewHelpers.h"

#include <QCursor>
#include <QDrag>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPersistentModelIndex>
#include <algorithm>
#include <vector>

namespace tessivo {

// ---- View and tiles --------------------------------------------------------------------

int SetListViewView(QListView* view, int viewNumber)
{
    if (!view)
        return -1;
    int icon = 16;
    switch (viewNumber) {
    case LV_VIEW_ICON:
        view->setViewMode(QListView::IconMode);
        view->setFlow(QListView::LeftToRight);
        icon = 32;
        break;
    case LV_VIEW_SMALLICON:
        view->setViewMode(QListView::ListMode);
        view->setFlow(QListView::LeftToRight);
        break;
    case LV_VIEW_LIST:
        view->setViewMode(QListView::ListMode);
        view->setFlow(QListView::TopToBottom);
        break;
    case LV_VIEW_TILE:
        // Tiles show the icon beside its text, laid out on the tile grid.
        view->setViewMode(QListView::ListMode);
        view->setFlow(QListView::LeftToRight);
        icon = 32;
        break;
    // Details (1) ends here too, before the shared calls below, so a refused number changes
    // nothing.
    default:
        return -1;
    }
    // Left to its default, ListMode does not wrap and would put the items in a single row or
    // column; Adjust lays them out again when the view is resized.
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setIconSize(QSize(icon, icon));
    // Only tiles keep a grid; the other views size their items themselves.
    if (viewNumber != LV_VIEW_TILE)
        view->setGridSize(QSize());
    return 1;
}

bool SetListViewTileViewInfo(QListView* view, const TLVTileViewInfo& info)
{
    if (!view || info.cbSize != sizeof(TLVTileViewInfo))
        return false;
    // A record that does not ask for a tile size succeeds and leaves the grid as it was.
    if (!(info.dwMask & LVTVIM_TILESIZE))
        return true;
    // Both bits are compared together: 0 is automatic, 3 is fixed, and 1 or 2 alone matches
    // neither test and is refused below.
    const std::uint32_t fixed = info.dwFlags & LVTVIF_FIXEDSIZE;
    if (fixed == LVTVIF_AUTOSIZE) {
        view->setGridSize(QSize());
        return true;
    }
    if (fixed != LVTVIF_FIXEDSIZE || info.sizeTileCx <= 0 || info.sizeTileCy <= 0)
        return false;
    view->setGridSize(QSize(info.sizeTileCx, info.sizeTileCy));
    return true;
}

// ---- Drag image ------------------------------------------------------------------------

namespace {

// The row's bounds: every column of it, as the view places them.
QRect rowBounds(const QAbstractItemView* view, const QModelIndex& index)
{
    const QAbstractItemModel* model = index.model();
    // Uniting with a null rectangle changes nothing, so a column without a place in the view does
    // not stretch the row. The result is in viewport coordinates and may reach outside the
    // viewport.
    QRect bounds;
    for (int c = 0; c < model->columnCount(index.parent()); ++c)
        bounds |= view->visualRect(model->index(index.row(), c, index.parent()));
    return bounds;
}

// The rows from the root down: their order is the list's order.
std::vector<int> rowPath(QModelIndex index)
{
    // Collected from the leaf up, then reversed: child 2 of top row 5 gives 2, 5 and becomes 5, 2.
    // Vectors compare element by element, so [5] sorts before [5, 2], and that before [6].
    std::vector<int> path;
    for (; index.isValid(); index = index.parent())
        path.push_back(index.row());
    std::reverse(path.begin(), path.end());
    return path;
}

// One index per selected row (its first column), in list order.
QModelIndexList selectedRowsInOrder(const QAbstractItemView* view)
{
    QModelIndexList rows;
    if (!view->selectionModel())
        return rows;
    // A selected row brings one index per selected cell; moving each to column 0 lets the
    // duplicates drop out.
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
        const QModelIndex first = index.siblingAtColumn(0);
        if (!rows.contains(first))
            rows << first;
    }
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return rowPath(a) < rowPath(b); });
    return rows;
}

// The pixels of the view's background colour become transparent, as an
// image list masked by the control's colour shows them.
QPixmap maskedByBackground(QImage image, const QColor& background)
{
    // The cast below needs 32-bit pixels. The key leaves alpha out, so a pixel matches by colour
    // alone, inside an icon as well as around it.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = background.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
    return QPixmap::fromImage(image);
}

} // namespace

bool BuildListViewDragImage(QAbstractItemView* view, const QPoint& cursor, QPixmap& image,
                            QPoint& hotSpot)
{
    // Cleared before the first check, so each false return leaves a null image and a zero hot
    // spot.
    image = QPixmap();
    hotSpot = QPoint();
    if (!view || !view->model())
        return false;
    const QModelIndexList selected = selectedRowsInOrder(view);
    if (selected.isEmpty())
        return false;

    QWidget* viewport = view->viewport();
    const QRect client = viewport->rect();
    const QRect first = rowBounds(view, selected.first());
    // The first selected row sets the size of every strip in the image, whichever rows end up
    // shown.
    const int w = first.width();
    const int h = first.height();
    if (w <= 0 || h <= 0)
        return false;

    QImage bitmap;
    if (selected.size() < 2) {
        // The row as far as it is on screen; what lies outside stays clear.
        const QRect visible = first.intersected(client);
        if (visible.isEmpty())
            return false;
        bitmap = QImage(w, h, QImage::Format_ARGB32);
        bitmap.fill(Qt::transparent);
        // The painter must end before the bitmap is read again, which the closing brace of this
        // block ensures. A row starting at x = -30 is drawn 30 pixels in, leaving its scrolled-out
        // part clear.
        QPainter painter(&bitmap);
        painter.drawPixmap(visible.topLeft() - first.topLeft(), viewport->grab(visible));
    } else {
        QList<QRect> shown;
        for (const QModelIndex& index : selected) {
            const QRect bounds = rowBounds(view, index);
            const QRect row(bounds.topLeft(), QSize(w, h));
            // Fully visible from top to bottom; a row wider than the view
            // still counts, with what is scrolled out left clear.
            if (row.top() >= client.top() && row.bottom() <= client.bottom())
                shown << row;
        }
        if (shown.isEmpty())
            return false;
        // Three shown rows of height 20 make an image 60 high, with the third drawn at y = 40.
        bitmap = QImage(w, h * int(shown.size()), QImage::Format_ARGB32);
        bitmap.fill(Qt::transparent);
        QPainter painter(&bitmap);
        for (int i = 0; i < shown.size(); ++i) {
            const QRect visible = shown[i].intersected(client);
            if (!visible.isEmpty())
                painter.drawPixmap(visible.topLeft() - shown[i].topLeft() + QPoint(0, i * h),
                                   viewport->grab(visible));
        }
    }

    const QModelIndex under = view->indexAt(cursor);
    const QRect anchor = under.isValid() ? rowBounds(view, under) : first;
    // With the row's corner at (0, 40) and the cursor at (25, 47), the hot spot is (25, 7).
    hotSpot = cursor - anchor.topLeft();
    image = maskedByBackground(bitmap, view->palette().color(viewport->backgroundRole()));
    return true;
}

TListView::TListView(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

bool TListView::BuildDragImage(const QPoint& cursor)
{
    return BuildListViewDragImage(this, cursor, dragImage_, dragHotSpot_);
}

void TListView::startDrag(Qt::DropActions supportedActions)
{
    // Runs before the selection is read, so a handler can still change what is dragged.
    if (OnStartDrag)
        OnStartDrag(this);
    QModelIndexList indexes;
    for (const QModelIndex& index : selectedIndexes())
        if (model()->flags(index) & Qt::ItemIsDragEnabled)
            indexes << index;
    if (indexes.isEmpty())
        return;
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return;
    // startDrag is given no position, so the current cursor is mapped to viewport coordinates. A
    // false result is no obstacle: the drag goes on without a picture of its own.
    BuildDragImage(viewport()->mapFromGlobal(QCursor::pos()));

    // The model may change while exec runs, for instance by a drop into this same list; persistent
    // indexes follow their rows. Column 0 stands for the whole row.
    QList<QPersistentModelIndex> dragged;
    for (const QModelIndex& index : indexes)
        if (index.column() == 0)
            dragged << QPersistentModelIndex(index);

    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (!dragImage_.isNull()) {
        drag->setPixmap(dragImage_);
        drag->setHotSpot(dragHotSpot_);
    }
    // The widget's own default action wins if supported, then copy unless the list only moves
    // internally; otherwise QDrag is left to choose.
    Qt::DropAction defaultAction = Qt::IgnoreAction;
    if (defaultDropAction() != Qt::IgnoreAction && (supportedActions & defaultDropAction()))
        defaultAction = defaultDropAction();
    else if ((supportedActions & Qt::CopyAction) && dragDropMode() != QAbstractItemView::InternalMove)
        defaultAction = Qt::CopyAction;
    // A move takes the rows out of this list, as the item views do.
    if (drag->exec(supportedActions, defaultAction) == Qt::MoveAction && !dragDropOverwriteMode()) {
        // Last rows first, and children before their parents, so a removal does not disturb the
        // rows still to go. The validity test skips rows that have already left the model.
        std::sort(dragged.begin(), dragged.end(), [](const QPersistentModelIndex& a, const QPersistentModelIndex& b) {
            return rowPath(a) > rowPath(b);
        });
        for (const QPersistentModelIndex& index : dragged)
            if (index.isValid())
                model()->removeRow(index.row(), index.parent());
    }
}

} // namespace tessivo
