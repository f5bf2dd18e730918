// List views: the drag image made of the dragged rows, and the view and tile
// settings.

#include "core/shell/ListViewHelpers.h"

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// Paints every row in its own colour whether selected or not, so that the
// image shows which rows it holds.
class RowColourDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->fillRect(option.rect, index.data(Qt::UserRole).value<QColor>());
    }
};

// The list with its drag start reachable.
struct TestList : TListView {
    using TListView::startDrag;
};

QColor rowColour(int row) { return QColor(20 + row * 10, 200 - row * 5, (row * 37) % 256); }

class DragImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tessivo::test::ensureApplication();
        list_ = std::make_unique<TestList>();
        list_->setObjectName("FilesListView");
        list_->setColumnCount(2);
        list_->setHeaderLabels({"Name", "Size"});
        list_->setItemDelegate(new RowColourDelegate(list_.get()));
        list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list_->setDragEnabled(true);
        for (int i = 0; i < 20; ++i) {
            auto* item = new QTreeWidgetItem({QString("Row %1").arg(i), QString::number(i * 1000)});
            item->setData(0, Qt::UserRole, rowColour(i));
            item->setData(1, Qt::UserRole, rowColour(i));
            list_->addTopLevelItem(item);
        }
        list_->resize(240, 180);
        list_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
        list_->scrollToItem(list_->topLevelItem(2), QAbstractItemView::PositionAtTop);
        QApplication::processEvents();
        rowHeight_ = rowRect(2).height();
        ASSERT_GT(rowHeight_, 4);
        ASSERT_EQ(rowRect(2).top(), 0);
    }

    QRect rowRect(int row) const
    {
        QRect r;
        for (int c = 0; c < 2; ++c)
            r |= list_->visualRect(list_->model()->index(row, c));
        return r;
    }

    void select(std::initializer_list<int> rows)
    {
        list_->clearSelection();
        for (int row : rows)
            list_->topLevelItem(row)->setSelected(true);
    }

    // The colour at the middle of each h-high band of the image.
    QList<QColor> bandColours(const QPixmap& image) const
    {
        QList<QColor> colours;
        const QImage im = image.toImage();
        for (int y = rowHeight_ / 2; y < im.height(); y += rowHeight_)
            colours << QColor::fromRgba(im.pixel(im.width() / 2, y));
        return colours;
    }

    std::unique_ptr<TestList> list_;
    int rowHeight_ = 0;
};

TEST_F(DragImageTest, OneRowShowsExactlyThatRow)
{
    select({4});
    const QRect bounds = rowRect(4);
    const QPoint cursor = bounds.topLeft() + QPoint(30, 3);
    ASSERT_TRUE(list_->BuildDragImage(cursor));
    const QPixmap image = list_->DragImage();
    EXPECT_EQ(image.size(), bounds.size());
    const QImage pixels = image.toImage();
    for (const QPoint p : {QPoint(0, 0), QPoint(pixels.width() - 1, pixels.height() - 1),
                           QPoint(pixels.width() / 2, pixels.height() / 2)})
        EXPECT_EQ(QColor::fromRgba(pixels.pixel(p)), rowColour(4)) << p.x() << "," << p.y();
    EXPECT_EQ(list_->DragHotSpot(), QPoint(30, 3));
}

TEST_F(DragImageTest, SeveralRowsShowTheFullyVisibleOnesStackedInListOrder)
{
    // Rows 0 and 19 are scrolled out; the last row on screen is cut off.
    int lastFull = 2;
    while (rowRect(lastFull + 1).bottom() <= list_->viewport()->rect().bottom())
        ++lastFull;
    ASSERT_GE(lastFull, 7);
    ASSERT_LT(rowRect(lastFull + 1).top(), list_->viewport()->height()) << "no partly visible row";

    select({19, 7, 0, 3, 5});
    const QPoint cursor = rowRect(5).topLeft() + QPoint(12, 2);
    ASSERT_TRUE(list_->BuildDragImage(cursor));
    const QPixmap image = list_->DragImage();
    EXPECT_EQ(image.size(), QSize(rowRect(3).width(), 3 * rowHeight_));
    EXPECT_EQ(bandColours(image), (QList<QColor>{rowColour(3), rowColour(5), rowColour(7)}));
    // The hot spot is taken within the row under the cursor.
    EXPECT_EQ(list_->DragHotSpot(), QPoint(12, 2));

    // A partly visible row is left out too.
    select({3, lastFull + 1, lastFull});
    ASSERT_TRUE(list_->BuildDragImage(cursor));
    EXPECT_EQ(bandColours(list_->DragImage()), (QList<QColor>{rowColour(3), rowColour(lastFull)}));

    // None of several fully visible: no image.
    select({0, 1, 19});
    EXPECT_FALSE(list_->BuildDragImage(cursor));
    EXPECT_TRUE(list_->DragImage().isNull());
}

TEST_F(DragImageTest, NoSelectionNoImage)
{
    list_->clearSelection();
    EXPECT_FALSE(list_->BuildDragImage(QPoint(5, 5)));
    EXPECT_TRUE(list_->DragImage().isNull());
    EXPECT_EQ(list_->DragHotSpot(), QPoint());
    QPixmap image(3, 3);
    QPoint hot(1, 1);
    EXPECT_FALSE(BuildListViewDragImage(nullptr, QPoint(), image, hot));
    EXPECT_TRUE(image.isNull());
}

TEST_F(DragImageTest, BackgroundColourIsTransparentAndHotSpotFallsBackToTheFirstRow)
{
    // Row 6 drawn in the view's own background colour.
    const QColor base = list_->palette().color(list_->viewport()->backgroundRole());
    list_->topLevelItem(6)->setData(0, Qt::UserRole, base);
    list_->topLevelItem(6)->setData(1, Qt::UserRole, base);
    select({6, 4});
    // Over the empty header-less area right of the columns: no row there.
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, 60);
    list_->setColumnWidth(1, 60);
    QApplication::processEvents();
    const QPoint cursor(200, rowRect(6).top() + 1);
    ASSERT_FALSE(list_->indexAt(cursor).isValid());
    ASSERT_TRUE(list_->BuildDragImage(cursor));
    const QImage pixels = list_->DragImage().toImage();
    ASSERT_EQ(pixels.height(), 2 * rowHeight_);
    EXPECT_EQ(qAlpha(pixels.pixel(5, rowHeight_ / 2)), 255);
    EXPECT_EQ(qAlpha(pixels.pixel(5, rowHeight_ + rowHeight_ / 2)), 0);
    EXPECT_EQ(list_->DragHotSpot(), cursor - rowRect(4).topLeft());
}

// A real drag: the list's start-drag event comes first and the drag carries
// the image and its hot spot. The drag object is caught as it is made, since
// the drag may end before any timer runs.
TEST_F(DragImageTest, StartingADragUsesTheImage)
{
    // Children are announced while still being constructed, so they are
    // told apart only once the drag has been made.
    struct DragCatcher : QObject {
        QList<QPointer<QObject>> children;
        int drags() const
        {
            int n = 0;
            for (const QPointer<QObject>& child : children)
                n += qobject_cast<QDrag*>(child.data()) != nullptr;
            return n;
        }
        QDrag* drag() const
        {
            for (const QPointer<QObject>& child : children)
                if (auto* d = qobject_cast<QDrag*>(child.data()))
                    return d;
            return nullptr;
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::ChildAdded)
                children << static_cast<QChildEvent*>(event)->child();
            return false;
        }
    } catcher;
    list_->installEventFilter(&catcher);

    select({3, 4});
    int events = 0;
    list_->OnStartDrag = [&](TListView* sender) {
        EXPECT_EQ(sender, static_cast<TListView*>(list_.get()));
        // Before anything else: no drag made yet.
        EXPECT_EQ(catcher.drags(), 0);
        ++events;
    };
    // Should the platform run a drag loop, Escape ends it.
    QTimer::singleShot(50, [&] { QTest::keyClick(list_.get(), Qt::Key_Escape); });
    list_->startDrag(Qt::CopyAction);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(list_->DragImage().height(), 2 * rowHeight_);
    ASSERT_EQ(catcher.drags(), 1);
    EXPECT_FALSE(list_->DragImage().isNull());
    EXPECT_EQ(catcher.drag()->pixmap().toImage(), list_->DragImage().toImage());
    EXPECT_EQ(catcher.drag()->hotSpot(), list_->DragHotSpot());
    EXPECT_EQ(list_->topLevelItemCount(), 20);

    // Without a selection the event still comes, and nothing is dragged.
    list_->clearSelection();
    list_->OnStartDrag = [&](TListView*) { ++events; };
    list_->startDrag(Qt::CopyAction);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(catcher.drags(), 1);
    list_->removeEventFilter(&catcher);
}

TEST(ListViewSettings, ViewNumbers)
{
    tessivo::test::ensureApplication();
    struct Case {
        int number;
        int result;
        QListView::ViewMode mode;
        QListView::Flow flow;
        int icon;
    } cases[] = {
        {LV_VIEW_ICON, 1, QListView::IconMode, QListView::LeftToRight, 32},
        {LV_VIEW_SMALLICON, 1, QListView::ListMode, QListView::LeftToRight, 16},
        {LV_VIEW_LIST, 1, QListView::ListMode, QListView::TopToBottom, 16},
        {LV_VIEW_TILE, 1, QListView::ListMode, QListView::LeftToRight, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        QListView view;
        view.setGridSize(QSize(150, 60));
        EXPECT_EQ(SetListViewView(&view, c.number), c.result);
        EXPECT_EQ(view.viewMode(), c.mode);
        EXPECT_EQ(view.flow(), c.flow);
        EXPECT_EQ(view.iconSize(), QSize(c.icon, c.icon));
        EXPECT_TRUE(view.isWrapping());
        // Tiles keep their grid; the other views drop it.
        EXPECT_EQ(view.gridSize(), c.number == LV_VIEW_TILE ? QSize(150, 60) : QSize());
    }
    for (const int number : {LV_VIEW_DETAILS, 5, -1}) {
        QListView view;
        view.setViewMode(QListView::IconMode);
        EXPECT_EQ(SetListViewView(&view, number), -1) << number;
        EXPECT_EQ(view.viewMode(), QListView::IconMode);
    }
    EXPECT_EQ(SetListViewView(nullptr, LV_VIEW_ICON), -1);
}

TEST(ListViewSettings, TileSize)
{
    tessivo::test::ensureApplication();
    struct Case {
        const char* what;
        TLVTileViewInfo info;
        bool result;
        QSize grid; // from a grid of 10 x 10
    } cases[] = {
        {"fixed size", {40, LVTVIM_TILESIZE, LVTVIF_FIXEDSIZE, 220, 48, 2, 0, 0, 0, 0}, true, {220, 48}},
        {"auto size", {40, LVTVIM_TILESIZE, LVTVIF_AUTOSIZE, 220, 48, 2, 0, 0, 0, 0}, true, {}},
        {"size not in the mask", {40, LVTVIM_COLUMNS, LVTVIF_FIXEDSIZE, 220, 48, 2, 0, 0, 0, 0}, true, {10, 10}},
        {"width only fixed", {40, LVTVIM_TILESIZE, LVTVIF_FIXEDWIDTH, 220, 48, 2, 0, 0, 0, 0}, false, {10, 10}},
        {"zero height", {40, LVTVIM_TILESIZE, LVTVIF_FIXEDSIZE, 220, 0, 2, 0, 0, 0, 0}, false, {10, 10}},
        {"wrong record size", {36, LVTVIM_TILESIZE, LVTVIF_FIXEDSIZE, 220, 48, 2, 0, 0, 0, 0}, false, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QListView view;
        view.setGridSize(QSize(10, 10));
        EXPECT_EQ(SetListViewTileViewInfo(&view, c.info), c.result);
        EXPECT_EQ(view.gridSize(), c.grid);
    }
    EXPECT_FALSE(SetListViewTileViewInfo(nullptr, TLVTileViewInfo{}));
}

} // namespace
