#pragma once
// The window in which a user script runs outside the script manager: from
// the file manager's "My Scripts" menu (the program's "MyScripts" verb) and
// from the manager's run button. It owns one run thread, receives the run's
// messages, shows the script's echoes in their colours, its progress,
// message boxes and parameter dialogs, and offers Stop and Close. A script
// marked to run hidden shows the window only when it fails, alerts, or stays
// silent for 30 seconds. A script chosen by name also writes its output to
// the standard output the program inherited.

#include "core/params/ToolConfigs.h"
#include "core/ui/FormBase.h"
#include "scripting/run/ScriptExecThread.h"
#include "scripting/ui/ConsoleMirror.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class QLabel;
class QPushButton;
class QStatusBar;
class QTextEdit;
class QTimer;

namespace tessivo {
class TActiveScript;
class TActiveScriptsList;
class TGauge;
class TPrompter;
} // namespace tessivo

namespace tessivo::scripting {

class TQuorDesktopServices;
struct TMessageBoxData;

// A script's message box (code 6) asked through the prompter: its kind,
// buttons and default button from the box's flags; the answer.
int AskScriptMessageBox(TPrompter& prompter, const TMessageBoxData& box);

// The settings key of the window's placement.
inline constexpr const char* ScriptOutputPlacementKey = "\\Software\\PDFTessivo\\MyScriptsOut\\";
// The most lines the output keeps; older lines give way to one marker line.
inline constexpr int ScriptOutputMaxLines = 100000;

class TScriptOutputForm : public TForm {
public:
    explicit TScriptOutputForm(QWidget* owner = nullptr);
    ~TScriptOutputForm() override;

    QTextEdit* ConsoleOutput = nullptr;
    QPushButton* StopBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    TGauge* ProgressBar1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Loads the script list of a run request: by name (the user's list, then
    // the samples) or by index (1000 and above: the samples). False when no
    // script is found; the list stays loaded for the run.
    bool PrepareScript(const TMyScriptsCfg& cfg, const TBatchFileArray& batch);
    // The prepared script (none before PrepareScript succeeded).
    TActiveScript* PreparedScript() const { return m_script; }
    // The first tick of a command-line run: runs the prepared script and
    // closes the window.
    void Timer1Timer();
    // Runs the script on the batch; returns once the run has ended and the
    // window (when it was shown) is closed.
    void RunScript(TActiveScript* script, const TBatchFileArray& batch);
    void StopBtnClick();
    bool Running() const { return m_runThread != nullptr; }
    // A script's host command (its DialogBox): the result for the script.
    Variant HostCommand(const QString& command);
    // The library's InputBox: a one-line dialog over the window; Cancel
    // gives an empty text, nobody to answer the default.
    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText);

    bool ConsoleMode = false;
    bool ShowWindowFlag = false;
    // The silence prompt's time; 30 s unless a check shortens it.
    int SilenceMs = 30000;
    // Nobody can read a window that stays open at the end (no person, no
    // drive file): its lines then go to standard error and it closes.
    bool NobodyLooks = false;
    // The standard output's mirror of a console-mode run; tests give their own.
    std::optional<TConsoleMirror> Console;

    // A window event as the checks see it: "shown", "hidden", "prompt",
    // "closed".
    std::function<void(const QString&)> OnWindowEvent;

    struct OutputLine {
        QString text;
        std::uint32_t color = 0; // 0xRRGGBB
        bool bold = false;
    };
    // The output as lines, each with the colour and weight of its first
    // character.
    std::vector<OutputLine> OutputLines() const;
    int OutputLineCount() const;

    // The exit code a console run ends with: 0, or 128 + the signal that
    // stopped it.
    int ExitCode() const { return m_exitCode; }
    // A console run that a signal stopped ends the program after the run's
    // end, or at the latest this long after the signal.
    static constexpr int SignalGraceMs = 3000;
    // Stops the run as Stop does, for the signal; the program then ends
    // with 128 + signal.
    void StopForSignal(int signal);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    class Receiver;
    friend class Receiver;

    void scriptMessage(TScriptMessage& m);
    void startRun();
    void silenceTimerFired();
    void restartTimer();
    void makeVisible();
    void flushEchoes();
    void writeEcho(const TEchoData& echo);
    void appendLine(const QString& text, const QColor& color, bool bold);
    void trimOutput();
    void handleError(const TScriptMessage& m);
    void handleEnd();
    void handleAlert(const QString& text);
    int handleMessageBox(const TMessageBoxData& box);
    void handleProgress(TProgressBarData& p);
    void loadPlacement();
    void savePlacement();
    void report(const QString& name);
    QStringList plainLines() const;
    void closeWhenNobodyLooks();

    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<TQuorDesktopServices> m_desktop;
    std::unique_ptr<TActiveScriptExecThread> m_runThread;
    std::unique_ptr<TActiveScriptExecThread> m_finishedThread;
    std::unique_ptr<TActiveScriptsList> m_list, m_libraries;
    TActiveScript* m_script = nullptr;
    TActiveScript* m_runScript = nullptr;
    TBatchFileArray m_batch;
    QTimer* m_startTimer = nullptr;
    QTimer* m_flushTimer = nullptr;
    std::vector<TEchoData> m_pendingEchoes;
    bool m_timerIsSilence = false;
    bool m_placementLoaded = false;
    bool m_ended = false;
    bool m_dropped = false;
    bool m_closing = false;
    bool m_inModal = false;
    bool m_everShown = false;
    QEventLoop* m_waitLoop = nullptr;
    int m_exitCode = 0;
    int m_signal = 0;
};

} // namespace tessivo::scripting
