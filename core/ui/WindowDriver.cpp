/*
 * Operates the program's windows from a file of JSON steps and reports what happens as JSON lines,
 * with both file paths taken from environment variables. Shown reports a window and its controls,
 * Drive loads the steps, and runNext takes them one per turn of the event loop and has RunStep
 * carry them out. They share one process-wide DriverState, so answers, progress clicks and event
 * counts outlast the window that was in front when they arose. A modal dialog opened by a running
 * step takes over the same queue until it closes, and then the step that opened it returns.
 */
#include "WindowDriver.h"

#include "core/base/Messages.h"
#include "core/ui/Gauge.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QListWidget>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <map>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace tessivo {

namespace {

// Everything the driver remembers between calls. Nothing here is locked, and the steps act on
// widgets, so the functions using it belong on the window thread.
struct DriverState {
    std::deque<QJsonObject> steps;
    // First in, first out: RunStep appends, TakeAnswer removes. The steps must therefore give the
    // answers in the order in which the questions come.
    std::deque<TDrivenAnswer> answers;
    // A click put off until a number of progress events have come. ReportProgress counts remaining
    // down and clicks at 0, so a count of 3 clicks on the third event after the registration.
    struct TProgressClick {
        int remaining = 0;
        QString click;
    };
    std::vector<TProgressClick> progressClicks;
    // Of the window that is not nested; a nested dialog keeps its own in its TNestedWindow entry,
    // so a dump can tell the two apart.
    std::function<QJsonObject()> details;
    QString windowName;
    // How many events of each name were reported, for the "wait" steps.
    std::map<QString, int> eventCounts;
    // Valid only while a "wait" for events is under way. An invalid clock is how runNext knows
    // that a wait is just beginning.
    QElapsedTimer waitClock;
    // Gets a step before the built-in ones and can claim it through its "handled" flag.
    TWindowDriver::TStepHandler stepHandler;
    bool echo = false;
    // A step of the drive file is running: a modal window it opens takes
    // the next steps until it closes.
    bool inDrivenStep = false;
    // The modal windows opened by driven steps, innermost last.
    struct TNestedWindow {
        // Becomes null when the dialog is deleted, which lets openNested drop the entry without
        // touching freed memory.
        QPointer<QWidget> widget;
        QString name;
        std::function<QJsonObject()> details;
    };
    std::vector<TNestedWindow> nested;
};

// Created at the first call and kept until the process ends, so it needs no set-up before the
// first window.
DriverState& state()
{
    static DriverState s;
    return s;
}

// The nested windows still open, innermost last.
std::vector<DriverState::TNestedWindow>& openNested()
{
    // Closed dialogs are dropped here, on access, rather than when they close. Only the end of the
    // list is trimmed: a closed entry below one that is still open stays until the upper one goes.
    // The reference is to the live list, which Shown appends to.
    auto& nested = state().nested;
    while (!nested.empty() && (!nested.back().widget || !nested.back().widget->isVisible()))
        nested.pop_back();
    return nested;
}

// The name a window was reported under: a nested one's own, else the
// program's window's.
QString reportedName(const QWidget* window)
{
    for (const auto& n : openNested())
        if (n.widget == window)
            return n.name;
    return state().windowName;
}

// Read from the environment at each call; an unset variable gives an empty path, which means no
// report or no drive file.
QString reportPath() { return qEnvironmentVariable("TESSIVO_UI_REPORT"); }
QString drivePath() { return qEnvironmentVariable("TESSIVO_UI_DRIVE"); }

// A step that only registers what a later question or progress event takes.
bool isRegistration(const QJsonObject& step)
{
    // One addressed to a window waits for that window.
    if (step.contains(QStringLiteral("window")))
        return false;
    // Only keys at the top of the step count. An "edit" step also has a "text", but inside its own
    // object, so it is not taken for a registration. A "cancel" that is false does not make a step
    // one either.
    return step.contains(QStringLiteral("answer")) || step.contains(QStringLiteral("files"))
        || step.contains(QStringLiteral("text")) || step.contains(QStringLiteral("input"))
        || step.contains(QStringLiteral("file")) || step.contains(QStringLiteral("folder"))
        || step.value(QStringLiteral("cancel")).toBool()
        || step.value(QStringLiteral("on")).toString() == QLatin1String("progress");
}

void stepError(const QString& message)
{
    // Errors go to stderr, apart from the echoed events on stdout, so whoever parses the events
    // does not meet them there. The flush gets the line out even if the process ends soon after.
    std::fprintf(stderr, "PDF-Tessivo: window driver: %s\n", message.toUtf8().constData());
    std::fflush(stderr);
}

QJsonArray modelItems(const QAbstractItemModel* model)
{
    QJsonArray items;
    if (!model)
        return items;
    // Top-level rows and their first column only: children of a tree and further columns are left
    // out.
    for (int row = 0; row < model->rowCount(); ++row)
        items.append(model->index(row, 0).data(Qt::DisplayRole).toString());
    return items;
}

bool isSecret(const QLineEdit* edit)
{
    return edit->echoMode() == QLineEdit::Password || edit->echoMode() == QLineEdit::PasswordEchoOnEdit
        || edit->echoMode() == QLineEdit::NoEcho;
}

// Describes one control as JSON. After the common keys, the first matching type in the chain adds
// its own, so a class must be tested before any base class of it that is also listed. What the
// control tells of itself is merged last and replaces keys of the same name.
QJsonObject controlState(const QWidget* w, const QWidget* window)
{
    QJsonObject c;
    // isVisibleTo is also true for a control that will appear once the window itself is shown, so
    // a report made before that moment does not call the whole form hidden.
    c[QStringLiteral("visible")] = w->isVisibleTo(window) || w->isVisible();
    c[QStringLiteral("enabled")] = w->isEnabled();
    // Outside the chain below, so a stacked widget tells both the name of its page and, further
    // down, its index.
    if (const auto* pages = qobject_cast<const QStackedWidget*>(w); pages && pages->currentWidget())
        c[QStringLiteral("page")] = pages->currentWidget()->objectName();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        // A secret is told as filled or not, never as its text.
        if (isSecret(edit))
            c[QStringLiteral("filled")] = !edit->text().isEmpty();
        else
            c[QStringLiteral("text")] = edit->text();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        c[QStringLiteral("text")] = combo->currentText();
        c[QStringLiteral("index")] = combo->currentIndex();
        c[QStringLiteral("items")] = modelItems(combo->model());
    } else if (const auto* slider = qobject_cast<const QAbstractSlider*>(w)) {
        c[QStringLiteral("value")] = slider->value();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->isCheckable())
            c[QStringLiteral("checked")] = button->isChecked();
        c[QStringLiteral("text")] = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        if (group->isCheckable())
            c[QStringLiteral("checked")] = group->isChecked();
        c[QStringLiteral("text")] = group->title();
    } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
        c[QStringLiteral("text")] = label->text();
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(w)) {
        c[QStringLiteral("text")] = spin->text();
        c[QStringLiteral("max")] = spin->maximum();
    } else if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) {
        c[QStringLiteral("text")] = text->toPlainText();
    } else if (const auto* rich = qobject_cast<const QTextEdit*>(w)) {
        c[QStringLiteral("text")] = rich->toPlainText();
    } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
        c[QStringLiteral("items")] = modelItems(view->model());
        // A refinement of the view case: only entries with a check box are looked at, and the key
        // is left out when none is checked.
        if (const auto* list = qobject_cast<const QListWidget*>(w)) {
            QJsonArray checked;
            for (int i = 0; i < list->count(); ++i)
                if ((list->item(i)->flags() & Qt::ItemIsUserCheckable) && list->item(i)->checkState() == Qt::Checked)
                    checked.append(list->item(i)->text());
            if (!checked.isEmpty())
                c[QStringLiteral("checked")] = checked;
        }
        // -1 stands for no current row, just as a combo box tells it.
        c[QStringLiteral("index")] = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    } else if (const auto* tabs = qobject_cast<const QTabWidget*>(w)) {
        c[QStringLiteral("index")] = tabs->currentIndex();
    } else if (const auto* stack = qobject_cast<const QStackedWidget*>(w)) {
        c[QStringLiteral("index")] = stack->currentIndex();
    } else if (const auto* gauge = dynamic_cast<const TGauge*>(w)) {
        c[QStringLiteral("text")] = QString::number(gauge->Progress());
    } else if (const auto* driven = dynamic_cast<const TDrivenText*>(w)) {
        c[QStringLiteral("text")] = driven->DrivenText();
    }
    // Tested for whatever the chain found, so a control may be a known Qt type and still add to or
    // replace what was told of it.
    if (const auto* valued = dynamic_cast<const TDrivenValue*>(w)) {
        const QJsonObject more = valued->DrivenState();
        for (auto it = more.begin(); it != more.end(); ++it)
            c[it.key()] = it.value();
    }
    // A control of our own may tell more of its state, and says best what
    // its items are.
    if (w->metaObject()->indexOfMethod("driverState()") >= 0) {
        // Called by name, so the widget's class needs no common base, but driverState must be a
        // slot or an invokable method without parameters that returns a QJsonObject. The direct
        // connection makes the call at once, as the return value requires. The cast is there
        // because invokeMethod takes a non-const object.
        QJsonObject more;
        QMetaObject::invokeMethod(const_cast<QWidget*>(w), "driverState", Qt::DirectConnection,
                                  Q_RETURN_ARG(QJsonObject, more));
        for (auto it = more.begin(); it != more.end(); ++it)
            c[it.key()] = it.value();
    }
    return c;
}

// The reverse of AnswerName; a new answer has to be added to both. Names are compared with case,
// and an unknown one gives mrNone, which RunStep turns into an error.
int answerOfName(const QString& name)
{
    static const struct {
        const char* name;
        int result;
    } kAnswers[] = {{"ok", mrOk}, {"cancel", mrCancel}, {"yes", mrYes}, {"no", mrNo},
                    {"ignore", mrIgnore}, {"abort", mrAbort}, {"retry", mrRetry}};
    for (const auto& a : kAnswers)
        if (name == QLatin1String(a.name))
            return a.result;
    return mrNone;
}

// The test for what a person could operate. Qt counts a control as hidden or disabled when a
// parent is, so one on a page that is not showing fails here too. error is written only on
// failure, and a control both hidden and disabled is called hidden.
bool reachable(const QWidget* w, QString& error)
{
    if (!w->isVisible() || !w->isEnabled()) {
        error = QStringLiteral("the control %1 is %2").arg(w->objectName(), w->isVisible() ? "disabled" : "hidden");
        return false;
    }
    return true;
}

// A control whose text a person cannot type into: a read-only edit, spin
// box or editor, or an editable combo box whose edit is read-only.
bool readOnly(const QWidget* w)
{
    if (const auto* driven = dynamic_cast<const TDrivenText*>(w); driven && driven->DrivenReadOnly())
        return true;
    // A combo box that is not editable counts as writable here, since its value is chosen from the
    // list and not typed.
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable() && combo->lineEdit() && combo->lineEdit()->isReadOnly();
    // QLineEdit, QTextEdit, QPlainTextEdit and the spin boxes name it alike.
    const QVariant property = w->property("readOnly");
    // A widget without such a property gives an invalid variant, which counts as writable.
    return property.isValid() && property.toBool();
}

// Gives a control a value of the kind that suits its type. The first type that matches takes it,
// and one that matches none, such as a plain push button, ends in the error at the bottom. The
// caller checks beforehand that the control is visible and enabled.
bool setValue(QWidget* w, const QJsonValue& v, QString& error)
{
    if (readOnly(w)) {
        error = QStringLiteral("the control %1 is read-only").arg(w->objectName());
        return false;
    }
    // Before the Qt types, so a control that derives from one of them and also takes driven values
    // decides for itself.
    if (auto* valued = dynamic_cast<TDrivenValue*>(w))
        return valued->SetDrivenValue(v, error);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // This emits textChanged but not textEdited. A handler that listens for typing alone needs
        // a "type" step instead.
        edit->setText(v.toString());
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A number is an index and a string is a text. With three items the indexes -1 to 2 are
        // taken, -1 leaving nothing chosen, and 3 is refused.
        if (v.isDouble()) {
            const int index = v.toInt();
            if (index < -1 || index >= combo->count()) {
                error = QStringLiteral("%1 has no item %2").arg(w->objectName()).arg(index);
                return false;
            }
            combo->setCurrentIndex(index);
        } else if (combo->isEditable()) {
            combo->setEditText(v.toString());
        } else {
            // The text must match an item exactly, case included; otherwise the choice stays as it
            // was.
            const int index = combo->findText(v.toString());
            if (index < 0) {
                error = QStringLiteral("%1 has no item \"%2\"").arg(w->objectName(), v.toString());
                return false;
            }
            combo->setCurrentIndex(index);
        }
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable()) {
        // As a click would: the handlers of the box run.
        if (button->isChecked() != v.toBool())
            button->click();
        return true;
    }
    if (auto* group = qobject_cast<QGroupBox*>(w); group && group->isCheckable()) {
        // Emits toggled when the state changes, but not clicked.
        group->setChecked(v.toBool());
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // The spin box keeps the number within its own range: 500 in a box that ends at 100
        // becomes 100. A value that is not a number reads as 0.
        spin->setValue(v.toInt());
        return true;
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
        // Kept within the bar's range, as dragging its handle would.
        slider->setValue(v.toInt());
        return true;
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
        // A tab row of its own: the tab of that index, as a click on it.
        const int index = v.toInt(-1);
        if (index < 0 || index >= bar->count()) {
            error = QStringLiteral("%1 has no tab %2").arg(w->objectName()).arg(index);
            return false;
        }
        bar->setCurrentIndex(index);
        return true;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
        // As one edit a person could undo, not a fresh document.
        QTextCursor cursor(text->document());
        // With the whole document selected, the insertion replaces the old text and the undo
        // history stays.
        cursor.select(QTextCursor::Document);
        cursor.insertText(v.toString());
        return true;
    }
    if (auto* driven = dynamic_cast<TDrivenText*>(w)) {
        driven->SetDrivenText(v.toString());
        return true;
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        tabs->setCurrentIndex(v.toInt());
        return true;
    }
    // A check list: the texts given are checked, every other entry unchecked.
    if (auto* list = qobject_cast<QListWidget*>(w); list && v.isArray()) {
        QStringList wanted;
        for (const QJsonValue& t : v.toArray())
            wanted.append(t.toString());
        // All texts are looked up before any mark is changed, so an unknown one leaves the list as
        // it was.
        for (const QString& t : wanted)
            if (list->findItems(t, Qt::MatchExactly).isEmpty()) {
                error = QStringLiteral("%1 has no item \"%2\"").arg(w->objectName(), t);
                return false;
            }
        // With the entries A, B and C and the value ["B"], B becomes checked and A and C
        // unchecked. Entries that have no check box are passed over.
        for (int i = 0; i < list->count(); ++i)
            if (QListWidgetItem* item = list->item(i); item->flags() & Qt::ItemIsUserCheckable)
                item->setCheckState(wanted.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        return true;
    }
    // A list of checkable rows: the same, by the first column's text; a
    // disabled row keeps its mark, as it would under a person's clicks.
    if (auto* tree = qobject_cast<QTreeWidget*>(w); tree && v.isArray()) {
        QStringList wanted;
        for (const QJsonValue& t : v.toArray())
            wanted.append(t.toString());
        for (const QString& t : wanted) {
            // Column 0 without a recursive search, so only top-level rows are found, the same ones
            // the marking loop below walks.
            const QList<QTreeWidgetItem*> found = tree->findItems(t, Qt::MatchExactly, 0);
            if (found.isEmpty()) {
                error = QStringLiteral("%1 has no row \"%2\"").arg(w->objectName(), t);
                return false;
            }
            // Asking for a disabled row is an error even if it is already checked; the loop below
            // would skip it without a word.
            if (!(found.front()->flags() & Qt::ItemIsEnabled)) {
                error = QStringLiteral("the row \"%1\" of %2 is disabled").arg(t, w->objectName());
                return false;
            }
        }
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* item = tree->topLevelItem(i);
                (item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled))
                item->setCheckState(0, wanted.contains(item->text(0)) ? Qt::Checked : Qt::Unchecked);
        return true;
    }
    error = QStringLiteral("the control %1 takes no value").arg(w->objectName());
    return false;
}

// Sends one press and one release of a named key, with any modifiers in front of the name. The
// names are matched exactly against the table, so a new key needs an entry there.
bool sendKey(QWidget* target, const QString& name, QString& error)
{
    static const struct {
        const char* name;
        int key;
    } kKeys[] = {{"Enter", Qt::Key_Return}, {"Escape", Qt::Key_Escape}, {"F1", Qt::Key_F1}, {"Delete", Qt::Key_Delete},
                 {"A", Qt::Key_A},          {"C", Qt::Key_C},           {"F", Qt::Key_F},
                 {"Space", Qt::Key_Space},  {"PgDown", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp},
                 {"Home", Qt::Key_Home},    {"End", Qt::Key_End},       {"Up", Qt::Key_Up},
                 {"Down", Qt::Key_Down},    {"Left", Qt::Key_Left},     {"Right", Qt::Key_Right},
                 {"Num+", Qt::Key_Plus},    {"Num-", Qt::Key_Minus},    {"Num0", Qt::Key_0}};
    // "Ctrl+" and "Shift+" before the key hold those keys down with it.
    Qt::KeyboardModifiers modifiers;
    QString key = name;
    // Takes prefixes off until a pass finds none, so their order does not matter. "Shift+Ctrl+End"
    // loses "Shift+" in the first pass and "Ctrl+" in the second, which leaves "End" with both
    // modifiers. The size test keeps a bare "Ctrl+" from becoming an empty name.
    for (bool more = true; more;) {
        more = false;
        for (const auto& [prefix, modifier] : {std::pair{QStringLiteral("Ctrl+"), Qt::ControlModifier},
                                               std::pair{QStringLiteral("Shift+"), Qt::ShiftModifier}})
            if (key.startsWith(prefix) && key.size() > prefix.size()) {
                modifiers |= modifier;
                key = key.mid(prefix.size());
                more = true;
            }
    }
    for (const auto& k : kKeys) {
        // A letter alone is typed text, which "set" steps give.
        if (key != QLatin1String(k.name) || (key.size() == 1 && !(modifiers & Qt::ControlModifier)))
            continue;
        target->setFocus(Qt::OtherFocusReason);
        // To the control a person types into; unhandled keys go up to the window.
        QWidget* receiver = target;
        if (auto* combo = qobject_cast<QComboBox*>(target); combo && combo->lineEdit())
            receiver = combo->lineEdit();
        // The keypad's keys say so.
        const Qt::KeyboardModifiers held =
            key.startsWith(QLatin1String("Num")) ? modifiers | Qt::KeypadModifier : modifiers;
        // Sent straight to the receiver, so it arrives even when the window is not active and has
        // no real focus. The event carries no text: an edit acts on the key, but no character is
        // inserted.
        QKeyEvent press(QEvent::KeyPress, k.key, held);
        QCoreApplication::sendEvent(receiver, &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, held);
        QCoreApplication::sendEvent(receiver, &release);
        return true;
    }
    error = QStringLiteral("unknown key \"%1\"").arg(name);
    return false;
}

// A busy window that waits for a person (a password, say) and not for its
// work cannot become idle by waiting: the wait ends, reported with what the
// window waits for. False while it works.
bool reportWaitingForPerson(const QWidget* window)
{
    // A property the window sets for itself; empty or absent means that it is working and the
    // caller should go on waiting. When it is set, the event is reported as part of the test, so
    // each true answer leaves a line.
    const QString person = window->property("waitingFor").toString();
    if (person.isEmpty())
        return false;
    TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("waiting")},
                           {QStringLiteral("wait"), QStringLiteral("idle")},
                           {QStringLiteral("for"), person}});
    return true;
}

} // namespace

// Either variable is enough: a report can be written while a person works the window, and a drive
// file can run without a report.
bool TWindowDriver::Active() { return !reportPath().isEmpty() || !drivePath().isEmpty(); }

// True only when a report path is set, so that a caller can tell whether the event had somewhere
// to go. Echoing to stdout does not count for this.
bool TWindowDriver::ReportOpen(const QString& path)
{
    if (reportPath().isEmpty())
        return false;
    Report({{QStringLiteral("event"), QStringLiteral("open")}, {QStringLiteral("path"), path}});
    return true;
}

// A report path alone does not make a run unattended: the window then stays open for the person
// using it.
bool TWindowDriver::Unattended() { return !drivePath().isEmpty() || IsNonInteractive(); }

QJsonObject TWindowDriver::ControlsState(const QWidget* window)
{
    QJsonObject controls;
    if (!window)
        return controls;
    // The search goes through the whole tree below the window. Controls without a name cannot be
    // addressed by a step and are left out, as are Qt's internal "qt_" parts; of several with one
    // name, the first found is told.
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || controls.contains(name))
            continue;
        controls[name] = controlState(w, window);
    }
    // Commands that hold a state (a mode that is on or off) tell it too.
    for (const QAction* a : window->findChildren<QAction*>()) {
        // Runs after the widgets, so where a widget and an action share a name the widget's state
        // is kept. RunStep's find prefers widgets in the same way.
        const QString name = a->objectName();
        if (name.isEmpty() || !a->isCheckable() || controls.contains(name))
            continue;
        controls[name] = QJsonObject{{QStringLiteral("visible"), a->isVisible()},
                                     {QStringLiteral("enabled"), a->isEnabled()},
                                     {QStringLiteral("checked"), a->isChecked()},
                                     {QStringLiteral("text"), a->text()}};
    }
    return controls;
}

// Replaces the handler set before; an empty function takes it away. There is one for the process,
// not one for each window.
void TWindowDriver::SetStepHandler(TStepHandler handler) { state().stepHandler = std::move(handler); }

void TWindowDriver::EchoToStdout(bool on) { state().echo = on; }

// The one way out for events. The count comes first and depends on neither the echo nor the file,
// so "wait" steps work in a run that writes no report.
void TWindowDriver::Report(const QJsonObject& event)
{
    DriverState& s = state();
    ++s.eventCounts[event.value(QStringLiteral("event")).toString()];
    if (s.echo) {
        std::fputs((QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
        std::fflush(stdout);
    }
    const QString path = reportPath();
    if (path.isEmpty())
        return;
    // Opened, appended to and closed for each event, so a program that reads along finds finished
    // lines and nothing is held back in a buffer.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        stepError(QStringLiteral("cannot write the report %1").arg(path));
        return;
    }
    f.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

// Reports one move of a progress bar, then makes the clicks that have fallen due. This is how a
// step can act in the middle of a run, for example by clicking a cancel button at the second
// event.
void TWindowDriver::ReportProgress(QWidget* window, const QString& bar, int pos, int max)
{
    if (!Active())
        return;
    Report({{QStringLiteral("event"), QStringLiteral("progress")},
            {QStringLiteral("bar"), bar},
            {QStringLiteral("pos"), pos},
            {QStringLiteral("max"), max}});
    auto& clicks = state().progressClicks;
    // Due clicks are gathered first and made afterwards. A click may run code that adds to
    // progressClicks or clears it, which would spoil the iterator of the loop below.
    QStringList due;
    for (auto it = clicks.begin(); it != clicks.end();) {
        if (--it->remaining == 0) {
            due << it->click;
            it = clicks.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& name : due) {
        QString error;
        // Goes through RunStep, so the control must be reachable like for any click. A failure is
        // written to stderr and the run goes on; it does not end the program as a failing step of
        // the drive file does. Without a window, error is still empty and the general text is
        // used.
        if (!window || !RunStep(window, {{QStringLiteral("click"), name}}, error))
            stepError(error.isEmpty() ? QStringLiteral("cannot click %1").arg(name) : error);
    }
}

// Forgets clicks whose count was not reached; left in place, they would fire in a later run.
void TWindowDriver::DropProgressSteps()
{
    // A nested dialog closing leaves the run's clicks to its window.
    if (openNested().empty())
        state().progressClicks.clear();
}

// To be called when a window opens. It records the window's name and details, reports it with the
// state of its controls and, for a nested dialog, sets the steps going in it. A window that is not
// nested needs a call to Drive for that.
void TWindowDriver::Shown(QWidget* window, const QString& windowName, std::function<QJsonObject()> details)
{
    DriverState& s = state();
    // The details outlive a window deleted on close (a later dump of the
    // window below would otherwise read the freed one): they end with it.
    if (details)
        details = [guard = QPointer<QWidget>(window), inner = std::move(details)] {
            return guard ? inner() : QJsonObject();
        };
    // A modal dialog a driven step opened: the steps go on in it (that step
    // returns only once the dialog is closed), the window it came from keeps
    // its name and details.
    const bool nested = s.inDrivenStep && window->isModal() && Unattended();
    if (nested) {
        // Entered before the next step runs, so a step addressed to this dialog by name finds it
        // in front.
        openNested().push_back({window, windowName, details});
    } else {
        s.details = details;
        s.windowName = windowName;
    }
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("shown")},
                      {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                      {QStringLiteral("window"), windowName}};
    // Details may replace the common keys set above; "controls" is written after them and so
    // cannot be replaced.
    if (details)
        for (const QJsonObject d = details(); const QString& key : d.keys())
            event[key] = d.value(key);
    event[QStringLiteral("controls")] = ControlsState(window);
    Report(event);
    // The runNext that opened this dialog is still inside its RunStep and schedules nothing until
    // the dialog closes. The dialog therefore gets a turn of its own, which its own event loop
    // runs.
    if (nested) {
        QPointer<QWidget> guard(window);
        QTimer::singleShot(0, window, [guard] { runNext(guard); });
    }
}

// Starts the steps in a window that is not nested, reading the drive file afresh. Without a drive
// file in a non-interactive run the queue stays empty, and the first turn of runNext closes the
// window. Answers and progress clicks from before are kept.
void TWindowDriver::Drive(QWidget* window)
{
    DriverState& s = state();
    if (!Unattended())
        return;
    s.steps.clear();
    if (!drivePath().isEmpty()) {
        QString error;
        if (!ReadSteps(drivePath(), s.steps, error)) {
            stepError(error);
            QCoreApplication::exit(ExitDriveError);
            return;
        }
    }
    // Answers and progress clicks at the front are registered at once, so
    // that a question the window asks as it opens finds its answer.
    while (!s.steps.empty() && isRegistration(s.steps.front())) {
        QString error;
        // A copy, because the pop on the next line destroys the element at the front. Only the
        // leading registrations are taken: of answer, files, click, answer, the first two are
        // registered now and the last one when its turn comes.
        const QJsonObject step = s.steps.front();
        s.steps.pop_front();
        if (!RunStep(window, step, error)) {
            stepError(error);
            s.steps.clear();
            QCoreApplication::exit(ExitDriveError);
            return;
        }
    }
    // Put off to the event loop so that the caller can finish opening the window first. With the
    // window as context, the timer lapses if the window is destroyed.
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, window, [guard] { runNext(guard); });
}

// Takes one step and then schedules itself, so paints, timers and queued signals run between
// steps. If the window is gone or hidden, the chain ends here without an error; for a nested
// dialog, the runNext that opened it then carries on with the rest of the queue.
void TWindowDriver::runNext(QPointer<QWidget> window)
{
    DriverState& s = state();
    if (!window || !window->isVisible())
        return;
    // The end of the file closes the window. A busy window is asked again on each turn until its
    // run is over, except when it waits for a person: that is reported, and the window is closed.
    if (s.steps.empty()) {
        // A run the window started by itself ends first.
        if (window->property("busy").toBool() && !reportWaitingForPerson(window)) {
            QTimer::singleShot(0, window, [window] { runNext(window); });
            return;
        }
        // Nobody is there to close it.
        if (!window->close()) {
            stepError(QStringLiteral("the window refused to close after the last step"));
            QCoreApplication::exit(ExitDriveError);
        }
        return;
    }
    // A copy, as the step is used after it has been taken off the queue.
    const QJsonObject step = s.steps.front();
    const QString waitFor = step.value(QStringLiteral("wait")).toString();
    // Waiting by polling: the step stays at the front and each turn comes back to it. The counts
    // run from the start of the process, so if two such events came before this step, a count of 2
    // is met at once and a count of 3 waits for one more.
    if (!waitFor.isEmpty() && waitFor != QLatin1String("idle")) {
        // Until that many such events were reported in all, or the time is
        // up (then a "timeout" line, and the steps go on).
        const int count = step.value(QStringLiteral("count")).toInt(1);
        const int ms = step.value(QStringLiteral("ms")).toInt(60000);
        // Started on the first turn only, so later turns measure from the beginning of the wait.
        if (!s.waitClock.isValid())
            s.waitClock.start();
        const bool reached = s.eventCounts[waitFor] >= count;
        if (!reached && s.waitClock.elapsed() < ms) {
            QTimer::singleShot(5, window, [window] { runNext(window); });
            return;
        }
        // Lets the next wait start its own clock instead of inheriting the time already spent.
        s.waitClock.invalidate();
        s.steps.pop_front();
        if (!reached)
            Report({{QStringLiteral("event"), QStringLiteral("timeout")},
                    {QStringLiteral("wait"), waitFor},
                    {QStringLiteral("count"), count},
                    {QStringLiteral("seen"), s.eventCounts[waitFor]}});
        QTimer::singleShot(0, window, [window] { runNext(window); });
        return;
    }
    if (waitFor == QLatin1String("idle") && window->property("busy").toBool()) {
        // A window waiting for a person is reported and the steps go on, so that the next one can
        // give what it asks for, such as a password. While it is working, the step stays in the
        // queue.
        if (!reportWaitingForPerson(window)) {
            // Asked again on a later turn of the loop the loading or run keeps going.
            QTimer::singleShot(0, window, [window] { runNext(window); });
            return;
        }
        s.steps.pop_front();
        QTimer::singleShot(0, window, [window] { runNext(window); });
        return;
    }
    // Must come before RunStep. The step may open a modal dialog whose own turns read the same
    // queue, and they would run this step again if it were still at the front.
    s.steps.pop_front();
    QString error;
    // Restored after: a nested dialog's steps end before the step that
    // opened it, which may open another.
    const bool outer = s.inDrivenStep;
    s.inDrivenStep = true;
    const bool done = RunStep(window, step, error);
    s.inDrivenStep = outer;
    if (!done) {
        stepError(error);
        // Emptied so that no turn still pending, here or in the window below a nested dialog, runs
        // the rest of the file after a failure.
        s.steps.clear();
        QCoreApplication::exit(ExitDriveError);
        return;
    }
    QTimer::singleShot(0, window, [window] { runNext(window); });
}

// Carries out one step on the window and returns false with a text in error when it cannot. The
// first key that matches decides, so the order of the blocks matters: "progress" steps also have a
// "click" and stand before it, and a "grab" with an object stands before the one with a path.
// error must be empty on entry, as several blocks test it to see whether find has already filled
// it.
bool TWindowDriver::RunStep(QWidget* window, const QJsonObject& step, QString& error)
{
    auto find = [&](const QString& name) -> QObject* {
        // Widgets come before actions, so a button hides an action of the same name.
        if (QWidget* w = window->findChild<QWidget*>(name))
            return w;
        if (QAction* a = window->findChild<QAction*>(name))
            return a;
        error = QStringLiteral("unknown control \"%1\"").arg(name);
        return nullptr;
    };
    // A named widget of the window that a person can reach.
    auto reachableControl = [&](const QString& name) -> QWidget* {
        // An action is found but is no widget, so the cast fails with error still empty; for an
        // unknown name, find has already written the text.
        auto* w = qobject_cast<QWidget*>(find(name));
        if (!w) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a control").arg(name);
            return nullptr;
        }
        return reachable(w, error) ? w : nullptr;
    };
    // A step without a "window" goes to whichever window is in front.
    if (const QString addressed = step.value(QStringLiteral("window")).toString();
        !addressed.isEmpty() && addressed != reportedName(window)) {
        // A window of this process that is not in front: the step came too
        // early or too late, which a drive file must not hide.
        bool ours = addressed == state().windowName;
        for (const auto& n : openNested())
            ours = ours || n.name == addressed;
        if (ours) {
            error = QStringLiteral("the step is for the window %1, but %2 is in front").arg(addressed, reportedName(window));
            return false;
        }
        // A window of another process reading the same drive file: this one
        // passes the step over.
        return true;
    }
    // Reached only after the window test, so a handler does not see steps meant for another
    // window. If it leaves handled false, its result is ignored and the built-in steps are tried.
    if (state().stepHandler) {
        // The window's own steps come first.
        bool handled = false;
        const bool ok = state().stepHandler(window, step, error, handled);
        if (handled)
            return ok;
    }
    if (step.contains(QStringLiteral("set"))) {
        const QJsonObject values = step.value(QStringLiteral("set")).toObject();
        // A QJsonObject is walked in the sorted order of its keys, not in the order of the file.
        // Where one control enables another, they need separate steps. Values set before a failing
        // one stay set.
        for (auto it = values.begin(); it != values.end(); ++it) {
            auto* w = qobject_cast<QWidget*>(find(it.key()));
            if (!w) {
                if (error.isEmpty())
                    error = QStringLiteral("\"%1\" is not a control").arg(it.key());
                return false;
            }
            if (!reachable(w, error) || !setValue(w, it.value(), error))
                return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("tab"))) {
        // The window's tab row (its first tab control), as a click on tab I.
        auto* tabs = window->findChild<QTabWidget*>();
        // A missing index or one that is not a number becomes -1 and is refused below. Indexes
        // count from 0, so three tabs take 0 to 2.
        const int index = step.value(QStringLiteral("tab")).toInt(-1);
        if (!tabs) {
            error = QStringLiteral("the window has no tabs");
            return false;
        }
        if (!reachable(tabs, error))
            return false;
        if (index < 0 || index >= tabs->count() || !tabs->isTabEnabled(index)) {
            error = QStringLiteral("%1 has no tab %2 to choose").arg(tabs->objectName()).arg(index);
            return false;
        }
        tabs->setCurrentIndex(index);
        return true;
    }
    if (step.contains(QStringLiteral("closetab"))) {
        // The window's row of closable tabs, as a click on tab I's close
        // button; the time the close took on the window thread is reported.
        QTabBar* bar = nullptr;
        // The first closable row is used, which may be the bar inside a tab widget or one standing
        // alone.
        for (QTabBar* candidate : window->findChildren<QTabBar*>())
            if (candidate->tabsClosable()) {
                bar = candidate;
                break;
            }
        const int index = step.value(QStringLiteral("closetab")).toInt(-1);
        if (!bar) {
            error = QStringLiteral("the window has no tabs to close");
            return false;
        }
        if (!reachable(bar, error))
            return false;
        if (index < 0 || index >= bar->count()) {
            error = QStringLiteral("the window has no tab %1 to close").arg(index);
            return false;
        }
        QElapsedTimer took;
        took.start();
        // Qt leaves the closing to whoever handles this signal. The time covers directly connected
        // handlers, which run inside the emit; work they put off to a later turn is not in it. It
        // is told in milliseconds: 2500000 ns become 2.5.
        emit bar->tabCloseRequested(index);
        const double ms = double(took.nsecsElapsed()) / 1e6;
        Report({{QStringLiteral("event"), QStringLiteral("tabclosed")}, {QStringLiteral("index"), index},
                {QStringLiteral("ms"), ms}});
        return true;
    }
    if (step.value(QStringLiteral("on")).toString() == QLatin1String("progress")) {
        const int count = step.value(QStringLiteral("count")).toInt(-1);
        const QString click = step.value(QStringLiteral("click")).toString();
        // Checked at registration, since ReportProgress tests for exactly 0 after counting down: a
        // count that began at 0 would go to -1 and the click would not come.
        if (count < 1 || click.isEmpty()) {
            error = QStringLiteral("a progress step needs a count above 0 and a control to click");
            return false;
        }
        // Not looked up yet: the control may be one of a dialog the run opens.
        state().progressClicks.push_back({count, click});
        return true;
    }
    if (step.contains(QStringLiteral("click"))) {
        QObject* o = find(step.value(QStringLiteral("click")).toString());
        if (!o)
            return false;
        if (auto* a = qobject_cast<QAction*>(o)) {
            // An action is tested for being enabled only; it may well sit in a menu that is not
            // open.
            if (!a->isEnabled()) {
                error = QStringLiteral("the item %1 is disabled").arg(a->objectName());
                return false;
            }
            a->trigger();
            return true;
        }
        auto* b = qobject_cast<QAbstractButton*>(o);
        if (!b) {
            error = QStringLiteral("%1 is not a button").arg(o->objectName());
            return false;
        }
        if (!reachable(b, error))
            return false;
        // Runs the handlers before it returns. If one opens a modal dialog, this call lasts until
        // the dialog closes, and the steps in between run from the dialog's own turns.
        b->click();
        return true;
    }
    if (step.contains(QStringLiteral("point"))) {
        // As a person points at a place of a control and presses a button
        // there: the pointer moves to it, then the button goes down and up.
        const QJsonObject p = step.value(QStringLiteral("point")).toObject();
        auto* target = qobject_cast<QWidget*>(find(p.value(QStringLiteral("on")).toString()));
        if (!target) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a control").arg(p.value(QStringLiteral("on")).toString());
            return false;
        }
        if (!reachable(target, error))
            return false;
        // The left button when none is named; any other name than left or right is an error.
        const QString buttonName = p.value(QStringLiteral("button")).toString(QStringLiteral("left"));
        Qt::MouseButton button = Qt::LeftButton;
        if (buttonName == QLatin1String("right"))
            button = Qt::RightButton;
        else if (buttonName != QLatin1String("left")) {
            error = QStringLiteral("unknown button \"%1\"").arg(buttonName);
            return false;
        }
        const QPointF at(p.value(QStringLiteral("x")).toDouble(), p.value(QStringLiteral("y")).toDouble());
        // x and y are in the control's own coordinates; handlers that open a menu at the pointer
        // need the place on the screen.
        const QPointF global = target->mapToGlobal(at);
        // The buttons argument tells what is held after the event: nothing during the move, the
        // button at the press, nothing again at the release.
        QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &release);
        return true;
    }
    if (step.value(QStringLiteral("grab")).isObject()) {
        // A picture of one control as it is drawn now.
        const QJsonObject g = step.value(QStringLiteral("grab")).toObject();
        auto* target = qobject_cast<QWidget*>(find(g.value(QStringLiteral("on")).toString()));
        if (!target) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a control").arg(g.value(QStringLiteral("on")).toString());
            return false;
        }
        const QString path = g.value(QStringLiteral("file")).toString();
        // Reachability is not tested here, so the picture can also be of a disabled control.
        const QImage image = target->grab().toImage();
        if (path.isEmpty() || !image.save(path, "PNG")) {
            error = QStringLiteral("the picture of %1 cannot be written to \"%2\"").arg(target->objectName(), path);
            return false;
        }
        Report({{QStringLiteral("event"), QStringLiteral("grab")},
                {QStringLiteral("on"), target->objectName()},
                {QStringLiteral("file"), path},
                {QStringLiteral("size"), QJsonArray{image.width(), image.height()}}});
        return true;
    }
    if (step.contains(QStringLiteral("wheel"))) {
        // {"wheel":{"on":NAME,"at":[x,y],"steps":N|"delta":D,"ctrl":b,"shift":b}}:
        // the wheel turned over a place of a control: N > 0 turns it up; D
        // is one turn of that many units (a notch is 120). Keys besides
        // those the header names: Space, PgUp, PgDown, Home, End, the arrows
        // and the keypad's Num+, Num- and Num0.
        const QJsonObject w = step.value(QStringLiteral("wheel")).toObject();
        QWidget* target = reachableControl(w.value(QStringLiteral("on")).toString());
        if (!target)
            return false;
        const QJsonArray at = w.value(QStringLiteral("at")).toArray();
        // Without a pair in "at", the middle of the control is used: (100, 50) for one of 200 by
        // 100.
        const QPointF local = at.size() == 2 ? QPointF(at[0].toDouble(), at[1].toDouble())
                                             : QPointF(target->width() / 2.0, target->height() / 2.0);
        Qt::KeyboardModifiers mods;
        if (w.value(QStringLiteral("ctrl")).toBool())
            mods |= Qt::ControlModifier;
        if (w.value(QStringLiteral("shift")).toBool())
            mods |= Qt::ShiftModifier;
        // A scroll area hears the wheel through its viewport.
        QWidget* receiver = target;
        QPointF where = local;
        // The viewport does not start at the area's own corner when there is a frame or a header,
        // so the point is mapped into its coordinates. A place given for the control then stays
        // the same place on the screen.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) {
            receiver = area->viewport();
            where = receiver->mapFrom(target, local);
        }
        // "delta": one turn of that many units (a notch is 120), as a
        // touchpad sends parts of one.
        const bool raw = w.contains(QStringLiteral("delta"));
        // The sign goes into the amount and the size into the number of events: steps of -3 send
        // three events of -120, and a delta of 40 sends one event of 40. Steps of 0 send nothing.
        const int steps = raw ? 1 : w.value(QStringLiteral("steps")).toInt(1);
        const int amount = raw ? w.value(QStringLiteral("delta")).toInt() : 120 * (steps < 0 ? -1 : 1);
        for (int i = 0; i < std::abs(steps); ++i) {
            // Each notch on its own, at the place the pointer is now.
            QWheelEvent wheel(where, receiver->mapToGlobal(where), QPoint(), QPoint(0, amount), Qt::NoButton, mods,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(receiver, &wheel);
        }
        return true;
    }
    if (step.contains(QStringLiteral("mouse"))) {
        // A press at the first point of path, the pointer moved with the
        // button held through the others, the release at the last.
        const QJsonObject m = step.value(QStringLiteral("mouse")).toObject();
        QWidget* target = reachableControl(m.value(QStringLiteral("on")).toString());
        if (!target)
            return false;
        const QJsonArray path = m.value(QStringLiteral("path")).toArray();
        // The press and the release below both index into the path, so it needs at least one
        // point.
        if (path.isEmpty()) {
            error = QStringLiteral("a mouse step needs a path of points");
            return false;
        }
        const Qt::MouseButton button =
            m.value(QStringLiteral("button")).toString() == QLatin1String("right") ? Qt::RightButton : Qt::LeftButton;
        auto point = [&](int i) {
            // A missing coordinate reads as 0.
            const QJsonArray p = path[i].toArray();
            return QPointF(p.at(0).toDouble(), p.at(1).toDouble());
        };
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton b, Qt::MouseButtons held) {
            QMouseEvent e(type, at, target->mapToGlobal(at), b, held, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &e);
        };
        // For a path of points A, B and C this gives a move and a press at A, moves to B and C
        // with the button held, and the release at C. A path of one point is a plain click.
        send(QEvent::MouseMove, point(0), Qt::NoButton, Qt::NoButton);
        send(QEvent::MouseButtonPress, point(0), button, button);
        for (int i = 1; i < path.size(); ++i)
            send(QEvent::MouseMove, point(i), Qt::NoButton, button);
        send(QEvent::MouseButtonRelease, point(int(path.size()) - 1), button, Qt::NoButton);
        return true;
    }
    if (step.contains(QStringLiteral("grab"))) {
        // A picture of the window as it is drawn now.
        const QString path = step.value(QStringLiteral("grab")).toString();
        // Here "grab" is a path and the whole window is pictured. Unlike the picture of a control,
        // this one adds no event to the report.
        if (path.isEmpty() || !window->grab().save(path, "PNG")) {
            error = QStringLiteral("the window's picture cannot be written to \"%1\"").arg(path);
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("dblclick"))) {
        // A double click on the list's selected row.
        auto* view = qobject_cast<QAbstractItemView*>(find(step.value(QStringLiteral("dblclick")).toString()));
        if (!view) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a list").arg(step.value(QStringLiteral("dblclick")).toString());
            return false;
        }
        if (!reachable(view, error))
            return false;
        // The row must have been made current beforehand, for instance by a "select" step.
        const QModelIndex index = view->currentIndex();
        if (!index.isValid()) {
            error = QStringLiteral("%1 has no selected row").arg(view->objectName());
            return false;
        }
        // The signal is emitted directly and no mouse events are sent, so code that watches for
        // those does not see this.
        emit view->doubleClicked(index);
        return true;
    }
    if (step.contains(QStringLiteral("key"))) {
        const QString on = step.value(QStringLiteral("on")).toString();
        // Without "on", the key goes to the window itself, as for Escape or a shortcut handled
        // there.
        QWidget* target = window;
        if (!on.isEmpty()) {
            target = qobject_cast<QWidget*>(find(on));
            if (!target) {
                if (error.isEmpty())
                    error = QStringLiteral("\"%1\" is not a control").arg(on);
                return false;
            }
            if (!reachable(target, error))
                return false;
        }
        return sendKey(target, step.value(QStringLiteral("key")).toString(), error);
    }
    if (step.contains(QStringLiteral("type"))) {
        // As a person types: the control takes the focus, every character
        // is a key press its filters see, and leaving moves the focus on.
        auto* target = reachableControl(step.value(QStringLiteral("on")).toString());
        if (!target)
            return false;
        if (readOnly(target)) {
            error = QStringLiteral("the control %1 is read-only").arg(target->objectName());
            return false;
        }
        // A line edit that gains the focus by Tab selects its old text, so the first character
        // typed replaces it.
        target->setFocus(Qt::TabFocusReason);
        for (const QChar ch : step.value(QStringLiteral("type")).toString()) {
            // Key code 0 with the character as text: an edit inserts the text, while a filter that
            // compares key codes finds no match. One event for each character, so validators and
            // filters judge them one by one.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(target, &release);
        }
        if (step.value(QStringLiteral("leave")).toBool()) {
            // Taken before the focus moves: whether the control really had it decides below if a
            // focus-out has to be sent by hand.
            const bool focused = QApplication::focusWidget() == target;
            // Follows Qt's ring of widgets until it is back at the start. Children of the control
            // are passed over, because moving into them would not be leaving it.
            for (QWidget* next = target->nextInFocusChain(); next && next != target; next = next->nextInFocusChain())
                if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()
                    && !target->isAncestorOf(next) && next->window() == target->window()) {
                    next->setFocus(Qt::TabFocusReason);
                    break;
                }
            // A window that is not active gets no focus events of its own.
            if (!focused || QApplication::focusWidget() == target) {
                // Lets the handlers that act on leaving run, such as the editingFinished of a line
                // edit.
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QCoreApplication::sendEvent(target, &out);
            }
        }
        return true;
    }
    if (step.contains(QStringLiteral("answer"))) {
        TDrivenAnswer a;
        a.answer = answerOfName(step.value(QStringLiteral("answer")).toString());
        // mrNone marks an unknown name, so "none" cannot be given as an answer although AnswerName
        // can report it.
        if (a.answer == mrNone) {
            error = QStringLiteral("unknown answer \"%1\"").arg(step.value(QStringLiteral("answer")).toString());
            return false;
        }
        // Set only when the step names it; otherwise the answer keeps the default of
        // TDrivenAnswer.
        if (step.contains(QStringLiteral("check")))
            a.check = step.value(QStringLiteral("check")).toBool();
        // Nothing is answered yet: the answer lies in the queue until a question takes it with
        // TakeAnswer.
        state().answers.push_back(a);
        return true;
    }
    if (step.contains(QStringLiteral("edit")) || step.contains(QStringLiteral("select"))) {
        const bool editing = step.contains(QStringLiteral("edit"));
        const QJsonObject e = step.value(editing ? QStringLiteral("edit") : QStringLiteral("select")).toObject();
        auto* view = qobject_cast<QAbstractItemView*>(find(e.value(QStringLiteral("list")).toString()));
        if (!view) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a list").arg(e.value(QStringLiteral("list")).toString());
            return false;
        }
        if (!reachable(view, error))
            return false;
        QAbstractItemModel* model = view->model();
        if (!editing) {
            view->setFocus();
            // The given rows replace the selection instead of adding to it, so an empty "rows"
            // clears it. When a row is missing, the ones before it stay selected.
            view->selectionModel()->clearSelection();
            for (const QJsonValue& r : e.value(QStringLiteral("rows")).toArray()) {
                const QModelIndex index = model->index(r.toInt(-1), 0);
                if (!index.isValid()) {
                    error = QStringLiteral("%1 has no row %2").arg(view->objectName()).arg(r.toInt(-1));
                    return false;
                }
                view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                // NoUpdate moves the current row without touching the rows gathered so far; the
                // last row given ends up as the current one.
                view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            }
            return true;
        }
        // As a person edits a cell: open its editor, type, press Enter.
        const int column = view->property("columnNames").toStringList().indexOf(e.value(QStringLiteral("column")).toString());
        const QModelIndex index = model->index(e.value(QStringLiteral("row")).toInt(-1), column);
        if (column < 0 || !index.isValid()) {
            error = QStringLiteral("%1 has no cell %2").arg(view->objectName(),
                                                             QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)));
            return false;
        }
        view->setFocus();
        view->setCurrentIndex(index);
        view->edit(index);
        // Qt gives back the open editor of the cell here. Null means that the cell did not open
        // for editing, or that its editor is not a line edit.
        auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(index));
        if (!editor) {
            error = QStringLiteral("the cell %1 of %2 cannot be edited").arg(e.value(QStringLiteral("column")).toString(),
                                                                           view->objectName());
            return false;
        }
        // The old text is removed first, as typing would otherwise add to it.
        editor->selectAll();
        editor->del();
        for (const QChar ch : e.value(QStringLiteral("text")).toString()) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(editor, &press);
        }
        // Enter makes the view's delegate take over the text and close the editor; without it, the
        // cell would stay open and the model unchanged.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(editor, &enter);
        // The list commits the cell on its next turn of the event loop.
        QCoreApplication::processEvents();
        return true;
    }
    if (step.contains(QStringLiteral("files")) || step.contains(QStringLiteral("file"))
        || step.contains(QStringLiteral("folder")) || step.contains(QStringLiteral("text"))
        || step.contains(QStringLiteral("input")) || step.value(QStringLiteral("cancel")).toBool()) {
        TDrivenAnswer a;
        a.answer = step.contains(QStringLiteral("cancel")) ? mrCancel : mrOk;
        // The paths under "files" come first, in their order, and then any single value in the
        // fixed order of the keys below. A step with only "text" or "input" leaves one entry,
        // which the dialog taking the answer reads from the same list.
        for (const QJsonValue& v : step.value(QStringLiteral("files")).toArray())
            a.paths << v.toString();
        for (const char* key : {"file", "folder", "text", "input"})
            if (step.contains(QLatin1String(key)))
                a.paths << step.value(QLatin1String(key)).toString();
        // The extra check box of a save dialog.
        if (step.contains(QStringLiteral("check")))
            a.check = step.value(QStringLiteral("check")).toBool();
        state().answers.push_back(a);
        return true;
    }
    if (step.contains(QStringLiteral("drop"))) {
        // As files dragged from the file manager: enter, move, drop, each
        // going on only when the target took the one before.
        const QJsonObject d = step.value(QStringLiteral("drop")).toObject();
        auto* target = qobject_cast<QWidget*>(find(d.value(QStringLiteral("on")).toString()));
        if (!target) {
            if (error.isEmpty())
                error = QStringLiteral("\"%1\" is not a control").arg(d.value(QStringLiteral("on")).toString());
            return false;
        }
        if (!reachable(target, error))
            return false;
        // Views receive drag events on their viewport, so the events have to be sent there.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(target))
            target = area->viewport();
        // Lives on the stack for the length of this step. That is enough because sendEvent returns
        // only after the handlers have run, but they must not keep the pointer.
        QMimeData data;
        QList<QUrl> urls;
        for (const QJsonValue& f : d.value(QStringLiteral("files")).toArray())
            urls << QUrl::fromLocalFile(f.toString());
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        bool accepted = enter.isAccepted();
        if (accepted) {
            QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &move);
            accepted = move.isAccepted();
        }
        // False when either the enter or the move was refused. The target then gets a leave
        // instead of the drop, so it can take back any highlight.
        if (accepted) {
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &drop);
            accepted = drop.isAccepted();
        } else {
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(target, &leave);
        }
        // A refusal is a result and not an error: the step succeeds and the report tells whether
        // the files were taken.
        Report({{QStringLiteral("event"), QStringLiteral("drop")},
                {QStringLiteral("on"), d.value(QStringLiteral("on")).toString()},
                {QStringLiteral("accepted"), accepted}});
        return true;
    }
    if (const QString waitFor = step.value(QStringLiteral("wait")).toString();
        !waitFor.isEmpty() && waitFor != QLatin1String("idle")) {
        // A direct call cannot wait: it tells whether the events came.
        if (state().eventCounts[waitFor] < step.value(QStringLiteral("count")).toInt(1)) {
            error = QStringLiteral("fewer \"%1\" events than asked").arg(waitFor);
            return false;
        }
        return true;
    }
    if (step.value(QStringLiteral("wait")).toString() == QLatin1String("idle")) {
        // Loading and runs keep the window "busy" while they go; the drive
        // file's own turn (runNext) waits for them, a direct call cannot.
        if (window->property("busy").toBool() && !reportWaitingForPerson(window)) {
            error = QStringLiteral("the window is still busy");
            return false;
        }
        return true;
    }
    if (step.contains(QStringLiteral("dump"))) {
        DriverState& s = state();
        // The details of the program's window unless this window is a nested one, which has its
        // own. Both were wrapped by Shown and give an empty object once their window is gone.
        std::function<QJsonObject()> details = s.details;
        for (const auto& n : openNested())
            if (n.widget == window)
                details = n.details;
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("state")},
                          {QStringLiteral("window"), reportedName(window)}};
        if (details)
            for (const QJsonObject d = details(); const QString& key : d.keys())
                event[key] = d.value(key);
        // Set after the details, as in Shown, so that they cannot replace it.
        event[QStringLiteral("controls")] = ControlsState(window);
        Report(event);
        return true;
    }
    if (step.contains(QStringLiteral("close"))) {
        window->close();
        return true;
    }
    // No block claimed the step. The whole of it goes into the message, since a misspelt key is
    // easiest to find that way.
    error = QStringLiteral("unknown step %1")
                .arg(QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact)));
    return false;
}

// Reads a drive file in either of two forms: one JSON array of steps, or one JSON object on each
// line. Steps are appended to the given queue, and after a failure those read before it are still
// there, so the caller must not go on with them.
bool TWindowDriver::ReadSteps(const QString& path, std::deque<QJsonObject>& steps, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the drive file %1").arg(path);
        return false;
    }
    const QByteArray data = f.readAll();
    QJsonParseError parseError{};
    const QJsonDocument whole = QJsonDocument::fromJson(data, &parseError);
    // Anything that is not an array is read line by line, so an object spread over several lines
    // is refused at its first line.
    if (whole.isArray()) {
        for (const QJsonValue& v : whole.array()) {
            if (!v.isObject()) {
                error = QStringLiteral("a step of %1 is not an object").arg(path);
                return false;
            }
            steps.push_back(v.toObject());
        }
        return true;
    }
    int lineNumber = 0;
    for (const QByteArray& line : data.split('\n')) {
        // Blank lines are counted although they are skipped, so the number in the message is the
        // one an editor shows.
        ++lineNumber;
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parseError);
        if (!doc.isObject()) {
            error = QStringLiteral("line %1 of %2 is not a JSON object").arg(lineNumber).arg(path);
            return false;
        }
        steps.push_back(doc.object());
    }
    return true;
}

// The answer is reported by the same names that "answer" steps use, so a report can be turned back
// into steps.
void TWindowDriver::ReportMessage(const QString& kind, const QString& title, const QString& text, int answer)
{
    Report({{QStringLiteral("event"), QStringLiteral("message")},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("title"), title},
            {QStringLiteral("text"), text},
            {QStringLiteral("answer"), AnswerName(answer)}});
}

void TWindowDriver::ReportRunLog(const QStringList& lines)
{
    Report({{QStringLiteral("event"), QStringLiteral("runlog")}, {QStringLiteral("lines"), QJsonArray::fromStringList(lines)}});
}

void TWindowDriver::ReportClosed(bool ok)
{
    // Before the event is reported, so clicks that did not fall due end with the run they were
    // meant for.
    DropProgressSteps();
    Report({{QStringLiteral("event"), QStringLiteral("closed")},
            {QStringLiteral("result"), ok ? QStringLiteral("ok") : QStringLiteral("cancel")}});
}

// Hands out the oldest answer and removes it, so each one serves a single question. An empty
// result tells the caller that the steps gave none.
std::optional<TDrivenAnswer> TWindowDriver::TakeAnswer()
{
    auto& answers = state().answers;
    if (answers.empty())
        return std::nullopt;
    TDrivenAnswer a = answers.front();
    answers.pop_front();
    return a;
}

// The reverse of answerOfName. Results outside the list, mrNone among them, all become "none".
QString TWindowDriver::AnswerName(int modalResult)
{
    switch (modalResult) {
    case mrOk: return QStringLiteral("ok");
    case mrCancel: return QStringLiteral("cancel");
    case mrYes: return QStringLiteral("yes");
    case mrNo: return QStringLiteral("no");
    case mrIgnore: return QStringLiteral("ignore");
    case mrAbort: return QStringLiteral("abort");
    case mrRetry: return QStringLiteral("retry");
    default: return QStringLiteral("none");
    }
}

} // namespace tessivo
