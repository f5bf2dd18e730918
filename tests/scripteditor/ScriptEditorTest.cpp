// The script editor offscreen: breakpoints that follow edits (and stay
// through formatting), the formatter without its file, matching brackets
// outside strings, a new script from typing into an empty list, value hints
// only while stopped, the three key layouts, each highlighter's colours on
// a sample line, line marks from the run's flags, search, the context
// menu's states and the undo history kept per script.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "scripting/editor/ScriptEditor.h"
#include "scripting/lists/ActiveScripts.h"

#include <gtest/gtest.h>

#include <Qsci/qscilexer.h>

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::test;

namespace {


// Drives a real TScriptEditor and checks what can be seen of it: text, selection, QScintilla
// markers, indicators and styles, QAction states, and the breakpoint list of the loaded script.
// Apart from the first test, which calls the line tracking functions on a bare list, the tests
// build their own Editor fixture, add scripts to its list, load one and then act through key
// clicks, signals, mouse events or direct calls. The run around the editor is replaced by small
// lambdas and a stub evaluator. Two line countings meet here: breakpoints, line flags, statements
// and error lines count from 1, QScintilla's own calls from 0.
std::vector<int> breakpointLines(const TBreakPointList& list)
{
    std::vector<int> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.GetItem(i)->Line);
    return lines;
}

// Clears the list first, so it ends up holding just these lines in the given order. The order
// matters, because breakpointLines reads the list back in list order and the tests compare whole
// vectors without sorting.
void setBreakpoints(TBreakPointList& list, const std::vector<int>& lines)
{
    list.Clear();
    for (int l : lines) {
        TBreakPoint* b = list.Add();
        b->Line = l;
        b->Enabled = true;
    }
}

// The order of the members is the order of construction and must stay: a QWidget needs a
// QApplication, so appFirst makes sure of one before the editor is built. Destruction runs the
// other way, so the editor goes before the list whose scripts it was showing.
struct Editor {
    struct AppFirst {
        AppFirst() { ensureApplication(); }
    } appFirst;
    TActiveScriptsList list;
    TScriptEditor editor;

    // Adding a script does not show it. A test sets up breakpoints on the returned script if it
    // needs them and then passes it to LoadScript.
    TActiveScript* add(const QString& name, const QString& code, const QString& language = "JScript")
    {
        return list.GetScript(list.AddScript(name, language, code));
    }
    // Scintilla styles text lazily, as it is needed for painting. These editors are mostly not
    // shown, so the whole document (0 to -1, its end) is styled by hand before a test reads
    // styles.
    void colourise() { editor.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L); }
    int position(int line, int index) const { return editor.positionFromLineIndex(line, index); }
    // Takes a byte position in the document. The samples are plain ASCII, so an index into the
    // QString is the same number.
    int styleAt(int pos) { return int(editor.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, long(pos))); }
};

const char* kFormattable = "function f(a){var b=a+1;\nif(b){return b;}\nreturn 0;}\n";

// Returns an empty string when the file is not installed, which the formatting test takes as its
// cue to skip itself instead of failing.
QString systemBeautifier()
{
    const QString file = QStringLiteral("/usr/share/nodejs/js-beautify/js/lib/beautify.js");
    return QFileInfo(file).isFile() ? file : QString();
}

} // namespace

// ---- Breakpoints

TEST(ScriptEditorBreakpoints, InsertedAndDeletedLinesMoveThem)
{
    // An insertion moves breakpoints from firstLine on down by count: with two lines at 10, 9
    // stays and 10 becomes 12. A deletion covers firstLine to firstLine + count - 1; its first
    // line keeps its breakpoint, the others in the range lose theirs and those below move up.
    // Deleting three at 1 from {1, 2, 3, 4, 8} keeps 1, drops 2 and 3, and turns 4 into 1 and 8
    // into 5. Two breakpoints may so end up on one line; the duplicate stays in the list.
    const struct {
        const char* name;
        bool inserted;
        int firstLine, count;
        std::vector<int> before, after;
    } cases[] = {
        {"insert two at 10", true, 10, 2, {9, 10}, {9, 12}},
        {"insert one at 1", true, 1, 1, {1, 5}, {2, 6}},
        {"delete two at 9", false, 9, 2, {9, 10, 11, 12}, {9, 9, 10}},
        {"delete three at 1", false, 1, 3, {1, 2, 3, 4, 8}, {1, 1, 5}},
        {"delete below all", false, 20, 5, {3, 7}, {3, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBreakPointList list;
        setBreakpoints(list, c.before);
        if (c.inserted)
            TrackLinesInserted(list, c.firstLine, c.count);
        else
            TrackLinesDeleted(list, c.firstLine, c.count);
        EXPECT_EQ(breakpointLines(list), c.after);
    }
}

TEST(ScriptEditorBreakpoints, EditsInTheEditorMoveThemAndTheGlyphs)
{
    Editor e;
    TActiveScript* s = e.add("A", "a();\nb();\nc();\nd();\ne();\n");
    setBreakpoints(s->GetBreakPoints(), {2, 4});
    e.editor.LoadScript(s);
    EXPECT_EQ(e.editor.markersAtLine(1) & 2, 2u);
    // A line broken at its start pushes it down; broken at its end, not.
    e.editor.setCursorPosition(1, 0);
    QTest::keyClick(&e.editor, Qt::Key_Return);
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{3, 5}));
    // Index 4 is the end of "b();". The new empty line comes after it, so 3 stays and d() moves on
    // from 5 to 6.
    e.editor.setCursorPosition(2, 4);
    QTest::keyClick(&e.editor, Qt::Key_Return);
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{3, 6}));
    // Lines 2 to 4 (1-based) removed: the first line of the deletion keeps its breakpoint.
    e.editor.setSelection(1, 0, 4, 0);
    e.editor.removeSelectedText();
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{3}));
    EXPECT_EQ(e.editor.markerFindNext(0, 2), 2);
    // Undo moves them back as a redo of the lines would.
    e.editor.undo();
    // Undo counts as an insertion of three lines, so 3 becomes 6. The breakpoint of b() was
    // dropped by the deletion and does not come back with the text.
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{6}));
}

TEST(ScriptEditorBreakpoints, AGutterClickTogglesTheLinesBreakpoint)
{
    Editor e;
    TActiveScript* s = e.add("A", "a();\nb();\n");
    e.editor.LoadScript(s);
    emit e.editor.marginClicked(1, 1, Qt::NoModifier);
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{2}));
    emit e.editor.marginClicked(0, 0, Qt::NoModifier);
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{2})) << "the numbers' gutter sets nothing";
    emit e.editor.marginClicked(1, 1, Qt::NoModifier);
    EXPECT_TRUE(breakpointLines(s->BreakPoints()).empty());
}

TEST(ScriptEditorBreakpoints, LineMarksFollowTheRunsFlags)
{
    Editor e;
    e.editor.LoadScript(e.add("A", "a();\nb();\nc();\n"));
    // The script has no breakpoints of its own here, so the marks can come from these flags alone.
    // The callback is given lines counted from 1, while markersAtLine below counts from 0.
    e.editor.LineFlags = [](int line) { return line == 2 ? lfBreakpoint : line == 3 ? lfBreakpoint | lfCurrentStatement : 0; };
    e.editor.RefreshLineMarks();
    // Markers: 0 current statement, 1 breakpoint glyph, 2 breakpoint line colour.
    EXPECT_EQ(e.editor.markersAtLine(0), 0u);
    // Glyph (2) and line colour (4) together. On the next line the current statement (1) comes
    // with the glyph (2) but without the breakpoint's line colour.
    EXPECT_EQ(e.editor.markersAtLine(1), 2u | 4u);
    EXPECT_EQ(e.editor.markersAtLine(2), 1u | 2u) << "the current statement's line keeps its colours";
}

TEST(ScriptEditorBreakpoints, TheStatementAndTheErrorLineAreMarked)
{
    Editor e;
    const QString code = "a = 1; b = f(2,\n  3); c();\n";
    e.editor.LoadScript(e.add("A", code));
    // The statement b = f(2, 3); over two lines.
    e.editor.ShowStatement(1, 8, 2, 6);
    auto marked = [&](int pos) {
        // 8 is the number of the indicator that the statement is drawn with; a value other than 0
        // means the position is covered.
        return e.editor.SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, 8UL, long(pos)) != 0;
    };
    const int from = int(code.indexOf("b =")), to = int(code.indexOf(" c("));
    for (int pos = 0; pos < code.size(); ++pos)
        EXPECT_EQ(marked(pos), pos >= from && pos < to) << pos;
    e.editor.ClearStatement();
    for (int pos = 0; pos < code.size(); ++pos)
        EXPECT_FALSE(marked(pos)) << pos;
    // The caret's moves are told as the editor paints.
    e.editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&e.editor));
    e.editor.ShowErrorLine(2);
    // ShowErrorLine moves the caret itself, and the notice of that move arrives with this
    // painting. The highlight must outlast this one notice and go with the next, which the repaint
    // below brings about.
    QApplication::processEvents();
    EXPECT_EQ(e.editor.SendScintilla(QsciScintillaBase::SCI_GETCARETLINEVISIBLE), 1) << "its own move keeps it";
    int line = -1, index = -1;
    e.editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    e.editor.setCursorPosition(0, 1);
    e.editor.repaint();
    QApplication::processEvents();
    EXPECT_EQ(e.editor.SendScintilla(QsciScintillaBase::SCI_GETCARETLINEVISIBLE), 0) << "the next move ends it";
}

// ---- Formatting

TEST(ScriptEditorFormat, FormattingKeepsBreakpointsAndIsOneUndo)
{
    const QString beautifier = systemBeautifier();
    if (beautifier.isEmpty())
        GTEST_SKIP() << "no beautifier: install node-js-beautify";
    Editor e;
    TActiveScript* s = e.add("A", kFormattable);
    setBreakpoints(s->GetBreakPoints(), {2, 3});
    e.editor.ApplyHighlighter("JScript");
    e.editor.LoadScript(s);
    e.editor.BeautifierFile = beautifier;
    ASSERT_TRUE(e.editor.actFormatCode->isEnabled());
    ASSERT_TRUE(e.editor.FormatCode());
    EXPECT_EQ(e.editor.text(), "function f(a) {\n    var b = a + 1;\n    if (b) {\n        return b;\n    }\n    return 0;\n}")
        << e.editor.text().toStdString();
    EXPECT_EQ(breakpointLines(s->BreakPoints()), (std::vector<int>{2, 3}));
    // The script's own code has to follow the formatted text, not just the view of it.
    EXPECT_EQ(s->code, e.editor.text());
    // A single undo must bring back the whole source, so the replacement has to be one undo step.
    e.editor.undo();
    EXPECT_EQ(e.editor.text(), kFormattable);
}

TEST(ScriptEditorFormat, WithoutTheFormatterFileOrOutsideJavaScriptNothingChanges)
{
    Editor e;
    TActiveScript* s = e.add("A", kFormattable);
    e.editor.ApplyHighlighter("JScript");
    e.editor.LoadScript(s);
    e.editor.BeautifierFile = testTempDir() + "/JScriptBeautify.js";
    // The file is expected to be absent from the test's temporary folder. FormatCode then reports
    // false and leaves not even an empty step in the undo history.
    EXPECT_FALSE(e.editor.FormatCode());
    EXPECT_EQ(e.editor.text(), kFormattable);
    EXPECT_FALSE(e.editor.isUndoAvailable());
    // The action follows the highlighter, so ApplyHighlighter alone must switch it off, with no
    // script loaded anew.
    for (const char* language : {"VBScript", "Python", "Perl"}) {
        e.editor.ApplyHighlighter(language);
        EXPECT_FALSE(e.editor.actFormatCode->isEnabled()) << language;
    }
}

// ---- Brackets

TEST(ScriptEditorBrackets, MarksBracketsOutsideStringsLeftOfTheCaretFirst)
{
    Editor e;
    e.editor.ApplyHighlighter("JScript");
    // The call brackets sit at 16 and 18 for (a), and at 19 and 21 for (b). A caret at 19 touches
    // both 18 and 19; the left one wins, so 18 is marked with its partner 16. A caret at 16 has
    // the f on its left, so the bracket on its right is taken, with 18 as partner.
    const QString code = "var s = \"(x)\"; f(a)(b); // (c)";
    e.editor.LoadScript(e.add("A", code));
    e.colourise();
    const struct {
        int caret;
        int bracket, partner; // -1: nothing marked
    } cases[] = {
        {int(code.indexOf("(x") + 1), -1, -1},                                    // in a string
        {int(code.indexOf(")(") + 1), int(code.indexOf(")(")), int(code.indexOf("(a"))}, // between ")" and "("
        {int(code.indexOf("(a")), int(code.indexOf("(a")), int(code.indexOf(")("))},     // right of the caret
        {int(code.indexOf("(c") + 1), -1, -1},                                    // in a comment
        {int(code.indexOf("var")), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caret);
        e.editor.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(c.caret));
        // Called directly because Scintilla reports caret moves as it paints, and this editor is
        // not shown.
        e.editor.UpdateBracketMarks();
        EXPECT_EQ(e.editor.MarkedBracket(), c.bracket);
        EXPECT_EQ(e.editor.MarkedPartner(), c.partner);
    }
    // A selection, or no highlighter, marks nothing.
    e.editor.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(code.indexOf(")(") + 1));
    e.editor.setSelection(0, 0, 0, 3);
    EXPECT_EQ(e.editor.MarkedBracket(), -1);
    e.editor.ApplyHighlighter("none");
    e.editor.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, long(code.indexOf(")(") + 1));
    EXPECT_EQ(e.editor.MarkedBracket(), -1);
}

// ---- Typing

TEST(ScriptEditorTyping, TypingIntoAnEmptyListStartsANewScriptElseMarksTheChange)
{
    Editor e;
    int newScripts = 0, changes = 0;
    bool haveScripts = false;
    // HasScripts decides which way typing goes: false leads to NewScript, true to OnTextChanged.
    // The lambda reads haveScripts by reference, so the test can switch between the two halfway.
    e.editor.HasScripts = [&] { return haveScripts; };
    e.editor.NewScript = [&] { ++newScripts; };
    e.editor.OnTextChanged = [&] { ++changes; };
    e.editor.setFocus();
    QTest::keyClicks(&e.editor, "x");
    EXPECT_EQ(newScripts, 1);
    EXPECT_EQ(changes, 0);
    haveScripts = true;
    e.editor.LoadScript(e.add("A", "a();"));
    EXPECT_EQ(changes, 0) << "loading a script is no change";
    QTest::keyClicks(&e.editor, "y");
    EXPECT_EQ(newScripts, 1);
    EXPECT_EQ(changes, 1);
}

// ---- Value hints

namespace {

// Stands in for the run. It notes the expressions it is asked for, so a test can tell "not
// evaluated" from "evaluated without a result", and answers "unknown" with a null string as a
// value that cannot be found.
class StubEvaluator final : public TScriptValueEvaluator {
public:
    bool stopped = false;
    QStringList asked;
    bool Stopped() const override { return stopped; }
    QString EvaluateToText(const QString& expression) override
    {
        asked << expression;
        return expression == QLatin1String("unknown") ? QString() : "value of " + expression;
    }
};

} // namespace

TEST(ScriptEditorHints, ShowOnlyWhileStoppedAndGoWithTheMouse)
{
    Editor e;
    const QString code = "obj.item.name = unknown + f(x);";
    e.editor.LoadScript(e.add("A", code));
    StubEvaluator evaluator;
    e.editor.Evaluator = &evaluator;
    const int inName = int(code.indexOf("name") + 2);
    EXPECT_EQ(e.editor.ShowValueHint(inName, QPoint(10, 10)), QString());
    EXPECT_TRUE(evaluator.asked.isEmpty()) << "nothing is evaluated while the run goes";
    evaluator.stopped = true;
    // The expression reaches left through the dots but right just to the end of the word under the
    // mouse. Position 4, the start of item, gives "obj.item" without ".name", while a position
    // inside name gives the whole chain.
    const struct {
        int position;
        const char* expression;
    } cases[] = {
        {inName, "obj.item.name"},
        {int(code.indexOf("item")), "obj.item"},
        {int(code.indexOf(" =")), "obj.item.name"},  // left of a blank: the word before it
        {int(code.indexOf("= ")), ""},
        {0, "obj"},
        {int(code.indexOf("x)")), "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(e.editor.HintExpressionAt(c.position), c.expression) << c.position;
    EXPECT_EQ(e.editor.ShowValueHint(inName, QPoint(10, 10)), "value of obj.item.name");
    EXPECT_TRUE(e.editor.HintVisible());
    // The event goes to the viewport, since that is where a scroll area receives its mouse events.
    auto moveTo = [&](const QPoint& p) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), e.editor.viewport()->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(e.editor.viewport(), &move);
    };
    // The hint was asked for at (10, 10). This point is 4 pixels off on both axes, about 5.7 in a
    // straight line, and still counts as near, so the axes are measured separately. The next point
    // is 6 off on x alone and ends the hint.
    moveTo(QPoint(14, 14));
    EXPECT_TRUE(e.editor.HintVisible()) << "within 5 pixels";
    moveTo(QPoint(16, 10));
    EXPECT_FALSE(e.editor.HintVisible());
    // A value the evaluator does not know shows no hint.
    EXPECT_EQ(e.editor.ShowValueHint(int(code.indexOf("unknown")), QPoint(10, 10)), QString());
    EXPECT_FALSE(e.editor.HintVisible());
    // Over the selection, the selection is the expression.
    e.editor.setSelection(0, int(code.indexOf("unknown")), 0, int(code.indexOf("unknown") + 9));
    EXPECT_EQ(e.editor.HintExpressionAt(int(code.indexOf("unknown") + 3)), "unknown +");
}

// ---- Key layouts

TEST(ScriptEditorKeys, EachLayoutSetsItsShortcutsAndLeavesEmptyCells)
{
    Editor e;
    TScriptEditor& ed = e.editor;
    // The rows are applied one after another to the same editor, so their order is part of the
    // test. The Eclipse row expects Ctrl+Alt+C for the call stack, which was set by Visual Studio;
    // placed after IDE it would find Ctrl+Alt+S. In the IDE row, F9 belongs to both starting and
    // resuming a debug run.
    const struct {
        TKeyLayout layout;
        std::vector<std::pair<QAction*, QKeySequence>> keys;
    } layouts[] = {
        {TKeyLayout::VisualStudio,
         {{ed.actDebugRun, QKeySequence(Qt::Key_F5)},
          {ed.actRun, QKeySequence(Qt::CTRL | Qt::Key_F5)},
          {ed.actDebugResume, QKeySequence(Qt::Key_F8)},
          {ed.actDebugStepOver, QKeySequence(Qt::Key_F10)},
          {ed.actDebugStepInto, QKeySequence(Qt::Key_F11)},
          {ed.actDebugPause, QKeySequence(Qt::CTRL | Qt::Key_Pause)},
          {ed.actStop, QKeySequence(Qt::SHIFT | Qt::Key_F5)},
          {ed.actToggleBreakpoint, QKeySequence(Qt::Key_F9)},
          {ed.actDebugStepOut, QKeySequence(Qt::SHIFT | Qt::Key_F11)},
          {ed.actClearAllBreakpoints, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9)},
          {ed.actViewCallStack, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
          {ed.actViewWatchList, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)},
          {ed.actViewLocals, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)},
          {ed.actViewConsole, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)}}},
        // Eclipse leaves the view commands and Clear All as they were (Visual Studio's here).
        {TKeyLayout::Eclipse,
         {{ed.actDebugRun, QKeySequence(Qt::Key_F11)},
          {ed.actRun, QKeySequence(Qt::CTRL | Qt::Key_F11)},
          {ed.actDebugResume, QKeySequence(Qt::Key_F8)},
          {ed.actDebugStepOver, QKeySequence(Qt::Key_F6)},
          {ed.actDebugStepInto, QKeySequence(Qt::Key_F5)},
          {ed.actDebugPause, QKeySequence(Qt::Key_Escape)},
          {ed.actStop, QKeySequence(Qt::Key_F12)},
          {ed.actToggleBreakpoint, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
          {ed.actDebugStepOut, QKeySequence(Qt::Key_F7)},
          {ed.actClearAllBreakpoints, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9)},
          {ed.actViewCallStack, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
          {ed.actViewConsole, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)}}},
        {TKeyLayout::IDE,
         {{ed.actDebugRun, QKeySequence(Qt::Key_F9)},
          {ed.actRun, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F9)},
          {ed.actDebugResume, QKeySequence(Qt::Key_F9)},
          {ed.actDebugStepOver, QKeySequence(Qt::Key_F8)},
          {ed.actDebugStepInto, QKeySequence(Qt::Key_F7)},
          {ed.actDebugPause, QKeySequence(Qt::Key_Escape)},
          {ed.actStop, QKeySequence(Qt::CTRL | Qt::Key_F2)},
          {ed.actToggleBreakpoint, QKeySequence(Qt::Key_F5)},
          {ed.actDebugStepOut, QKeySequence(Qt::SHIFT | Qt::Key_F8)},
          {ed.actClearAllBreakpoints, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9)},
          {ed.actViewCallStack, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)},
          {ed.actViewWatchList, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)},
          {ed.actViewLocals, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)},
          {ed.actViewConsole, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)}}},
    };
    for (const auto& l : layouts) {
        ed.SetKeyMapping(l.layout);
        for (const auto& [action, keys] : l.keys)
            EXPECT_EQ(action->shortcut(), keys)
                << action->objectName().toStdString() << " " << action->shortcut().toString().toStdString();
    }
}

// ---- Highlighters

TEST(ScriptEditorHighlighters, EachLanguageColoursItsSampleLine)
{
    // The text is looked up by its first occurrence in the sample, so a token must not appear
    // earlier in another role. Operators are expected black and bold, and keywords are italic in
    // JScript and VBScript but not in Python.
    struct Token {
        const char* text;
        QColor color;
        bool bold, italic;
    };
    const QColor red(255, 0, 0), navy(0, 0, 128), green(0, 128, 0), grey(128, 128, 128), purple(128, 0, 128),
        blue(0, 0, 255), black(0, 0, 0);
    const struct {
        const char* language;
        const char* code;
        std::vector<Token> tokens;
    } cases[] = {
        {"JScript", "var x = 12; s = \"t\"; r = /ab/; // note",
         {{"var", navy, true, true}, {"12", red, false, false}, {"\"t\"", grey, false, false},
          {"/ab/", purple, false, false}, {"// note", green, false, false}, {"=", black, true, false}}},
        {"VBScript", "Dim x: x = \"s\" + 12 ' note",
         {{"Dim", navy, true, true}, {"12", red, false, false}, {"\"s\"", grey, false, false},
          {"' note", green, false, false}, {"+", black, true, false}}},
        {"Python", "def f(): return 'a' + 12 # note",
         {{"def", blue, true, false}, {"12", red, false, false}, {"'a'", grey, false, false},
          {"# note", green, false, false}, {"+", black, true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // A new editor for each language, so no lexer or style is left over from the case before.
        Editor e;
        e.editor.ApplyHighlighter(c.language);
        const QString code = QString::fromLatin1(c.code);
        e.editor.LoadScript(e.add("A", code, c.language));
        e.colourise();
        QsciLexer* lexer = e.editor.lexer();
        // Stops the test here, as the loop below uses the lexer without asking again.
        ASSERT_NE(lexer, nullptr);
        for (const Token& t : c.tokens) {
            SCOPED_TRACE(t.text);
            const int start = int(code.indexOf(QLatin1String(t.text)));
            ASSERT_GE(start, 0);
            // Checks all characters of the token, so a colour that ends too early, such as before
            // the closing quote of a string, is noticed too.
            for (int i = start; i < start + int(qstrlen(t.text)); ++i) {
                const int style = e.styleAt(i);
                EXPECT_EQ(lexer->color(style), t.color) << i;
                EXPECT_EQ(lexer->font(style).bold(), t.bold) << i;
                EXPECT_EQ(lexer->font(style).italic(), t.italic) << i;
            }
        }
    }
    // A language without a highlighter leaves the editor with no lexer at all, and -1 stands for
    // "no symbol style".
    Editor e;
    e.editor.ApplyHighlighter("Perl");
    EXPECT_EQ(e.editor.lexer(), nullptr);
    EXPECT_EQ(e.editor.SymbolStyle(), -1);
}

// ---- Search and the context menu

TEST(ScriptEditorSearch, FindsWrapsReplacesAndSaysWhenNotFound)
{
    Editor e;
    e.editor.LoadScript(e.add("A", "alpha beta\nalpha gamma\n"));
    e.editor.setCursorPosition(1, 3);
    ASSERT_TRUE(e.editor.FindText("alpha"));
    int line = -1, from = -1, lineTo = -1, to = -1;
    e.editor.getSelection(&line, &from, &lineTo, &to);
    EXPECT_EQ(line, 0) << "the search wraps to the start";
    ASSERT_TRUE(e.editor.FindNext());
    e.editor.getSelection(&line, &from, &lineTo, &to);
    EXPECT_EQ(line, 1);
    EXPECT_FALSE(e.editor.FindText("delta"));
    EXPECT_EQ(e.editor.ReplaceAll("alpha", "omega"), 2);
    EXPECT_EQ(e.editor.text(), "omega beta\nomega gamma\n");
    // With nothing left to replace, the count is 0 and no undo step is added; otherwise the single
    // undo below would not reach the original text.
    EXPECT_EQ(e.editor.ReplaceAll("alpha", "omega"), 0);
    e.editor.undo();
    EXPECT_EQ(e.editor.text(), "alpha beta\nalpha gamma\n") << "one undo takes every replacement back";
}

TEST(ScriptEditorSearch, TheContextMenuOffersWhatCanBeDone)
{
    Editor e;
    e.editor.LoadScript(e.add("A", "abc"));
    // Finds the menu's actions by object name, so renaming one in the editor breaks this lookup:
    // findChild would return null and the call on it would crash.
    auto enabled = [&](const char* name) {
        return e.editor.EditorPopMnu()->findChild<QAction*>(QString::fromLatin1(name))->isEnabled();
    };
    // The states are worked out as the menu is about to open, so this is called again after each
    // change before the actions are read.
    e.editor.EditorPopMnuPopup();
    EXPECT_FALSE(enabled("lmiEditUndo"));
    EXPECT_FALSE(enabled("lmiEditCut"));
    EXPECT_FALSE(enabled("lmiEditCopy"));
    EXPECT_TRUE(enabled("lmiEditSelectAll"));
    e.editor.setSelection(0, 0, 0, 2);
    // Deleting "ab" gives undo something to take back and leaves "c", which the next selection
    // covers for cut and delete.
    e.editor.removeSelectedText();
    e.editor.setSelection(0, 0, 0, 1);
    e.editor.EditorPopMnuPopup();
    EXPECT_TRUE(enabled("lmiEditUndo"));
    EXPECT_TRUE(enabled("lmiEditCut"));
    EXPECT_TRUE(enabled("lmiEditDelete"));
    e.editor.setReadOnly(true);
    e.editor.EditorPopMnuPopup();
    EXPECT_FALSE(enabled("lmiEditCut")) << "a run makes the editor read-only";
    EXPECT_TRUE(enabled("lmiEditCopy"));
}

TEST(ScriptEditorSearch, TheRightButtonMovesTheCaretOutsideTheSelection)
{
    Editor e;
    e.editor.LoadScript(e.add("A", "first();\nsecond();\n"));
    e.editor.resize(400, 200);
    auto rightPress = [&](int line, int index) {
        // Scintilla turns the text position into pixels of the viewport. The small offset puts the
        // click within the character's cell, still nearer to its left edge, so the caret lands
        // before that character and index 3 comes back as 3.
        const long pos = e.editor.positionFromLineIndex(line, index);
        const int x = int(e.editor.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos));
        const int y = int(e.editor.SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos));
        const QPointF at(x + 1, y + 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, e.editor.viewport()->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(e.editor.viewport(), &press);
        // The release completes the click, so the next press does not start with the button still
        // held.
        QMouseEvent release(QEvent::MouseButtonRelease, at, e.editor.viewport()->mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(e.editor.viewport(), &release);
    };
    e.editor.setSelection(0, 0, 0, 5);
    rightPress(0, 2);
    EXPECT_EQ(e.editor.selectedText(), "first") << "a click in the selection keeps it";
    rightPress(1, 3);
    int line = -1, index = -1;
    e.editor.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(e.editor.hasSelectedText());
}

// ---- Editor states

TEST(ScriptEditorStates, EachScriptKeepsItsTextUndoHistoryAndSelection)
{
    Editor e;
    TActiveScript* a = e.add("A", "first();\n");
    TActiveScript* b = e.add("B", "second();\n");
    e.editor.LoadScript(a);
    EXPECT_FALSE(e.editor.isUndoAvailable());
    e.editor.setCursorPosition(0, 0);
    QTest::keyClicks(&e.editor, "A");
    // Set after typing, so there is a selection as well as an undo step to keep while B is shown.
    // It covers "fir" in "Afirst();".
    e.editor.setSelection(0, 1, 0, 4);
    e.editor.LoadScript(b);
    EXPECT_EQ(e.editor.text(), "second();\n");
    EXPECT_FALSE(e.editor.isUndoAvailable()) << "B has no history of A's edits";
    e.editor.setCursorPosition(0, 0);
    QTest::keyClicks(&e.editor, "B");
    // Coming back must restore the text with the typed letter, the selection and the undo history
    // together. The undo below then takes back A's letter, although B was typed into later.
    e.editor.LoadScript(a);
    EXPECT_EQ(e.editor.text(), "Afirst();\n");
    int l1 = -1, i1 = -1, l2 = -1, i2 = -1;
    e.editor.getSelection(&l1, &i1, &l2, &i2);
    EXPECT_EQ(std::vector<int>({l1, i1, l2, i2}), std::vector<int>({0, 1, 0, 4}));
    ASSERT_TRUE(e.editor.isUndoAvailable());
    e.editor.undo();
    EXPECT_EQ(e.editor.text(), "first();\n");
    e.editor.LoadScript(b);
    EXPECT_EQ(e.editor.text(), "Bsecond();\n");
    // Called while B is shown, so it drops what was kept for A and not the document in view. The
    // next load has to build A afresh from its script.
    e.editor.ForgetScript(a);
    e.editor.LoadScript(a);
    EXPECT_EQ(e.editor.text(), "first();\n") << "a forgotten script loads from its code";
}
