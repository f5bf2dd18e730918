/*
 * A plain text editor for JavaScript with coloured source, a line number gutter and block
 * indentation. The highlighter works line by line: it scans from left to right and passes the
 * unfinished part of its state to the next line through the block state. The gutter is a child
 * widget that hands its size and painting back to the editor, which moves it whenever the line
 * count, font or size changes. Tab and Shift+Tab are caught before the base class sees them and
 * turned into edits of whole lines.
 */
#include "scripting/ui/CodeEditor.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>

namespace tessivo::scripting {

namespace {

// The state a line leaves for the next: what runs on (nothing, a block
// comment, a template string) and whether a value may start there.
enum : int { kNormal = 0, kInComment = 1, kInTemplate = 2, kRunOnMask = 3, kValueMayStart = 4 };

// Used both for the width of a tab on screen and for the most spaces one unindent removes, so the
// two stay in step.
constexpr int kTabColumns = 4;

const QSet<QString>& keywords()
{
    static const QSet<QString> words = {
        QStringLiteral("await"),    QStringLiteral("break"),      QStringLiteral("case"),
        QStringLiteral("catch"),    QStringLiteral("class"),      QStringLiteral("const"),
        QStringLiteral("continue"), QStringLiteral("debugger"),   QStringLiteral("default"),
        QStringLiteral("delete"),   QStringLiteral("do"),         QStringLiteral("else"),
        QStringLiteral("export"),   QStringLiteral("extends"),    QStringLiteral("false"),
        QStringLiteral("finally"),  QStringLiteral("for"),        QStringLiteral("function"),
        QStringLiteral("if"),       QStringLiteral("import"),     QStringLiteral("in"),
        QStringLiteral("instanceof"), QStringLiteral("let"),      QStringLiteral("new"),
        QStringLiteral("null"),     QStringLiteral("return"),     QStringLiteral("super"),
        QStringLiteral("switch"),   QStringLiteral("this"),       QStringLiteral("throw"),
        QStringLiteral("true"),     QStringLiteral("try"),        QStringLiteral("typeof"),
        QStringLiteral("var"),      QStringLiteral("void"),       QStringLiteral("while"),
        QStringLiteral("with"),     QStringLiteral("yield")};
    return words;
}

// Keywords after which a slash starts a regular expression.
bool valueMayFollow(const QString& word)
{
    // "of" stands here but not among the keywords: it is coloured as plain text, yet a slash after
    // it can start a regular expression.
    static const QSet<QString> words = {
        QStringLiteral("return"), QStringLiteral("typeof"), QStringLiteral("instanceof"), QStringLiteral("in"),
        QStringLiteral("of"),     QStringLiteral("new"),    QStringLiteral("delete"),     QStringLiteral("void"),
        QStringLiteral("throw"),  QStringLiteral("case"),   QStringLiteral("do"),         QStringLiteral("else"),
        QStringLiteral("yield"),  QStringLiteral("await")};
    return words.contains(word);
}

bool identifierStart(QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$'); }
// Combining marks may continue a name but not start one.
bool identifierPart(QChar c) { return identifierStart(c) || c.isDigit() || c.isMark(); }

// Where the text that started at from ends (just after closing), or -1
// when the line ends first; a backslash escapes the next character.
int closingAt(const QString& text, int from, QChar closing)
{
    // In a\"b" searched from 0 for a double quote, the backslash at 1 skips the quote at 2, and
    // the quote at 4 gives 5. A backslash at the end of the line steps past the text and ends the
    // loop.
    for (int i = from; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\'))
            ++i;
        else if (text[i] == closing)
            return i + 1;
    }
    return -1;
}

// The end of a regular expression literal starting with the slash at
// from, or -1 when the line ends before its closing slash.
int regExpEnd(const QString& text, int from)
{
    // Inside square brackets a slash is an ordinary character: for /[/]/g the slash at 2 is passed
    // over, the one at 4 closes, and the flag moves the result to 6.
    bool inClass = false;
    for (int i = from + 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\'))
            ++i;
        else if (c == QLatin1Char('['))
            inClass = true;
        else if (c == QLatin1Char(']'))
            inClass = false;
        else if (c == QLatin1Char('/') && !inClass) {
            // Letters right after the closing slash are flags and belong to the literal; they are
            // not checked.
            int end = i + 1;
            while (end < text.size() && text[end].isLetter())
                ++end;
            return end;
        }
    }
    return -1;
}

} // namespace

TJavaScriptHighlighter::TJavaScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

QTextCharFormat TJavaScriptHighlighter::Format(TJSToken token)
{
    QTextCharFormat f;
    switch (token) {
    case TJSToken::Number: f.setForeground(QColor(0xFF, 0x00, 0x00)); break;
    case TJSToken::Keyword:
        f.setForeground(QColor(0x00, 0x00, 0x80));
        f.setFontWeight(QFont::Bold);
        f.setFontItalic(true);
        break;
    case TJSToken::Comment: f.setForeground(QColor(0x00, 0x80, 0x00)); break;
    case TJSToken::String: f.setForeground(QColor(0x80, 0x80, 0x80)); break;
    case TJSToken::Symbol: f.setFontWeight(QFont::Bold); break;
    case TJSToken::RegExp: f.setForeground(QColor(0x80, 0x00, 0x80)); break;
    case TJSToken::Plain: break;
    }
    return f;
}

bool TJavaScriptHighlighter::IsKeyword(const QString& word) { return keywords().contains(word); }

// Each branch of the scan takes one token, moves i past it and, unless it was a comment, settles
// whether a value may start next. That flag decides whether a later slash divides or opens a
// regular expression.
void TJavaScriptHighlighter::highlightBlock(const QString& text)
{
    // The prefixed forms stand before the decimal one because the first alternative that matches
    // wins; otherwise 0x1F would match as just 0.
    static const QRegularExpression number(
        QStringLiteral("0[xX][0-9a-fA-F_]+n?|0[bB][01_]+n?|0[oO][0-7_]+n?|(?:\\d[\\d_]*\\.?[\\d_]*|\\.\\d[\\d_]*)"
                       "(?:[eE][+-]?\\d+)?n?"));
    // The first line has no predecessor and gets -1, which counts as normal text where a value may
    // start. A state of 5 means an open comment (1) with a value allowed after it (4).
    const int previous = previousBlockState();
    int runOn = previous < 0 ? kNormal : previous & kRunOnMask;
    bool valueMayStart = previous < 0 || (previous & kValueMayStart) != 0;
    const int n = int(text.size());
    int i = 0;

    // What the line above left open goes on first.
    if (runOn != kNormal) {
        const int end = runOn == kInComment ? int(text.indexOf(QStringLiteral("*/"))) : closingAt(text, 0, u'`');
        // indexOf gives the start of the comment's end mark, so 2 is added; closingAt already
        // points past the backtick.
        const int stop = end < 0 ? n : (runOn == kInComment ? end + 2 : end);
        setFormat(0, stop, Format(runOn == kInComment ? TJSToken::Comment : TJSToken::String));
        if (end < 0) {
            // The whole line, even an empty one, lies inside the open comment or template, so the
            // state is handed on unchanged.
            setCurrentBlockState(runOn | (valueMayStart ? kValueMayStart : 0));
            return;
        }
        // A finished template is a value, so a slash after it divides. A comment leaves the flag
        // as it was before the comment began.
        if (runOn == kInTemplate)
            valueMayStart = false;
        runOn = kNormal;
        i = stop;
    }

    while (i < n) {
        const QChar c = text[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const QChar next = i + 1 < n ? text[i + 1] : QChar();
        if (c == u'/' && next == u'/') {
            setFormat(i, n - i, Format(TJSToken::Comment));
            break;
        }
        if (c == u'/' && next == u'*') {
            const int end = int(text.indexOf(QStringLiteral("*/"), i + 2));
            const int stop = end < 0 ? n : end + 2;
            setFormat(i, stop - i, Format(TJSToken::Comment));
            if (end < 0) {
                runOn = kInComment;
                break;
            }
            i = stop;
            continue;
        }
        if (c == u'"' || c == u'\'' || c == u'`') {
            const int end = closingAt(text, i + 1, c);
            const int stop = end < 0 ? n : end;
            setFormat(i, stop - i, Format(TJSToken::String));
            // Only a template runs on to the next line; an unclosed single or double quote colours
            // the rest of its own line and ends there.
            if (end < 0 && c == u'`')
                runOn = kInTemplate;
            valueMayStart = false;
            i = stop;
            continue;
        }
        if (c.isDigit() || (c == u'.' && next.isDigit())) {
            // The match is tied to i. Without that option a number further along the line could
            // match, and its length would be applied here.
            const QRegularExpressionMatch m =
                number.match(text, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            // isDigit also accepts digits of other scripts, which \d in this pattern does not; the
            // length of 1 then keeps the loop moving.
            const int length = m.hasMatch() ? int(m.capturedLength()) : 1;
            setFormat(i, length, Format(TJSToken::Number));
            valueMayStart = false;
            i += length;
            continue;
        }
        if (identifierStart(c)) {
            int end = i + 1;
            while (end < n && identifierPart(text[end]))
                ++end;
            const QString word = text.mid(i, end - i);
            if (IsKeyword(word))
                setFormat(i, end - i, Format(TJSToken::Keyword));
            valueMayStart = valueMayFollow(word);
            i = end;
            continue;
        }
        // Comments were dealt with above, so this slash either divides or opens a regular
        // expression. If no closing slash follows on the line, it is coloured as a symbol below.
        if (c == u'/' && valueMayStart) {
            const int end = regExpEnd(text, i);
            if (end > 0) {
                setFormat(i, end - i, Format(TJSToken::RegExp));
                valueMayStart = false;
                i = end;
                continue;
            }
        }
        setFormat(i, 1, Format(TJSToken::Symbol));
        // After a closing bracket a slash divides, as in (a) / b; after other symbols, such as =
        // or a comma, a value may start.
        valueMayStart = !(c == u')' || c == u']' || c == u'}');
        ++i;
    }
    // When this value differs from the line's former state, QSyntaxHighlighter goes on to the next
    // line, so opening a comment recolours the lines below it.
    setCurrentBlockState(runOn | (valueMayStart ? kValueMayStart : 0));
}

namespace {

// Only forwards to the editor, because the block geometry needed for painting is protected in
// QPlainTextEdit.
class TGutter : public QWidget {
public:
    explicit TGutter(TCodeEditor* editor) : QWidget(editor), editor_(editor) { setObjectName(QStringLiteral("Gutter")); }
    QSize sizeHint() const override { return {editor_->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->PaintGutter(event); }

private:
    // Not owned: the editor is the parent widget and deletes the gutter.
    TCodeEditor* editor_;
};

} // namespace

TCodeEditor::TCodeEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab is indentation here, never a move to the next control.
    setTabChangesFocus(false);
    // Created before setFont below, since a font change reaches changeEvent, which resizes the
    // gutter.
    gutter_ = new TGutter(this);
    highlighter_ = new TJavaScriptHighlighter(document());
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateGutterWidth(); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) { updateGutter(rect, dy); });
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Setting a font equal to the current one may send no change event, so both widths are also
    // set here.
    setTabWidth();
    updateGutterWidth();
}

int TCodeEditor::GutterWidth() const
{
    int digits = 1;
    // Counts decimal digits: 250 lines go to 25 and then 2, giving 3 digits. The maximum keeps the
    // count at one line or more.
    for (int lines = std::max(1, blockCount()); lines >= 10; lines /= 10)
        ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TCodeEditor::updateGutterWidth()
{
    // The margin keeps the text clear of the strip on the left, and the gutter is then laid over
    // that strip. Both must use the same width.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    const QRect area = contentsRect();
    gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TCodeEditor::updateGutter(const QRect& rect, int dy)
{
    // A scroll shifts the pixels already drawn and repaints only what is uncovered; otherwise just
    // the changed rows are redrawn, across the full gutter width.
    if (dy)
        gutter_->scroll(0, dy);
    else
        gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateGutterWidth();
}

void TCodeEditor::setTabWidth() { setTabStopDistance(kTabColumns * fontMetrics().horizontalAdvance(QLatin1Char(' '))); }

void TCodeEditor::resizeEvent(QResizeEvent* event)
{
    // The gutter is outside the scroll area's own layout, so its height has to follow each resize
    // by hand.
    QPlainTextEdit::resizeEvent(event);
    updateGutterWidth();
}

void TCodeEditor::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // Tab stops and digit widths are in pixels and go stale with a new font. The pointer test
    // covers events that come before the gutter exists.
    if (event->type() == QEvent::FontChange && gutter_) {
        setTabWidth();
        updateGutterWidth();
    }
}

void TCodeEditor::PaintGutter(QPaintEvent* event)
{
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    QTextBlock block = firstVisibleBlock();
    // Block geometry is in document coordinates; contentOffset turns it into viewport ones, which
    // the gutter shares vertically. Later blocks need no lookup, as each starts where the one
    // before ended.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int lineHeight = fontMetrics().height();
    // Serves as the width of the text box, so right-aligned numbers end 4 pixels before the
    // gutter's edge.
    const int right = gutter_->width() - 4;
    while (block.isValid() && top <= event->rect().bottom()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, right, lineHeight, Qt::AlignRight, QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
    }
}

// Adds a tab to, or removes one indentation step from, each line the selection touches; without a
// selection, that is the caret's line.
void TCodeEditor::IndentSelection(bool unindent)
{
    QTextCursor cursor = textCursor();
    const int start = std::min(cursor.anchor(), cursor.position());
    int end = std::max(cursor.anchor(), cursor.position());
    QTextBlock first = document()->findBlock(start);
    QTextBlock last = document()->findBlock(end);
    // A selection that ends at the start of a line leaves that line alone.
    if (last != first && end == last.position())
        last = last.previous();
    // Groups the edits of all lines into a single undo step.
    cursor.beginEditBlock();
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        QTextCursor line(b);
        if (!unindent) {
            line.insertText(QStringLiteral("\t"));
        } else {
            const QString text = b.text();
            // One tab goes, or else up to four leading spaces: a line starting with two spaces
            // loses two. With a count of 0 nothing is selected and the line stays as it is.
            int count = 0;
            if (text.startsWith(QLatin1Char('\t')))
                count = 1;
            else
                while (count < kTabColumns && count < text.size() && text[count] == QLatin1Char(' '))
                    ++count;
            line.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, count);
            line.removeSelectedText();
        }
        if (b == last)
            break;
    }
    cursor.endEditBlock();
    // The lines stay selected, so that the next Tab moves them again.
    if (first != last || cursor.hasSelection()) {
        QTextCursor selection(document());
        selection.setPosition(first.position());
        // A block's length includes its line separator. For "abc" at position 10 the length is 4,
        // so the selection ends at 13, just before the separator.
        selection.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        setTextCursor(selection);
    }
}

void TCodeEditor::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly() && event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Tab) {
        const QTextCursor cursor = textCursor();
        // Only a selection across lines is indented. Within one line, Tab goes to the base class,
        // which types a tab character in place of the selected text.
        if (document()->findBlock(cursor.anchor()) != document()->findBlock(cursor.position())) {
            IndentSelection(false);
            return;
        }
    }
    // Shift+Tab usually arrives as Key_Backtab, but Key_Tab with Shift is accepted too. Unlike
    // Tab, it also works on a single line without a selection.
    if (!isReadOnly()
        && (event->key() == Qt::Key_Backtab
            || (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ShiftModifier))) {
        IndentSelection(true);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace tessivo::scripting
