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

using namespace tessivo;

namespace {

struct HintCase {
    const char* name;
    QString text;
    QChar escape;
    bool expandOnly; // ExpandLineEscapes instead of FormatTabbedHint
    QString expected;
};

const QString T = QStringLiteral("\t");
const QString CRLF = QStringLiteral("\r\n");

} // namespace

TEST(HintText, EscapesAndColumnsTable)
{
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
        const QString got = c.expandOnly ? ExpandLineEscapes(c.text, c.escape) : FormatTabbedHint(c.text, c.escape);
        EXPECT_EQ(got.toStdString(), c.expected.toStdString()) << c.name;
    }
}

TEST(HintWindowKinds, AWindowInstallsItsKindAndPutsThePreviousBack)
{
    test::ensureApplication();
    ASSERT_EQ(HintWindowKind(), THintWindowKind::Default);
    {
        THintWindowClassScope outer(THintWindowKind::Tabbed);
        EXPECT_EQ(HintWindowKind(), THintWindowKind::Tabbed);
        {
            THintWindowClassScope inner(THintWindowKind::EscapedTabs);
            EXPECT_EQ(HintWindowKind(), THintWindowKind::EscapedTabs);
        }
        EXPECT_EQ(HintWindowKind(), THintWindowKind::Tabbed);
    }
    EXPECT_EQ(HintWindowKind(), THintWindowKind::Default);
}

TEST(HintWindowKinds, TooltipsAreShownByTheInstalledKindOnly)
{
    test::ensureApplication();
    QLabel widget("target");
    widget.setToolTip(FormatTabbedHint("x\\t1\\nlong\\t2", u'\\'));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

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
        ASSERT_NE(hint, nullptr);
        EXPECT_TRUE(hint->isVisible());
        EXPECT_EQ(hint->Text(), widget.toolTip());
        auto* escaped = dynamic_cast<TEscapedTabsHintWindow*>(hint);
        ASSERT_NE(escaped, nullptr);
        EXPECT_TRUE(escaped->FixedInUse());
        // An empty hint hides the window.
        widget.setToolTip(QString());
        sendHelp();
        EXPECT_FALSE(hint->isVisible());
    }
    widget.setToolTip("plain");
    {
        THintWindowClassScope scope(THintWindowKind::UTF8);
        sendHelp();
        ASSERT_NE(CurrentHintWindow(), nullptr);
        EXPECT_NE(dynamic_cast<TUTF8HintWindow*>(CurrentHintWindow()), nullptr);
    }
    EXPECT_EQ(CurrentHintWindow(), nullptr);
}

TEST(HintWindowKinds, EscapedTabsChoosesTheFontByThePrefix)
{
    test::ensureApplication();
    TEscapedTabsHintWindow window;
    EXPECT_EQ(window.PrepareText(" >x 1\r\n").toStdString(), "x 1\r\n");
    EXPECT_TRUE(window.FixedInUse());
    EXPECT_TRUE(QFontInfo(window.CurrentFont()).fixedPitch() ||
                window.CurrentFont().family() == QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(window.PrepareText("x >1").toStdString(), "x >1") << "no prefix: unchanged";
    EXPECT_FALSE(window.FixedInUse());
    EXPECT_EQ(window.CurrentFont(), QToolTip::font());
}

TEST(HintWindowKinds, TabbedHintExpandsTabsAtTheScreensTabLength)
{
    test::ensureApplication();
    TTabbedHintWindow window;
    const int expected = window.screen()->logicalDotsPerInch() >= 120 ? 6 : 8;
    EXPECT_EQ(window.TabLength(), expected);
    const QFontMetrics fm(QToolTip::font());
    const int tab = expected * fm.averageCharWidth();
    // "a<tab>b": b starts at the first tab stop; the window is 6 wider and 2 higher.
    const QRect r = window.CalcHintRect(2000, "a\tb");
    EXPECT_EQ(r.width(), tab + fm.horizontalAdvance("b") + 6);
    EXPECT_EQ(r.height(), fm.height() + 2);
    const QRect two = window.CalcHintRect(2000, "a\r\nb");
    EXPECT_GE(two.height(), 2 * fm.height() + 2) << "CR LF breaks the line";
    EXPECT_LT(two.width(), r.width());
}

TEST(HintWindowKinds, Utf8HintWrapsAtTheMaximumWidth)
{
    test::ensureApplication();
    TUTF8HintWindow window;
    const QString words = QStringLiteral("Ελληνικά 漢字 words that wrap over several lines of the hint");
    const QRect wide = window.CalcHintRect(5000, words);
    const QRect narrow = window.CalcHintRect(120, words);
    EXPECT_LE(narrow.width(), 120 + 6);
    EXPECT_GT(narrow.height(), wide.height());
    EXPECT_EQ(wide.width(), window.fontMetrics().horizontalAdvance(words) + 6);
}
