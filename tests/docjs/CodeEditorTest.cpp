// The script windows' code editor: what its highlighter calls each piece of
// JavaScript (a division is no regular expression, a string holds no
// comment, comments and template strings run on over lines), the gutter
// that grows with the line count, and Tab and Shift+Tab on selected lines
// as one edit each.

#include "../ui/UiTestSupport.h"

#include "scripting/ui/CodeEditor.h"

#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace tessivo::scripting;

namespace {

const char* tokenName(TJSToken t)
{
    switch (t) {
    case TJSToken::Plain: return "plain";
    case TJSToken::Number: return "number";
    case TJSToken::Keyword: return "keyword";
    case TJSToken::Comment: return "comment";
    case TJSToken::String: return "string";
    case TJSToken::Symbol: return "symbol";
    case TJSToken::RegExp: return "regexp";
    }
    return "?";
}

// A format by what a reader sees of it: an edit may leave an empty brush
// where a fresh format has none.
QString looks(const QTextCharFormat& f)
{
    const QBrush brush = f.foreground();
    return QStringLiteral("%1 %2 %3")
        .arg(f.fontWeight() > QFont::Normal ? "bold" : "normal", f.fontItalic() ? "italic" : "upright",
             brush.style() == Qt::NoBrush ? QStringLiteral("-") : brush.color().name());
}

// The kind the highlighter gave every character of piece on line.
std::string kindsOf(const TCodeEditor& editor, int line, const QString& piece)
{
    const QTextBlock block = editor.document()->findBlockByNumber(line);
    const int at = int(block.text().indexOf(piece));
    if (at < 0)
        return "(not on the line)";
    std::string kinds;
    for (int i = at; i < at + piece.size(); ++i) {
        TJSToken kind = TJSToken::Plain; // no range, or one that looks plain
        for (const QTextLayout::FormatRange& r : block.layout()->formats())
            if (i >= r.start && i < r.start + r.length)
                for (TJSToken t : {TJSToken::Number, TJSToken::Keyword, TJSToken::Comment, TJSToken::String,
                                   TJSToken::Symbol, TJSToken::RegExp})
                    if (looks(r.format) == looks(TJavaScriptHighlighter::Format(t)))
                        kind = t;
        const std::string name = tokenName(kind);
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
    TCodeEditor editor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        editor.setPlainText(QString::fromUtf8(c.script));
        for (const Piece& p : c.pieces)
            EXPECT_EQ(kindsOf(editor, p.line, QString::fromUtf8(p.text)), p.kinds) << p.text;
    }
    // The colours and faces a reader knows them by.
    EXPECT_EQ(TJavaScriptHighlighter::Format(TJSToken::Keyword).foreground().color(), QColor(0, 0, 0x80));
    EXPECT_TRUE(TJavaScriptHighlighter::Format(TJSToken::Keyword).fontItalic());
    EXPECT_EQ(TJavaScriptHighlighter::Format(TJSToken::Keyword).fontWeight(), QFont::Bold);
    EXPECT_EQ(TJavaScriptHighlighter::Format(TJSToken::Number).foreground().color(), QColor(Qt::red));
    EXPECT_EQ(TJavaScriptHighlighter::Format(TJSToken::RegExp).foreground().color(), QColor(0x80, 0, 0x80));

    // An edit that opens a comment colours the lines after it, and closing
    // it gives them back.
    editor.setPlainText("a();\nb();");
    QTextCursor cursor(editor.document());
    cursor.insertText("/*");
    EXPECT_EQ(kindsOf(editor, 1, "b();"), "comment");
    cursor.setPosition(editor.document()->findBlockByNumber(1).position());
    cursor.insertText("*/");
    EXPECT_EQ(kindsOf(editor, 1, "b();"), "plain symbol");
}

TEST(CodeEditor, TheGutterGrowsWithTheLineCount)
{
    tessivo::test::ensureApplication();
    TCodeEditor editor;
    editor.resize(300, 200);
    editor.show();
    auto lines = [&](int n) {
        QStringList text;
        for (int i = 0; i < n; ++i)
            text << QStringLiteral("x();");
        editor.setPlainText(text.join('\n'));
        return editor.GutterWidth();
    };
    const int one = lines(9), two = lines(10), three = lines(100);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(lines(99), two);
    EXPECT_EQ(editor.viewport()->geometry().left() - editor.contentsRect().left(), two) << "the text starts after the gutter";
    EXPECT_EQ(editor.Gutter()->width(), two);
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
    const Case cases[] = {
        {"three lines", "a\nb\nc", 0, 5, Qt::Key_Tab, "\ta\n\tb\n\tc"},
        {"up to the start of a line", "a\nb\nc", 0, 4, Qt::Key_Tab, "\ta\n\tb\nc"},
        {"selected upwards", "a\nb\nc", 3, 1, Qt::Key_Tab, "\ta\n\tb\nc"},
        {"one line, no selection", "ab", 1, 1, Qt::Key_Tab, "a\tb"},
        {"tabs and spaces out", "\ta\n      b\n  c\nd", 0, 12, Qt::Key_Backtab, "a\n  b\nc\nd"},
        {"the caret's line out", "x\n\t\ty", 4, 4, Qt::Key_Backtab, "x\n\ty"},
    };
    TCodeEditor editor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editor.setPlainText(QString::fromUtf8(c.text));
        QTextCursor cursor(editor.document());
        cursor.setPosition(c.anchor);
        cursor.setPosition(c.position, QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, c.key);
        EXPECT_EQ(editor.toPlainText(), QString::fromUtf8(c.result));
        editor.undo();
        EXPECT_EQ(editor.toPlainText(), QString::fromUtf8(c.text)) << "one undo takes it back";
    }
    // The lines stay selected: a second Tab moves them again.
    editor.setPlainText("a\nb");
    editor.selectAll();
    QTest::keyClick(&editor, Qt::Key_Tab);
    QTest::keyClick(&editor, Qt::Key_Tab);
    EXPECT_EQ(editor.toPlainText(), "\t\ta\n\t\tb");
}

} // namespace
