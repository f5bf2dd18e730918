/*
 * Shows automation scripts in one editor widget, colours them by language and keeps their
 * breakpoints on the right lines while the text changes. LoadScript swaps Scintilla documents, so
 * a script keeps its own undo history, and m_loading silences the edit handlers during a swap.
 * Edits arrive through onModified, pass to the plugin, which shifts the script's breakpoints, and
 * end in RefreshLineMarks, which redraws the markers. Script, breakpoint and statement lines count
 * from 1, Scintilla's from 0. ApplyHighlighter picks the lexer on which bracket marks and
 * formatting depend.
 */
#include "scripting/editor/ScriptEditor.h"

#include "scripting/vbscript/VbsLexer.h"

#include "core/base/Messages.h"
#include "core/ui/Prompter.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/ui/ScriptFormatter.h"

#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerpython.h>
#include <Qsci/qscistyle.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <cstring>
#include <vector>

namespace tessivo::scripting {

namespace {

const QColor kRed(255, 0, 0), kNavy(0, 0, 128), kGreen(0, 128, 0), kGrey(128, 128, 128),
    kBlue(0, 0, 255);
const QColor kBreakpointLine(199, 199, 255);

// Markers of the glyph gutter and the line colours.
enum : int { mkCurrentStatement = 0, mkBreakpoint = 1, mkBreakpointLine = 2 };
// The same margin that the base editor's constructor gives a width of 0; this editor widens it for
// the breakpoint and statement glyphs.
constexpr int kGlyphMargin = 1;
// The indicator of the current statement.
constexpr int kStatementIndicator = 8;

// The dollar sign counts because JScript names may hold it. The dot does not: HintExpressionAt
// treats it separately, and only when it extends a name to the left.
bool isIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Searched with strchr for membership only, so the order of the characters does not matter. strchr
// also finds the terminating zero, hence the test for '\0' before the search.
const char* const kBrackets = "()[]{}<>";

} // namespace

// firstLine is the first line, counted from 1, that the new lines push down. With breakpoints on 3
// and 7, inserting two lines at firstLine 5 leaves 3 alone and moves 7 to 9.
void TrackLinesInserted(TBreakPointList& breakpoints, int firstLine, int count)
{
    for (int i = 0; i < breakpoints.Count(); ++i) {
        TBreakPoint* b = breakpoints.GetItem(i);
        if (b->Line >= firstLine)
            b->Line += count;
    }
}

// firstLine is the line where the deletion began and itself survives, so a breakpoint on it stays.
// With firstLine 4 and count 3, a breakpoint on 4 stays, those on 5 and 6 go, and one on 9 becomes
// 6. With count 1 nothing is dropped: two lines were merely joined.
void TrackLinesDeleted(TBreakPointList& breakpoints, int firstLine, int count)
{
    // The survivors are gathered in a second list, so the loop never removes items from the list
    // whose indices it is walking.
    TBreakPointList kept;
    for (int i = 0; i < breakpoints.Count(); ++i) {
        const TBreakPoint* b = breakpoints.GetItem(i);
        if (b->Line > firstLine && b->Line < firstLine + count)
            continue;
        // The whole breakpoint is copied before its line is shifted, so that its other settings
        // travel with it.
        TBreakPoint* k = kept.Add();
        b->AssignTo(*k);
        if (b->Line >= firstLine + count)
            k->Line -= count;
    }
    kept.AssignTo(breakpoints);
}

// ---- The VBScript lexer

TVBScriptLexer::TVBScriptLexer(QObject* parent) : QsciLexerCustom(parent) {}

// QScintilla takes an empty description to mean that the style number is not in use, and skips it
// when it applies a lexer's colours and fonts. A new style therefore needs a case here before its
// colours can show.
QString TVBScriptLexer::description(int style) const
{
    switch (style) {
    case Default: return QStringLiteral("Default");
    case Comment: return QStringLiteral("Comment");
    case Number: return QStringLiteral("Number");
    case Keyword: return QStringLiteral("Keyword");
    case String: return QStringLiteral("String");
    case Symbol: return QStringLiteral("Symbol");
    default: return QString();
    }
}

// Cuts the bytes into runs that follow one another without gaps: the lengths add up to the size of
// the input, since styleText passes them on by length alone. Every branch consumes at least one
// byte, which is what ends the loop. Lengths are bytes, not characters, because Scintilla
// positions count bytes of UTF-8.
std::vector<TVBScriptToken> VBScriptTokens(const QByteArray& bytes)
{
    // The words the language's own lexer reads as keywords.
    const QStringList& keywords = vbs::VbsKeywords();
    std::vector<TVBScriptToken> tokens;
    int i = 0;
    const int n = int(bytes.size());
    // Records a run and moves past it in one step; going through it in every branch keeps the
    // tokens and the read position in agreement.
    auto run = [&](int length, int style) {
        tokens.push_back({length, style});
        i += length;
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The cast is needed because isalnum is undefined for negative values, which the bytes of
    // non-ASCII UTF-8 text are where char is signed.
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Stops before the line break, so the break itself becomes a Default run and a comment cannot
    // reach into the next line.
    auto toLineEnd = [&](int j) {
        while (j < n && bytes[j] != '\n' && bytes[j] != '\r')
            ++j;
        return j;
    };
    while (i < n) {
        const char c = bytes[i];
        if (c == '\'') {
            run(toLineEnd(i) - i, TVBScriptLexer::Comment);
        } else if (c == '"') {
            // A string ends at its quote or its line; "" stands for a quote.
            int j = i + 1;
            while (j < n && bytes[j] != '\n' && bytes[j] != '\r') {
                if (bytes[j] == '"') {
                    // A doubled quote is skipped as a pair so that it does not end the string. For
                    // "a""b" the index goes from 2 to 4, meets the closing quote at 5 and ends at
                    // 6, one run of six bytes.
                    if (j + 1 < n && bytes[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            run(j - i, TVBScriptLexer::String);
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(bytes[i + 1]))) {
            // Letters, digits, underscores and dots are all taken, so 1.5e3 is a single run. A
            // leading dot starts a number only before a digit: .5 is a number, while the dot in
            // a.b is a symbol.
            int j = i;
            while (j < n && (isWordChar(bytes[j]) || bytes[j] == '.'))
                ++j;
            run(j - i, TVBScriptLexer::Number);
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            int j = i;
            while (j < n && isWordChar(bytes[j]))
                ++j;
            // VBScript ignores case, so the word is lowered before it is compared. The word is
            // read whole first, which is why remark is an ordinary name while rem turns the rest
            // of its line into a comment.
            const QString word = QString::fromLatin1(bytes.mid(i, j - i)).toLower();
            if (word == QLatin1String("rem"))
                run(toLineEnd(j) - i, TVBScriptLexer::Comment);
            else
                run(j - i, keywords.contains(word) ? TVBScriptLexer::Keyword : TVBScriptLexer::Default);
        } else if (c != '\0' && std::strchr("()[]{}<>=+-*/\\^&,.:;", c)) {
            run(1, TVBScriptLexer::Symbol);
        } else {
            run(1, TVBScriptLexer::Default);
        }
    }
    return tokens;
}

// Scintilla calls for a byte range whenever text needs colours. VBScript has no token that spans
// lines, so going back to the start of the first line is enough context and no state has to be
// carried from earlier lines.
void TVBScriptLexer::styleText(int start, int end)
{
    QsciScintilla* ed = editor();
    if (!ed || end <= start)
        return;
    // Styling starts at a line's start, so that a comment or a string
    // never begins inside the range.
    const int firstLine = int(ed->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, start));
    start = int(ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, firstLine));
    // Sized after start has moved back, so it covers the widened range. Scintilla also writes a
    // zero after the text, which falls on the terminator QByteArray keeps behind its data.
    QByteArray bytes(end - start, '\0');
    ed->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, start, end, bytes.data());
    // Sets the position from which the setStyling calls below advance, each by its own length; the
    // runs must therefore be handed over in order.
    startStyling(start);
    for (const TVBScriptToken& t : VBScriptTokens(bytes))
        setStyling(t.length, t.style);
}

// ---- The editor

TScriptEditor::TScriptEditor(QWidget* parent) : TCodeEditor(parent)
{
    setObjectName(QStringLiteral("ScriptEditor"));
    // Each script gets a document of its own (text, undo history, marks);
    // the widget's first one is kept for its end.
    m_initialDocument = reinterpret_cast<void*>(SendScintilla(SCI_GETDOCPOINTER));
    // Without this extra reference the first document would be destroyed as soon as LoadScript
    // puts another in its place. The destructor gives it back.
    SendScintilla(SCI_ADDREFDOCUMENT, 0UL, m_initialDocument);
    setBraceMatching(NoBraceMatch);
    setMarginType(kGlyphMargin, SymbolMargin);
    setMarginWidth(kGlyphMargin, 20);
    setMarginSensitivity(kGlyphMargin, true);
    // The mask is 1 | 2 = 3, so the gutter draws the arrow and the circle. mkBreakpointLine is
    // left out, as it colours the background of the text line instead.
    setMarginMarkerMask(kGlyphMargin, (1 << mkCurrentStatement) | (1 << mkBreakpoint));
    markerDefine(QsciScintilla::RightArrow, mkCurrentStatement);
    setMarkerBackgroundColor(QColor(255, 255, 0), mkCurrentStatement);
    markerDefine(QsciScintilla::Circle, mkBreakpoint);
    setMarkerBackgroundColor(kRed, mkBreakpoint);
    markerDefine(QsciScintilla::Background, mkBreakpointLine);
    setMarkerBackgroundColor(kBreakpointLine, mkBreakpointLine);
    // Milliseconds the mouse must rest before SCN_DWELLSTART is sent, which is what brings up a
    // value hint.
    SendScintilla(SCI_SETMOUSEDWELLTIME, 500);
    // The statement is a solid blue box under its characters.
    SendScintilla(SCI_INDICSETSTYLE, kStatementIndicator, long(INDIC_FULLBOX));
    SendScintilla(SCI_INDICSETFORE, kStatementIndicator, QColor(0, 0, 255));
    SendScintilla(SCI_INDICSETALPHA, kStatementIndicator, 110L);
    SendScintilla(SCI_INDICSETOUTLINEALPHA, kStatementIndicator, 255L);
    SendScintilla(SCI_INDICSETUNDER, kStatementIndicator, 1L);
    // Move events are needed with no button held down, since mouseMoveEvent takes the value hint
    // away when the mouse leaves its spot.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);

    connect(this, &QsciScintilla::marginClicked, this, [this](int margin, int line, Qt::KeyboardModifiers) {
        if (margin != kGlyphMargin)
            return;
        // A host that sets OnToggleBreakpoint takes over the toggling entirely. Otherwise the
        // script's own list is changed: RemoveByLine returning false means the line had no
        // breakpoint, so one is added. Either way the marks are redrawn from the result.
        if (OnToggleBreakpoint) {
            OnToggleBreakpoint(line + 1);
        } else if (m_script) {
            TBreakPointList& list = m_script->GetBreakPoints();
            if (!list.RemoveByLine(line + 1)) {
                TBreakPoint* b = list.Add();
                b->Line = line + 1;
                b->Enabled = true;
            }
        }
        RefreshLineMarks();
    });
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length, int linesAdded, int, int, int, int, int) {
                onModified(position, type, length, linesAdded);
            });
    connect(this, &QsciScintilla::textChanged, this, [this] {
        // Swapping documents and filling a new one also change the text, but they are not the
        // user's edits and must not reach the host.
        if (m_loading)
            return;
        // Typing while there are no scripts asks the host to make one, in place of the change
        // notice. A host that leaves HasScripts unset gets OnTextChanged for every edit.
        if (HasScripts && !HasScripts()) {
            if (NewScript)
                NewScript();
        } else if (OnTextChanged) {
            OnTextChanged();
        }
    });
    connect(this, &QsciScintilla::cursorPositionChanged, this, [this] {
        if (m_errorLine && long(SendScintilla(SCI_GETCURRENTPOS)) != m_errorCaret) {
            // The error's red line lasts until the caret next moves.
            m_errorLine = false;
            setCaretLineVisible(false);
        }
        UpdateBracketMarks();
    });
    connect(this, &QsciScintilla::selectionChanged, this, [this] { UpdateBracketMarks(); });
    connect(this, &QsciScintillaBase::SCN_DWELLSTART, this, [this](int position, int x, int y) {
        // Scintilla sends a position of -1 when the mouse rests away from any text.
        if (position >= 0)
            ShowValueHint(position, QPoint(x, y));
    });

    auto action = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        // Limits the shortcuts to times when the editor or a child of it has the focus, so the
        // same keys stay free in other parts of the window.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        return a;
    };
    actDebugRun = action("actDebugRun", QStringLiteral("Debug"));
    actRun = action("actRun", QStringLiteral("Run"));
    actDebugResume = action("actDebugResume", QStringLiteral("Resume"));
    actDebugStepOver = action("actDebugStepOver", QStringLiteral("Step Over"));
    actDebugStepInto = action("actDebugStepInto", QStringLiteral("Step Into"));
    actDebugPause = action("actDebugPause", QStringLiteral("Pause"));
    actStop = action("actStop", QStringLiteral("Stop"));
    actToggleBreakpoint = action("actToggleBreakpoint", QStringLiteral("Toggle Breakpoint"));
    actDebugStepOut = action("actDebugStepOut", QStringLiteral("Step Out"));
    actClearAllBreakpoints = action("actClearAllBreakpoints", QStringLiteral("Clear All Breakpoints"));
    actViewCallStack = action("actViewCallStack", QStringLiteral("Call Stack"));
    actViewWatchList = action("actViewWatchList", QStringLiteral("Watch List"));
    actViewLocals = action("actViewLocals", QStringLiteral("Locals"));
    actViewConsole = action("actViewConsole", QStringLiteral("Console"));
    actFormatCode = action("actFormatCode", QStringLiteral("Format Code"));
    actSearchFind = action("actSearchFind", QStringLiteral("Find..."));
    actSearchFindNext = action("actSearchFindNext", QStringLiteral("Find Next"));
    actSearchReplace = action("actSearchReplace", QStringLiteral("Replace..."));
    actSearchFind->setShortcut(QKeySequence::Find);
    actSearchFindNext->setShortcut(QKeySequence::FindNext);
    actSearchReplace->setShortcut(QKeySequence::Replace);
    // Off until ApplyHighlighter installs a lexer whose language can be formatted.
    actFormatCode->setEnabled(false);
    connect(actFormatCode, &QAction::triggered, this, [this] { FormatCode(); });
    connect(actSearchFind, &QAction::triggered, this, [this] {
        TPrompter prompter(this);
        const QString text = prompter.AskText(QStringLiteral("Find"), QStringLiteral("Text to find:"),
                                              selectedText().isEmpty() ? m_lastSearch : selectedText());
        // An empty answer starts no search and leaves the last searched text as it was.
        if (!text.isEmpty())
            FindText(text);
    });
    connect(actSearchFindNext, &QAction::triggered, this, [this] { FindNext(); });
    connect(actSearchReplace, &QAction::triggered, this, [this] {
        TPrompter prompter(this);
        const QString text = prompter.AskText(QStringLiteral("Replace"), QStringLiteral("Text to find:"), m_lastSearch);
        if (text.isEmpty())
            return;
        const QString with = prompter.AskText(QStringLiteral("Replace"), QStringLiteral("Replace with:"), QString());
        ReplaceAll(text, with);
    });
    // Has to follow the creation of the actions above, because the layout table uses their
    // pointers.
    SetKeyMapping(TKeyLayout::IDE);

    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("EditorPopMnu"));
    auto item = [this](const char* name, const QString& text, std::function<void()> run) {
        QAction* a = m_popup->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, std::move(run));
        return a;
    };
    item("FromEditorAddWatchMnu", QStringLiteral("Add Watch"), [] {});
    m_popup->addSeparator();
    item("lmiEditUndo", QStringLiteral("Undo"), [this] { undo(); });
    item("lmiEditRedo", QStringLiteral("Redo"), [this] { redo(); });
    m_popup->addSeparator();
    item("lmiEditCut", QStringLiteral("Cut"), [this] { cut(); });
    item("lmiEditCopy", QStringLiteral("Copy"), [this] { copy(); });
    item("lmiEditPaste", QStringLiteral("Paste"), [this] { paste(); });
    item("lmiEditDelete", QStringLiteral("Delete"), [this] { removeSelectedText(); });
    m_popup->addSeparator();
    item("lmiEditSelectAll", QStringLiteral("Select All"), [this] { selectAll(true); });
    m_popup->addSeparator();
    item("Find1", QStringLiteral("Find..."), [this] { actSearchFind->trigger(); });
    // The run's actions travel with the editor, whoever hosts it; the
    // manager's Add Watch comes with the debugger.
    m_popup->findChild<QAction*>(QStringLiteral("FromEditorAddWatchMnu"))->setVisible(false);
}

TScriptEditor::~TScriptEditor()
{
    // The widget goes with the document it was made with, as it expects.
    SendScintilla(SCI_SETDOCPOINTER, 0UL, m_initialDocument);
    // Gives back the constructor's reference, after the widget has taken its own by showing the
    // document again.
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, m_initialDocument);
    // States with a document belong to scripts not on show, and each holds one reference. For the
    // script on show, LoadScript has already cleared the pointer.
    for (auto& [script, state] : m_states)
        if (state.document)
            SendScintilla(SCI_RELEASEDOCUMENT, 0UL, state.document);
}

// ---- Highlighters

void TScriptEditor::ApplyHighlighter(const QString& language)
{
    // The language is matched by a part of its name in any case. A name with none of the three
    // parts leaves the lexer null, which gives plain text without bracket marks or formatting.
    const QString l = language.toLower();
    std::unique_ptr<QsciLexer> lexer;
    const QFont base = font();
    if (l.contains(QLatin1String("jscript"))) {
        lexer.reset(NewJavaScriptLexer(this, base));
    } else if (l.contains(QLatin1String("vbscript"))) {
        auto* vb = new TVBScriptLexer(this);
        vb->setDefaultFont(base);
        vb->setFont(base);
        SetLexerStyle(vb, TVBScriptLexer::Default, Qt::black);
        SetLexerStyle(vb, TVBScriptLexer::Number, kRed);
        SetLexerStyle(vb, TVBScriptLexer::Keyword, kNavy, true, true);
        SetLexerStyle(vb, TVBScriptLexer::Comment, kGreen);
        SetLexerStyle(vb, TVBScriptLexer::String, kGrey);
        SetLexerStyle(vb, TVBScriptLexer::Symbol, Qt::black, true);
        lexer.reset(vb);
    } else if (l.contains(QLatin1String("python"))) {
        auto* py = new QsciLexerPython(this);
        py->setDefaultFont(base);
        py->setFont(base);
        SetLexerStyle(py, QsciLexerPython::Number, kRed);
        SetLexerStyle(py, QsciLexerPython::Keyword, kBlue, true);
        for (int s : {QsciLexerPython::Comment, QsciLexerPython::CommentBlock})
            SetLexerStyle(py, s, kGreen);
        for (int s : {QsciLexerPython::DoubleQuotedString, QsciLexerPython::SingleQuotedString,
                      QsciLexerPython::TripleSingleQuotedString, QsciLexerPython::TripleDoubleQuotedString,
                      QsciLexerPython::UnclosedString})
            SetLexerStyle(py, s, kGrey);
        SetLexerStyle(py, QsciLexerPython::Operator, Qt::black, true);
        lexer.reset(py);
    }
    // The previous highlighter goes once the new one is set.
    setLexer(lexer.get());
    m_lexer = std::move(lexer);
    // The lexers carry the base font in their styles; without one the editor has to be given the
    // font itself.
    if (!m_lexer)
        setFont(base);
    actFormatCode->setEnabled(CanFormat());
    // The marked bracket follows the new colours.
    SendScintilla(SCI_STYLESETFORE, STYLE_BRACELIGHT, kRed);
    SendScintilla(SCI_STYLESETBOLD, STYLE_BRACELIGHT, true);
    UpdateBracketMarks();
}

int TScriptEditor::SymbolStyle() const
{
    // No style has the number -1, so nothing passes for a bracket without a lexer. The final
    // return stands for the VBScript lexer, the only other one ApplyHighlighter makes; a further
    // language needs its own test before it.
    if (!m_lexer)
        return -1;
    if (dynamic_cast<QsciLexerJavaScript*>(m_lexer.get()))
        return QsciLexerCPP::Operator;
    if (dynamic_cast<QsciLexerPython*>(m_lexer.get()))
        return QsciLexerPython::Operator;
    return TVBScriptLexer::Symbol;
}

// A null lexer casts to null too, so plain text cannot be formatted.
bool TScriptEditor::CanFormat() const { return dynamic_cast<QsciLexerJavaScript*>(m_lexer.get()) != nullptr; }

// ---- Scripts and their states

void TScriptEditor::saveState()
{
    // Files the shown document under its script before another replaces it. SCI_GETDOCPOINTER adds
    // no reference, so one is added here for the state to own; without it the document and its
    // undo history would die when the editor lets go. Calling this must be followed by showing
    // another document, as LoadScript does.
    if (!m_script)
        return;
    State& s = m_states[m_script];
    s.document = reinterpret_cast<void*>(SendScintilla(SCI_GETDOCPOINTER));
    SendScintilla(SCI_ADDREFDOCUMENT, 0UL, s.document);
    s.selectionStart = int(SendScintilla(SCI_GETSELECTIONSTART));
    s.selectionEnd = int(SendScintilla(SCI_GETSELECTIONEND));
    s.firstVisibleLine = firstVisibleLine();
}

void TScriptEditor::showDocument(void* document)
{
    // Setting the document resets the line-end mode.
    const long eolMode = long(SendScintilla(SCI_GETEOLMODE));
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
    SendScintilla(SCI_SETEOLMODE, eolMode);
    // Set again so that the document now shown is coloured by the current lexer.
    if (m_lexer)
        setLexer(m_lexer.get());
}

void TScriptEditor::LoadScript(TActiveScript* script)
{
    if (script == m_script)
        return;
    saveState();
    m_loading = true;
    m_script = script;
    auto it = m_states.find(script);
    if (script && it != m_states.end() && it->second.document) {
        // The document the script had, with its undo history; the editor
        // now holds it.
        void* document = it->second.document;
        // Ownership passes from the state to the editor: the pointer is cleared so that neither
        // ForgetScript nor the destructor releases it a second time, and the state's reference is
        // dropped only after showDocument has made the editor take its own.
        it->second.document = nullptr;
        showDocument(document);
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document);
        SendScintilla(SCI_SETSEL, it->second.selectionStart, it->second.selectionEnd);
        // Comes after the selection, because setting a selection scrolls the caret into view and
        // would undo the restored scroll position.
        setFirstVisibleLine(it->second.firstVisibleLine);
    } else {
        // A created document starts with one reference that belongs to the caller. Once the editor
        // holds its own, that one is released, leaving the editor as sole owner. A null script
        // stops here, with an empty document.
        void* document = reinterpret_cast<void*>(SendScintilla(SCI_CREATEDOCUMENT));
        showDocument(document);
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document);
        if (script) {
            setText(script->code);
            // Loading is no edit to undo.
            SendScintilla(SCI_EMPTYUNDOBUFFER);
            setCursorPosition(0, 0);
        }
    }
    m_loading = false;
    // Breakpoints may have changed while the script was out of view, so the markers stored in its
    // document are not relied on.
    RefreshLineMarks();
}

// The pointer serves only as a key and is not followed. If the script is on show, m_script is
// cleared and an empty document takes its place, so the next LoadScript does not file a state for
// it again.
void TScriptEditor::ForgetScript(TActiveScript* script)
{
    auto it = m_states.find(script);
    if (it != m_states.end()) {
        if (it->second.document)
            SendScintilla(SCI_RELEASEDOCUMENT, 0UL, it->second.document);
        m_states.erase(it);
    }
    if (script == m_script) {
        m_script = nullptr;
        m_loading = true;
        void* document = reinterpret_cast<void*>(SendScintilla(SCI_CREATEDOCUMENT));
        showDocument(document);
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document);
        m_loading = false;
    }
}

// ---- Line flags and breakpoint tracking

int TScriptEditor::flagsOf(int line) const
{
    // A host's LineFlags replaces the script's own breakpoints as the source, and is the only way
    // the current statement's flag can come in.
    if (LineFlags)
        return LineFlags(line);
    return m_script && m_script->BreakPoints().FindByLine(line) ? lfBreakpoint : 0;
}

void TScriptEditor::RefreshLineMarks()
{
    // The argument -1 removes markers of every kind, so the loop rebuilds them from nothing and
    // the method can be called at any time without doubling them.
    markerDeleteAll(-1);
    const int count = lines();
    for (int line = 1; line <= count; ++line) {
        const int flags = flagsOf(line);
        if (flags & lfBreakpoint)
            markerAdd(line - 1, mkBreakpoint);
        if (flags & lfCurrentStatement)
            markerAdd(line - 1, mkCurrentStatement);
        // The current statement's line keeps its colours; a breakpoint's
        // line gets its background.
        if ((flags & lfBreakpoint) && !(flags & lfCurrentStatement))
            markerAdd(line - 1, mkBreakpointLine);
    }
}

void TEditorPlugin::LinesInserted(int firstLine, int count)
{
    // FormatCode suspends the tracking while it replaces the whole text, as that would look like
    // the loss of every line.
    if (SuspendLineTracking || !m_editor->Script())
        return;
    TrackLinesInserted(m_editor->Script()->GetBreakPoints(), firstLine, count);
    AfterPaint();
}

void TEditorPlugin::LinesDeleted(int firstLine, int count)
{
    if (SuspendLineTracking || !m_editor->Script())
        return;
    TrackLinesDeleted(m_editor->Script()->GetBreakPoints(), firstLine, count);
    AfterPaint();
}

void TEditorPlugin::AfterPaint() { m_editor->RefreshLineMarks(); }

void TScriptEditor::onModified(int position, int type, int length, int linesAdded)
{
    // Edits within a line move no breakpoint. Undo and redo also arrive here as insertions and
    // deletions, so they are tracked the same way.
    if (linesAdded == 0 || m_loading)
        return;
    const int line = int(SendScintilla(SCI_LINEFROMPOSITION, position));
    const int column = position - int(SendScintilla(SCI_POSITIONFROMLINE, line));
    if ((type & SC_MOD_INSERTTEXT) && linesAdded > 0) {
        // Text broken at a line's start pushes that line down with it.
        Plugin.LinesInserted(column == 0 ? line + 1 : line + 2, linesAdded);
    } else if ((type & SC_MOD_DELETETEXT) && linesAdded < 0) {
        Plugin.LinesDeleted(line + 1, -linesAdded);
    }
}

// ---- The statement and the error line

void TScriptEditor::ShowStatement(int startLine, int startColumn, int endLine, int endColumn)
{
    // The old mark goes first, so a range that is out of bounds or empty simply leaves no
    // statement marked.
    ClearStatement();
    if (startLine < 1 || endLine < startLine || startLine > lines())
        return;
    // Columns count from 1 and endColumn is the one after the last marked. From 5 to 12 on one
    // line becomes index 4 up to 11, which covers seven characters. An end line past the text
    // marks up to its end.
    const int from = positionFromLineIndex(startLine - 1, std::max(0, startColumn - 1));
    const int to = endLine > lines() ? length() : positionFromLineIndex(endLine - 1, std::max(0, endColumn - 1));
    if (to <= from)
        return;
    SendScintilla(SCI_SETINDICATORCURRENT, kStatementIndicator);
    SendScintilla(SCI_INDICATORFILLRANGE, long(from), long(to - from));
}

void TScriptEditor::ClearStatement()
{
    // The clear and fill messages act on whichever indicator is current, so it is selected before
    // each of them.
    SendScintilla(SCI_SETINDICATORCURRENT, kStatementIndicator);
    SendScintilla(SCI_INDICATORCLEARRANGE, 0L, long(length()));
}

void TScriptEditor::ShowErrorLine(int line)
{
    if (line < 1 || line > lines())
        return;
    setCursorPosition(line - 1, 0);
    setCaretLineBackgroundColor(kRed);
    setCaretLineVisible(true);
    m_errorLine = true;
    // Remembered after the caret has been placed. The notice of that very move may come later, and
    // comparing positions keeps it from wiping the red line at once.
    m_errorCaret = long(SendScintilla(SCI_GETCURRENTPOS));
}

// ---- Brackets

void TScriptEditor::UpdateBracketMarks()
{
    // Reset before any early return, so both fields are -1 unless a complete pair is highlighted
    // below.
    m_bracket = m_partner = -1;
    auto clear = [this] { SendScintilla(SCI_BRACEHIGHLIGHT, -1L, -1L); };
    if (!m_lexer || hasSelectedText()) {
        clear();
        return;
    }
    const long caret = long(SendScintilla(SCI_GETCURRENTPOS));
    const long length = long(SendScintilla(SCI_GETLENGTH));
    auto bracketAt = [&](long pos) {
        if (pos < 0 || pos >= length)
            return false;
        const char c = char(SendScintilla(SCI_GETCHARAT, pos));
        return c != '\0' && std::strchr(kBrackets, c) != nullptr;
    };
    // The bracket left of the caret wins over the one to its right: with the caret between the two
    // in )( the closing one is marked.
    long pos = -1;
    if (bracketAt(caret - 1))
        pos = caret - 1;
    else if (bracketAt(caret))
        pos = caret;
    // Brackets inside strings and comments are not marked.
    if (pos < 0 || int(SendScintilla(SCI_GETSTYLEAT, pos)) != SymbolStyle()) {
        clear();
        return;
    }
    // Returns -1 for a bracket without a partner, such as a less-than sign used to compare;
    // nothing is marked then.
    const long match = long(SendScintilla(SCI_BRACEMATCH, pos, 0L));
    if (match < 0) {
        clear();
        return;
    }
    SendScintilla(SCI_BRACEHIGHLIGHT, pos, match);
    m_bracket = int(pos);
    m_partner = int(match);
}

// ---- Key layouts

void TScriptEditor::SetKeyMapping(TKeyLayout layout)
{
    struct Row {
        QAction* action;
        const char* keys[3]; // IDE, Eclipse, Visual Studio; null leaves the shortcut
    };
    const Row rows[] = {
        {actDebugRun, {"F9", "F11", "F5"}},
        {actRun, {"Shift+Ctrl+F9", "Ctrl+F11", "CTRL+F5"}},
        {actDebugResume, {"F9", "F8", "F8"}},
        {actDebugStepOver, {"F8", "F6", "F10"}},
        {actDebugStepInto, {"F7", "F5", "F11"}},
        {actDebugPause, {"ESC", "ESC", "CTRL+BREAK"}},
        {actStop, {"Ctrl+F2", "F12", "SHIFT+F5"}},
        {actToggleBreakpoint, {"F5", "Ctrl+Shift+B", "F9"}},
        {actDebugStepOut, {"Shift+F8", "F7", "Shift+F11"}},
        {actClearAllBreakpoints, {nullptr, nullptr, "CTRL+SHIFT+F9"}},
        {actViewCallStack, {"Ctrl+Alt+S", nullptr, "CTRL+Alt+C"}},
        {actViewWatchList, {"Ctrl+Alt+W", nullptr, "CTRL+ALT+I"}},
        {actViewLocals, {"Ctrl+Alt+L", nullptr, "CTRL+Alt+L"}},
        {actViewConsole, {"Ctrl+Alt+C", nullptr, "CTRL+Alt+A"}},
    };
    const int column = layout == TKeyLayout::IDE ? 0 : layout == TKeyLayout::Eclipse ? 1 : 2;
    for (const Row& r : rows) {
        const char* keys = r.keys[column];
        if (!keys)
            continue;
        // The menu-shortcut texts: any case; Break is the Pause key here.
        QString text = QString::fromLatin1(keys).toLower();
        // The replacement is case-sensitive and relies on the lowering above: CTRL+BREAK becomes
        // ctrl+break and then ctrl+pause.
        text.replace(QLatin1String("break"), QLatin1String("pause"));
        r.action->setShortcut(QKeySequence::fromString(text, QKeySequence::PortableText));
    }
}

// ---- Search

void TScriptEditor::searchNotFound(const QString& text)
{
    TPrompter prompter(this);
    prompter.Ask(TPromptKind::Info, QString(), TranslateText(QStringLiteral("Text not found: \"%s\"")).replace(
                                                   QLatin1String("%s"), text),
                 mbOK);
}

bool TScriptEditor::FindText(const QString& text)
{
    // Kept for FindNext and as the next suggestion in the find prompt, whether or not the text is
    // found.
    m_lastSearch = text;
    if (text.isEmpty())
        return false;
    // Plain text, in any case, parts of words too, forward from the caret and wrapping at the end.
    // A match is left selected with the caret behind it, so the same call again finds the next
    // one.
    if (findFirst(text, false, false, false, true, true))
        return true;
    searchNotFound(text);
    return false;
}

bool TScriptEditor::FindNext()
{
    if (m_lastSearch.isEmpty())
        return false;
    // Starts a new search from the caret instead of continuing QScintilla's stored one, so it
    // still works after the user has moved the caret or ReplaceAll has run.
    return FindText(m_lastSearch);
}

int TScriptEditor::ReplaceAll(const QString& text, const QString& replacement)
{
    m_lastSearch = text;
    int count = 0;
    if (!text.isEmpty()) {
        // Groups all replacements so that a single undo takes them back.
        beginUndoAction();
        // From the start, never wrapping, so the replacements are counted once.
        bool found = findFirst(text, false, false, false, false, true, 0, 0);
        while (found) {
            // The search resumes behind the inserted text. Replacing a with aa in "a a" therefore
            // ends after two replacements instead of finding its own output for ever.
            replace(replacement);
            ++count;
            found = findNext();
        }
        endUndoAction();
    }
    if (count == 0)
        searchNotFound(text);
    return count;
}

// ---- Formatting

bool TScriptEditor::FormatCode()
{
    const QString file = BeautifierFile.isEmpty()
                             ? QCoreApplication::applicationDirPath() + QStringLiteral("/JScriptBeautify.js")
                             : BeautifierFile;
    if (!CanFormat() || !QFileInfo(file).isFile())
        return false;
    TScriptFormatter formatter;
    formatter.FileName = file;
    QString result, error;
    // The formatter's failures are not told: the code stays as it is.
    if (!formatter.Format(text(), result, error) || result == text())
        return false;
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    // Replacing everything deletes and inserts all the lines, which would drop or shift the
    // breakpoints. With tracking off they keep their line numbers.
    Plugin.SuspendLineTracking = true;
    beginUndoAction();
    selectAll(true);
    replaceSelectedText(result);
    endUndoAction();
    Plugin.SuspendLineTracking = false;
    // The formatted text may be shorter: a caret on line index 40 goes to 29 when only 30 lines
    // are left.
    setCursorPosition(std::min(line, lines() - 1), index);
    if (m_script)
        m_script->code = text();
    // The markers did not survive the replacement in place, so they are drawn again from the
    // unchanged breakpoint numbers.
    RefreshLineMarks();
    return true;
}

// ---- Context menu

void TScriptEditor::EditorPopMnuPopup()
{
    // Finds the items by object name, so a name used here must match one given to item() in the
    // constructor.
    auto set = [this](const char* name, bool enabled) {
        m_popup->findChild<QAction*>(QString::fromLatin1(name))->setEnabled(enabled);
    };
    const bool selected = hasSelectedText();
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    set("FromEditorAddWatchMnu", selected || !wordAtLineIndex(line, index).isEmpty());
    set("lmiEditUndo", isUndoAvailable());
    set("lmiEditRedo", isRedoAvailable());
    set("lmiEditCut", selected && !isReadOnly());
    set("lmiEditCopy", selected);
    set("lmiEditDelete", selected && !isReadOnly());
    set("lmiEditPaste", !isReadOnly() && SendScintilla(SCI_CANPASTE) != 0);
    set("lmiEditSelectAll", length() > 0);
}

void TScriptEditor::contextMenuEvent(QContextMenuEvent* event)
{
    // The enabled states are worked out just before the menu opens, since nothing else keeps them
    // up to date.
    EditorPopMnuPopup();
    m_popup->exec(event->globalPos());
}

// ---- Value hints

QString TScriptEditor::HintExpressionAt(int position) const
{
    const int selStart = int(const_cast<TScriptEditor*>(this)->SendScintilla(SCI_GETSELECTIONSTART));
    const int selEnd = int(const_cast<TScriptEditor*>(this)->SendScintilla(SCI_GETSELECTIONEND));
    // A selection under the mouse is taken whole, which lets the user evaluate any expression. Its
    // end is exclusive, like the positions Scintilla reports.
    if (selEnd > selStart && position >= selStart && position < selEnd)
        return selectedText();
    int line = 0, index = 0;
    lineIndexFromPosition(position, &line, &index);
    const QString t = text(line);
    if (index >= t.size() || !isIdentifierChar(t.at(index))) {
        // The character left of it, never left of the line's start.
        if (index == 0 || index - 1 >= t.size() || !isIdentifierChar(t.at(index - 1)))
            return QString();
        // Just behind a word, the word itself is meant.
        --index;
    }
    // To the right only the name under the mouse is taken, to the left dots join in as well. In
    // a.b.c with the mouse on b the result is a.b, the object up to the member pointed at.
    int end = index;
    while (end < t.size() && isIdentifierChar(t.at(end)))
        ++end;
    int start = index;
    while (start > 0 && (isIdentifierChar(t.at(start - 1)) || t.at(start - 1) == QLatin1Char('.')))
        --start;
    return t.mid(start, end - start);
}

QString TScriptEditor::ShowValueHint(int position, const QPoint& point)
{
    // Done before the checks, so every early return leaves no outdated value on the screen.
    HideHint();
    // Values can be read only while the debugged script is stopped; without an evaluator there are
    // no hints.
    if (!Evaluator || !Evaluator->Stopped())
        return QString();
    const QString expression = HintExpressionAt(position);
    if (expression.isEmpty())
        return QString();
    const QString value = Evaluator->EvaluateToText(expression);
    if (value.isEmpty())
        return QString();
    QToolTip::showText(viewport()->mapToGlobal(point + QPoint(0, 16)), value, viewport());
    m_hintVisible = true;
    // The mouse position, not that of the tip 16 pixels lower, because mouseMoveEvent measures the
    // distance from it.
    m_hintPoint = point;
    return value;
}

void TScriptEditor::HideHint()
{
    // QToolTip is shared by the whole application, so it is hidden only if this editor put up the
    // hint.
    if (m_hintVisible)
        QToolTip::hideText();
    m_hintVisible = false;
}

void TScriptEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // The right button moves the caret to the click, unless it lands in
        // the selection that the context menu is about to work on.
        const QPoint p = event->position().toPoint();
        const long pos = long(SendScintilla(SCI_POSITIONFROMPOINT, static_cast<unsigned long>(p.x()), long(p.y())));
        const long selStart = long(SendScintilla(SCI_GETSELECTIONSTART));
        const long selEnd = long(SendScintilla(SCI_GETSELECTIONEND));
        if (pos >= 0 && !(selEnd > selStart && pos >= selStart && pos < selEnd))
            SendScintilla(SCI_GOTOPOS, pos);
    }
    QsciScintilla::mousePressEvent(event);
}

void TScriptEditor::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Small tremors are tolerated: with the hint made at x = 100, moving to 105 keeps it and 106
    // hides it.
    if (m_hintVisible && (std::abs(p.x() - m_hintPoint.x()) > 5 || std::abs(p.y() - m_hintPoint.y()) > 5))
        HideHint();
    QsciScintilla::mouseMoveEvent(event);
}

} // namespace tessivo::scripting
