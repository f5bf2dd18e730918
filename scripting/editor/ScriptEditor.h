#pragma once
// The source editor of the script manager, set up for scripts: colouring by
// the script's language, a gutter with line numbers and the breakpoint and
// current-statement glyphs, line colours from the run's line flags,
// breakpoints that follow inserted and deleted lines, matching brackets,
// three key layouts for the run and debug commands, search and replace, a
// JavaScript formatter, an editor state (text, undo history, selection,
// scroll position) kept per script, and value hints while a debug run is
// stopped. The manager window that hosts it supplies the line flags, the
// run commands and the evaluator.

#include "scripting/editor/CodeEditor.h"

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QPoint>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QMenu;

namespace tessivo {
class TActiveScript;
class TBreakPointList;
} // namespace tessivo

namespace tessivo::scripting {

// Line flags of a run (1-based lines): a breakpoint, the current statement.
enum TLineFlag : int { lfBreakpoint = 1, lfCurrentStatement = 2 };

// The breakpoints' move when lines are inserted or deleted (1-based lines).
// Inserted: every breakpoint at or below firstLine moves down by count.
// Deleted: breakpoints strictly between firstLine and firstLine + count go,
// those at or beyond firstLine + count move up by count; one on firstLine
// stays.
void TrackLinesInserted(TBreakPointList& breakpoints, int firstLine, int count);
void TrackLinesDeleted(TBreakPointList& breakpoints, int firstLine, int count);

// What value hints ask of the debugger.
class TScriptValueEvaluator {
public:
    virtual ~TScriptValueEvaluator() = default;
    // A debug run is stopped at a statement.
    virtual bool Stopped() const = 0;
    // The expression's value as text; empty when it has none.
    virtual QString EvaluateToText(const QString& expression) = 0;
};

// The VBScript colouring: comments (' and REM), strings, numbers,
// keywords and symbols.
class TVBScriptLexer final : public QsciLexerCustom {
public:
    enum Style { Default = 0, Comment = 1, Number = 2, Keyword = 3, String = 4, Symbol = 5 };
    explicit TVBScriptLexer(QObject* parent = nullptr);
    const char* language() const override { return "VBScript"; }
    QString description(int style) const override;
    void styleText(int start, int end) override;
};

// The VBScript lexer's tokens of a text (UTF-8), in order: every byte in
// one token of at least one byte.
struct TVBScriptToken {
    int length;
    int style;
};
std::vector<TVBScriptToken> VBScriptTokens(const QByteArray& text);

class TScriptEditor;

// The editor's plug-in: the breakpoints of the loaded script follow the
// lines the editor inserts and deletes (not while SuspendLineTracking is
// set, as while the formatter replaces the text), and the glyphs and line
// colours are painted again after each change.
class TEditorPlugin {
public:
    explicit TEditorPlugin(TScriptEditor* editor) : m_editor(editor) {}
    bool SuspendLineTracking = false;
    // 1-based lines, as the editor reports them.
    void LinesInserted(int firstLine, int count);
    void LinesDeleted(int firstLine, int count);
    void AfterPaint();

private:
    TScriptEditor* m_editor;
};

// The keyboard layouts of the run and debug commands.
enum class TKeyLayout { IDE, Eclipse, VisualStudio };

class TScriptEditor : public TCodeEditor {
public:
    explicit TScriptEditor(QWidget* parent = nullptr);
    ~TScriptEditor() override;

    // ---- Language
    // Chooses the highlighter from the language's name (lower-cased
    // "jscript", else "vbscript", else "python", else none).
    void ApplyHighlighter(const QString& language);
    // The highlighter's style of operators and brackets; -1 without one.
    int SymbolStyle() const;
    // Formatting is offered with the JavaScript highlighter only.
    bool CanFormat() const;

    // ---- Scripts and their states
    // Shows the script, in the document (text, undo history) it had when
    // it was shown before, with its selection and first visible line.
    void LoadScript(TActiveScript* script);
    TActiveScript* Script() const { return m_script; }
    // Forgets the script's document (the script is gone).
    void ForgetScript(TActiveScript* script);

    // ---- Line flags and breakpoints
    // The flags of a 1-based line; without a provider, the loaded script's
    // breakpoints.
    std::function<int(int line)> LineFlags;
    // A click in the glyph gutter; without a handler the loaded script's
    // breakpoint of the line is toggled.
    std::function<void(int line)> OnToggleBreakpoint;
    // Sets the glyphs and line colours from the flags again.
    void RefreshLineMarks();
    // The current statement of a stopped debug run (1-based lines and
    // columns, the end column just past the statement) shown in blue;
    // ClearStatement takes it away.
    void ShowStatement(int startLine, int startColumn, int endLine, int endColumn);
    void ClearStatement();
    // After a script error was shown its line stays red until the caret
    // next moves.
    void ShowErrorLine(int line);
    // Tracks the breakpoints through edits.
    TEditorPlugin Plugin{this};

    // ---- Editing
    // Typing into the editor while the manager's list has no script starts
    // a new one; otherwise the change marks the caption.
    std::function<bool()> HasScripts;
    std::function<void()> NewScript;
    std::function<void()> OnTextChanged;

    // ---- Brackets: the marked bracket and its partner (positions), or -1.
    int MarkedBracket() const { return m_bracket; }
    int MarkedPartner() const { return m_partner; }
    void UpdateBracketMarks();

    // ---- Key layouts and the run and debug actions
    QAction* actDebugRun;
    QAction* actRun;
    QAction* actDebugResume;
    QAction* actDebugStepOver;
    QAction* actDebugStepInto;
    QAction* actDebugPause;
    QAction* actStop;
    QAction* actToggleBreakpoint;
    QAction* actDebugStepOut;
    QAction* actClearAllBreakpoints;
    QAction* actViewCallStack;
    QAction* actViewWatchList;
    QAction* actViewLocals;
    QAction* actViewConsole;
    QAction* actFormatCode;
    QAction* actSearchFind;
    QAction* actSearchFindNext;
    QAction* actSearchReplace;
    void SetKeyMapping(TKeyLayout layout);

    // ---- Search
    // Finds the next occurrence from the caret (wrapping); says "Text not
    // found" when there is none.
    bool FindText(const QString& text);
    bool FindNext();
    // Replaces every occurrence; the count replaced ("Text not found" at 0).
    int ReplaceAll(const QString& text, const QString& replacement);

    // ---- Formatting
    // The program folder's "JScriptBeautify.js" formats the code; without
    // the file nothing happens. Breakpoints stay on their lines.
    bool FormatCode();
    // The beautifier file (tests name their own).
    QString BeautifierFile;

    // ---- Context menu
    QMenu* EditorPopMnu() const { return m_popup; }
    // Sets the menu items' states as the menu opens.
    void EditorPopMnuPopup();

    // ---- Value hints
    TScriptValueEvaluator* Evaluator = nullptr;
    // The expression a hint at the position evaluates: the selection when
    // the position lies in it, else the dotted name ending in the word there.
    QString HintExpressionAt(int position) const;
    // Shows the value at the position (pixel point for the hint window);
    // the shown text, empty when no hint shows.
    QString ShowValueHint(int position, const QPoint& point);
    bool HintVisible() const { return m_hintVisible; }
    void HideHint();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct State {
        void* document = nullptr; // a reference of ours to the editor's document
        int selectionStart = 0, selectionEnd = 0;
        int firstVisibleLine = 0;
    };
    void saveState();
    void showDocument(void* document);
    void onModified(int position, int type, int length, int linesAdded);
    int flagsOf(int line) const;
    void searchNotFound(const QString& text);

    TActiveScript* m_script = nullptr;
    void* m_initialDocument = nullptr;
    std::map<TActiveScript*, State> m_states;
    std::unique_ptr<QsciLexer> m_lexer;
    QMenu* m_popup = nullptr;
    QString m_lastSearch;
    int m_bracket = -1, m_partner = -1;
    bool m_loading = false;
    bool m_errorLine = false;
    long m_errorCaret = -1;
    bool m_hintVisible = false;
    QPoint m_hintPoint;
};

} // namespace tessivo::scripting
