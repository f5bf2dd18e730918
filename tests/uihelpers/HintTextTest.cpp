// Hint texts from escape pairs, and the hint-window kinds that draw them.

#include "core/ui/HintWindows.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>

using namespace tessivo;

namespace {

// Checks the text functions first, then the windows that show their output. The table test feeds
// raw strings to ExpandLineEscapes or FormatTabbedHint and compares whole results. The window
// tests go through one shared setting, the installed hint kind: a THintWindowClassScope changes it
// for as long as the scope lives, and a tooltip event then creates the matching window. The " >"
// prefix that FormatTabbedHint writes links the halves, because TEscapedTabsHintWindow picks its
// font by it. The last tests call the windows directly and compare their rectangles with Qt's own
// text layout.
struct HintCase {
    const char* name;
    QString text;
    QChar escape;
    bool expandOnly; // ExpandLineEscapes instead of FormatTabbedHint
    QString expected;
};

// Named so that the expected strings show exactly where a tab survives and that every break comes
// out as CR LF, whichever form the input used.
const QString T = QStringLiteral("\t");
const QString CRLF = QStringLiteral("\r\n");

} // namespace

TEST(HintText, EscapesAndColumnsTable)
{
    // Padding brings the first column to the width of its longest entry, and the prefix counts for
    // the first line. In "x\t1\nlong\t2" with escaped tabs, " >x" is 3 wide and "long" is 4, so x
    // gets one space and long none. With real tabs there is no prefix, so x alone is 1 wide and
    // gets three.
    const std::vector<HintCase> cases = {
        {"expand: line break and tab", "a\\nb\\tc", u'\\', true, "a" + CRLF + "b" + T + "c"},
        {"expand: upper-case letters", "a\\Nb\\Tc", u'\\', true, "a" + CRLF + "b" + T + "c"},
        {"expand: other escape pairs stay", "a\\xb\\\\n", u'\\', true, "a\\xb\\" + CRLF},
        {"expand: escape at the end stays", "ab\\", u'\\', true, "ab\\"},
        {"expand: another escape character", "a/nb/tc\\n", u'/', true, "a" + CRLF + "b" + T + "c\\n"},
        {"format: no tab escape only breaks lines", "one\\ntwo", u'\\', false, "one" + CRLF + "two" + CRLF},
        {"format: escaped tabs align with the prefix counted", "x\\t1\\nlong\\t2", u'\\', false,
         " >x 1" + CRLF + "long2" + CRLF},
        {"format: real tabs align without a prefix", "x" + T + "1\nlong" + T + "2", u'\\', false,
         "x   1" + CRLF + "long2" + CRLF},
        {"format: real tabs and escaped breaks", "x" + T + "1\\nlong" + T + "2", u'\\', false,
         "x   1" + CRLF + "long2" + CRLF},
        {"format: upper-case T alone gives no prefix but aligns", "ab\\Tc\\nd\\Te", u'\\', false,
         "ab\\Tc" + CRLF + "d\\Te" + CRLF},
        {"format: upper-case T beside a lower-case t", "ab\\Tc\\nd\\te", u'\\', false,
         " >abc" + CRLF + "d   e" + CRLF},
        {"format: a value that starts with a tab loses its tabs", "k\\t\\tv\\tw\\nkey\\tx\\ty", u'\\', false,
         " >kvw" + CRLF + "keyx" + T + "y" + CRLF},
        {"format: lines without a tab stay", "head\\nx\\t1\\nlonger\\t2", u'\\', false,
         " >head" + CRLF + "x     1" + CRLF + "longer2" + CRLF},
        {"format: another escape character", "last/t: Stamp/nportrait/t: Other", u'/', false,
         " >last  : Stamp" + CRLF + "portrait: Other" + CRLF},
        {"format: a trailing break opens no line", "a\\n", u'\\', false, "a" + CRLF},
        {"format: empty text", "", u'\\', false, ""},
        {"format: CR, LF and CR LF all break lines", "a\rb\nc\r\nd", u'\\', false,
         "a" + CRLF + "b" + CRLF + "c" + CRLF + "d" + CRLF},
    };
    for (const HintCase& c : cases) {
        // Both functions share one table, so a row's flag must match the function its expected
        // text was written for: only the formatter ends the last line with CR LF.
        const QString got = c.expandOnly ? ExpandLineEscapes(c.text, c.escape) : FormatTabbedHint(c.text, c.escape);
        // Compared as std::string so that a failure prints readable text.
        EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << c.name;
    }
}

TEST(HintWindowKinds, AWindowInstallsItsKindAndPutsThePreviousBack)
{
    test::ensureApplication();
    // The kind outlives a single test, so this one relies on every earlier scope having been
    // closed.
    ASSERT_EQ(HintWindowKind(), THintWindowKind::Default);
    {
        THintWindowClassScope outer(THintWindowKind::Tabbed);
        EXPECT_EQ(HintWindowKind(), THintWindowKind::Tabbed);
        {
            THintWindowClassScope inner(THintWindowKind::EscapedTabs);
            EXPECT_EQ(HintWindowKind(), THintWindowKind::EscapedTabs);
        }
        // Closing the inner scope must bring back Tabbed, the kind it found, and not simply
        // Default; that is what makes nesting work.
        EXPECT_EQ(HintWindowKind(), THintWindowKind::Tabbed);
    }
    EXPECT_EQ(HintWindowKind(), THintWindowKind::Default);
}

TEST(HintWindowKinds, TooltipsAreShownByTheInstalledKindOnly)
{
    test::ensureApplication();
    QLabel widget("target");
    // Formats to " >x 1" and "long2"; the prefix is what makes FixedInUse true further down.
    widget.setToolTip(FormatTabbedHint("x\\t1\\nlong\\t2", u'\\'));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    // Sends the tooltip event straight to the label, so the test needs neither a mouse pointer nor
    // the hover delay, and the result can be checked as soon as the call returns.
    auto sendHelp = [&] {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), widget.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&widget, &help);
    };
    sendHelp();
    EXPECT_EQ(CurrentHintWindow(), nullptr) << "the default kind leaves tooltips to the toolkit";
    {
        THintWindowClassScope scope(THintWindowKind::EscapedTabs);
        sendHelp();
        THintWindow* hint = CurrentHintWindow();
        // Fatal on purpose, since the lines below use the pointer.
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisible());
        // Text returns the tooltip as it was set, with the prefix still in it; PrepareText is what
        // takes the prefix off.
        EXPECT_EQ(hint->Text(), widget.toolTip());
        auto* escaped = dynamic_cast<TEscapedTabsHintWindow*>(hint);
        ASSERT_NE(escaped, nullptr);
        EXPECT_TRUE(escaped->FixedInUse());
        // An empty hint hides the window.
        widget.setToolTip(QString());
        // The same window pointer is checked after this second event, so an empty hint must hide
        // the window and not destroy it.
        sendHelp();
        EXPECT_FALSE(hint->isVisible());
    }
    widget.setToolTip("plain");
    {
        // A new scope with another kind must produce a window of the matching class, not reuse the
        // one from the scope before.
        THintWindowClassScope scope(THintWindowKind::UTF8);
        sendHelp();
        ASSERT_NE(CurrentHintWindow(), nullptr);
        EXPECT_NE(dynamic_cast<TUTF8HintWindow*>(CurrentHintWindow()), nullptr);
    }
    // With the scope closed no hint window remains, so the pointer taken inside a scope must not
    // be kept beyond it.
    EXPECT_EQ(CurrentHintWindow(), nullptr);
}

// PrepareText both returns the text to draw and sets the font state, so FixedInUse and CurrentFont
// describe the most recent call. The second call therefore also shows that the fixed font is
// dropped again.
TEST(HintWindowKinds, EscapedTabsChoosesTheFontByThePrefix)
{
    test::ensureApplication();
    TEscapedTabsHintWindow window;
    EXPECT_EQ(window.PrepareText(" >x 1\r\n").toStdString(), "x 1\r\n");
    EXPECT_TRUE(window.FixedInUse());
    // A machine may have no true fixed-pitch font, so matching the family that Qt names as its
    // fixed font is accepted too.
    EXPECT_TRUE(QFontInfo(window.CurrentFont()).fixedPitch() ||
                window.CurrentFont().family() == QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // The marker counts only at the very start; here it follows an x and stays in the text.
    EXPECT_EQ(window.PrepareText("x >1").toStdString(), "x >1") << "no prefix: unchanged";
    EXPECT_FALSE(window.FixedInUse());
    EXPECT_EQ(window.CurrentFont(), QToolTip::font());
}

TEST(HintWindowKinds, TabbedHintExpandsTabsAtTheScreensTabLength)
{
    test::ensureApplication();
    TTabbedHintWindow window;
    // The tab length depends on the screen's resolution: 6 characters from 120 dots per inch
    // upwards, 8 below. Reading it from the window's screen lets the test run on either.
    const int expected = window.screen()->logicalDotsPerInch() >= 120 ? 6 : 8;
    EXPECT_EQ(window.TabLength(), expected);
    const QFontMetrics fm(QToolTip::font());
    // Converts the stop from characters to pixels: with 8 characters of 7 pixels on average, the
    // stop lies at 56.
    const int tab = expected * fm.averageCharWidth();
    const QRect r = window.CalcHintRect(2000, "a\tb");
    // The window is 6 wider and 2 higher than the text laid out with tabs
    // expanded at that stop.
    const QRect text = fm.boundingRect(QRect(0, 0, 2000, 0), Qt::AlignLeft | Qt::TextExpandTabs, "a\tb", tab);
    EXPECT_EQ(r, QRect(0, 0, text.width() + 6, text.height() + 2));
    // "a<tab>b": b starts at the first tab stop. The layout rounds up where
    // an advance rounds to the nearest pixel, so they may differ by one.
    EXPECT_NEAR(r.width() - 6, tab + fm.horizontalAdvance("b"), 1);
    const QRect two = window.CalcHintRect(2000, "a\r\nb");
    EXPECT_GT(two.height(), r.height()) << "CR LF breaks the line";
    // Two lines of one letter each are narrower than one line whose second letter starts at the
    // tab stop.
    EXPECT_LT(two.width(), r.width());
    EXPECT_EQ(two, window.CalcHintRect(2000, "a\nb")) << "as a line feed does";
}

TEST(HintWindowKinds, Utf8HintWrapsAtTheMaximumWidth)
{
    test::ensureApplication();
    TUTF8HintWindow window;
    const QFontMetrics fm = window.fontMetrics();
    // Which fonts draw the Greek and CJK characters depends on the machine,
    // so every width here is measured, none is written down.
    const QStringList texts = {
        QStringLiteral("plain words that wrap over several lines of the hint"),
        QStringLiteral("Ελληνικά 漢字 words that wrap over several lines of the hint"),
        QStringLiteral("Ελληνικά λέξεις και 漢字かな mixed with words"),
    };
    for (const QString& text : texts) {
        // Adds the text to any failure message in this round, as most checks below carry no label
        // of their own.
        SCOPED_TRACE(text.toStdString());
        const int advance = fm.horizontalAdvance(text);
        // The widest single word sets the narrowest maximum that can still be kept, because
        // wrapping happens between words.
        int widestWord = 0;
        for (const QString& word : text.split(u' '))
            widestWord = std::max(widestWord, fm.horizontalAdvance(word));
        // Guards the test's own data. If the widest word were 60 pixels, the narrow maximum would
        // be 62 and the text would have to exceed 124, so it surely cannot stay on one line there.
        ASSERT_GT(advance, 2 * (widestWord + 2)) << "the text must not fit beside its widest word";

        // Wide enough: one line as wide as the text, in a frame 6 wider and
        // 2 higher. The layout rounds up where an advance rounds to the
        // nearest pixel, so the two may differ by one.
        const QRect wide = window.CalcHintRect(advance + 100, text);
        EXPECT_NEAR(wide.width() - 6, advance, 1);
        // Taken from the measured rectangle and not from the advance, since the two may differ by
        // a pixel and the checks below need the exact limit.
        const int lineWidth = wide.width() - 6;
        EXPECT_EQ(window.CalcHintRect(100000, text), wide) << "a wider maximum changes nothing";
        EXPECT_EQ(window.CalcHintRect(lineWidth, text), wide) << "a text exactly as wide as the maximum fits";
        const QRect laidOut = fm.boundingRect(QRect(0, 0, advance + 100, 0), Qt::AlignLeft | Qt::TextWordWrap, text);
        EXPECT_EQ(wide, QRect(0, 0, laidOut.width() + 6, laidOut.height() + 2));

        // One pixel less and the text no longer fits: it wraps, every line
        // within the maximum.
        const QRect justShort = window.CalcHintRect(lineWidth - 1, text);
        EXPECT_GT(justShort.height(), wide.height());
        EXPECT_LE(justShort.width(), lineWidth - 1 + 6);

        // Room for the widest word only: more lines still, none wider.
        const int narrowMax = widestWord + 2;
        // The 2 spare pixels leave room for rounding, so that the widest word still fits on a
        // line.
        const QRect narrow = window.CalcHintRect(narrowMax, text);
        EXPECT_LE(narrow.width(), narrowMax + 6);
        EXPECT_GT(narrow.height(), wide.height());
    }
}
