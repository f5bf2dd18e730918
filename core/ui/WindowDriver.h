#pragma once
// Outside checks of the tool windows. Inactive unless the environment names
// its files:
//   TESSIVO_UI_REPORT=FILE  every window event is appended as one JSON line:
//     {"event":"shown","pid":N,"window":NAME,"mode":N,"caption":…,"jobFiles":[…],
//      "targets":[…],"controls":{NAME:{"visible":b,"enabled":b,…}}}
//     {"event":"message","kind":"error|warning|confirm|info","title":…,"text":…,"answer":…}
//     {"event":"runlog","lines":[…]}   {"event":"state",… as shown}
//     {"event":"closed","result":"ok|cancel"}
//   TESSIVO_UI_DRIVE=FILE  steps (JSON lines, or one JSON array) run in order
//     once the window is shown, each when the event loop is idle:
//     {"set":{NAME:VALUE}} (a check list, or a list of checkable rows by their first
//       column: an array of the texts to check; a slider: its value, kept within
//       its range; a tab row: the index of its tab)  {"click":NAME}
//       {"key":"Enter|Escape|F1|Delete","on":NAME}
//       {"type":TEXT,"on":NAME,"leave":b}  (typed key by key into NAME, its
//       key filters running; with leave the focus then moves on)
//       A colour button takes "#RRGGBB" and tells "color"; a real-number
//       spin edit takes a number (or a text, as typed) and tells "value".
//       (a key may follow "Ctrl+" or "Shift+": "Shift+Enter"; with Ctrl also
//       the letters A, C and F)
//     {"answer":"ok|cancel|yes|no|ignore","check":b}  (for the next question)
//     {"edit":{"list":NAME,"row":R,"column":C,"text":…}}  (typed into the
//       cell's editor and Enter; C from the list's "columnNames" property)
//     {"select":{"list":NAME,"rows":[…]}}  {"dblclick":NAME}  (the list's
//       selected row)  {"tab":I}  (the window's first tab control)
//     {"closetab":I}  (the close button of tab I of the window's closable tab
//       row; reported as {"event":"tabclosed","index":I,"ms":…}, the time the
//       close took on the window thread)
//     The reader window also reports {"event":"title","text":…} when its
//     caption changes and {"event":"pageshown","page","rect","shown","at"}
//     once a document's first page in sight is drawn (screen coordinates),
//     just after {"event":"toolbar","buttons":[{"name","rect","iconSize",
//     "toolTip","enabled"}]}, its tool buttons as they lie on the screen.
//     {"files":[…]}  {"file":PATH}  {"folder":PATH}  {"cancel":true}
//       (for the next open, save or folder dialog)  {"text":…}  (for the
//       next line of text asked, or the next document password, which the
//       report never shows)  {"input":…}  (for the next masked input box, a
//       {"event":"message","kind":"input"} whose answer is never reported)
//     {"drop":{"on":NAME,"files":[…]}}  (dragged in from the file manager;
//       reported as {"event":"drop","on":NAME,"accepted":b})
//     {"wait":"idle"}  (until the window's loading or run has ended; a
//       window that waits for a person instead, its "waitingFor" property
//       naming what, ends the wait at once with
//       {"event":"waiting","wait":"idle","for":…})
//     {"wait":EVENT,"count":N,"ms":T}  (until N such events were reported in
//       all; after T ms a {"event":"timeout"} line, and the steps go on)
//     Windows add steps of their own through SetStepHandler; a control
//     with a driverState() slot adds its answer to its state, and a page
//     control tells its current "page".
//     {"dump":true}  {"close":true}  {"grab":PATH}  (the window drawn as it is
//       now, written as PNG)
//     {"on":"progress","count":K,"click":NAME}  (clicks NAME inside a run,
//       after K more progress events; registered at once)
//     Answers and progress clicks that come first are registered as the
//     window is shown, before it asks anything.
//     A modal dialog a step opens (one reported by "shown" itself) takes
//     the steps that follow, its file dialogs and questions answered as
//     above, until it is closed; then the steps go on in the window that
//     opened it. Steps left when the drive file ends close it as well.
//     Any step may name its window, {"window":NAME,…} (the name "shown"
//     reported): a window runs the steps that name no window and its own;
//     one naming another window of the same process is an error (exit code
//     4), one naming a window this process does not have is passed over, so
//     that one drive file serves windows of several processes (a page in its
//     host and the program it starts).
//   and, during runs: {"event":"progress","bar":NAME,"pos":N,"max":N}
//     {"event":"output","path":…,"preview":b}  {"event":"deleted","path":…}
//     {"event":"open","path":…}  (a file opened with the desktop's handler,
//       reported in place of launching it)
//     {"event":"overlay","control":NAME,"shown":b,"ms":N}  (a busy layer
//       over the control NAME appeared or went, N ms after it was made; its
//       Cancel button, when it has one, is {"click":"Button"})
//     A name the window does not have, a control a person could not reach
//     (hidden or disabled), or a value "set" into a control a person cannot
//     type into (read-only), is one line on standard error and exit code 4.
// With a drive file, or with nobody to answer (TESSIVO_NONINTERACTIVE=1),
// nothing waits for a person: questions take the driven or default answer
// without a box, and a window still open after the last step is closed.
// Secret fields (password echo) are reported as filled or empty, never with
// their text.

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>

namespace tessivo {

// Exit code of a drive file that names something the window cannot do.
inline constexpr int ExitDriveError = 4;

struct TDrivenAnswer {
    int answer = 0; // a ModalResult
    std::optional<bool> check;
    // The chosen files or folder of an open, save or folder dialog.
    QStringList paths;
};

// A text editor the driver cannot know by its Qt class (one over an editing
// component of its own) tells and takes its text through this: the state
// lines report it, a "set" step replaces it as one edit a person could undo.
class TDrivenText {
public:
    virtual ~TDrivenText() = default;
    virtual QString DrivenText() const = 0;
    virtual void SetDrivenText(const QString& text) = 0;
    // A read-only editor refuses a "set" step, as it refuses a person's typing.
    virtual bool DrivenReadOnly() const { return false; }
};

// A control the driver cannot know by its Qt class tells its state and
// takes a "set" value through this.
class TDrivenValue {
public:
    virtual ~TDrivenValue() = default;
    virtual QJsonObject DrivenState() const = 0;
    virtual bool SetDrivenValue(const QJsonValue& value, QString& error) = 0;
};

class TWindowDriver {
public:
    // Whether either variable is set.
    static bool Active();
    // Whether questions must not wait for a person: a drive file is given or
    // nobody can answer.
    static bool Unattended();

    // The state of a window's named controls, as "shown" reports it.
    static QJsonObject ControlsState(const QWidget* window);
    // Appends one event line to the report file (nothing when none is set).
    static void Report(const QJsonObject& event);

    // The window was shown: reports it (details add the caller's fields to
    // the line; they are asked again for every "dump" step).
    static void Shown(QWidget* window, const QString& windowName,
                      std::function<QJsonObject()> details);
    // The run of a shown window that is the program's run: with a drive file
    // or nobody to answer, starts the steps (each when the event loop is
    // idle) and closes the window after the last.
    static void Drive(QWidget* window);
    static void ReportMessage(const QString& kind, const QString& title, const QString& text, int answer);
    static void ReportRunLog(const QStringList& lines);
    static void ReportClosed(bool ok);
    // A gauge of a running window moved: reported, and counted by the
    // "on progress" steps, whose clicks run here, inside the run.
    static void ReportProgress(QWidget* window, const QString& bar, int pos, int max);
    // A file the window would open with the desktop's handler (a preview,
    // a double-clicked row): with a report file it is reported as
    // {"event":"open","path":…} and true says it must not be launched.
    static bool ReportOpen(const QString& path);
    // Drops the "on progress" steps not yet fired (the window closed).
    static void DropProgressSteps();

    // The answer a drive step queued for the next question, taken once.
    static std::optional<TDrivenAnswer> TakeAnswer();

    // The name of a ModalResult as reported ("ok", "cancel", ...).
    static QString AnswerName(int modalResult);

    // Runs one step on the window (tests drive windows with it too); false
    // with the reason when the step cannot be done.
    static bool RunStep(QWidget* window, const QJsonObject& step, QString& error);
    // Reads a drive file's steps; false with the reason when it is not one.
    static bool ReadSteps(const QString& path, std::deque<QJsonObject>& steps, QString& error);

    // A window's own steps: handled says the step was one of them, the
    // answer whether it could be done (error says why not).
    using TStepHandler = std::function<bool(QWidget* window, const QJsonObject& step, QString& error, bool& handled)>;
    static void SetStepHandler(TStepHandler handler);
    // Every reported event also goes to standard output, one line each.
    static void EchoToStdout(bool on);

private:
    static void runNext(QPointer<QWidget> window);
};

} // namespace tessivo
