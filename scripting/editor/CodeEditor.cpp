#include "scripting/editor/CodeEditor.h"

#include <Qsci/qscilexerjavascript.h>

#include <QFontDatabase>
#include <algorithm>

namespace tessivo::scripting {

namespace {
constexpr int kTabColumns = 4;
} // namespace

void SetLexerStyle(QsciLexer* lexer, int style, const QColor& color, bool bold, bool italic)
{
    lexer->setColor(color, style);
    QFont f = lexer->font(style);
    f.setBold(bold);
    f.setItalic(italic);
    lexer->setFont(f, style);
}

QsciLexer* NewJavaScriptLexer(QObject* parent, const QFont& base)
{
    const QColor red(255, 0, 0), navy(0, 0, 128), green(0, 128, 0), grey(128, 128, 128), purple(128, 0, 128);
    auto* js = new QsciLexerJavaScript(parent);
    // Template strings are strings, over as many lines as they run.
    js->setHighlightBackQuotedStrings(true);
    js->setDefaultFont(base);
    js->setFont(base);
    // Plain text and the space between words: the base font, black.
    for (int s : {QsciLexerCPP::Default, QsciLexerCPP::Identifier})
        SetLexerStyle(js, s, Qt::black);
    SetLexerStyle(js, QsciLexerCPP::Number, red);
    for (int s : {QsciLexerCPP::Keyword, QsciLexerCPP::KeywordSet2})
        SetLexerStyle(js, s, navy, true, true);
    for (int s : {QsciLexerCPP::Comment, QsciLexerCPP::CommentLine, QsciLexerCPP::CommentDoc,
                  QsciLexerCPP::CommentLineDoc, QsciLexerCPP::CommentDocKeyword, QsciLexerCPP::CommentDocKeywordError})
        SetLexerStyle(js, s, green);
    for (int s : {QsciLexerCPP::DoubleQuotedString, QsciLexerCPP::SingleQuotedString, QsciLexerCPP::RawString,
                  QsciLexerCPP::UnclosedString})
        SetLexerStyle(js, s, grey);
    SetLexerStyle(js, QsciLexerCPP::Operator, Qt::black, true);
    SetLexerStyle(js, QsciLexerCPP::Regex, purple);
    // An unclosed string keeps the editor's paper: only its letters are grey.
    js->setPaper(js->paper(QsciLexerCPP::Default), QsciLexerCPP::UnclosedString);
    js->setEolFill(false, QsciLexerCPP::UnclosedString);
    return js;
}

TCodeEditor::TCodeEditor(QWidget* parent) : QsciScintilla(parent)
{
    setUtf8(true);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab indents the selected lines, Shift+Tab takes them back out, each
    // as one edit; a tab is four columns; new lines follow the one above.
    setIndentationsUseTabs(true);
    setTabWidth(kTabColumns);
    setIndentationWidth(0);
    setAutoIndent(true);
    setTabIndents(true);
    setBackspaceUnindents(false);
    // No glyph gutter unless a window asks for one.
    setMarginWidth(1, 0);
    // Line numbers, with the gutter's width following the line count.
    setMarginType(0, NumberMargin);
    setMarginLineNumbers(0, true);
    auto fitNumbers = [this] { setMarginWidth(0, QStringLiteral("0%1").arg(std::max(1, lines()))); };
    fitNumbers();
    connect(this, &QsciScintilla::linesChanged, this, fitNumbers);
}

void TCodeEditor::UseJavaScript() { setLexer(NewJavaScriptLexer(this, font())); }

void TCodeEditor::LoadText(const QString& text)
{
    // Setting the text starts a fresh undo history.
    setText(text);
    setCursorPosition(0, 0);
}

bool TCodeEditor::focusNextPrevChild(bool) { return false; }

int TCodeEditor::StyleAt(int position)
{
    // A word is a keyword only once its end is seen: colour to the line's end.
    const long line = SendScintilla(SCI_LINEFROMPOSITION, ulong(position));
    SendScintilla(SCI_COLOURISE, 0UL, SendScintilla(SCI_GETLINEENDPOSITION, ulong(line)));
    return int(SendScintilla(SCI_GETSTYLEAT, ulong(position)));
}

void TCodeEditor::SetDrivenText(const QString& text)
{
    beginUndoAction();
    selectAll();
    replaceSelectedText(text);
    endUndoAction();
}

} // namespace tessivo::scripting
