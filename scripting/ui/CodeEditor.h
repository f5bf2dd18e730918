#pragma once
// The code editor of the script windows: a plain-text editor with line
// numbers in a gutter that sizes itself to the line count, Tab and
// Shift+Tab indenting and unindenting the selected lines as one edit, and
// JavaScript highlighting.

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace tessivo::scripting {

// The kinds of text the highlighter tells apart.
enum class TJSToken { Plain, Number, Keyword, Comment, String, Symbol, RegExp };

// JavaScript highlighting: numbers red, keywords navy bold italic, comments
// green, strings grey, symbols bold, regular expressions purple. Block
// comments and template strings run on over lines; a slash is a regular
// expression only where a value may start, so a division stays a symbol.
class TJavaScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit TJavaScriptHighlighter(QTextDocument* document);
    // The format of a kind of text.
    static QTextCharFormat Format(TJSToken token);
    // Whether word is a keyword the highlighter shows as one.
    static bool IsKeyword(const QString& word);

protected:
    void highlightBlock(const QString& text) override;
};

class TCodeEditor : public QPlainTextEdit {
public:
    explicit TCodeEditor(QWidget* parent = nullptr);

    // The gutter's width for the current line count.
    int GutterWidth() const;
    QWidget* Gutter() const { return gutter_; }
    TJavaScriptHighlighter* Highlighter() const { return highlighter_; }
    // Indents (one tab) or unindents (one tab, or up to a tab's width of
    // spaces) every line the selection touches, as one edit.
    void IndentSelection(bool unindent);

    // Paints the gutter; the gutter widget calls it.
    void PaintGutter(class QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateGutterWidth();
    void updateGutter(const QRect& rect, int dy);
    void setTabWidth();

    QWidget* gutter_ = nullptr;
    TJavaScriptHighlighter* highlighter_ = nullptr;
};

} // namespace tessivo::scripting
