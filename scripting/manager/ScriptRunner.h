#pragma once
// The script manager's runs: a plain run, a debug run, or a debug run that
// stops at its first statement. The runner owns the run thread, receives
// its messages (worker message 1255) on the window's thread, keeps the
// run's state (idle, running, stopped at a break), sets the window's run
// and debug actions from it and carries out pause, resume, the steps, stop
// and breakpoint changes through the run's debug session.

#include "scripting/editor/ScriptEditor.h"
#include "scripting/run/ScriptExecThread.h"

#include <QString>
#include <QStringList>
#include <memory>

class QAction;

namespace tessivo {
class TActiveScript;
}

namespace tessivo::scripting {

class TScriptManagerForm;
class ScriptDebugSession;
class TGetDebugInfoWorkerThread;
struct DebugPropertyInfo;

enum TScriptRunState : int { rsIdle = 0, rsRunning = 1, rsStopped = 2 };

class TScriptRunner final : public TScriptRunReceiver, public TScriptValueEvaluator {
public:
    explicit TScriptRunner(TScriptManagerForm* form);
    ~TScriptRunner() override;

    // The run of the moment; kept until its code 2 arrived, so a new run
    // never starts while the old thread still ends.
    std::unique_ptr<TActiveScriptExecThread> Thread;
    TActiveScript* Script = nullptr;
    int RunTab = 0;
    int BreakReason = 0;
    int BreakLine = 0; // 0-based
    int BreakRunIndex = -1;
    int StatementStartLine = 0, StatementStartColumn = 0, StatementEndLine = 0, StatementEndColumn = 0; // 1-based
    int State = rsIdle;
    QAction* RestoreAction = nullptr;
    bool DebugMode = false;
    int CurrentFrame = -1; // index into the frames of the break, top 0
    // The lines of the call stack of the current break, top first.
    QStringList CallStack;
    // Fetches the children of expanded nodes; made at the first debug run,
    // kept until the runner goes.
    std::unique_ptr<TGetDebugInfoWorkerThread> InfoWorker;
    // Drops the queued fetches of the current break.
    void FlushInfoWorker();

    // Starts a run, or resumes with continue when stopped; nothing while running.
    void Start(bool debug, bool externalDebugger, bool breakAtStart);
    void SetState(int state);
    // The run and debug actions from the state and the loaded script.
    void UpdateActions();
    // Only while stopped: 1 continue, 2 into, 3 over, 4 out.
    void Resume(int action);
    // Only while running a debug run: the run breaks at its next statement.
    void Pause();
    void Stop();
    // While a debug run is active: sets or clears the breakpoint of a line
    // (1-based) of the script or library of that run index.
    void SetBreakpoint(bool enable, int itemRunIndex, int line);
    void ShowBreak(int reason);
    void ShowFrame(int frame);
    void Finish();
    // In the current frame of a stopped run; flags as the session's.
    bool Evaluate(const QString& text, DebugPropertyInfo& info, unsigned flags);
    // name "=" value (or the type when the value is empty); empty when not
    // stopped or the text reads nothing without running code.
    QString EvaluateToText(const QString& expression) override;
    bool Stopped() const override { return State == rsStopped; }
    std::shared_ptr<ScriptDebugSession> GetSite() const;
    // The display flags of a 1-based editor line (TLineFlag).
    int LineFlags(int line) const;
    // Shows the list of the run index in the window; the item index.
    int SelectRunIndex(int runIndex);

    void ScriptMessage(TScriptMessage& message) override;

private:
    TScriptManagerForm* m_form;
    bool m_errorShown = false; // the run's error is what the window shows at its end
};

} // namespace tessivo::scripting
