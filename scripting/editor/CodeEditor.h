#pragma once
// The code editor the script windows share, over QScintilla: UTF-8 text in
// the platform's monospace font, a gutter of line numbers whose width
// follows the line count, Tab and Shift+Tab indenting and unindenting every
// selected line as one edit (a tab's width is four columns, indentation
// written with tabs), and new lines indented as the line above. The window
// driver reads and replaces its text.

#include "core/ui/WindowDriver.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QColor>
#include <QFont>

namespace tessivo::scripting {

// The JavaScript colours: numbers red, keywords navy bold italic, comments
// green, strings (template strings too) grey, operators and brackets bold,
// regular expressions purple; the rest in the base font.
QsciLexer* NewJavaScriptLexer(QObject* parent, const QFont& base);

// Sets a style of a lexer: its colour and whether it is bold or italic.
void SetLexerStyle(QsciLexer* lexer, int style, const QColor& color, bool bold = false, bool italic = false);

class TCodeEditor : public QsciScintilla, public TDrivenText {
public:
    explicit TCodeEditor(QWidget* parent = nullptr);

    // Colours the text as JavaScript.
    void UseJavaScript();
    // Shows a script as a fresh document: its undo history starts here.
    void LoadText(const QString& text);
    // The gutter's width in pixels.
    int GutterWidth() const { return marginWidth(0); }
    // The style Scintilla gives the character at the position (in bytes),
    // once the text up to the end of its line is coloured.
    int StyleAt(int position);

    QString DrivenText() const override { return text(); }
    // Replaces the whole text as one edit that undo takes back.
    void SetDrivenText(const QString& text) override;
    bool DrivenReadOnly() const override { return isReadOnly(); }

protected:
    // Tab and Shift+Tab indent here; they never move to another control.
    bool focusNextPrevChild(bool next) override;
};

} // namespace tessivo::scripting
