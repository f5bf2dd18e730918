// The reader's small controls, used as a person uses them (QTest clicks,
// wheel turns) under the offscreen platform.

#include "ReaderTestSupport.h"
#include "TestSupport.h"

#include "reader/controls/ReaderControls.h"

#include <QAction>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Writes one digit per button in list order, so a whole group compares as a short text: "010"
// means that only the middle one is checked.
QString states(const std::vector<TToggleButton*>& buttons)
{
    QString text;
    for (TToggleButton* b : buttons)
        text += b->Checked() ? u'1' : u'0';
    return text;
}

TEST(ReaderFrameworkControls, ToggleButtonsOfAGroupKeepOneChecked)
{
    test::ensureReaderApplication();
    struct Case {
        const char* name;
        int groupIndex;
        std::vector<int> clicks;
        QStringList after;  // states after each click
        int clicksFired;
    };
    // The grouped count fits one firing per change of state, including the button that loses its
    // check: the first click changes one button, the second none, the third and fourth two each,
    // so 1 + 0 + 2 + 2 = 5. Ungrouped, four clicks change one button each.
    const Case cases[] = {
        {"grouped: the checked one stays, another takes over", 1, {0, 0, 2, 1}, {"100", "100", "001", "010"}, 5},
        {"ungrouped: each toggles alone", 0, {0, 0, 1, 2}, {"100", "000", "010", "011"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.resize(300, 50);
        std::vector<TToggleButton*> buttons;
        int fired = 0;
        for (int i = 0; i < 3; ++i) {
            auto* b = new TToggleButton(&parent);
            // The buttons stand side by side without overlapping, at x 0, 100 and 200, so a click
            // in a button's centre reaches that one alone.
            b->setGeometry(i * 100, 0, 90, 40);
            b->SetGroupIndex(c.groupIndex);
            b->OnClick = [&fired] { ++fired; };
            buttons.push_back(b);
        }
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            QTest::mouseClick(buttons[c.clicks[i]], Qt::LeftButton);
            EXPECT_EQ(states(buttons), c.after[int(i)]) << "after click " << i;
            // Qt's own checked state must agree with the control's, also after a click that a
            // group refuses to turn into an unchecking.
            EXPECT_EQ(buttons[0]->isChecked(), buttons[0]->Checked());
        }
        EXPECT_EQ(fired, c.clicksFired);
    }
}

TEST(ReaderFrameworkControls, CheckingInCodeFollowsTheGroupRules)
{
    test::ensureReaderApplication();
    QWidget parent, otherParent;
    auto* a = new TToggleButton(&parent);
    auto* b = new TToggleButton(&parent);
    auto* elsewhere = new TToggleButton(&otherParent);
    QAction action;
    action.setCheckable(true);
    // Gives one group member an action, so that the test can see whether an unchecking caused by
    // the group reaches the action too.
    b->setDefaultAction(&action);
    for (TToggleButton* t : {a, b, elsewhere})
        t->SetGroupIndex(2);
    int fired = 0;
    a->OnClick = [&fired] { ++fired; };
    b->SetChecked(true);
    // The action is set explicitly, so its later unchecked state proves a change and not merely
    // its initial value.
    action.setChecked(true);
    elsewhere->SetChecked(true);
    EXPECT_TRUE(b->Checked());
    a->SetChecked(true);
    EXPECT_FALSE(b->Checked());
    EXPECT_FALSE(action.isChecked());
    EXPECT_TRUE(elsewhere->Checked());  // another parent is another group
    // Checking in code fires the handler just as a click does.
    EXPECT_EQ(fired, 1);
    // With this flag set, the change of state on the next line must not reach the handler.
    a->ClicksDisabled = true;
    a->SetChecked(false);
    EXPECT_EQ(fired, 1);
    // Joining a group while checked unchecks its members.
    auto* c = new TToggleButton(&parent);
    // No group index has been given to this button yet, so it and a member of group 2 can be
    // checked at the same time. On joining, the newcomer keeps its check and the member loses it.
    c->SetChecked(true);
    b->SetChecked(true);
    c->SetGroupIndex(2);
    EXPECT_TRUE(c->Checked());
    EXPECT_FALSE(b->Checked());
}

TEST(ReaderFrameworkControls, AnItemButtonDrawsItsPictureFittedAboveTheCaption)
{
    test::ensureReaderApplication();
    struct Case {
        QSize button;
        QSize picture;
        QRect drawn;
    };
    // The rectangles fit an area that starts 8 pixels from the left and top and is 30 narrower and
    // 40 lower than the button. For 256 x 256 that is 226 x 216, so a 100 x 50 picture lands at 8
    // + 63 = 71 and 8 + 83 = 91. For 120 x 200 the area is 90 x 160, and 50 x 400 shrinks by 0.4
    // to 20 x 160.
    const Case cases[] = {
        {{256, 256}, {600, 400}, QRect(8, 40, 226, 152)},  // shrunk to the area's width, centred
        {{256, 256}, {100, 50}, QRect(71, 91, 100, 50)},   // never enlarged
        {{120, 200}, {50, 400}, QRect(43, 8, 20, 160)},    // shrunk to the area's height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " in "
                                        << c.button.width() << "x" << c.button.height());
        TNewTabItemButton button;
        button.resize(c.button);
        QImage picture(c.picture, QImage::Format_ARGB32);
        picture.fill(QColor(200, 40, 40));
        button.SetSourceBitmap(picture);
        EXPECT_EQ(button.ImageRect(), c.drawn);
        // The button's image is transparent but for the picture.
        const QImage image = button.ButtonImage();
        // Asserted, because the expected rectangle is used for pixel access below and must lie
        // inside the image.
        ASSERT_EQ(image.size(), c.button);
        // Starts null, which a union ignores, and grows by each pixel that is not fully
        // transparent. It ends as their bounding box, so it catches pixels outside the picture but
        // not holes in it.
        QRect opaque;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    opaque |= QRect(x, y, 1, 1);
        EXPECT_EQ(opaque, c.drawn);
        // The box above looks at alpha alone; this shows that the picture's own colour was drawn.
        EXPECT_EQ(QColor(image.pixel(c.drawn.center())).red(), 200);
        // While dragged it shows no picture.
        button.SetDragging(true);
        EXPECT_TRUE(button.ButtonImage().isNull());
        // The source picture is not set again, so the drag must only have hidden it.
        button.SetDragging(false);
        EXPECT_EQ(button.ImageRect(), c.drawn);
    }
}

TEST(ReaderFrameworkControls, AnItemButtonsCaptionFollowsItsParentAndVisibility)
{
    test::ensureReaderApplication();
    QWidget first, second;
    auto* button = new TNewTabItemButton(&first);
    TUTF8Label* label = button->CaptionLabel();
    ASSERT_NE(label, nullptr);
    // The caption is the button's sibling, not its child. Qt therefore does not move, hide or
    // delete it along with the button, and the button has to do each of these itself, as the rest
    // of the test checks.
    EXPECT_EQ(label->parentWidget(), &first);
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(label->wordWrap());
    first.show();
    EXPECT_TRUE(label->isVisible());
    button->hide();
    EXPECT_FALSE(label->isVisible());
    button->setParent(&second);
    EXPECT_EQ(label->parentWidget(), &second);
    // The label now belongs to the second window, which lives on. Only the button's own clean-up
    // can remove it.
    delete button;
    EXPECT_TRUE(second.findChildren<TUTF8Label*>().isEmpty());
}

TEST(ReaderFrameworkControls, ATrackBarClickSetsTheValueUnderThePointer)
{
    test::ensureReaderApplication();
    for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        SCOPED_TRACE(orientation == Qt::Horizontal ? "horizontal" : "vertical");
        QWidget window;
        auto* track = new TTrackBarEx(orientation, &window);
        track->setRange(128, 1280);
        // Starts away from both ends, so the first click has to move the value.
        track->setValue(700);
        const bool horizontal = orientation == Qt::Horizontal;
        track->setGeometry(0, 0, horizontal ? 400 : 30, horizontal ? 30 : 400);
        window.resize(420, 420);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Turns a distance along the track into a point for either orientation, 15 pixels in,
        // which is the middle of its 30-pixel breadth.
        auto at = [&](int along) { return horizontal ? QPoint(along, 15) : QPoint(15, along); };
        // Qt draws a vertical track's minimum at the bottom.
        const int low = horizontal ? 0 : 399, high = horizontal ? 399 : 0;
        QTest::mouseClick(track, Qt::LeftButton, {}, at(low));
        EXPECT_EQ(track->value(), 128);
        QTest::mouseClick(track, Qt::LeftButton, {}, at(high));
        EXPECT_EQ(track->value(), 1280);
        QTest::mouseClick(track, Qt::LeftButton, {}, at(200));
        // Halfway along gives 128 + 1152 / 2 = 704. One pixel is worth about 2.9, so the tolerance
        // of 40 allows some 14 pixels for the style's handle and margins. The exact value is then
        // compared with what ValueAtPoint gives.
        EXPECT_NEAR(track->value(), 704, 40);
        int value = 0;
        EXPECT_TRUE(track->ValueAtPoint(at(200), value));
        EXPECT_EQ(track->value(), value);
        // A right click moves nothing.
        QTest::mouseClick(track, Qt::RightButton, {}, at(low));
        EXPECT_EQ(track->value(), value);
    }
}

TEST(ReaderFrameworkControls, TheScrollBoxScrollsByTheWheelsDeltaUnlessAKeyIsHeld)
{
    test::ensureReaderApplication();
    TMyScrollBox box;
    auto* content = new QWidget;
    content->setFixedSize(150, 2000);
    box.setWidget(content);
    box.resize(200, 200);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    struct Step {
        int delta;
        Qt::KeyboardModifiers keys;
        Qt::MouseButtons buttons;
        int position;
    };
    // Positions carry over from step to step: 120, then 120 + 45 = 165, unchanged while a key or
    // mouse button is held, then 165 - 60 = 105. The last step would go to -395 and stops at 0.
    const Step steps[] = {
        {-120, Qt::NoModifier, Qt::NoButton, 120}, {-45, Qt::NoModifier, Qt::NoButton, 165},
        {-120, Qt::ControlModifier, Qt::NoButton, 165}, {-120, Qt::ShiftModifier, Qt::NoButton, 165},
        {-120, Qt::NoModifier, Qt::LeftButton, 165}, {60, Qt::NoModifier, Qt::NoButton, 105},
        {500, Qt::NoModifier, Qt::NoButton, 0},
    };
    for (const Step& step : steps) {
        const QPointF at(50, 50);
        // The pixel delta is left empty, so the angle delta alone decides how far the box scrolls.
        QWheelEvent wheel(at, box.viewport()->mapToGlobal(at), QPoint(), QPoint(0, step.delta), step.buttons,
                          step.keys, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(box.viewport(), &wheel);
        // Holds for the steps that do not scroll as well, so the event is not passed on to a
        // parent.
        EXPECT_TRUE(wheel.isAccepted());
        EXPECT_EQ(box.verticalScrollBar()->value(), step.position) << "delta " << step.delta;
    }
}

TEST(ReaderFrameworkControls, AToolButtonClickCommitsTheEditedControlFirst)
{
    test::ensureReaderApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit(&window);
    // A plain QToolButton does not take the focus on a click, so the line edit would not finish
    // its editing. This control has to end the edit itself before its click is reported.
    auto* button = new TToolButton(&window);
    layout->addWidget(edit);
    layout->addWidget(button);
    std::vector<QString> order;
    QObject::connect(edit, &QLineEdit::editingFinished, [&] { order.push_back(QStringLiteral("committed")); });
    QObject::connect(button, &QToolButton::clicked, [&] { order.push_back(QStringLiteral("clicked")); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // The edit can hold the keyboard focus only in an active window, and the focus is what this
    // test depends on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("12"));
    ASSERT_TRUE(edit->hasFocus());
    QTest::mouseClick(button, Qt::LeftButton);
    // Comparing the whole list also shows that the edit was committed exactly once.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("committed"), QStringLiteral("clicked")}));
}

TEST(ReaderFrameworkControls, PageControlPagesCoverItWithTabsOnTop)
{
    test::ensureReaderApplication();
    for (QTabWidget::TabPosition position : {QTabWidget::North, QTabWidget::South}) {
        TPageControl control;
        control.setTabPosition(position);
        auto* page = new QWidget;
        control.addTab(page, QStringLiteral("Outline"));
        control.resize(240, 300);
        control.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
        // The page lies inside the tab widget's inner containers, so its corner is mapped to the
        // control before the edges are compared.
        const QRect r(page->mapTo(&control, QPoint(0, 0)), page->size());
        if (position == QTabWidget::North) {
            EXPECT_TRUE(control.documentMode());
            EXPECT_EQ(r.left(), 0);
            // QRect's right and bottom are the last pixels inside, hence the width and height less
            // one.
            EXPECT_EQ(r.right(), control.width() - 1);
            EXPECT_EQ(r.bottom(), control.height() - 1);
            EXPECT_GT(r.top(), 0);  // below the tabs
        } else {
            EXPECT_FALSE(control.documentMode());
        }
    }
}

TEST(ReaderFrameworkControls, LabelsShowUtf8MeasureEmptyCaptionsAndKeepTheControlBelowClear)
{
    test::ensureReaderApplication();
    TUTF8Label label;
    // The literal is split because a hexadecimal escape takes as many hex digits as follow; the
    // letter e would otherwise become part of it.
    label.SetCaption("Gr\xc3\xbc\xc3\x9f" "e &Co");
    EXPECT_EQ(label.text(), QString::fromUtf8("Grüße &Co"));
    label.SetCaption(QByteArray());
    const QFontMetrics metrics(label.font());
    // An empty caption still asks for one line of text, so a layout does not collapse the label.
    EXPECT_EQ(label.sizeHint().height(), metrics.height() + label.contentsMargins().top() +
                                             label.contentsMargins().bottom());
    EXPECT_GT(label.sizeHint().width(), 0);

    // A disabled label is drawn in the highlight colour offset by a pixel,
    // then in the shadow colour.
    label.SetCaption("Disabled");
    label.resize(200, 40);
    label.setEnabled(false);
    QPalette palette = label.palette();
    // Pure colours that differ from each other and from the white background let each of the two
    // drawing passes be found by its pixels.
    palette.setColor(QPalette::Light, QColor(0, 255, 0));
    palette.setColor(QPalette::Dark, QColor(0, 0, 255));
    palette.setColor(QPalette::Window, Qt::white);
    label.setPalette(palette);
    label.setAutoFillBackground(true);
    const QImage shot = label.grab().toImage();
    int light = 0, dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Counts nearly pure green only. White fails on its red part, and blended edge pixels
            // are mostly left out.
            light += c.green() > 200 && c.red() < 60 && c.blue() < 60;
            dark += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    EXPECT_GT(light, 0);
    EXPECT_GT(dark, 0);

    struct Case {
        int labelTop, labelHeight;
        int parentHeight, controlTop;  // afterwards
    };
    // The control starts at y 100. A label ending at 80 leaves 20 pixels. One ending at 95 leaves
    // 5, so the control moves to 115; one ending at 110 moves it to 130. The parent grows by the
    // same 15 or 30 pixels.
    const Case cases[] = {
        {60, 20, 200, 100},  // 20 pixels clear: nothing moves
        {60, 35, 215, 115},  // within 10 pixels: 20 pixels made
        {60, 50, 230, 130},  // overlapping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labelHeight);
        QWidget parent;
        parent.resize(300, 200);
        parent.show();
        auto* control = new QWidget(&parent);
        control->setGeometry(10, 100, 100, 30);
        auto* resizing = new TOnResizeLabel(&parent);
        resizing->SetControlBelow(control);
        control->show();
        resizing->show();
        // The control below is already set, so this resize is what triggers the move.
        resizing->setGeometry(10, c.labelTop, 200, c.labelHeight);
        EXPECT_EQ(parent.height(), c.parentHeight);
        EXPECT_EQ(control->y(), c.controlTop);
    }
}

TEST(ReaderFrameworkControls, IconButtonsSizeToTheirCaptionAndTellTheirEnd)
{
    test::ensureReaderApplication();
    // Created on the heap, because the test deletes it to see the destroying call.
    auto* button = new TIconButton;
    button->setText(QStringLiteral("Open a document"));
    button->resize(100, 40);
    // The bare width of the text; the button must add at least 72 pixels to it.
    const int plain = QFontMetrics(button->font()).horizontalAdvance(button->text());
    button->SetAutoSize(true);
    EXPECT_EQ(button->width(), button->AutoWidth(QSize(100, 40)));
    EXPECT_GE(button->width(), plain + 72);
    EXPECT_TRUE(button->isFlat());
    QImage bitmap(24, 24, QImage::Format_ARGB32);
    bitmap.fill(Qt::blue);
    button->SetBitmap(bitmap);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->iconSize(), QSize(24, 24));
    bool destroying = false;
    button->OnDestroying = [&] { destroying = true; };
    delete button;
    EXPECT_TRUE(destroying);

    TUnicodeComboBoxEx combo;
    // Text outside Latin-1 must come back unchanged.
    combo.SetText(QStringLiteral("日本語 ✓"));
    EXPECT_EQ(combo.Text(), QStringLiteral("日本語 ✓"));
}

} // namespace
