// The colour button and its grid, driven as a user drives them.

#include "core/shell/ColorForm.h"
#include "core/shell/ColorSelector.h"

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include <QApplication>
#include <QColorDialog>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

QColor pixelOf(QWidget* w, const QPoint& p) { return w->grab().toImage().pixelColor(p); }

class ColorSelectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tessivo::test::ensureApplication();
        window_ = std::make_unique<QWidget>();
        window_->resize(200, 120);
        selector_ = new TColorSelector(window_.get());
        selector_->move(10, 10);
        selector_->OnChangeColor = [this](TColorSelector* sender) {
            EXPECT_EQ(sender, selector_);
            changes_ << sender->Color();
        };
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }

    TColorGridForm* openGrid(TColor colour)
    {
        selector_->SetColor(colour);
        changes_.clear();
        selector_->Click();
        TColorGridForm* grid = selector_->GridForm();
        EXPECT_NE(grid, nullptr);
        EXPECT_TRUE(grid && grid->isVisible());
        return grid;
    }

    static QPoint centre(const QRect& r) { return r.center(); }

    std::unique_ptr<QWidget> window_;
    TColorSelector* selector_ = nullptr;
    QList<TColor> changes_;
};

TEST_F(ColorSelectorTest, CreatedBlackWithoutAnEventAndSetColorFiresOnChange)
{
    TColorSelector fresh;
    EXPECT_EQ(fresh.size(), QSize(42, 21));
    EXPECT_EQ(fresh.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(fresh.Color(), 0);

    selector_->SetColor(0);
    EXPECT_TRUE(changes_.isEmpty());
    selector_->SetColor(GridRGB(1, 2, 3));
    EXPECT_EQ(changes_, QList<TColor>{GridRGB(1, 2, 3)});
    selector_->SetColor(GridRGB(1, 2, 3));
    EXPECT_EQ(changes_.size(), 1);
    EXPECT_EQ(ColorFromTColor(GridRGB(1, 2, 3)), QColor(1, 2, 3));
    EXPECT_EQ(TColorFromColor(QColor(1, 2, 3)), 0x030201);
}

// Edge case: a colour of the grid opens it with that cell framed, no custom
// swatch, and the wide "&Other..." button.
TEST_F(ColorSelectorTest, GridColourIsFramedWithoutCustomSwatch)
{
    TColorGridForm* grid = openGrid(GridRGB(255, 0, 0)); // red: column 1, row 2
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->size(), QSize(78, 122));
    EXPECT_TRUE(grid->windowFlags() & Qt::Popup);
    EXPECT_TRUE(grid->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(grid->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(grid->pos(), selector_->mapToGlobal(QPoint(0, selector_->height())));
    EXPECT_EQ(grid->HotCell(), QPoint(1, 2));
    EXPECT_FALSE(grid->CustomSwatchShown());
    EXPECT_EQ(grid->OtherButtonRect(), QRect(QPoint(3, 101), QPoint(64, 118)));

    const QImage image = grid->grab().toImage();
    const QRect cell = TColorGridForm::CellRect(1, 2); // (4, 22)-(20, 38)
    ASSERT_EQ(cell, QRect(QPoint(4, 22), QPoint(19, 37)));
    const int y = cell.center().y();
    EXPECT_EQ(image.pixelColor(cell.left() - 1, y), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(cell.left(), y), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(cell.left() + 1, y), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(cell.right() + 1, y), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(cell.center()), QColor(255, 0, 0));
    // A cell that is not hot: its sunken border.
    const QRect other = TColorGridForm::CellRect(2, 2);
    EXPECT_EQ(image.pixelColor(other.left(), other.center().y()), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(other.left() + 1, other.center().y()), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(other.right(), other.center().y()), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(other.right() - 1, other.center().y()), QColor(223, 223, 223));
    EXPECT_EQ(image.pixelColor(other.center()), QColor(128, 0, 0));
    // Every palette colour is in its cell.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(image.pixelColor(TColorGridForm::CellRect(i % 4 + 1, i / 4 + 1).center()),
                  ColorFromTColor(ColorGridPalette[i]))
            << i;
    // The etched line.
    EXPECT_EQ(image.pixelColor(30, 122 - 24), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(30, 122 - 23), QColor(Qt::white));
}

// Edge case: a colour outside the grid shows in the custom swatch, framed as
// hot; the button ends before the swatch.
TEST_F(ColorSelectorTest, ColourOutsideTheGridShowsInTheCustomSwatch)
{
    const TColor colour = GridRGB(10, 20, 30);
    TColorGridForm* grid = openGrid(colour);
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->CustomSwatchShown());
    EXPECT_EQ(grid->HotCell(), TColorGridForm::CustomSwatchCell);
    EXPECT_EQ(grid->CustomSwatchRect(), QRect(QPoint(58, 102), QPoint(73, 117)));
    EXPECT_EQ(grid->OtherButtonRect(), QRect(QPoint(3, 101), QPoint(55, 118)));
    const QImage image = grid->grab().toImage();
    const QRect swatch = grid->CustomSwatchRect();
    EXPECT_EQ(image.pixelColor(swatch.center()), QColor(10, 20, 30));
    EXPECT_EQ(image.pixelColor(swatch.left() - 1, swatch.center().y()), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(swatch.left(), swatch.center().y()), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(swatch.left() + 1, swatch.center().y()), QColor(Qt::black));
    // No grid cell is framed.
    for (int i = 0; i < 20; ++i) {
        const QRect cell = TColorGridForm::CellRect(i % 4 + 1, i / 4 + 1);
        EXPECT_EQ(image.pixelColor(cell.left(), cell.center().y()), QColor(128, 128, 128)) << i;
    }
}

// Edge case: choosing the colour the button has fires nothing; another
// colour fires once. The custom swatch selects the colour it shows.
TEST_F(ColorSelectorTest, ChoosingTheSameColourFiresNothing)
{
    TColorGridForm* grid = openGrid(GridRGB(255, 0, 0));
    ASSERT_NE(grid, nullptr);
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(TColorGridForm::CellRect(1, 2)));
    EXPECT_FALSE(grid->isVisible());
    EXPECT_TRUE(changes_.isEmpty());
    EXPECT_EQ(selector_->Color(), GridRGB(255, 0, 0));

    grid = openGrid(GridRGB(255, 0, 0));
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(TColorGridForm::CellRect(3, 1)));
    EXPECT_EQ(changes_, QList<TColor>{GridRGB(192, 192, 192)});
    EXPECT_FALSE(grid->isVisible());

    const TColor custom = GridRGB(10, 20, 30);
    grid = openGrid(custom);
    QTest::mouseClick(grid, Qt::LeftButton, {}, centre(grid->CustomSwatchRect()));
    EXPECT_FALSE(grid->isVisible());
    EXPECT_TRUE(changes_.isEmpty());
    EXPECT_EQ(selector_->Color(), custom);

    // A press on nothing leaves the grid open and the colour as it was.
    grid = openGrid(custom);
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(76, 2));
    EXPECT_TRUE(grid->isVisible());
    EXPECT_TRUE(changes_.isEmpty());
}

// Edge case: a disabled button draws its colour grey, (r + g + b) div 4 in
// each channel.
TEST_F(ColorSelectorTest, DisabledButtonDrawsItsColourGrey)
{
    selector_->SetColor(GridRGB(200, 100, 40));
    const QPoint inside(10, 10);
    EXPECT_EQ(pixelOf(selector_, inside), QColor(200, 100, 40));
    selector_->setEnabled(false);
    EXPECT_EQ(pixelOf(selector_, inside), QColor(85, 85, 85));
    // The whole swatch, (6, 5)-(26, 16).
    const QImage image = selector_->grab().toImage();
    EXPECT_EQ(image.pixelColor(6, 5), QColor(85, 85, 85));
    EXPECT_EQ(image.pixelColor(25, 15), QColor(85, 85, 85));
    EXPECT_NE(image.pixelColor(26, 16), QColor(85, 85, 85));
    selector_->setEnabled(true);
    EXPECT_EQ(pixelOf(selector_, inside), QColor(200, 100, 40));
}

TEST_F(ColorSelectorTest, NormalAndPressedDrawing)
{
    selector_->SetColor(GridRGB(0, 200, 0));
    QImage image = selector_->grab().toImage();
    // Normal: black (5, 4)-(27, 17), the colour (6, 5)-(26, 16), the arrow
    // at (33, 9).
    EXPECT_EQ(image.pixelColor(5, 4), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(6, 5), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(26, 16), QColor(Qt::black));
    for (const QPoint p : {QPoint(33, 9), QPoint(37, 9), QPoint(34, 10), QPoint(36, 10), QPoint(35, 11)})
        EXPECT_EQ(image.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();

    // Space held: drawn pressed, everything one pixel right and down.
    selector_->setFocus();
    QTest::keyPress(selector_, Qt::Key_Space);
    EXPECT_TRUE(selector_->IsDrawnPressed());
    image = selector_->grab().toImage();
    EXPECT_EQ(image.pixelColor(6, 5), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(7, 6), QColor(0, 200, 0));
    EXPECT_EQ(image.pixelColor(26, 16), QColor(0, 200, 0));
    for (const QPoint p : {QPoint(34, 10), QPoint(38, 10), QPoint(36, 12)})
        EXPECT_EQ(image.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
    EXPECT_EQ(selector_->GridForm(), nullptr);
    QTest::keyRelease(selector_, Qt::Key_Space);
    EXPECT_FALSE(selector_->IsDrawnPressed());
    ASSERT_NE(selector_->GridForm(), nullptr);
    EXPECT_TRUE(selector_->GridForm()->isVisible());
}

TEST_F(ColorSelectorTest, MouseAndKeysOpenTheGrid)
{
    int clicks = 0;
    selector_->OnClick = [&](TColorSelector*) {
        // The grid is already open when the button's own click runs.
        EXPECT_TRUE(selector_->GridForm() && selector_->GridForm()->isVisible());
        ++clicks;
    };
    QTest::mousePress(selector_, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(selector_->IsDrawnPressed());
    EXPECT_TRUE(selector_->hasFocus());
    EXPECT_EQ(clicks, 0);
    QTest::mouseRelease(selector_, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(selector_->IsDrawnPressed());
    EXPECT_EQ(clicks, 1);
    TColorGridForm* first = selector_->GridForm();
    ASSERT_NE(first, nullptr);
    first->close();

    // Released away from the button: no click.
    QTest::mousePress(selector_, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(selector_, Qt::LeftButton, {}, QPoint(100, 60));
    EXPECT_EQ(clicks, 1);

    selector_->setFocus();
    QTest::keyClick(selector_, Qt::Key_Return);
    EXPECT_EQ(clicks, 2);
    EXPECT_NE(selector_->GridForm(), first);
}

// The hot cell follows the mouse: each cell's rectangle grown by 2 pixels,
// strictly inside, first in row order; the custom swatch only when shown.
TEST_F(ColorSelectorTest, HotCellGeometry)
{
    TColorGridForm* grid = openGrid(GridRGB(10, 20, 30));
    ASSERT_NE(grid, nullptr);
    struct Case {
        QPoint point;
        QPoint cell;
    } cases[] = {
        {{2, 2}, {0, 0}},     // on the grown edge of cell (1, 1): not strictly inside
        {{3, 3}, {1, 1}},
        {{12, 12}, {1, 1}},
        {{21, 12}, {1, 1}},   // inside (1, 1) and (2, 1) grown: the first wins
        {{22, 12}, {2, 1}},   // on (1, 1)'s grown right edge
        {{75, 12}, {4, 1}},
        {{76, 12}, {0, 0}},
        {{12, 93}, {1, 5}},
        {{12, 94}, {0, 0}},
        {{59, 103}, {4, 6}},  // the custom swatch
        {{58, 103}, {0, 0}},  // on its edge
        {{73, 117}, {4, 6}},
        {{74, 117}, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grid->HotCellAt(c.point), c.cell) << c.point.x() << "," << c.point.y();

    // Without the swatch its place is no cell.
    TColorGridForm* plain = openGrid(GridRGB(0, 0, 0));
    EXPECT_EQ(plain->HotCellAt(QPoint(59, 103)), QPoint(0, 0));

    // Moving the mouse makes cells hot and frames them.
    QTest::mouseMove(plain, QPoint(48, 30)); // column 3, row 2
    EXPECT_EQ(plain->HotCell(), QPoint(3, 2));
    const QImage image = plain->grab().toImage();
    const QRect cell = TColorGridForm::CellRect(3, 2);
    EXPECT_EQ(image.pixelColor(cell.left(), cell.center().y()), QColor(Qt::white));
    const QRect old = TColorGridForm::CellRect(2, 1); // black, hot when opened
    EXPECT_EQ(image.pixelColor(old.left(), old.center().y()), QColor(128, 128, 128));
    QTest::mouseMove(plain, QPoint(40, 110));
    EXPECT_EQ(plain->HotCell(), QPoint(0, 0));
}

TEST_F(ColorSelectorTest, OtherOpensTheColourDialog)
{
    // Nobody to answer: the dialog is cancelled at once, and the grid goes
    // as after any cancelled dialog.
    TColorGridForm* grid = openGrid(GridRGB(255, 0, 0));
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(20, 110));
    EXPECT_TRUE(changes_.isEmpty());
    EXPECT_FALSE(grid->isVisible());

    tessivo::test::allowDialogs();
    grid = openGrid(GridRGB(255, 0, 0));
    QColor shownWith;
    tessivo::test::whenModalShows([&](QWidget* w) {
        auto* dialog = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        shownWith = dialog->currentColor();
        dialog->setCurrentColor(QColor(12, 34, 56));
        dialog->accept();
    });
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(20, 110));
    EXPECT_EQ(shownWith, QColor(255, 0, 0));
    EXPECT_EQ(changes_, QList<TColor>{GridRGB(12, 34, 56)});
    EXPECT_FALSE(grid->isVisible());

    // With the custom swatch shown, its area is no part of the button.
    grid = openGrid(GridRGB(12, 34, 56));
    bool opened = false;
    tessivo::test::whenModalShows([&](QWidget* w) {
        opened = true;
        qobject_cast<QDialog*>(w)->reject();
    });
    QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(62, 110));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(changes_.isEmpty());
    // Cancelled: nothing changes.
    QTest::mouseClick(openGrid(GridRGB(12, 34, 56)), Qt::LeftButton, {}, QPoint(20, 110));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(changes_.isEmpty());
}

} // namespace
