// What the windows that use these routines expect of them, one row per
// promise, checked against the real routines.

#include "core/ui/AutoScrollTimer.h"
#include "core/ui/FormBase.h"
#include "core/ui/Gauge.h"
#include "core/ui/HintWindows.h"
#include "core/ui/SystemButton.h"
#include "core/ui/WindowRoutines.h"

#include "UiTestSupport.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace tessivo;

namespace {

// One row of the contract. routine and expectation label a failure, while check builds its own
// widgets and does the testing.
struct Promise {
    const char* routine;
    const char* expectation; // what the callers rely on
    std::function<void()> check;
};

} // namespace

TEST(CallerContract, EveryPromiseHolds)
{
    // Needed before the rows run, as nearly all of them create widgets or use the clipboard or
    // screen.
    test::ensureApplication();
    const std::vector<Promise> promises = {
        {"ExpandLineEscapes", "escape + n (any case) is CR LF, escape + t (any case) a tab",
         [] { EXPECT_EQ(ExpandLineEscapes("a/Nb/nc/Td/te", u'/'), "a\r\nb\r\nc\td\te"); }},
        {"FormatTabbedHint", "a hint with '/' escapes is laid out in two columns for the escaped-tabs window",
         [] {
             // The line without a tab is kept as a heading. The keys are padded to the widest,
             // "1,2*" with four characters, so "2" gets three spaces before its colon. The leading
             // " >" marks the text for the hint window.
             const QString out = FormatTabbedHint("Page index./n2/t:Use page 2./n1,2*/t:Use page 1, then 2.", u'/');
             EXPECT_EQ(out, " >Page index.\r\n2   :Use page 2.\r\n1,2*:Use page 1, then 2.\r\n");
             TEscapedTabsHintWindow w;
             // PrepareText takes off the two-character mark " >" and leaves the rest as it was.
             EXPECT_EQ(w.PrepareText(out), out.mid(2));
             EXPECT_TRUE(w.FixedInUse()) << "the columns line up in the fixed-pitch font";
         }},
        {"TTabbedHintWindow, TEscapedTabsHintWindow, TUTF8HintWindow",
         "installed as the application's hint window while a tool window exists, the previous one restored",
         [] {
             // The kind in force is remembered rather than assumed, since the scope has to bring
             // back whatever was set before it.
             const THintWindowKind before = HintWindowKind();
             {
                 THintWindowClassScope scope(THintWindowKind::Tabbed);
                 EXPECT_EQ(HintWindowKind(), THintWindowKind::Tabbed);
             }
             EXPECT_EQ(HintWindowKind(), before);
         }},
        {"CenterFormOnOwner", "centres over the owner's form, the main form by default; left and top not below 0",
         [] {
             QWidget main;
             main.setGeometry(0, 0, 100, 100);
             SetMainForm(&main);
             QWidget form;
             form.resize(300, 300);
             // Centring 300 pixels over 100 gives (100 - 300) / 2 = -100 for left and top, which
             // the routine raises to 0.
             CenterFormOnOwner(&form);
             EXPECT_EQ(form.pos(), QPoint(0, 0));
             // main is a local widget, so the main form is reset before it is destroyed and the
             // pointer dangles.
             SetMainForm(nullptr);
         }},
        {"FitComboDropDownWidth", "widest item + 12 pixels, + the scroll bar when more items than the drop-down count",
         [] {
             QComboBox c;
             c.resize(40, 20);
             // One visible row for two items forces the scroll bar, so its width has to be
             // counted.
             c.setMaxVisibleItems(1);
             c.addItems({"first item text", "x"});
             FitComboDropDownWidth(&c);
             const int bar = c.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &c);
             // The expected width is the larger of two: the combo's own 40 pixels plus the scroll
             // bar, or the widest text plus 12.
             EXPECT_EQ(c.view()->minimumWidth(),
                       std::max(40 + bar, QFontMetrics(c.font()).horizontalAdvance("first item text") + 12));
         }},
        {"ForceForegroundWindow", "restores a minimised window; true when it ends up in the foreground",
         [] {
             QWidget w;
             w.showMinimized();
             EXPECT_TRUE(ForceForegroundWindow(&w));
             EXPECT_FALSE(w.isMinimized());
         }},
        {"GetClipboardWideText, SetClipboardTextW",
         "Unicode text both ways; an empty text leaves the clipboard unchanged; \"\" without text",
         [] {
             // Emptied first so that the check for a clipboard without text does not depend on
             // earlier contents.
             QGuiApplication::clipboard()->clear();
             EXPECT_EQ(GetClipboardWideText(), QString());
             SetClipboardTextW(QStringLiteral("Ελληνικά 😀"));
             EXPECT_EQ(GetClipboardWideText(), QStringLiteral("Ελληνικά 😀"));
             SetClipboardTextW(QString());
             EXPECT_EQ(GetClipboardWideText(), QStringLiteral("Ελληνικά 😀"));
         }},
        {"IsKeyDown", "whether the key is down now",
         [] {
             QLineEdit e;
             // No physical key is held here, so the state has to follow the events QTest sends.
             QTest::keyPress(&e, Qt::Key_Space);
             EXPECT_TRUE(IsKeyDown(VK_SPACE));
             QTest::keyRelease(&e, Qt::Key_Space);
             EXPECT_FALSE(IsKeyDown(VK_SPACE));
         }},
        {"IsMouseButtonDown, IsMouseButtonDownAsync", "0 left, 1 right; nothing held here",
         [] {
             EXPECT_FALSE(IsMouseButtonDownAsync(0));
             EXPECT_FALSE(IsMouseButtonDown(1));
             // 2 is neither of the two known buttons and must give false.
             EXPECT_FALSE(IsMouseButtonDown(2));
         }},
        {"KeepControlOnWorkArea", "at least 100 pixels inside the work area; left and top not negative",
         [] {
             const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
             QWidget w;
             // Starts 500 pixels beyond the top left corner, and further down beyond the bottom
             // right, so both ends of the range are tested.
             w.move(area.left() - 500, area.top() - 500);
             w.resize(50, 50);
             KeepControlOnWorkArea(&w);
             EXPECT_GE(w.x(), area.left());
             EXPECT_GE(w.y(), area.top());
             w.move(area.right() + 500, area.bottom() + 500);
             KeepControlOnWorkArea(&w);
             // In a work area 800 pixels wide that starts at 0, left may be at most 700.
             EXPECT_LE(w.x(), area.left() + area.width() - 100);
             EXPECT_LE(w.y(), area.top() + area.height() - 100);
         }},
        {"SetEnabledRecursive", "(enabled, control): the control and every control inside it",
         [] {
             QWidget root;
             // The control sits two levels down, so a routine that handled just the direct
             // children would fail.
             auto* inner = new QWidget(new QWidget(&root));
             SetEnabledRecursive(false, &root);
             // isEnabled would be false here through the disabled parent alone. This attribute
             // shows that the inner control was disabled itself.
             EXPECT_TRUE(inner->testAttribute(Qt::WA_ForceDisabled));
             SetEnabledRecursive(true, &root);
             EXPECT_TRUE(inner->isEnabled());
         }},
        {"TAutoScrollTimer", "(control): scrolls near the top or bottom edge, frees itself when the drag ends",
         [] {
             QListWidget list;
             // A hundred rows are far more than the 100-pixel list can show, so there is something
             // to scroll.
             for (int i = 0; i < 100; ++i)
                 list.addItem(QString::number(i));
             list.resize(100, 100);
             list.show();
             EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
             // The timer frees itself, so nothing here deletes it. QPointer turns null when that
             // happens, which the last check relies on.
             QPointer<TAutoScrollTimer> t = new TAutoScrollTimer(&list);
             // Two pixels above the lower edge counts as near it, and one step moves the list by
             // one row.
             t->Step(QPoint(5, list.viewport()->height() - 2));
             EXPECT_EQ(list.verticalScrollBar()->value(), 1);
             t->SetDraggedOver(false);
             t->Tick();
             // Tick notices the end of the drag but the deletion is deferred. No event loop runs
             // here, so it has to be delivered by hand.
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             EXPECT_TRUE(t.isNull());
         }},
        {"TGauge", "set minimum refused with \"Value must be between %d and %d\" above the maximum; "
                   "set maximum refused below the minimum; progress clamped; all three readable",
         [] {
             TGauge g;
             try {
                 // The refused call must leave the minimum alone, which the reading of 0 near the
                 // end confirms.
                 g.SetMinValue(101);
                 ADD_FAILURE() << "no error";
             } catch (const EInvalidOperation& e) {
                 EXPECT_STREQ(e.what(), "Value must be between -2147483647 and 99");
             }
             EXPECT_THROW(g.SetMaxValue(-1), EInvalidOperation);
             // The range becomes 0 to 10 first, so 11 and -1 lie just outside it and are clamped
             // to 10 and 0.
             g.SetMaxValue(10);
             g.SetProgress(11);
             EXPECT_EQ(g.Progress(), 10);
             g.SetProgress(-1);
             EXPECT_EQ(g.Progress(), 0);
             EXPECT_EQ(g.MinValue(), 0);
             EXPECT_EQ(g.MaxValue(), 10);
         }},
        {"TGauge.SetTaskbarProgress", "(window, on or off); hiding the gauge ends the mirroring",
         [] {
             TGauge g;
             QWidget window;
             g.SetTaskbarProgress(&window, true);
             EXPECT_EQ(g.TaskbarWindow(), &window);
             // The gauge was not shown before, and hide() must end the mirroring all the same.
             g.hide();
             EXPECT_FALSE(g.TaskbarMirroring());
         }},
        {"TSystemButton", "the reader uses the default kind (close) and its click",
         [] {
             TSystemButton b;
             EXPECT_EQ(b.Kind(), sbClose);
             EXPECT_EQ(b.Images().size(), 6);
             int clicks = 0;
             QObject::connect(&b, &QPushButton::clicked, [&] { ++clicks; });
             b.click();
             EXPECT_EQ(clicks, 1);
         }},
    };
    for (const Promise& p : promises) {
        // Adds the routine and its promise to failures inside check. The rows use EXPECT, so a
        // broken promise does not keep the later ones from being checked.
        SCOPED_TRACE(std::string(p.routine) + ": " + p.expectation);
        p.check();
    }
}
