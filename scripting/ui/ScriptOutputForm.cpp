/*
 * Runs one script at a time and shows its output in a window with a coloured log, a progress gauge
 * and a Stop button, mirrored to the console for runs found by name. PrepareScript picks the
 * script, Timer1Timer hands it to RunScript, and RunScript returns only when the run has ended.
 * Meanwhile messages come through Receiver to scriptMessage, which writes output, asks the user
 * and puts answers back into the message. m_runThread is set from RunScript until handleEnd, and
 * StopBtnClick, startRun and restartTimer do nothing without it.
 */
#include "scripting/ui/ScriptOutputForm.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ConfigurationMan.h"
#include "core/ui/Gauge.h"
#include "core/ui/Prompter.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/ui/LooseJson.h"
#include "scripting/ui/QuorDesktop.h"
#include "scripting/ui/ScriptInputParamsForm.h"
#include "scripting/vbscript/VbsBuiltins.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace tessivo::scripting {

namespace {

// Colours travel as 0xRRGGBB, red in the high byte: 0xFF0000 gives red 255, green 0, blue 0. Bits
// above the low 24 are ignored.
QColor colorOf(std::uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// The reverse of colorOf. The alpha of the colour is lost.
std::uint32_t rgbOf(const QColor& c)
{
    return (std::uint32_t(c.red()) << 16) | (std::uint32_t(c.green()) << 8) | std::uint32_t(c.blue());
}

constexpr std::uint32_t kErrorColor = 0xFF0000;
// How long echoes gather before they are written: a script echoing in a
// loop then costs the window one layout per turn, not one per line.
constexpr int kFlushMs = 40;

// The buttons and the kind of a script's MessageBox flags.
int buttonsOfFlags(std::uint32_t flags)
{
    // The low four bits choose the buttons and the next four the kind, so 0x34 gives Yes and No
    // here and Warning in kindOfFlags. A value without a case of its own falls back to a single OK
    // button.
    switch (flags & 0xF) {
    case 1: return mbOK | mbCancel;
    case 2: return mbAbort | mbRetry | mbIgnore;
    case 3: return mbYes | mbNo | mbCancel;
    case 4: return mbYes | mbNo;
    case 5: return mbRetry | mbCancel;
    default: return mbOK;
    }
}

TPromptKind kindOfFlags(std::uint32_t flags)
{
    switch (flags & 0xF0) {
    case 0x10: return TPromptKind::Error;
    case 0x20: return TPromptKind::Confirm;
    case 0x30: return TPromptKind::Warning;
    default: return TPromptKind::Info;
    }
}

// Nobody can look at a window that stays open: no person and no drive file.
bool nobodyLooks() { return IsNonInteractive() && qEnvironmentVariable("TESSIVO_UI_DRIVE").isEmpty(); }

} // namespace

// Passes the run's messages on to the form. Both pointers are borrowed: the form owns this object
// and the services alike, so the run thread that uses it must be gone before the form is.
class TScriptOutputForm::Receiver final : public TScriptRunReceiver {
public:
    Receiver(TScriptOutputForm* form, TQuorUiServices* ui) : m_form(form), m_ui(ui) {}
    void ScriptMessage(TScriptMessage& message) override { m_form->scriptMessage(message); }
    TQuorUiServices* UiServices() override { return m_ui; }

private:
    TScriptOutputForm* m_form;
    TQuorUiServices* m_ui;
};

TScriptOutputForm::TScriptOutputForm(QWidget* owner) : TForm(owner, QStringLiteral("ScriptOutputForm"))
{
    m_desktop = std::make_unique<TQuorDesktopServices>();
    m_receiver = std::make_unique<Receiver>(this, m_desktop.get());
    setWindowTitle(QStringLiteral("My Scripts"));
    setSizeGripEnabled(true);

    ConsoleOutput = new QTextEdit(this);
    ConsoleOutput->setObjectName(QStringLiteral("ConsoleOutput"));
    ConsoleOutput->setReadOnly(true);
    ConsoleOutput->setLineWrapMode(QTextEdit::NoWrap);
    ConsoleOutput->setAcceptRichText(false);
    // The output is never edited: an undo history would only hold memory.
    ConsoleOutput->document()->setUndoRedoEnabled(false);

    StopBtn = new QPushButton(QStringLiteral("Stop"), this);
    StopBtn->setObjectName(QStringLiteral("StopBtn"));
    StopBtn->setEnabled(false);
    // Without this, Enter could press Stop or Close while a script runs. Close becomes the default
    // button only in handleEnd.
    StopBtn->setAutoDefault(false);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setAutoDefault(false);
    connect(StopBtn, &QPushButton::clicked, this, [this] { StopBtnClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { close(); });

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    auto* panel0 = new QLabel(StatusBar1);
    StatusBar1->addWidget(panel0, 1);
    ProgressBar1 = new TGauge(StatusBar1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->SetBorderStyle(bsNone);
    ProgressBar1->setMinimumWidth(150);
    ProgressBar1->setVisible(false);
    StatusBar1->addPermanentWidget(ProgressBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    // One timer does two jobs. Until a run starts, its timeout launches the prepared script;
    // startRun then sets m_timerIsSilence, and from there a timeout means that the script has been
    // quiet for too long. handleEnd switches it back.
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (m_timerIsSilence)
            silenceTimerFired();
        else
            Timer1Timer();
    });
    m_startTimer = new QTimer(this);
    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, [this] { startRun(); });
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(kFlushMs);
    connect(m_flushTimer, &QTimer::timeout, this, [this] { flushEchoes(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(StopBtn);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(ConsoleOutput, 1);
    auto* buttonsBox = new QWidget(this);
    buttonsBox->setLayout(buttons);
    buttons->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(buttonsBox);
    layout->addWidget(StatusBar1);

    LoadForm();
    // Set after LoadForm, so that these translated texts are the ones that stay.
    StopBtn->setText(TranslateText(QStringLiteral("Stop")));
    CloseBtn->setText(TranslateText(QStringLiteral("Close")));
    setProperty("busy", false);
    NobodyLooks = nobodyLooks();
}

TScriptOutputForm::~TScriptOutputForm()
{
    // The thread goes first, while the rest of the form is intact, because its receiver holds a
    // plain pointer to this form.
    if (m_runThread) {
        m_runThread->Stop();
        m_runThread.reset();
    }
    // A form that was never shown has not read its stored place, and saving now would overwrite
    // that place with the geometry of an unplaced window.
    if (m_placementLoaded)
        savePlacement();
    if (Console)
        Console->Finish();
}

// ---- The run request

bool TScriptOutputForm::PrepareScript(const TMyScriptsCfg& cfg, const TBatchFileArray& batch)
{
    // Root scripts only: a script inside a folder of the list is not run
    // from the menu.
    auto load = [this](const char* listFile, const char* libraryFile) {
        // The libraries are loaded before the list that refers to them. m_list keeps only a plain
        // pointer to m_libraries, so the two have to be replaced together and m_libraries must
        // live as long as the list is used.
        m_libraries = std::make_unique<TActiveScriptsList>(QString());
        m_libraries->Libraries = m_libraries.get();
        m_libraries->LoadFromFile(LocateDataFile(QString::fromLatin1(libraryFile)));
        m_list = std::make_unique<TActiveScriptsList>(QString());
        m_list->Libraries = m_libraries.get();
        m_list->LoadFromFile(LocateDataFile(QString::fromLatin1(listFile)));
    };
    // Cleared before anything is loaded, because the old script belongs to the list that load
    // replaces. A failed call therefore leaves no script to run.
    m_script = nullptr;
    int index = -1;
    const bool byName = cfg.FindByName != 0;
    if (byName) {
        const QString name = QString::fromLatin1(cfg.ScriptName);
        load(MyScriptsFile, MyScriptsLibsFile);
        index = m_list->IndexOfName(name);
        // The user's own list wins over the samples when both hold the name. The second load
        // replaces both lists, so the index always belongs to what m_list holds now.
        if (index < 0) {
            load(MyScriptsSamplesFile, MyScriptsLibsSamplesFile);
            index = m_list->IndexOfName(name);
        }
    } else if (cfg.ScriptIndex >= 1000) {
        // Indexes from 1000 up mean the samples: 1003 is sample 3, while 999 is still looked up in
        // the user's own list.
        load(MyScriptsSamplesFile, MyScriptsLibsSamplesFile);
        index = cfg.ScriptIndex - 1000;
    } else {
        load(MyScriptsFile, MyScriptsLibsFile);
        index = cfg.ScriptIndex;
    }
    // Catches the -1 of a name found in neither list as well as an index past the end of the
    // chosen list.
    if (index < 0 || index >= m_list->Count())
        return false;
    // The script stays the property of m_list, which must not be reloaded or freed before the run
    // is over.
    m_script = m_list->GetScript(index);
    m_batch = batch;
    // Finding the script by name is what makes this a console run. ShowWindowFlag counts only in
    // that mode; otherwise the script's own HideOutputWindow decides.
    ConsoleMode = byName;
    ShowWindowFlag = cfg.ShowErrors != 0;
    return true;
}

void TScriptOutputForm::Timer1Timer()
{
    Timer1->stop();
    if (ConsoleMode && !Console)
        Console = TConsoleMirror::ForStandardOutput();
    // Does not return before the run has ended, and any window left open for reading has been
    // closed. Only then may the script and its lists go.
    if (m_script)
        RunScript(m_script, m_batch);
    // Freed from the user to the used: the pointer into the list, then the list, then the
    // libraries that the list points to.
    m_script = nullptr;
    m_list.reset();
    m_libraries.reset();
    close();
}

// ---- The run

void TScriptOutputForm::RunScript(TActiveScript* script, const TBatchFileArray& batch)
{
    // Only one run at a time. A call made while another run is on, for instance from the event
    // loop that waits for it, is dropped.
    if (!script || m_runThread)
        return;
    m_finishedThread.reset();
    m_runScript = script;
    // Reset before the start, because handleEnd may set it again before the code below gets to its
    // wait.
    m_ended = false;
    m_runThread = std::make_unique<TActiveScriptExecThread>(m_receiver.get(), false, false, false, false);
    m_runThread->BatchFiles = batch;
    StopBtn->setEnabled(true);
    setProperty("busy", true);
    setWindowTitle(TranslateText(QStringLiteral("My Scripts")) + QStringLiteral(" - ") + script->name);

    const bool shown = ConsoleMode ? ShowWindowFlag : !script->HideOutputWindow;
    if (shown) {
        // exec() blocks, so the start is left to a timer that fires inside its event loop, 100 ms
        // later, when the window is up. StopBtnClick can still call off the run in that time.
        m_startTimer->start(100);
        m_inModal = true;
        exec();
        m_inModal = false;
    } else {
        startRun();
    }
    // A window closed during its run stops the run; either way the run's
    // end is waited for here, with the window's messages going on.
    if (!m_ended) {
        QEventLoop loop;
        // Lets handleEnd end this wait. The loop is a local object, so the pointer is cleared as
        // soon as the wait is over.
        m_waitLoop = &loop;
        if (!m_ended)
            loop.exec();
        m_waitLoop = nullptr;
    }
    if (!shown && isVisible()) {
        // An error, an alert or the prompt brought the window up during a
        // hidden run: with output it stays for the user to read.
        hide();
        // The window was hidden first because it was opened with show(), and a visible window does
        // not become modal until it is hidden and shown again. After a signal, or without any
        // output, it stays hidden.
        if (OutputLineCount() > 0 && !m_signal) {
            if (NobodyLooks) {
                // The window is hidden and not in exec() at this point, so this call only writes
                // the lines to stderr.
                closeWhenNobodyLooks();
            } else {
                m_inModal = true;
                exec();
                m_inModal = false;
            }
        }
    }
    // Back outside the worker's last message, the finished thread object can be destroyed.
    m_finishedThread.reset();
    m_runScript = nullptr;
    if (m_everShown) {
        TWindowDriver::ReportClosed(true);
        report(QStringLiteral("closed"));
    }
}

void TScriptOutputForm::startRun()
{
    // A run stopped before its start has already been ended by handleEnd, which leaves no thread
    // to start.
    if (!m_runThread)
        return;
    // The silence watch is armed before the thread starts, so that even the first message finds it
    // running and can restart it.
    m_timerIsSilence = true;
    Timer1->setInterval(SilenceMs);
    Timer1->start();
    m_runThread->Start(m_runScript, {}, true);
}

void TScriptOutputForm::StopBtnClick()
{
    if (!m_runThread)
        return;
    if (m_startTimer->isActive()) {
        // Stopped before it started: the script never runs, and the run
        // ends here, as it would have with its last message.
        m_startTimer->stop();
        handleEnd();
        return;
    }
    // This only asks the thread to stop. The run is over when its end message reaches handleEnd,
    // and m_runThread stays set until then.
    m_runThread->Stop();
}

void TScriptOutputForm::StopForSignal(int signal)
{
    // The first signal decides the exit code: signal 2 gives 130, signal 15 gives 143. A later one
    // asks for the stop again but leaves the code alone.
    if (!m_signal) {
        m_signal = signal;
        m_exitCode = 128 + signal;
    }
    StopBtnClick();
    // Either no run was on, or StopBtnClick has just ended one that had not started. There is
    // nothing to wait for, so the window closes at once.
    if (!m_runThread) {
        done(QDialog::Rejected);
        return;
    }
    // An engine that does not come back from its stop in time does not keep
    // the program.
    QTimer::singleShot(SignalGraceMs, [code = m_exitCode] {
        // _Exit does not flush the C streams, so what is still buffered would be lost without
        // these two calls. The exit code was copied into the lambda, which therefore does not need
        // the form to be alive.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    });
}

void TScriptOutputForm::restartTimer()
{
    // Starting a running timer begins its interval anew, so the script gets the full SilenceMs
    // after each sign of life. Once handleEnd has cleared the flag and the thread, a late call
    // cannot arm the timer again.
    if (m_timerIsSilence && m_runThread)
        Timer1->start(SilenceMs);
}

void TScriptOutputForm::silenceTimerFired()
{
    Timer1->stop();
    // A console run without a window is never interrupted with a question, however long it is
    // quiet.
    if (ConsoleMode && !ShowWindowFlag)
        return;
    // With the window already on screen the user has the Stop button, so no question is asked. The
    // timer stays off until a later message restarts it.
    if (!m_runThread || isVisible())
        return;
    show();
    raise();
    activateWindow();
    report(QStringLiteral("prompt"));
    const QString text = TranslateControlText(QStringLiteral("The script is taking too long to complete."), this)
                         + QStringLiteral("\r\n") + TranslateControlText(QStringLiteral("Abort it now?"), this);
    TPrompter prompter(this);
    // Without a person the script is stopped, as Cancel would stop a tool:
    // nothing more is changed while nobody watches.
    const int answer = prompter.Ask(TPromptKind::Confirm, windowTitle(), text, mbYes | mbNo, mrYes);
    // If the run ended while the question was open, StopBtnClick and restartTimer both find no
    // thread and do nothing. After Yes the window stays visible, and RunScript decides at the end
    // whether there is output to read.
    if (answer == mrYes) {
        StopBtnClick();
    } else {
        hide();
        restartTimer();
    }
}

void TScriptOutputForm::makeVisible()
{
    if (!isVisible())
        show();
}

// ---- The worker message

void TScriptOutputForm::scriptMessage(TScriptMessage& m)
{
    // Answers go back inside the message itself, which is why it is taken by a non-const
    // reference. Echoes still waiting are written before an error, alert, message box or host
    // command is handled, so that the output keeps the script's order.
    switch (m.Code) {
    case smError:
        flushEchoes();
        handleError(m);
        break;
    case smEnd:
        handleEnd();
        break;
    case smEcho:
        m_pendingEchoes.push_back(m.Echo);
        // A timer already running is left alone. Restarting it at each echo would put off the
        // writing for as long as a script keeps echoing; this way the oldest echo waits about 40
        // ms.
        if (!m_flushTimer->isActive())
            m_flushTimer->start();
        restartTimer();
        break;
    case smAlert:
        flushEchoes();
        handleAlert(m.Text);
        break;
    case smMessageBox:
        flushEchoes();
        // The silence timer rests while a question is open, so that the time a person takes to
        // answer does not count as a silent script. The host command below does the same.
        Timer1->stop();
        m.Result = handleMessageBox(m.MessageBox);
        restartTimer();
        break;
    case smProgress:
        handleProgress(m.Progress);
        restartTimer();
        break;
    case smSleepEnded:
        // The end of a sleep counts as a sign of life, and the script gets a full interval again.
        restartTimer();
        break;
    case smHostCommand:
        flushEchoes();
        Timer1->stop();
        m.Command.Result = HostCommand(m.Command.Command);
        restartTimer();
        break;
    default: // breaks, function results and debugger output are not ours
        break;
    }
}

void TScriptOutputForm::handleError(const TScriptMessage& m)
{
    const QString text = TranslateText(QStringLiteral("Error")) + QStringLiteral(" (") + QString::number(m.Error.Line)
                         + QLatin1Char(',') + QString::number(m.Error.CharPos) + QStringLiteral("): ")
                         + m.Error.Description;
    if (ConsoleMode) {
        if (Console)
            Console->Line(text, kErrorColor);
    } else {
        makeVisible();
    }
    if (isVisible())
        appendLine(text, colorOf(kErrorColor), true);
}

void TScriptOutputForm::handleEnd()
{
    // The thread object goes once its last steps are done, never inside
    // the message that it is still waiting on.
    m_finishedThread = std::move(m_runThread);
    // The thread pointer is already empty here, so a close or a stop from now on finds no run to
    // stop. The timer is silenced and the last echoes are written before the line count below is
    // looked at.
    Timer1->stop();
    m_timerIsSilence = false;
    StopBtn->setEnabled(false);
    CloseBtn->setDefault(true);
    flushEchoes();
    ProgressBar1->SetProgress(0);
    ProgressBar1->setVisible(false);
    if (Console)
        Console->Finish();
    // Set before the loop is told to quit, since RunScript tests this flag to decide whether it
    // still has to wait.
    m_ended = true;
    setProperty("busy", false);
    if (m_waitLoop)
        m_waitLoop->quit();
    if (m_signal || OutputLineCount() == 0) {
        // m_inModal is tested too, because exec() has to be left even when the window is not
        // visible at that moment.
        if (isVisible() || m_inModal)
            done(QDialog::Rejected);
        return;
    }
    // With output and a person present nothing closes here: exec() goes on until the user closes
    // the window. A window brought up during a hidden run is not in exec(), and RunScript deals
    // with it.
    if (m_inModal && NobodyLooks)
        closeWhenNobodyLooks();
}

void TScriptOutputForm::closeWhenNobodyLooks()
{
    // Nobody reads the window: its lines go where a person running the
    // program without one would look.
    for (const QString& line : plainLines())
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
    if (isVisible() || m_inModal)
        done(QDialog::Rejected);
}

void TScriptOutputForm::handleAlert(const QString& text)
{
    // Only a console run keeps the alert's text in the output, so its window has something to show
    // after the run. In an ordinary run an alert alone leaves no line, and handleEnd closes the
    // window by itself.
    if (ConsoleMode)
        appendLine(text, Qt::black, false);
    makeVisible();
    Timer1->stop();
    TPrompter prompter(this);
    prompter.Ask(TPromptKind::Info, QStringLiteral("PDF-Tessivo"), text, mbOK);
    restartTimer();
}

int AskScriptMessageBox(TPrompter& prompter, const TMessageBoxData& box)
{
    // The box's own default button is what nobody answering takes, and
    // what a person sees focused.
    const int defaultButton = vbs::VbsMessageBoxDefault(box.Flags);
    return prompter.Ask(kindOfFlags(box.Flags), box.Caption, box.Text, buttonsOfFlags(box.Flags), defaultButton, {},
                        defaultButton);
}

int TScriptOutputForm::handleMessageBox(const TMessageBoxData& box)
{
    // A hidden window asks nobody: the text becomes a line of output and the script goes on at
    // once with 0 as the result.
    if (!isVisible()) {
        appendLine(box.Text, Qt::black, false);
        return 0;
    }
    TPrompter prompter(this);
    return AskScriptMessageBox(prompter, box);
}

void TScriptOutputForm::handleProgress(TProgressBarData& p)
{
    // Without Apply the message is only a question, and the gauge is left as it is.
    if (p.Apply) {
        try {
            ProgressBar1->SetMinValue(p.Min);
            ProgressBar1->SetMaxValue(p.Max);
            ProgressBar1->SetProgress(p.Position);
        } catch (const EInvalidOperation&) {
            // The gauge refused the range; the rest of the update is skipped.
        }
        // The gauge is on screen only while its position is above 0, so a script hides it by going
        // back to 0.
        ProgressBar1->setVisible(ProgressBar1->Progress() > 0);
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), ProgressBar1->Progress(),
                                      ProgressBar1->MaxValue());
    }
    // What the gauge really holds goes back to the script. After a refused range these are the
    // values in force, not the ones asked for.
    p.Min = ProgressBar1->MinValue();
    p.Max = ProgressBar1->MaxValue();
    p.Position = ProgressBar1->Progress();
}

Variant TScriptOutputForm::HostCommand(const QString& command)
{
    QJsonObject object;
    // The params member is kept both as a parsed value and as its source text, because a
    // description may be given in either form. Text that cannot be read as an object gives
    // "error".
    TLooseJsonMember params;
    if (!ReadLooseJsonObject(command, QStringLiteral("params"), object, params))
        return Variant::fromString(QStringLiteral("error"));
    if (object.value(QStringLiteral("Command")).toString() == QLatin1String("InputBox"))
        return Variant::fromString(inputBox(object.value(QStringLiteral("Prompt")).toString(),
                                            object.value(QStringLiteral("Title")).toString(),
                                            object.value(QStringLiteral("Default")).toString()));
    if (object.value(QStringLiteral("Command")).toString() != QLatin1String("DialogBox"))
        return Variant::fromString(QStringLiteral("Unknown command"));
    // A text member is the description itself; anything else is taken as written.
    const QString description = params.value.isString() ? params.value.toString() : params.source;
    // A hidden window opens no dialog, and the script gets its own description back unchanged.
    if (!isVisible())
        return Variant::fromString(description);
    TScriptInputParamsForm dialog(TranslateText(QStringLiteral("Query dialog")), this, description);
    bool canceled = true;
    if (TWindowDriver::Unattended()) {
        // Nobody to fill it in (a drive file drives the window, not its
        // dialogs): the values it opens with.
        dialog.BuildControls();
        canceled = false;
        if (IsNonInteractive()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(dialog.windowTitle()),
                         qPrintable(TranslateText(QStringLiteral("default values taken"))));
            std::fflush(stderr);
        }
    } else {
        // A description that makes no control ends the dialog with Cancel by itself, so it arrives
        // here as canceled.
        canceled = dialog.exec() != QDialog::Accepted;
    }
    // Read while the dialog is still in scope, since the values come straight from its controls.
    return Variant::fromString(dialog.GetResult(canceled));
}

QString TScriptOutputForm::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    // A hidden window asks nobody: the prompt joins the output and the
    // default text is the answer, as with a message box.
    if (!isVisible()) {
        appendLine(prompt, Qt::black, false);
        return defaultText;
    }
    const QString caption = title.isEmpty() ? windowTitle() : title;
    QString answer = defaultText;
    bool entered = true;
    if (TWindowDriver::Unattended()) {
        // A driven {"text":…} or {"cancel":true}; without one the default.
        if (const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer()) {
            // The typed text of a driven answer is carried as the first entry of paths. Without an
            // entry the answer counts as cancelled, even with mrOk.
            entered = driven->answer == mrOk && !driven->paths.isEmpty();
            answer = entered ? driven->paths.front() : QString();
        } else if (IsNonInteractive()) {
            std::fprintf(stderr, "%s\n", prompt.toUtf8().constData());
            std::fflush(stderr);
        }
    } else {
        answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, defaultText, &entered);
        // A cancelled box answers with an empty text, not with the default, so to the script it
        // looks the same as an empty entry.
        if (!entered)
            answer.clear();
    }
    TWindowDriver::ReportMessage(QStringLiteral("text"), caption, prompt + QLatin1Char('\n') + answer,
                                 entered ? mrOk : mrCancel);
    return answer;
}

// ---- The output

void TScriptOutputForm::flushEchoes()
{
    m_flushTimer->stop();
    if (m_pendingEchoes.empty())
        return;
    std::vector<TEchoData> echoes;
    // The waiting echoes are moved out first, so one that arrives during the writing starts a new
    // batch and does not change the vector being walked.
    echoes.swap(m_pendingEchoes);
    // A hidden console run writes nothing into the document, so its echoes do not count as output
    // lines at the end. A hidden ordinary run does fill it, for a window that may come up later.
    const bool toWindow = !ConsoleMode || isVisible();
    QTextCursor batch(ConsoleOutput->document());
    // The edit block joins the changes of the whole batch, so the document is laid out once at its
    // end and not after every echo.
    batch.beginEditBlock();
    for (const TEchoData& e : echoes) {
        if (ConsoleMode && Console)
            Console->Echo(e.Text, e.Color, e.Option);
        if (toWindow)
            writeEcho(e);
    }
    batch.endEditBlock();
    trimOutput();
    ConsoleOutput->moveCursor(QTextCursor::End);
    ConsoleOutput->ensureCursorVisible();
}

void TScriptOutputForm::writeEcho(const TEchoData& echo)
{
    QTextDocument* doc = ConsoleOutput->document();
    const bool empty = doc->isEmpty();
    // Option 0 starts a new line, 2 replaces the last line, 3 clears the document without writing
    // its text, and other values go on in the last line. Echoing a, then b with 0, c with 2 and d
    // with 1 leaves the lines "a" and "cd". In an empty document the text is simply inserted,
    // whatever the option.
    if (echo.Option == 3 && !empty) {
        doc->clear();
        // The marker line went with the rest, so the next trim has to write it again.
        m_dropped = false;
        return;
    }
    QTextCharFormat format;
    format.setForeground(colorOf(echo.Color));
    format.setFontWeight(QFont::Normal);
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    if (echo.Option == 2 && !empty) {
        // The last line's text gives way to the new one.
        c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    } else if (echo.Option == 0 && !empty) {
        c.insertBlock();
    }
    c.insertText(echo.Text, format);
}

void TScriptOutputForm::appendLine(const QString& text, const QColor& color, bool bold)
{
    QTextDocument* doc = ConsoleOutput->document();
    QTextCursor c(doc);
    c.movePosition(QTextCursor::End);
    // An empty document already has one block. Starting another would leave a blank line at the
    // top.
    if (!doc->isEmpty())
        c.insertBlock();
    QTextCharFormat format;
    format.setForeground(color);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    c.insertText(text, format);
    // The next text starts in the normal style again.
    QTextCharFormat normal;
    normal.setForeground(Qt::black);
    normal.setFontWeight(QFont::Normal);
    c.setCharFormat(normal);
    trimOutput();
    ConsoleOutput->moveCursor(QTextCursor::End);
}

void TScriptOutputForm::trimOutput()
{
    QTextDocument* doc = ConsoleOutput->document();
    // The limit counts the marker line too. If it were 5, seven lines plus the new marker would
    // make 8 blocks, an excess of 3; blocks 1 to 3 go, and the marker and the last four lines
    // stay.
    if (doc->blockCount() <= ScriptOutputMaxLines)
        return;
    QTextCursor c(doc);
    if (!m_dropped) {
        // One marker line at the top says that lines went.
        QTextCharFormat format;
        format.setForeground(QColor(128, 128, 128));
        format.setFontWeight(QFont::Normal);
        c.movePosition(QTextCursor::Start);
        c.insertText(TranslateText(QStringLiteral("(earlier lines were dropped)")), format);
        c.insertBlock();
        m_dropped = true;
    }
    const int excess = doc->blockCount() - ScriptOutputMaxLines;
    if (excess <= 0)
        return;
    const QTextBlock first = doc->findBlockByNumber(1);
    // The first block that stays. It exists only if ScriptOutputMaxLines is at least 2, one for
    // the marker and one for a line of text.
    const QTextBlock keep = doc->findBlockByNumber(1 + excess);
    c.setPosition(first.position());
    c.setPosition(keep.position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

int TScriptOutputForm::OutputLineCount() const
{
    const QTextDocument* doc = ConsoleOutput->document();
    // An empty document still reports one block, hence the separate test.
    return doc->isEmpty() ? 0 : doc->blockCount();
}

std::vector<TScriptOutputForm::OutputLine> TScriptOutputForm::OutputLines() const
{
    std::vector<OutputLine> lines;
    const QTextDocument* doc = ConsoleOutput->document();
    if (doc->isEmpty())
        return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        OutputLine line;
        line.text = b.text();
        // A line's colour and weight are those of its first piece of text, even when a later echo
        // went on in another colour. An empty line has no piece and uses the format of its block;
        // without a foreground the colour is 0, black.
        QTextCharFormat format = b.charFormat();
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid()) {
                format = it.fragment().charFormat();
                break;
            }
        line.color = format.hasProperty(QTextFormat::ForegroundBrush) ? rgbOf(format.foreground().color()) : 0;
        line.bold = format.fontWeight() >= QFont::Bold;
        lines.push_back(line);
    }
    return lines;
}

QStringList TScriptOutputForm::plainLines() const
{
    QStringList out;
    for (const OutputLine& l : OutputLines())
        out << l.text;
    return out;
}

// ---- The window

void TScriptOutputForm::report(const QString& name)
{
    // The callback is optional; without one the event is dropped.
    if (OnWindowEvent)
        OnWindowEvent(name);
}

void TScriptOutputForm::keyPressEvent(QKeyEvent* e)
{
    // A dialog would take Escape as a reject and close. Here the first press stops a running
    // script, and only when Stop is disabled does it close the window.
    if (e->key() == Qt::Key_Escape) {
        if (StopBtn->isEnabled())
            StopBtnClick();
        else
            close();
        e->accept();
        return;
    }
    TForm::keyPressEvent(e);
}

void TScriptOutputForm::showEvent(QShowEvent* e)
{
    // The stored place is applied once, before the first showing. Later shows keep the position
    // that the user has given the window since.
    if (!m_placementLoaded) {
        loadPlacement();
        m_placementLoaded = true;
    }
    TForm::showEvent(e);
    if (!m_everShown) {
        m_everShown = true;
        TWindowDriver::Shown(this, QStringLiteral("ScriptOutputForm"), [this] {
            QJsonArray lines;
            for (const OutputLine& l : OutputLines())
                lines.append(QJsonObject{{"line", l.text}, {"color", qint64(l.color)}, {"bold", l.bold}});
            return QJsonObject{{"caption", windowTitle()}, {"lines", lines}, {"running", m_runThread != nullptr}};
        });
        if (!qEnvironmentVariable("TESSIVO_UI_DRIVE").isEmpty())
            TWindowDriver::Drive(this);
    }
    report(QStringLiteral("shown"));
}

void TScriptOutputForm::hideEvent(QHideEvent* e)
{
    TForm::hideEvent(e);
    // Hiding as part of done() is not reported as "hidden", because RunScript reports "closed" for
    // it when the run is over.
    if (!m_closing)
        report(QStringLiteral("hidden"));
}

void TScriptOutputForm::closeEvent(QCloseEvent* e)
{
    // Closing a window whose script still runs stops the script; the run's
    // end is still waited for.
    StopBtnClick();
    TForm::closeEvent(e);
}

void TScriptOutputForm::done(int result)
{
    // Marks the hide that TForm::done brings about, so that hideEvent can tell it from a plain
    // hide().
    m_closing = true;
    TForm::done(result);
    m_closing = false;
}

// ---- Placement

void TScriptOutputForm::loadPlacement()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect full = screen ? screen->geometry() : work;
    // State 2 means maximized and 0 a normal window. These starting values stay in force for
    // whatever the stored key does not give.
    int state = 2;
    QRect r = geometry();
    bool stored = false;
    {
        TRegistry reg(false);
        try {
            if (reg.OpenKeyReadOnly(QString::fromLatin1(ScriptOutputPlacementKey))) {
                stored = true;
                // A value that is missing or not a DWord falls back to the given default, so a
                // partly filled key still gives a full rectangle.
                auto read = [&](const char* name, int def) {
                    const QString n = QString::fromLatin1(name);
                    return reg.ValueExists(n) && reg.GetDataType(n) == RegType::DWord ? reg.ReadInteger(n) : def;
                };
                state = read("FormState", 2);
                r = QRect(read("FormLeft", r.left()), read("FormTop", r.top()), read("FormWidth", r.width()),
                          read("FormHeight", r.height()));
            }
        } catch (const std::exception&) {
        }
    }
    if (!stored) {
        int w = work.width(), h = work.height();
        // On a 1920 by 1080 screen with a work area of 1920 by 1040 the first window is 1344 by
        // 864, placed at 288, 88 within that area. On a screen of 1024 by 768 or smaller it fills
        // the work area.
        if (full.width() > 1024 && full.height() > 768) {
            w = full.width() * 70 / 100;
            h = full.height() * 80 / 100;
        }
        r = QRect(work.left() + (work.width() - w) / 2, work.top() + (work.height() - h) / 2, w, h);
        state = 0;
    }
    if (state != 2) {
        // A stored place that no screen shows, or a size nobody can use,
        // comes back onto the work area.
        if (r.width() < 200 || r.height() < 200) {
            // If either side is below 200, both are raised to a share of the work area, but
            // neither ever shrinks. On a work area of 1920 by 1040 a stored 150 by 600 becomes
            // 1344 by 832.
            r.setWidth(std::max(r.width(), std::min(work.width(), std::max(200, work.width() * 70 / 100))));
            r.setHeight(std::max(r.height(), std::min(work.height(), std::max(200, work.height() * 80 / 100))));
        }
        // The window counts as reachable when one screen shows at least 100 by 50 pixels of it.
        // One whose left edge is at 1900 on a single screen 1920 wide shows only 20 and is centred
        // again.
        bool onScreen = false;
        for (QScreen* s : QGuiApplication::screens())
            if (s->availableGeometry().intersected(r).width() >= 100 && s->availableGeometry().intersected(r).height() >= 50)
                onScreen = true;
        if (!onScreen) {
            r.setSize(r.size().boundedTo(work.size()));
            r.moveTopLeft(QPoint(work.left() + (work.width() - r.width()) / 2,
                                 work.top() + (work.height() - r.height()) / 2));
        }
        setGeometry(r);
        setWindowState(Qt::WindowNoState);
    } else {
        // The normal rectangle is set before maximizing, so the window has a size to return to
        // when it is restored.
        setGeometry(r);
        setWindowState(Qt::WindowMaximized);
    }
}

void TScriptOutputForm::savePlacement()
{
    TRegistry reg(true);
    // This runs from the destructor, and an exception must not leave it.
    try {
        if (!reg.OpenKey(QString::fromLatin1(ScriptOutputPlacementKey), true))
            return;
        const bool maximized = windowState() & Qt::WindowMaximized;
        // A maximized window stores the rectangle it would return to, not the maximized one;
        // otherwise restoring it in a later run would leave it as large as the screen.
        const QRect r = maximized ? normalGeometry() : geometry();
        reg.WriteInteger(QStringLiteral("FormState"), maximized ? 2 : 0);
        reg.WriteInteger(QStringLiteral("FormLeft"), r.left());
        reg.WriteInteger(QStringLiteral("FormTop"), r.top());
        reg.WriteInteger(QStringLiteral("FormWidth"), r.width());
        reg.WriteInteger(QStringLiteral("FormHeight"), r.height());
    } catch (const std::exception&) {
        // A settings store that cannot be written loses the placement only.
    }
}

} // namespace tessivo::scripting
