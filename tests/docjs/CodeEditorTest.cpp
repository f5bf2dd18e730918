// The script windows' code editor: what its JavaScript colouring calls each
// piece of a script (a division is no regular expression, a string holds no
// comment, comments and template strings run on over lines) in the colours
// a reader knows them by, the gutter that grows with the line count, and
// Tab and Shift+Tab on selected lines as one edit each.

#include "../ui/UiTestSupport.h"

#include "scripting/editor/CodeEditor.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tessivo::scripting;

namespace {

// A style by what a reader sees of it.
QString looks(const QColor& color, bool bold, bool italic)
{
    // Gives for example "bold italic #000080". The name leaves out the alpha value, so two colours
    // that differ in that alone count as the same.
    return QStringLiteral("%1 %2 %3").arg(bold ? "bold" : "normal", italic ? "italic" : "upright", color.name());
}

// The kinds of text by their colours and faces.
const struct {
    // Each row must look different from the others, since a kind is recognised by looks alone;
    // plain and symbol are both black and differ in weight. Lexer styles that look alike share a
    // kind, which is why template strings count as "string".
    const char* name;
    QColor color;
    bool bold, italic;
} kKinds[] = {
    {"plain", Qt::black, false, false},          {"number", QColor(255, 0, 0), false, false},
    {"keyword", QColor(0, 0, 128), true, true},  {"comment", QColor(0, 128, 0), false, false},
    {"string", QColor(128, 128, 128), false, false}, {"symbol", Qt::black, true, false},
    {"regexp", QColor(128, 0, 128), false, false},
};

// The kind the editor shows every character of piece on line as.
std::string kindsOf(TCodeEditor& editor, int line, const QString& piece)
{
    // Returns the kinds in order with runs merged: "/ c /" gives "symbol plain symbol", as blanks
    // count as plain. The first occurrence of the piece on the line is the one examined.
    const QString text = editor.text(line);
    const int at = int(text.indexOf(piece));
    if (at < 0)
        return "(not on the line)";
    const int lineStart = int(editor.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, ulong(line)));
    QsciLexer* lexer = editor.lexer();
    std::string kinds;
    for (int i = at; i < at + piece.size(); ++i) {
        // A surrogate pair is one character in UTF-8, so its second half has no position of its
        // own.
        if (text[i].isLowSurrogate())
            continue;
        // Scintilla counts bytes of UTF-8 while i counts UTF-16 units. In the script that starts
        // with U+540D, the quote at index 4 lies at byte 6, because the first character takes
        // three bytes.
        const int style = editor.StyleAt(lineStart + int(text.left(i).toUtf8().size()));
        const QFont font = lexer->font(style);
        const QString seen = looks(lexer->color(style), font.bold(), font.italic());
        // A look that matches no row is returned as its description in parentheses, so a failed
        // check shows the colour and face found.
        std::string name = "(" + seen.toStdString() + ")";
        for (const auto& k : kKinds)
            if (seen == looks(k.color, k.bold, k.italic))
                name = k.name;
        if (!kinds.ends_with(name))
            kinds += (kinds.empty() ? "" : " ") + name;
    }
    return kinds;
}

TEST(CodeEditor, HighlightsEachKindOfJavaScriptText)
{
    tessivo::test::ensureApplication();
    struct Piece {
        int line;
        const char* text;
        const char* kinds;
    };
    struct Case {
        const char* script;
        std::vector<Piece> pieces;
    };
    // Most cases turn on what stands before a slash. After a name, a closing parenthesis or a
    // template string it divides, even when the operand is on the line above; after "=", return or
    // a semicolon it opens a regular expression. A slash inside [/] does not end the expression,
    // and the flags belong to it.
    const Case cases[] = {
        {"var x = 10;", {{0, "var", "keyword"}, {0, "x", "plain"}, {0, "=", "symbol"}, {0, "10", "number"}}},
        {"a = b / c / d;", {{0, "/ c /", "symbol plain symbol"}}},
        {"(a)/2/(b)", {{0, ")/2/(", "symbol number symbol"}}},
        {"re = /ab+c[/]x/gi.test(s);", {{0, "/ab+c[/]x/gi", "regexp"}, {0, ".test", "symbol plain"}}},
        {"return /x\\//.test(s)", {{0, "/x\\//", "regexp"}}},
        {"s = \"// no comment\"; // one", {{0, "\"// no comment\"", "string"}, {0, "; ", "symbol plain"},
                                         {0, "// one", "comment"}}},
        {"'it\\'s' + 1.5e3 + 0x1F + .5", {{0, "'it\\'s'", "string"}, {0, "1.5e3", "number"}, {0, "0x1F", "number"},
                                        {0, ".5", "number"}}},
        {"returned = iffy1 + this;", {{0, "returned", "plain"}, {0, "iffy1", "plain"}, {0, "this", "keyword"}}},
        {"/* one\ntwo */ if (x)\nnext", {{0, "/* one", "comment"}, {1, "two */", "comment"}, {1, "if", "keyword"},
                                         {2, "next", "plain"}}},
        {"t = `a\nb ${c} /x/` / 2;\n/re/.test(a)", {{1, "b ${c} /x/`", "string"}, {1, "/ 2", "symbol plain number"},
                                                   {2, "/re/", "regexp"}}},
        {"x = y\n/ 2", {{1, "/ 2", "symbol plain number"}}},
        {"\u540d = \"\u6f22\u5b57\";", {{0, "\u540d", "plain"}, {0, "\"\u6f22\u5b57\"", "string"}}},
    };
    // One editor serves all the scripts, so a comment or string state left over from the previous
    // text would show up in the next case.
    TCodeEditor editor;
    editor.UseJavaScript();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        editor.LoadText(QString::fromUtf8(c.script));
        for (const Piece& p : c.pieces)
            EXPECT_EQ(kindsOf(editor, p.line, QString::fromUtf8(p.text)), p.kinds) << p.text;
    }

    // An edit that opens a comment colours the lines after it, and closing
    // it gives them back.
    editor.LoadText("a();\nb();");
    editor.insertAt("/*", 0, 0);
    EXPECT_EQ(kindsOf(editor, 1, "b();"), "comment");
    editor.insertAt("*/", 1, 0);
    EXPECT_EQ(kindsOf(editor, 1, "b();"), "plain symbol");
}

TEST(CodeEditor, TheGutterGrowsWithTheLineCount)
{
    tessivo::test::ensureApplication();
    TCodeEditor editor;
    editor.resize(300, 200);
    editor.show();
    // Joining puts no line break after the last line, so n is the exact line count and 9, 10 and
    // 100 sit right at a change in the number of digits.
    auto lines = [&](int n) {
        QStringList text;
        for (int i = 0; i < n; ++i)
            text << QStringLiteral("x();");
        editor.LoadText(text.join('\n'));
        return editor.GutterWidth();
    };
    const int one = lines(9), two = lines(10), three = lines(100);
    EXPECT_GT(one, 0);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    // Loaded after the 100 lines, so this also proves that the gutter shrinks again, and that its
    // width follows the digits: 99 lines need as much as 10.
    EXPECT_EQ(lines(99), two);
    // The x of the very first character must equal the gutter plus the editor's own left margin.
    EXPECT_EQ(editor.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 0L),
              two + editor.SendScintilla(QsciScintillaBase::SCI_GETMARGINLEFT))
        << "the text starts after the gutter";
}

TEST(CodeEditor, TabAndShiftTabIndentTheSelectedLinesAsOneEdit)
{
    tessivo::test::ensureApplication();
    struct Case {
        const char* what;
        const char* text;
        int anchor, position;
        Qt::Key key;
        const char* result;
    };
    // Offsets count from the start of the text. In "a\nb\nc" the last line starts at 4, so a
    // selection from 0 to 4 touches no character of it and leaves it alone. Shift+Tab takes one
    // tab or up to four blanks from a line: six blanks become two, and two become none. Without a
    // selection Tab inserts at the caret, while Shift+Tab still works on the whole line.
    const Case cases[] = {
        {"three lines", "a\nb\nc", 0, 5, Qt::Key_Tab, "\ta\n\tb\n\tc"},
        {"up to the start of a line", "a\nb\nc", 0, 4, Qt::Key_Tab, "\ta\n\tb\nc"},
        {"selected upwards", "a\nb\nc", 3, 1, Qt::Key_Tab, "\ta\n\tb\nc"},
        {"one line, no selection", "ab", 1, 1, Qt::Key_Tab, "a\tb"},
        {"tabs and spaces out", "\ta\n      b\n  c\nd", 0, 12, Qt::Key_Backtab, "a\n  b\nc\nd"},
        {"the caret's line out", "x\n\t\ty", 4, 4, Qt::Key_Backtab, "x\n\ty"},
    };
    TCodeEditor editor;
    editor.UseJavaScript();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editor.LoadText(QString::fromUtf8(c.text));
        // The caret goes to the second value, so an anchor of 3 with a position of 1 is a
        // selection made upwards. The texts are ASCII, so byte positions equal character
        // positions.
        editor.SendScintilla(QsciScintillaBase::SCI_SETSEL, ulong(c.anchor), long(c.position));
        QTest::keyClick(&editor, c.key);
        EXPECT_EQ(editor.text(), QString::fromUtf8(c.result));
        // A single undo must restore all the lines, which fails if each line was indented as an
        // edit of its own.
        editor.undo();
        EXPECT_EQ(editor.text(), QString::fromUtf8(c.text)) << "one undo takes it back";
    }
    // The lines stay selected: a second Tab moves them again.
    editor.LoadText("a\nb");
    editor.selectAll();
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.text(), "\t\ta\n\t\tb");
}

} // namespace
