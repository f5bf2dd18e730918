/*
 * Carries one script run at a time from start to end for the manager window, on the window's side.
 * Start builds the thread and sets it going; what the thread reports comes back through
 * ScriptMessage, which shows output and moves State between running, stopped and idle. SetState
 * turns each state into captions, buttons and enabled actions, then UpdateActions has the last
 * word. At a break, ShowBreak lists the frames and ShowFrame picks the one that Evaluate and the
 * line marks refer to. The end message leads to Finish, which clears the break data and gives up
 * the thread.
 */
#include "scripting/manager/ScriptRunner.h"

#include "core/base/Messages.h"
#include "core/ui/Prompter.h"
#include "scripting/debug/ScriptDebug.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/manager/DebugInfoWorker.h"
#include "scripting/manager/ScriptManagerForm.h"
#include "scripting/ui/ScriptOutputForm.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace tessivo::scripting {

TScriptRunner::TScriptRunner(TScriptManagerForm* form) : m_form(form) {}

TScriptRunner::~TScriptRunner()
{
    // The thread was given a pointer to this runner as its receiver, so it has to be stopped and
    // destroyed while the runner still exists.
    if (Thread) {
        Thread->Stop();
        Thread.reset();
    }
    InfoWorker.reset();
}

void TScriptRunner::FlushInfoWorker()
{
    if (InfoWorker)
        InfoWorker->Flush();
}

void TScriptRunner::Start(bool debug, bool externalDebugger, bool breakAtStart)
{
    if (State == rsRunning)
        return;
    // The three arguments are ignored here: a stopped run goes on in the mode it was started with.
    if (State == rsStopped) {
        Resume(draContinue);
        return;
    }
    if (!m_form->ActiveScript)
        return;
    // The last run's thread has posted its code 2 already; its destructor
    // waits for the few steps it still takes.
    Thread.reset();
    CurrentFrame = -1;
    m_errorShown = false;
    DebugMode = debug;
    // Read before SetState, whose running branch takes the action off the button; the idle branch
    // puts this one back.
    RestoreAction = m_form->RunButtonAction();
    m_form->CommitEditorText();
    m_form->ConsoleClear();
    m_form->Editor->setReadOnly(true);
    // A run under an external debugger does not need the worker, and later debug runs reuse the
    // one made here.
    if (debug && !externalDebugger && !InfoWorker) {
        TScriptManagerForm* form = m_form;
        InfoWorker = std::make_unique<TGetDebugInfoWorkerThread>(
            form, [form](const std::shared_ptr<TInitDebugPropertyNodeData>& data) { form->DebugNodeFetched(*data); });
        InfoWorker->start();
    }
    // Script and tab are remembered now because the user may select something else during the run;
    // SelectRunIndex returns to RunTab for errors, breaks and the end.
    Script = m_form->ActiveScript;
    RunTab = m_form->ScriptsListsTabControl->currentIndex();
    Thread = std::make_unique<TActiveScriptExecThread>(this, debug, externalDebugger, breakAtStart,
                                                       m_form->FunctionScriptsMode);
    Thread->FunctionArgs = m_form->GetCallParams();
    Thread->BatchFiles = m_form->GetBatchFiles(Script);
    // The state is set before the thread starts, since ScriptMessage drops errors and breaks that
    // find any state but rsRunning.
    SetState(rsRunning);
    Thread->Start(Script, m_form->NamedObjects, true);
}

// Does not check whether the change of state makes sense; that is left to the callers. Any value
// other than running or stopped is treated as idle.
void TScriptRunner::SetState(int state)
{
    State = state;
    TScriptManagerForm& f = *m_form;
    TScriptEditor& e = *f.Editor;
    switch (state) {
    case rsRunning:
        for (QAction* a : {f.actNewScript, f.actCloneScript, f.actDeleteScript, e.actFormatCode})
            a->setEnabled(false);
        f.LanguageSelector->setEnabled(false);
        f.IncludesBtn->setEnabled(false);
        f.SetCaptionText(f.BaseCaption + QStringLiteral("[Running]"));
        f.SetRunButton(nullptr, false);
        e.ClearStatement();
        break;
    case rsStopped:
        f.SetCaptionText(f.BaseCaption + QStringLiteral("[Stopped]"));
        f.SetRunButton(e.actDebugResume, false);
        break;
    default:
        // RestoreAction is null until the first Start, hence the fallback.
        f.SetRunButton(RestoreAction ? RestoreAction : e.actDebugRun, true);
        f.SetCaptionText(f.BaseCaption);
        f.actNewScript->setEnabled(true);
        f.actCloneScript->setEnabled(true);
        f.actDeleteScript->setEnabled(true);
        e.actFormatCode->setEnabled(e.CanFormat());
        f.LanguageSelector->setEnabled(true);
        f.IncludesBtn->setEnabled(true);
        f.ProgressBar1->hide();
        f.ProgressBar1->setValue(0);
        break;
    }
    UpdateActions();
    f.ReportState();
}

void TScriptRunner::UpdateActions()
{
    TScriptManagerForm& f = *m_form;
    TScriptEditor& e = *f.Editor;
    const int state = State;
    const bool loaded = f.ActiveScript != nullptr;
    // Stopped counts as well as idle, because Start then resumes the run instead of beginning a
    // new one.
    const bool canStart = (state == rsIdle || state == rsStopped) && loaded;
    for (QAction* a : {e.actDebugRun, e.actRun, e.actDebugStepOver, e.actDebugStepInto})
        a->setEnabled(canStart);
    f.TestItBtn->setEnabled(canStart);
    e.actToggleBreakpoint->setEnabled(loaded);
    e.actClearAllBreakpoints->setEnabled(loaded);
    e.actDebugPause->setEnabled(state == rsRunning && DebugMode);
    e.actStop->setEnabled(state != rsIdle);
    e.actDebugResume->setEnabled(state == rsStopped);
    e.actDebugStepOut->setEnabled(state == rsStopped);
    if (state != rsIdle) {
        // Selecting another item while a run goes on changes nothing of it.
        for (QAction* a : {f.actCloneScript, f.actDeleteScript, f.actNewScript, f.actRenameScript})
            a->setEnabled(false);
        f.LanguageSelector->setEnabled(false);
        f.IncludesBtn->setEnabled(false);
        f.Editor->setReadOnly(true);
    }
}

void TScriptRunner::Resume(int action)
{
    if (State != rsStopped || !Thread)
        return;
    // No fetch of this break is answered once the run goes on.
    FlushInfoWorker();
    // Set before the thread is released: a break reached right after it is shown only if State is
    // rsRunning again.
    SetState(rsRunning);
    Thread->ResumeFromBreak(action);
    // LineFlags no longer reports a current statement once the state has changed, so this redraw
    // takes the mark away.
    m_form->Editor->RefreshLineMarks();
}

void TScriptRunner::Pause()
{
    if (State == rsRunning && Thread && DebugMode)
        Thread->BreakNow();
}

void TScriptRunner::Stop()
{
    if (!Thread || State == rsIdle)
        return;
    // Stop also resumes a stopped run with abort; the run actions stay off
    // until the thread's code 2 says it ended.
    FlushInfoWorker();
    Thread->Stop();
    // Not idle yet, because the thread still exists: Start returns at once in rsRunning, so no
    // second run can begin before smEnd reaches Finish.
    if (State == rsStopped)
        SetState(rsRunning);
}

void TScriptRunner::SetBreakpoint(bool enable, int itemRunIndex, int line)
{
    if (Thread && DebugMode && State != rsIdle)
        Thread->SetBreakPointAt(enable, static_cast<std::uint32_t>(itemRunIndex), line);
}

// Null without a thread, so callers test the result. The shared pointer keeps the session alive
// while a caller works with it.
std::shared_ptr<ScriptDebugSession> TScriptRunner::GetSite() const
{
    return Thread ? Thread->DebugSession() : nullptr;
}

void TScriptRunner::ShowBreak(int reason)
{
    // Comes first because ShowFrame returns without doing anything unless the state is rsStopped.
    SetState(rsStopped);
    BreakReason = reason;
    CallStack.clear();
    const std::shared_ptr<ScriptDebugSession> session = GetSite();
    const std::vector<DebugStackFrameInfo> frames = session ? session->frames() : std::vector<DebugStackFrameInfo>{};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The frame's depth stands where an address would: it names the
        // frame as long as the break lasts.
        const auto depth = static_cast<unsigned>(frames.size() - 1 - i);
        // With three frames the top one ends in [00000002] and the outermost in [00000000]. The
        // three texts are filled in by one arg call, so a percent sign in a description is not
        // taken for a placeholder.
        CallStack << QStringLiteral("<%1> - %2 [%3]")
                         .arg(frames[i].language, frames[i].description,
                              QStringLiteral("%1").arg(depth, 8, 16, QLatin1Char('0')).toUpper());
    }
    m_form->ShowCallStack(CallStack);
    if (!frames.empty())
        ShowFrame(0);
    m_form->ReportDebugEvent(QStringLiteral("break"), reason);
}

void TScriptRunner::ShowFrame(int frame)
{
    if (State != rsStopped)
        return;
    const std::shared_ptr<ScriptDebugSession> session = GetSite();
    const std::vector<DebugStackFrameInfo> frames = session ? session->frames() : std::vector<DebugStackFrameInfo>{};
    // Without a session the frame list is empty, so this test turns away every index.
    if (frame < 0 || frame >= static_cast<int>(frames.size()))
        return;
    const DebugStackFrameInfo& f = frames[static_cast<std::size_t>(frame)];
    BreakRunIndex = static_cast<int>(f.cookie);
    BreakLine = f.line - 1;
    const int item = SelectRunIndex(BreakRunIndex);
    // The row alone does not settle it: the item is also loaded when Tag differs, even if the list
    // already stands on that row.
    if (item != m_form->ActiveListBox->currentRow() || m_form->ActiveListBox->Tag != item)
        m_form->selectAndLoad(m_form->ActiveListBox, item);
    TScriptEditor& e = *m_form->Editor;
    e.setReadOnly(true);
    const int column = std::max(1, f.column);
    StatementStartLine = f.line;
    StatementStartColumn = column;
    StatementEndLine = f.line;
    // The end is one past the last character, line break not counted: a line of 5 characters gives
    // 6. If the start column lies further right, say 9, the end is 9 too, so it never precedes the
    // start.
    StatementEndColumn = std::max(column, static_cast<int>(e.text(f.line - 1).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).size()) + 1);
    e.setCursorPosition(f.line - 1, column - 1);
    e.ShowStatement(StatementStartLine, StatementStartColumn, StatementEndLine, StatementEndColumn);
    // Evaluate works in CurrentFrame, so it must be set before the locals and watches are
    // refreshed.
    CurrentFrame = frame;
    m_form->ShowLocals();
    m_form->RefreshWatches(false);
    e.RefreshLineMarks();
    m_form->FrameShown();
}

void TScriptRunner::Finish()
{
    FlushInfoWorker();
    SetState(rsIdle);
    // The thread posted its last message; it is let go once this call is over.
    if (Thread) {
        // Finish is reached from the handling of the thread's own message, so the object must
        // outlive this call. Releasing it empties Thread at once, so GetSite already returns null
        // for the steps below.
        TActiveScriptExecThread* old = Thread.release();
        QTimer::singleShot(0, [old] { delete old; });
    }
    CurrentFrame = -1;
    BreakRunIndex = -1;
    CallStack.clear();
    m_form->ShowCallStack(CallStack);
    m_form->ShowLocals();
    m_form->RefreshWatches(true);
    m_form->Editor->ClearStatement();
    m_form->Editor->RefreshLineMarks();
}

// Returns false and leaves info untouched unless the run is stopped with a frame selected;
// otherwise info is reset before the session fills it.
bool TScriptRunner::Evaluate(const QString& text, DebugPropertyInfo& info, unsigned flags)
{
    const std::shared_ptr<ScriptDebugSession> session = GetSite();
    if (State != rsStopped || CurrentFrame < 0 || !session)
        return false;
    info = DebugPropertyInfo{};
    return session->evaluate(CurrentFrame, text, flags, &info);
}

QString TScriptRunner::EvaluateToText(const QString& expression)
{
    DebugPropertyInfo info;
    if (!Evaluate(expression, info, DEBUG_TEXT_ISEXPRESSION | DEBUG_TEXT_RETURNVALUE | DEBUG_TEXT_NOSIDEEFFECTS))
        return {};
    // Name x with value 5 gives x=5; with an empty value and type Object it gives x=Object.
    return info.name + QLatin1Char('=') + (info.value.isEmpty() ? info.type : info.value);
}

int TScriptRunner::LineFlags(int line) const
{
    const TActiveScript* loaded = m_form->ActiveScript;
    if (!loaded)
        return 0;
    int flags = 0;
    if (const_cast<TActiveScript*>(loaded)->GetBreakPoints().FindByLine(line))
        flags |= lfBreakpoint;
    // The run index is compared as well, so the same line number in another loaded script is not
    // marked. Both flags can be set for one line.
    if (State == rsStopped && loaded->GetRunIndex() == BreakRunIndex && line == BreakLine + 1)
        flags |= lfCurrentStatement;
    return flags;
}

int TScriptRunner::SelectRunIndex(int runIndex)
{
    TScriptManagerForm& f = *m_form;
    if (f.ScriptsListsTabControl->currentIndex() != RunTab) {
        {
            // The signal is blocked so that the change handler runs just once, through the direct
            // call below.
            const QSignalBlocker block(f.ScriptsListsTabControl);
            f.ScriptsListsTabControl->setCurrentIndex(RunTab);
        }
        f.ScriptsListsTabControlChange(false);
    }
    // Run indexes from 1000 up belong to the second page: 1003 is item 3 there, while 3 is item 3
    // of the first page.
    const int page = runIndex < 1000 ? 0 : 1;
    if (f.ScriptsPageControl->currentIndex() != page) {
        // Called while the old page is still current; its counterpart follows once the index has
        // changed.
        f.ScriptsPageControlChanging();
        {
            const QSignalBlocker block(f.ScriptsPageControl);
            f.ScriptsPageControl->setCurrentIndex(page);
        }
        f.ScriptsPageControlChange();
    }
    return page == 0 ? runIndex : runIndex - 1000;
}

// The message also carries answers back: the message box and progress cases write their results
// into m for the sender.
void TScriptRunner::ScriptMessage(TScriptMessage& m)
{
    TScriptManagerForm& f = *m_form;
    switch (m.Code) {
    case smError:
        if (State == rsRunning && Script) {
            m_errorShown = true;
            const int item = SelectRunIndex(static_cast<int>(m.Error.SourceContext));
            f.ShowScriptError(m.Error.Line, item, m.Error.Description, m.Error.CharPos);
        }
        break;
    case smBreakPoint:
        if (State == rsRunning)
            ShowBreak(m.BreakReason);
        break;
    case smEnd:
        // A break may have left another item on show, so a run without an error ends on the script
        // that was started. After an error the selection stays at the place of the error.
        if (State == rsRunning && Script && !m_errorShown) {
            const int item = SelectRunIndex(Script->GetRunIndex());
            if (item != f.ActiveListBox->currentRow())
                f.selectAndLoad(f.ActiveListBox, item);
        }
        // Start made the editor read-only, and the idle branch of SetState does not undo that.
        f.Editor->setReadOnly(false);
        Finish();
        {
            int line = 0, index = 0;
            f.Editor->getCursorPosition(&line, &index);
            // An empty selection at the cursor drops any selected text and leaves the cursor where
            // it is.
            f.Editor->setSelection(line, index, line, index);
        }
        f.ReportDebugEvent(QStringLiteral("finished"), 0);
        break;
    case smFunctionResult:
        if (State == rsRunning) {
            f.ConsoleEcho(m.Text, 0);
            f.Prompter().Tell(TPromptKind::Info, QStringLiteral("Result"), m.Text);
        }
        break;
    case smEcho:
        f.ConsoleEcho(m.Echo.Text, m.Echo.Option, m.Echo.Color);
        break;
    case smAlert:
        f.Prompter().Tell(TPromptKind::Info, QStringLiteral("PDF-Tessivo"), m.Text);
        break;
    case smMessageBox:
        m.Result = AskScriptMessageBox(f.Prompter(), m.MessageBox);
        break;
    case smProgress:
        if (m.Progress.Apply) {
            f.ProgressBar1->setRange(m.Progress.Min, m.Progress.Max);
            f.ProgressBar1->setValue(m.Progress.Position);
            f.ProgressBar1->setVisible(m.Progress.Position > m.Progress.Min);
        }
        // Read back whether or not Apply was set, so a message without it is a plain query. The
        // bar ignores a position outside its range, so the values returned can differ from those
        // sent.
        m.Progress.Min = f.ProgressBar1->minimum();
        m.Progress.Max = f.ProgressBar1->maximum();
        m.Progress.Position = f.ProgressBar1->value();
        break;
    default:
        break;
    }
}

} // namespace tessivo::scripting
