// The stamp window's designer in this process: objects picked and dragged
// with the mouse at several scales, the wheel zoom, the deferred repaint,
// the page margins dialog, and the page preview: its states and what it
// shows against the stamped file as mutool draws it.

#include "../ui/UiTestSupport.h"
#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include "core/ui/WindowDriver.h"
#include "pdf/reader/passwords/ResolvePassword.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/window/PageMarginsForm.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QAction>
#include <clocale>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::stamps;

namespace {

// The designer tests and the parameterised fixtures below build on this fixture. A test makes a
// real window in this process, changes its model or sends it mouse and wheel steps, waits for the
// deferred repaint, and then reads the result back from DesignerDetails() or the painted image.
class StampDesignerBase : public ::testing::Test {
protected:
    // The running counter gives a test its own numbered directory, and removing it first clears
    // what an earlier run left there, so file checks start from an empty place.
    void SetUp() override
    {
        ensureApplication();
        RegisterStampWindowKinds();
        dir = testTempDir() + QStringLiteral("/designer%1/").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir));
    }
    // The environment variable and the password prompt belong to the process, not the test. The
    // prompt set in the preview test captures a local counter by reference, so it must be gone
    // before another test can trigger it.
    void TearDown() override
    {
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        pdf::SetPasswordPrompt({});
    }

    // The batch rows are set before the window is shown, and the pending events are run before it
    // is returned, so callers can measure widgets that have been laid out. The caller owns the
    // window, and pointers to its objects end with it.
    std::unique_ptr<TStampWatermarkForm> window(const QStringList& files = {})
    {
        auto w = std::make_unique<TStampWatermarkForm>();
        TBatchFileArray batch;
        for (const QString& f : files)
            batch.push_back({f, nullptr});
        w->SetBatchFiles(batch);
        w->resize(900, 700);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }
    // A filled shape of w x h points at anchor 0 (top left) and offsets x, y.
    static TStampShapeObject* shape(TStampWatermarkForm& w, int x, int y, int width = 100, int height = 60,
                                    int color = 0x0000FF)
    {
        // The check is an EXPECT because ASSERT macros return without a value and cannot stand in
        // a function that returns one.
        auto* s = dynamic_cast<TStampShapeObject*>(w.CreateNewShapeObjClick());
        EXPECT_NE(s, nullptr);
        s->Anchor = 0;
        s->OffsetX = x;
        s->OffsetY = y;
        s->Width = width;
        s->Height = height;
        s->Filled = 1;
        s->FillColor = color;
        s->LineColor = color;
        // The fields above are written directly, so the object is marked as changed by hand.
        s->Changed = 1;
        return s;
    }
    // The paint box sized so that the page is drawn at scale pixels a point.
    static void atScale(TStampWatermarkForm& w, double scale)
    {
        // 595 x 842 points is A4, and the three extra pixels leave room for the edge around the
        // page. At scale 0.5 the box becomes 300 x 424, the size the probe test at the end asks
        // for too.
        w.PaintBox1->resize(int(595 * scale) + 3, int(842 * scale) + 3);
        w.ResizeDesigner(true);
    }
    // The result is a snapshot: call it again after a change or a repaint rather than keeping the
    // old object.
    static QJsonObject details(TStampWatermarkForm& w) { return w.DesignerDetails(); }
    // The details give left, top, right and bottom with the last two exclusive, while a QRect
    // built from two points includes both corners, hence the two subtractions. [10, 20, 110, 80]
    // becomes a rectangle 100 wide and 60 high.
    static QRect objectRect(TStampWatermarkForm& w, int index)
    {
        const QJsonArray r = details(w)["objects"].toArray()[index].toObject()["rect"].toArray();
        return QRect(QPoint(r[0].toInt(), r[1].toInt()), QPoint(r[2].toInt() - 1, r[3].toInt() - 1));
    }
    // Runs one driver step and turns its error text into a test failure, but lets the test go on;
    // the result tells a caller whether the step worked.
    static bool step(QWidget& w, const QJsonObject& s)
    {
        QString error;
        const bool ok = TWindowDriver::RunStep(&w, s, error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    // A drag with the left button through the points, as the driver sends it.
    static void drag(TStampWatermarkForm& w, const QList<QPoint>& path)
    {
        // A path of a single point serves as a plain click, which is how the overlap test picks
        // objects.
        QJsonArray points;
        for (const QPoint& p : path)
            points.append(QJsonArray{p.x(), p.y()});
        step(w, {{"mouse", QJsonObject{{"on", "PaintBox1"}, {"path", points}}}});
    }
    // Timer1 is active while a repaint is pending, so this returns at once when nothing is
    // scheduled and otherwise runs the event loop until the timer has stopped, failing after five
    // seconds.
    static void waitForRepaint(TStampWatermarkForm& w)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Timer1->isActive(); }, 5000));
    }
    // An A4 file of three pages, each with a dark block and as many red bars
    // as its number, so that a wrong or blank page shows.
    QString pagesFile(const QString& leaf, int rotate = 0)
    {
        // The objects are numbered by their place in this list: 1 is the catalog, 2 the page tree,
        // and page i has number 3 + 2i with its content stream at 4 + 2i. The three pages are thus
        // 3, 5 and 7, and their contents 4, 6 and 8.
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
        QByteArray kids;
        QList<QByteArray> pages, contents;
        for (int i = 0; i < 3; ++i) {
            kids += QByteArray::number(3 + 2 * i) + " 0 R ";
            // The block covers x 40 to 460 and y 560 to 800. The bars stand below it, from y 80 to
            // 480 at x 80, 200 and 320, so neither hides the other and the bars can be counted.
            QByteArray ops = "0 0 0.5 rg 40 560 420 240 re f 0.9 0 0 rg ";
            for (int k = 0; k <= i; ++k)
                ops += QByteArray::number(80 + 120 * k) + " 80 70 400 re f ";
            // /Rotate is written only for a nonzero angle, so the plain file has no such key.
            pages << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + QByteArray::number(4 + 2 * i)
                         + " 0 R" + (rotate ? " /Rotate " + QByteArray::number(rotate) : QByteArray()) + " >>";
            contents << StreamObject(ops);
        }
        objects << "<< /Type /Pages /Kids [" + kids + "] /Count 3 >>";
        // A page and its contents go in alternately, or the numbers written into /Kids and
        // /Contents above would point at the wrong objects.
        for (int i = 0; i < 3; ++i)
            objects << pages[i] << contents[i];
        const QString path = dir + leaf;
        EXPECT_TRUE(writeFileBytes(path, BuildPdf(objects)));
        return path;
    }

    // Ends with a slash, so a file name can be appended directly.
    QString dir;
    // Shared by the derived fixtures as well, so their directories do not collide within one run.
    static inline int counter = 0;
};

// ---- the mouse ------------------------------------------------------------------------------

struct DragCase {
    const char* name;
    // Pixels per point, as handed to atScale().
    double scale;
    QPoint move; // pixels, y downwards
    // The number of mouse moves the whole distance is split into.
    int events;
};

// The base already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StampDesignerMouse : public StampDesignerBase, public ::testing::WithParamInterface<DragCase> {};

TEST_P(StampDesignerMouse, ADragMovesTheOffsetsByThePixelsOverTheScale)
{
    const DragCase c = GetParam();
    auto w = window();
    shape(*w, 100, -100);
    atScale(*w, c.scale);
    // The scale is read back because the box has whole pixels and the page misses the requested
    // scale by a little. The expected offsets below use the real values.
    const double sx = details(*w)["scaleX"].toDouble(), sy = details(*w)["scaleY"].toDouble();
    ASSERT_NEAR(sx, c.scale, 0.01);
    const QRect r = objectRect(*w, 0);
    // The drag starts at the centre, which lies inside the object only if it was drawn with some
    // area.
    ASSERT_GT(r.width(), 2);
    const QPoint from = r.center();
    QList<QPoint> path{from};
    // Each point is computed from the start, so the integer division does not add up errors and
    // the last point is exactly the full move. A move of (9, 5) in three events goes through (3,
    // 1), (6, 3) and (9, 5).
    for (int i = 1; i <= c.events; ++i)
        path << from + QPoint(c.move.x() * i / c.events, c.move.y() * i / c.events);
    const int before = w->DesignerRepaints();
    drag(*w, path);
    TStampObject* o = w->Model().GetItem(0);
    // However many events carry the pixels, they all count.
    EXPECT_EQ(o->OffsetX, 100 + std::lround(c.move.x() / sx)) << c.name;
    // Pixels count downwards and offsets upwards, hence the minus. Ten pixels up at scale 2 are 5
    // points, so -100 becomes -95; at scale 0.5 they are 20 points and give -80.
    EXPECT_EQ(o->OffsetY, -100 - std::lround(c.move.y() / sy)) << c.name;
    EXPECT_EQ(w->SelectedObject(), 0);
    // A drag repaints at once, without waiting for the timer.
    EXPECT_GT(w->DesignerRepaints(), before);
    // The object is drawn where its offsets put it (y upwards).
    const QPoint moved = objectRect(*w, 0).topLeft() - r.topLeft();
    // The drawn move is compared with the offsets in whole points, not with the mouse path, and
    // one pixel is allowed for rounding on the way to the screen.
    EXPECT_NEAR(moved.x(), (o->OffsetX - 100) * sx, 1.0) << c.name;
    EXPECT_NEAR(moved.y(), -(o->OffsetY + 100) * sy, 1.0) << c.name;
}

// The same ten pixels go up in one event and in ten at three scales. At scale 2 a one-pixel event
// is only half a point, so rounding event by event would lose or double the movement, while the
// right total is 5 points. The last two rows move both axes, with steps that do not divide evenly.
INSTANTIATE_TEST_SUITE_P(
    StampDesignerScales, StampDesignerMouse,
    ::testing::Values(DragCase{"up at 0.5 in one", 0.5, {0, -10}, 1}, DragCase{"up at 0.5 in ten", 0.5, {0, -10}, 10},
                      DragCase{"up at 1 in one", 1, {0, -10}, 1}, DragCase{"up at 1 in ten", 1, {0, -10}, 10},
                      DragCase{"up at 2 in one", 2, {0, -10}, 1}, DragCase{"up at 2 in ten", 2, {0, -10}, 10},
                      DragCase{"right and down at 2", 2, {14, 22}, 7},
                      DragCase{"right and down at 0.5", 0.5, {9, 5}, 3}));

TEST_F(StampDesignerBase, StampDesignerOverlapsSelectTheLaterRowAndBesideSelectsNothing)
{
    auto w = window();
    // At scale 1 the shapes are 100 x 60 pixels. The second starts 30 to the right and 20 further
    // down, so they share an area of about 70 x 40, and the first one's top left corner stays
    // uncovered.
    shape(*w, 100, -100);
    shape(*w, 130, -120); // over the first one's lower right part
    atScale(*w, 1);
    const QRect first = objectRect(*w, 0), second = objectRect(*w, 1);
    ASSERT_TRUE(first.intersects(second));
    const QPoint shared = first.intersected(second).center();
    drag(*w, {shared});
    EXPECT_EQ(w->SelectedObject(), 1);
    // Two pixels inside the first object's corner lies outside the second, so this click must move
    // the selection back to the earlier row.
    drag(*w, {QPoint(first.left() + 2, first.top() + 2)});
    EXPECT_EQ(w->SelectedObject(), 0);

    // Beside every object (each side of both): nothing is selected or moved.
    const QRect both = first.united(second);
    for (const QPoint p : {QPoint(both.left() - 3, both.center().y()), QPoint(both.right() + 3, both.center().y()),
                           QPoint(both.center().x(), both.top() - 3), QPoint(both.center().x(), both.bottom() + 3)}) {
        // The presses lie three pixels outside the rectangle around both objects. The ten pixels
        // of movement matter: an object still held from the click before would change its offsets,
        // which are checked after the loop.
        drag(*w, {p, p + QPoint(0, -10)});
        EXPECT_EQ(w->SelectedObject(), -1);
    }
    EXPECT_EQ(w->Model().GetItem(0)->OffsetX, 100);
    EXPECT_EQ(w->Model().GetItem(0)->OffsetY, -100);
    EXPECT_EQ(w->Model().GetItem(1)->OffsetX, 130);
    EXPECT_EQ(w->Model().GetItem(1)->OffsetY, -120);
    // The move cursor shows over an object only.
    QMouseEvent over(QEvent::MouseMove, QPointF(shared), w->PaintBox1->mapToGlobal(QPointF(shared)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the move before it returns, so the cursor can be read on the next line.
    // No button is down, which makes this a hover and not a drag.
    QCoreApplication::sendEvent(w->PaintBox1, &over);
    EXPECT_EQ(w->PaintBox1->cursor().shape(), Qt::SizeAllCursor);
    const QPointF away(both.right() + 5, both.bottom() + 5);
    QMouseEvent beside(QEvent::MouseMove, away, w->PaintBox1->mapToGlobal(away), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    QCoreApplication::sendEvent(w->PaintBox1, &beside);
    EXPECT_EQ(w->PaintBox1->cursor().shape(), Qt::ArrowCursor);
}

// ---- repaints and the wheel --------------------------------------------------------------------

TEST_F(StampDesignerBase, StampDesignerRepaintsFoldABurstIntoOnePaint)
{
    auto w = window();
    shape(*w, 50, -50);
    // The repaints asked for by the new window and shape must be over before the count is taken,
    // or they would be counted with the burst.
    waitForRepaint(*w);
    const int before = w->DesignerRepaints();
    // No events are processed inside this loop, so the timer cannot fire between the twenty
    // requests.
    for (int i = 0; i < 20; ++i) {
        w->Model().GetItem(0)->OffsetX = 50 + i;
        w->ScheduleDesignerRepaint(0, true);
    }
    EXPECT_EQ(w->DesignerRepaints(), before) << "nothing is painted before the timer";
    waitForRepaint(*w);
    EXPECT_EQ(w->DesignerRepaints(), before + 1);
    // The one paint shows the last change.
    EXPECT_EQ(objectRect(*w, 0).left(),
              int(std::lround(69 * details(*w)["scaleX"].toDouble())) + 1);
    // The repaint must leave the window usable, with no wait cursor still set.
    EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(StampDesignerBase, StampDesignerWheelZoomsWithinBoundsOnTheDesignerPageOnly)
{
    auto w = window();
    shape(*w, 50, -50);
    QWidget* viewport = w->ScrollBox2->viewport();
    const int boxWidth = viewport->width();
    // The widths below are measured from this filling size, so the test stops here if the box does
    // not start with it.
    ASSERT_EQ(w->PaintBox1->width(), boxWidth) << "the paint box fills the scroll box";
    const double scale = details(*w)["scaleX"].toDouble();
    auto wheel = [&](int steps, QPoint at) {
        step(*w, {{"wheel", QJsonObject{{"on", "ScrollBox2"}, {"steps", steps}, {"at", QJsonArray{at.x(), at.y()}}}}});
    };
    // Down from the filling size changes nothing.
    wheel(-3, QPoint(10, 10));
    EXPECT_EQ(w->PaintBox1->width(), boxWidth);
    // Up grows by ten pixels a notch up to 250 pixels wider than the box.
    wheel(1, QPoint(10, 10));
    EXPECT_EQ(w->PaintBox1->width(), boxWidth + 10);
    // Forty notches would add 400 pixels, so the limit must stop them. The step that reaches the
    // limit may pass it by less than ten pixels, which is why the width is checked as a range.
    wheel(40, QPoint(10, 10));
    EXPECT_GE(w->PaintBox1->width(), boxWidth + 250);
    EXPECT_LT(w->PaintBox1->width(), boxWidth + 260);
    waitForRepaint(*w);
    EXPECT_GT(details(*w)["scaleX"].toDouble(), scale * 1.2) << "the page is drawn larger";
    // Zoomed at the far corner, the far edge stays in view.
    const QPoint corner(viewport->width() - 2, viewport->height() - 2);
    // The pointer is two pixels inside the far corner, and the scroll bar has to stay at its end
    // when the box shrinks. The check for a value above zero makes sure there was something to
    // scroll.
    wheel(-1, corner);
    EXPECT_EQ(w->ScrollBox2->horizontalScrollBar()->value(), w->ScrollBox2->horizontalScrollBar()->maximum());
    EXPECT_GT(w->ScrollBox2->horizontalScrollBar()->value(), 0);
    // Down shrinks back to the box and no further.
    wheel(-60, QPoint(10, 10));
    EXPECT_LE(w->PaintBox1->width(), boxWidth);
    EXPECT_GT(w->PaintBox1->width(), boxWidth - 10);
    // On the files page the wheel is not the designer's.
    const QSize size = w->PaintBox1->size();
    w->PageControl1->setCurrentIndex(1);
    // FormMouseWheel is called directly, and false means the wheel was not taken, so the paint box
    // must keep its size.
    EXPECT_FALSE(w->FormMouseWheel(3, viewport->mapToGlobal(QPoint(10, 10))));
    EXPECT_EQ(w->PaintBox1->size(), size);
}

// ---- the margins dialog ------------------------------------------------------------------------

struct MarginKeyCase {
    const char* name;
    // The text in the edit before the first key.
    QString before;
    int caret; // -1: the end
    // Typed one character after another.
    QString keys;
    QString after;
    // The caret position expected after the last key, counted from the start of the text.
    int caretAfter;
};

// Adds the key table to the designer fixture, whose SetUp provides the application object the form
// needs.
class StampDesignerMarginKeys : public StampDesignerBase, public ::testing::WithParamInterface<MarginKeyCase> {};

TEST_P(StampDesignerMarginKeys, KeysEditTheMarginAsTyped)
{
    const MarginKeyCase c = GetParam();
    TPageMarginsForm form;
    form.show();
    form.LeftMargin->setFocus();
    // setText puts the caret at the end, so the text must be set before the caret is placed.
    form.LeftMargin->setText(c.before);
    form.LeftMargin->setCursorPosition(c.caret < 0 ? int(c.before.size()) : c.caret);
    QTest::keyClicks(form.LeftMargin, c.keys);
    EXPECT_EQ(form.LeftMargin->text(), c.after) << c.name;
    EXPECT_EQ(form.LeftMargin->cursorPosition(), c.caretAfter) << c.name;
}

// A margin holds one point and at most a leading minus. A typed point replaces the old one: "12.5"
// with the caret after the 1 becomes "1.25". Minus goes to the front wherever the caret is, plus
// takes it away, and the caret keeps its place among the digits, so it moves from 4 to 3 when
// "-2.5" loses its sign. A comma is refused like a letter.
INSTANTIATE_TEST_SUITE_P(
    StampDesignerKeys, StampDesignerMarginKeys,
    ::testing::Values(MarginKeyCase{"point at the end", "1.5", -1, ".", "15.", 3},
                      MarginKeyCase{"point before the old one", "12.5", 1, ".", "1.25", 2},
                      MarginKeyCase{"minus", "2.5", 1, "-", "-2.5", 1},
                      MarginKeyCase{"plus", "-2.5", 4, "+", "2.5", 3},
                      MarginKeyCase{"minus on empty", "", 0, "-", "-", 1},
                      MarginKeyCase{"letters refused", "3", -1, "a,x", "3", 1},
                      MarginKeyCase{"digits typed", "", 0, "12", "12", 2}));

// Under a decimal-comma locale the arrows still write a point, and the value
// they write is read back, not taken for "not a number".
TEST_F(StampDesignerBase, StampDesignerMarginArrowsWriteAPointUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    auto w = window();
    // The order is left, top, right, bottom, so the top margin edited below is element 1.
    w->Model().Margins = {0, 0, 0, 0};
    // The checks sit inside the runner, so without this flag the test would pass even if the
    // dialog were not opened.
    bool ran = false;
    // The runner takes the place of the dialog's modal loop: it gets the form, works on it as a
    // user would, and returns the dialog's result code.
    w->MarginsDialogRunner = [&](TPageMarginsForm& f) {
        ran = true;
        f.show();
        f.TopMargin->setText("0.95");
        // An arrow step is 0.1, so 0.95 goes up to 1.05 and two steps down lead to 0.85. Crossing
        // 1 in both directions checks the whole part along with the decimals.
        f.UpDown1->stepUp();
        EXPECT_EQ(f.TopMargin->text(), "1.05");
        EXPECT_FLOAT_EQ(w->Model().Margins[1], 1.05f);
        f.UpDown1->stepDown();
        f.UpDown1->stepDown();
        EXPECT_EQ(f.TopMargin->text(), "0.85");
        EXPECT_FLOAT_EQ(w->Model().Margins[1], 0.85f);
        return int(QDialog::Accepted);
    };
    w->SetMarginsBtnClick();
    // The locale belongs to the process, so it is put back before the ASSERT, which could leave
    // the test early.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(ran);
    EXPECT_FLOAT_EQ(w->Model().Margins[1], 0.85f);
}

TEST_F(StampDesignerBase, StampDesignerMarginsDialogAppliesAtOnceRefusesAndCancelRestores)
{
    auto w = window();
    shape(*w, 50, -50);
    // Four different values, so that a mix-up of sides shows in the edits and after the cancel.
    w->Model().Margins = {1, 2, 3, 4};
    w->Model().MarginUnit = 2; // mm
    w->Model().MarginMode = 0;
    // Painted at once rather than by the timer, so the image kept for comparison already shows
    // these margins.
    w->RepaintDesigner();
    const QImage original = w->DesignerImage();

    bool ran = false;
    w->MarginsDialogRunner = [&](TPageMarginsForm& f) {
        ran = true;
        f.show();
        EXPECT_EQ(f.LeftMargin->text(), "1");
        EXPECT_EQ(f.BottomMargin->text(), "4");
        // The list index is the same number as the model's unit.
        EXPECT_EQ(f.UnitsComboBox->currentIndex(), 2);
        // Each change reaches the model while the dialog is open.
        f.LeftMargin->setText("20");
        EXPECT_FLOAT_EQ(w->Model().Margins[0], 20);
        f.TopMargin->setText("0.95");
        f.UpDown1->stepUp();
        EXPECT_EQ(f.TopMargin->text(), "1.05");
        // The arrows add to the number in the edit, not to a counter of their own, so text typed
        // in between is taken into account.
        EXPECT_EQ(f.UpDown1->value(), 0) << "the arrows keep their own position";
        f.UpDown1->stepDown();
        f.UpDown1->stepDown();
        EXPECT_EQ(f.TopMargin->text(), "0.85");
        EXPECT_FLOAT_EQ(w->Model().Margins[1], 0.85f);
        // Not a number: 0.
        f.RightMargin->setText("abc");
        EXPECT_FLOAT_EQ(w->Model().Margins[2], 0);
        // Negative and too large: refused, said, and the last good value kept.
        f.BottomMargin->setText("7");
        // Sets a good value first and then a bad one: the model must still hold 7, not 0 as for
        // text that is no number.
        f.BottomMargin->setText("-7");
        EXPECT_FLOAT_EQ(w->Model().Margins[3], 7);
        EXPECT_TRUE(f.BottomMargin->property("refused").toBool());
        EXPECT_FALSE(f.BottomMargin->toolTip().isEmpty());
        // 1e40 is a valid number but exceeds the largest float, about 3.4e38, so it has to be
        // refused before it is stored.
        f.BottomMargin->setText("1e40");
        EXPECT_FLOAT_EQ(w->Model().Margins[3], 7);
        EXPECT_TRUE(f.BottomMargin->property("refused").toBool());
        f.BottomMargin->setText("8");
        EXPECT_FLOAT_EQ(w->Model().Margins[3], 8);
        // A good value also clears the refusal, so the mark does not outlast the mistake.
        EXPECT_FALSE(f.BottomMargin->property("refused").toBool());
        f.UnitsComboBox->setCurrentIndex(0);
        f.SetAddMethod(1);
        EXPECT_EQ(w->Model().MarginUnit, 0);
        EXPECT_EQ(w->Model().MarginMode, 1);
        // The dialog's changes are painted through the deferred repaint, so the image is compared
        // only after the timer has run.
        waitForRepaint(*w);
        EXPECT_NE(w->DesignerImage(), original) << "the designer follows the dialog";
        // Returned as if Cancel had been pressed. The edits went straight into the live model, so
        // the window has to put back the margins, the unit and the mode.
        return int(QDialog::Rejected);
    };
    w->SetMarginsBtnClick();
    ASSERT_TRUE(ran);
    EXPECT_EQ(w->Model().Margins, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(w->Model().MarginUnit, 2);
    EXPECT_EQ(w->Model().MarginMode, 0);
    waitForRepaint(*w);
    EXPECT_EQ(w->DesignerImage(), original) << "Cancel puts the designer back";

    // OK keeps what the dialog shows; leaving an edit writes its number.
    w->MarginsDialogRunner = [&](TPageMarginsForm& f) {
        f.show();
        // This second dialog starts from the restored 1, 2, 3, 4. Leaving the edit rewrites "5."
        // as "5", and with OK only the top margin and the unit differ afterwards.
        f.TopMargin->setText("5.");
        f.OnEditMarginExit(f.TopMargin);
        EXPECT_EQ(f.TopMargin->text(), "5");
        f.UnitsComboBox->setCurrentIndex(1);
        return int(QDialog::Accepted);
    };
    w->SetMarginsBtnClick();
    EXPECT_EQ(w->Model().Margins, (std::array<float, 4>{1, 5, 3, 4}));
    EXPECT_EQ(w->Model().MarginUnit, 1);
}

// ---- the page preview ----------------------------------------------------------------------------

TEST_F(StampDesignerBase, StampDesignerPreviewStates)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString a = pagesFile("a.pdf");
    // The second file has its pages turned by 90 degrees, so A4 appears in landscape.
    const QString b = pagesFile("b.pdf", 90);
    const QString locked = dir + "locked.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user-pw", "owner-pw", "256", "--", a, locked}).exitCode, 0);

    {
        // No file rows: the stamps without a page.
        auto w = window();
        shape(*w, 50, -50);
        w->ShowPreviewButton->click();
        waitForRepaint(*w);
        const QJsonObject preview = details(*w)["preview"].toObject();
        EXPECT_TRUE(preview["on"].toBool());
        EXPECT_EQ(preview["pages"].toInt(), 0);
        EXPECT_TRUE(objectRect(*w, 0).width() > 0);
        EXPECT_TRUE(w->PreviewPageNumEdit->isVisible());
        // The same button switches the preview off again and hides the page number with it.
        w->ShowPreviewButton->click();
        EXPECT_FALSE(details(*w)["preview"].toObject()["on"].toBool());
        EXPECT_FALSE(w->PreviewPageNumEdit->isVisible());
    }

    allowDialogs();
    int asked = 0;
    // Stands in for the user at the password prompt and counts the questions, so the test can tell
    // a remembered password from one asked for again.
    pdf::SetPasswordPrompt([&](const pdf::TPasswordPromptRequest&) {
        ++asked;
        return pdf::TPasswordPromptAnswer{true, "user-pw", false};
    });
    const QString damaged = dir + "damaged.pdf";
    const QString later = dir + "later.pdf";
    // Both files start as good copies, so the list reads them without trouble; they are replaced
    // only after the window has its rows.
    ASSERT_TRUE(QFile::copy(a, damaged));
    ASSERT_TRUE(QFile::copy(a, later));
    auto w = window({a, b, locked, damaged, later});
    ASSERT_EQ(w->FilesListView->topLevelItemCount(), 5);
    EXPECT_EQ(asked, 1) << "the file list asks for the password once";
    // After the list read them: one file is damaged, the other now needs a
    // password nobody gave.
    ASSERT_TRUE(writeFileBytes(damaged, "%PDF-1.4\nnothing here\n%%EOF\n"));
    // QFile::copy does not overwrite an existing file, so the old one has to go first.
    QFile::remove(later);
    ASSERT_TRUE(QFile::copy(locked, later));
    shape(*w, 50, -50);
    // Fitted to the page the designer keeps A4 proportions: shown as the
    // page is here.
    w->FitToPage->setChecked(false);
    w->ShowPreviewButton->click();
    waitForRepaint(*w);
    // Reads the details anew at each call, because the state changes with every page and row
    // chosen below.
    auto preview = [&] { return details(*w)["preview"].toObject(); };
    EXPECT_EQ(preview()["file"].toString(), a);
    EXPECT_EQ(preview()["page"].toInt(), 1);
    EXPECT_EQ(preview()["pages"].toInt(), 3);
    EXPECT_EQ(preview()["error"].toString(), "");
    EXPECT_EQ(w->PreviewPageNumEdit->maximum(), 3) << "the page number goes up to the page count";
    w->PreviewPageNumEdit->setValue(3);
    waitForRepaint(*w);
    EXPECT_EQ(preview()["page"].toInt(), 3);
    // The spin box clamps 9 to its maximum, so no page past the end can be asked for.
    w->PreviewPageNumEdit->setValue(9);
    EXPECT_EQ(w->PreviewPageNumEdit->value(), 3);

    // Rows are chosen on the files page (index 1), and the designer is shown again (index 0)
    // before waiting for its repaint.
    auto selectRow = [&](int row) {
        w->PageControl1->setCurrentIndex(1);
        w->FilesListView->setCurrentItem(w->FilesListView->topLevelItem(row));
        w->PageControl1->setCurrentIndex(0);
        waitForRepaint(*w);
    };
    // Another row shows its first page; a turned page is shown turned.
    selectRow(1);
    EXPECT_EQ(preview()["file"].toString(), b);
    EXPECT_EQ(preview()["page"].toInt(), 1);
    // The page rectangle is left, top, right, bottom, so this compares its width with its height.
    const QJsonArray page = details(*w)["page"].toArray();
    EXPECT_GT(page[2].toInt() - page[0].toInt(), page[3].toInt() - page[1].toInt()) << "landscape as shown";
    // The password the list got opens the locked file.
    selectRow(2);
    EXPECT_EQ(preview()["pages"].toInt(), 3);
    EXPECT_EQ(preview()["error"].toString(), "");
    // The count is still 1: the preview used the password given while the list was read.
    EXPECT_EQ(asked, 1);
    // A damaged file and one without its password say so; the stamps stay.
    selectRow(3);
    EXPECT_TRUE(preview()["error"].toString().contains("damaged")) << preview()["error"].toString().toStdString();
    EXPECT_TRUE(objectRect(*w, 0).width() > 0);
    selectRow(4);
    EXPECT_TRUE(preview()["error"].toString().contains("password")) << preview()["error"].toString().toStdString();
    // The message names the file whose password is wanted.
    EXPECT_TRUE(preview()["error"].toString().contains("later.pdf"));
    EXPECT_TRUE(objectRect(*w, 0).width() > 0);
}

// What the designer shows with the preview on is what mutool draws of the
// file stamped with the same model.
struct OutputCase {
    const char* name;
    bool fit;
    // Mode 0 shrinks the page to fit inside the margins, mode 1 enlarges the sheet by them.
    int mode; // -1: no margins
    int unit; // 0 inches, 2 mm
    // Degrees written as the page's /Rotate.
    int rotate;
    // Counted from 1, like the page number in the window.
    int page;
};

// Runs the comparison below once for each row of the table at its end.
class StampDesignerPreviewOutput : public StampDesignerBase, public ::testing::WithParamInterface<OutputCase> {};

// One model takes two ways to a picture: the designer paints it with the preview on, and the probe
// stamps the source with the saved template and mutool draws the result. Both pictures are cut or
// scaled to the page's size in pixels and then compared.
TEST_P(StampDesignerPreviewOutput, TheDesignerShowsWhatTheStampedPageShows)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("compare");
    const OutputCase c = GetParam();
    const QString source = pagesFile("source.pdf", c.rotate);
    auto w = window({source});
    if (!c.fit)
        w->FitToPage->setChecked(false);
    shape(*w, 60, -40, 150, 90, 0x00C000);
    // From the bottom right anchor a negative x and a positive y lead into the page, so this stamp
    // tests the opposite corner from the first one.
    auto* corner = shape(*w, -30, 30, 120, 50, 0xFF00FF);
    corner->Anchor = 8; // bottom right
    if (c.mode >= 0) {
        // The four sides differ, so margins applied to the wrong side move the page and show up in
        // the comparison.
        w->Model().Margins = c.unit == 0 ? std::array<float, 4>{0.5f, 1, 0.75f, 0.25f}
                                         : std::array<float, 4>{15, 30, 20, 10};
        w->Model().MarginUnit = uint8_t(c.unit);
        w->Model().MarginMode = uint8_t(c.mode);
    }
    // The template carries how the stamps fit the page.
    w->Model().ExtraOptions.FitToPage = c.fit ? 1 : 0;
    w->Model().ExtraOptions.MaintainAspectRatio = 1;
    w->ShowPreviewButton->click();
    w->PreviewPageNumEdit->setValue(c.page);
    waitForRepaint(*w);
    // Paints once more at once, so the grab below shows the model as it now stands, fit options
    // included.
    w->RepaintDesigner();
    ASSERT_EQ(details(*w)["preview"].toObject()["page"].toInt(), c.page);
    ASSERT_EQ(details(*w)["preview"].toObject()["error"].toString(), "");

    const QString grab = dir + "grab.png";
    step(*w, {{"grab", QJsonObject{{"on", "PaintBox1"}, {"file", grab}}}});
    const QJsonArray p = details(*w)["page"].toArray();
    // The right and bottom edges are exclusive here too. Cutting to the page keeps the paint box
    // around it out of the comparison.
    const QRect page(QPoint(p[0].toInt(), p[1].toInt()), QPoint(p[2].toInt() - 1, p[3].toInt() - 1));
    const QString designer = dir + "designer.png";
    ASSERT_TRUE(QImage(grab).copy(page).save(designer));

    const QString model = dir + "model.stp";
    ASSERT_TRUE(w->SaveTemplateClick(model));
    const QString stamped = dir + "stamped.pdf";
    const ProcessResult r = runProbe({"stamp", source, stamped, "--model", model});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString drawn = dir + "drawn.png";
    ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-o", drawn, "-w", QString::number(page.width()), "-h",
                                    QString::number(page.height()), stamped, QString::number(c.page)})
                  .exitCode,
              0);
    const QString sized = dir + "sized.png";
    // The exclamation mark makes convert ignore the proportions and give exactly this size; a
    // drawing that came out a pixel off would not line up with the designer's.
    ASSERT_EQ(runProcess("convert", {drawn, "-resize", QStringLiteral("%1x%2!").arg(page.width()).arg(page.height()),
                                     sized})
                  .exitCode,
              0);
    // The AE metric counts the pixels that differ by more than the fuzz, which lets smoothed edges
    // pass. compare prints the count to its error output, and its exit code is not checked because
    // it is also nonzero when the pictures merely differ.
    const ProcessResult diff =
        runProcess("compare", {"-metric", "AE", "-fuzz", "15%", designer, sized, dir + "diff.png"});
    const double differing = QString::fromUtf8(diff.err).trimmed().split(' ').first().toDouble();
    // Three percent of the page may differ: on a page of 300 x 424 pixels that is 3816 of 127200.
    EXPECT_LE(differing, 0.03 * page.width() * page.height())
        << c.name << ": " << diff.err.toStdString() << " of " << page.width() * page.height();
    // A blank page would not do: the page's dark block and the stamps show.
    const QImage shown(designer);
    // Every second pixel is taken in both directions, so the counts are about a quarter of the
    // real areas. The block's blue of 0.5 is about 128 and the stamp's green 0xC0 is 192, both
    // well above the limits used.
    int dark = 0, green = 0;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2) {
            const QColor px = shown.pixelColor(x, y);
            dark += px.blue() > 90 && px.red() < 60 && px.green() < 60;
            green += px.green() > 150 && px.red() < 80 && px.blue() < 80;
        }
    EXPECT_GT(dark, 100) << c.name;
    EXPECT_GT(green, 50) << c.name;
}

// The rows mix fitted and free stamps, both margin modes, inches and millimetres, and turned
// pages. Pages 1 and 3 differ in their bars, so showing the wrong page fails. Where the mode is -1
// the unit is not used.
INSTANTIATE_TEST_SUITE_P(
    StampDesignerTable, StampDesignerPreviewOutput,
    ::testing::Values(OutputCase{"plain", false, -1, 2, 0, 1}, OutputCase{"turned third", false, -1, 2, 90, 3},
                      OutputCase{"shrunk mm", false, 0, 2, 0, 3}, OutputCase{"shrunk mm turned", false, 0, 2, 90, 1},
                      OutputCase{"enlarged inches", false, 1, 0, 0, 1},
                      OutputCase{"enlarged mm turned", false, 1, 2, 90, 3},
                      OutputCase{"fit plain", true, -1, 2, 0, 3}, OutputCase{"fit shrunk mm", true, 0, 2, 0, 1},
                      OutputCase{"fit shrunk inches", true, 0, 0, 0, 3}));

// ---- margins in the output --------------------------------------------------------------------------

TEST_F(StampDesignerBase, StampDesignerMarginsInTheOutput)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    // A page of 200 x 300 points with one word at (20, 250).
    const QByteArray text = "BT /F1 20 Tf 20 250 Td (MARK) Tj ET";
    const QString source = dir + "word.pdf";
    ASSERT_TRUE(writeFileBytes(
        source, BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R /Resources << /Font "
                          "<< /F1 5 0 R >> >> >>",
                          StreamObject(text), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})));
    const QString before = QString::fromUtf8(runProcess("pdftotext", {"-bbox", source, "-"}).out);
    // Reads the first xMin in pdftotext's output: it skips the six characters of the attribute's
    // name, equals sign and quote, and stops at the closing quote. Without a match it gives -1.
    auto xMin = [](const QString& bbox) {
        const int at = bbox.indexOf("xMin=\"");
        return at < 0 ? -1.0 : bbox.mid(at + 6, 12).section('"', 0, 0).toDouble();
    };
    const double x0 = xMin(before);
    // The word starts at x 20, so a value this small means it was not found and the sums below
    // would be worthless.
    ASSERT_GT(x0, 10);
    // The margins are 50 left and right, 20 above and below. Mode 0 keeps the 200 x 300 page and
    // leaves 100 of its 200 points of width, a scale of 0.5. Mode 1 keeps the content's size and
    // makes the page 200 + 100 by 300 + 40.
    struct Case {
        const char* mode;
        QString box;
        double scale; // of x from the left margin
    } cases[] = {{"0", "0.00 0.00 200.00 300.00", 0.5}, {"1", "0.00 0.00 300.00 340.00", 1.0}};
    for (const Case& c : cases) {
        const QString out = dir + QStringLiteral("out%1.pdf").arg(c.mode);
        const ProcessResult r = runProbe({"stamp", source, out, "--text", "S", "--margins", "50,20,50,20",
                                          "--margin-unit", "pt", "--margin-mode", c.mode});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // pdfinfo pads its columns with spaces; simplified() folds them into one, so the text
        // searched for can use single spaces.
        const QString info = QString::fromUtf8(runProcess("pdfinfo", {"-box", out}).out).simplified();
        EXPECT_TRUE(info.contains("MediaBox: " + c.box)) << c.mode << info.toStdString();
        // The word moves by the left margin after scaling: from about 20 to 50 + 10 = 60 in mode
        // 0, and to 50 + 20 = 70 in mode 1.
        EXPECT_NEAR(xMin(QString::fromUtf8(runProcess("pdftotext", {"-bbox", out, "-"}).out)), 50 + x0 * c.scale, 1.5)
            << c.mode;
    }
    // Margins as wide as the page: the file fails, named, and nothing is written.
    const QString out = dir + "none.pdf";
    // 100 points on either side use up the 200 points of width, so in mode 0 nothing is left to
    // hold the content.
    const ProcessResult r = runProbe(
        {"stamp", source, out, "--text", "S", "--margins", "100,0,100,0", "--margin-unit", "pt", "--margin-mode", "0"});
    EXPECT_NE(r.exitCode, 0);
    const QString said = QString::fromUtf8(r.out + r.err);
    EXPECT_TRUE(said.contains("word.pdf")) << said.toStdString();
    EXPECT_TRUE(said.contains("margins")) << said.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    // Added to the page instead, the same margins are fine.
    EXPECT_EQ(runProbe({"stamp", source, out, "--text", "S", "--margins", "100,0,100,0", "--margin-unit", "pt",
                        "--margin-mode", "1"})
                  .exitCode,
              0);
}

} // namespace

namespace {

// The probe paints the designer as the window does: the page of the file
// behind the stamps, or why it cannot be shown.
TEST_F(StampDesignerBase, StampDesignerProbePaintsThePreview)
{
    const QString source = pagesFile("source.pdf");
    auto w = window();
    shape(*w, 60, -40, 150, 90, 0x00C000);
    const QString model = dir + "model.stp";
    ASSERT_TRUE(w->SaveTemplateClick(model));
    // The window is gone before the probe runs: all the probe gets is the saved template and the
    // source file.
    w.reset();
    const QString png = dir + "designer.png";
    const ProcessResult r =
        runProbe({"stampdesigner", model, png, "--size", "300x424", "--preview", source, "--page", "2", "--fit", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject out = QJsonDocument::fromJson(r.out).object();
    const QJsonObject preview = out["preview"].toObject();
    EXPECT_EQ(preview["page"].toInt(), 2);
    EXPECT_EQ(preview["pages"].toInt(), 3);
    EXPECT_EQ(preview["error"].toString(), "");
    // Of the 300 pixels asked for, the page takes 298, which gives a scale of about 0.5.
    EXPECT_NEAR(out["scaleX"].toDouble(), 298.0 / 595, 0.02);
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(300, 424));
    // Page 2's two red bars and the green stamp show.
    int red = 0, green = 0;
    // Every pixel is looked at here, so the counts can be compared with areas worked out from the
    // page.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += c.red() > 180 && c.green() < 60 && c.blue() < 60;
            green += c.green() > 150 && c.red() < 80 && c.blue() < 80;
        }
    // Each bar is 70 x 400 points, about 35 x 200 pixels here: two, not one
    // or three.
    const int bar = 35 * 200;
    // A bar is about 7000 pixels, so the limits are 10500 and 17500. Two bars give some 14000 and
    // pass, while one (7000) or three (21000) fall outside.
    EXPECT_GT(red, bar * 3 / 2);
    EXPECT_LT(red, bar * 5 / 2);
    // The stamp of 150 x 90 points is about 75 x 45 = 3375 pixels at this scale; 80 percent of
    // that, 2700, allows for its edges.
    EXPECT_GT(green, 75 * 45 * 0.8);
}

} // namespace
