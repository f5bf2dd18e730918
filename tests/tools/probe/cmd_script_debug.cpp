// tessivo-probe script debug LIST INDEX [--libraries LIBLIST] --commands FILE:
// a debug session of script INDEX without a window. FILE holds one JSON
// command a line. {"toggle":{"runIndex":R,"line":L}} and
// {"start":"debug"|"step"|"run"} act at once; at each break the next of
// {"eval":TEXT}, {"hint":TEXT}, {"locals":[NAME...]}, {"members":TEXT} and
// {"toggle":...} run in order until one resume ({"continue":1}, {"into":1},
// {"over":1}, {"out":1}, {"stop":1}); {"pause":MS} right after a resume
// (or the start) pauses the run MS later. Without commands left a break
// continues. Prints one JSON line per event: break (runIndex, line, reason,
// stack; on an error also error: number, description), eval (value, type), hint (text), locals (rows), members (rows),
// echo (text), error (runIndex, line, description), finished (ms). Lines
// are 1-based. Scripts may create "Tessivo.ProbeObject", whose Fire(n)
// raises the events Tick(n) and Done(cancel). Exit 0 after the run ended.

#include "Probe.h"

#include "scripting/debug/ScriptDebug.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/run/ScriptExecThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <set>

namespace tessivo::probe {
// Fills both lists and the index through its reference parameters. Any result other than Ok is an
// exit code that the caller hands on.
int openScriptRunList(const Args& args, TActiveScriptsList& list, TActiveScriptsList& libraries, int& index);
void registerProbeObjectClass();
}

namespace tessivo::probe::scriptdebug {

namespace {

using namespace tessivo::scripting;

// Turns debugger rows into JSON, keeping their order. An empty names array keeps every row;
// otherwise a row stays when its name matches one entry, ignoring case. A requested name without a
// row is left out, and asking twice still gives one row.
QJsonArray propertyRows(const std::vector<DebugPropertyInfo>& rows, const QJsonArray& names)
{
    QJsonArray out;
    for (const DebugPropertyInfo& p : rows) {
        bool wanted = names.isEmpty();
        for (const auto& n : names)
            wanted = wanted || n.toString().compare(p.name, Qt::CaseInsensitive) == 0;
        if (wanted)
            out.append(QJsonObject{{"name", p.name}, {"value", p.value}, {"type", p.type},
                                   {"fullName", p.fullName}, {"expandable", p.expandable}});
    }
    return out;
}

// Plays the command queue against one script run. begin() uses up the commands as far as the
// start, then the run reports through ScriptMessage, where each break lets onBreak take further
// commands up to a resume. The end message leaves the event loop that runScriptDebug waits in.
class DebugDriver final : public TScriptRunReceiver {
public:
    DebugDriver(TActiveScriptsList& list, TActiveScriptsList& libraries, int index)
        : m_list(list), m_libraries(libraries), m_index(index)
    {
    }

    // One queue for the whole session, filled before begin() and consumed from the front. What one
    // stage leaves is read by the next.
    std::deque<QJsonObject> commands;

    void begin()
    {
        m_clock.start();
        // Ends as soon as start() has set m_thread, so with toggle, start, eval the eval stays
        // queued for the first break. Commands other than toggle and start are dropped here.
        while (!commands.empty() && !m_thread) {
            const QJsonObject c = commands.front();
            commands.pop_front();
            if (c.contains("toggle"))
                toggle(c["toggle"].toObject());
            else if (c.contains("start"))
                start(c["start"].toString());
        }
        // The queue ran out without a start, so no end message will come; the loop has to be left
        // from here.
        if (!m_thread) {
            printJson(QJsonObject{{"event", "error"}, {"description", "no start command"}});
            QCoreApplication::exit(1);
            return;
        }
        schedulePause();
    }

    void ScriptMessage(TScriptMessage& m) override
    {
        switch (m.Code) {
        case smBreakPoint:
            onBreak(m.BreakReason);
            break;
        case smEcho:
            printJson(QJsonObject{{"event", "echo"}, {"text", m.Echo.Text}});
            break;
        case smError:
            printJson(QJsonObject{{"event", "error"},
                                  {"runIndex", static_cast<double>(m.Error.SourceContext)},
                                  {"line", m.Error.Line + 1},
                                  {"description", m.Error.Description}});
            break;
        case smMessageBox:
            // There is no window to ask in, so the box gets its answer at once.
            m.Result = 1;
            break;
        case smEnd:
            // The time runs from begin() and includes the time spent at breaks. An earlier error
            // event does not change the exit code 0.
            printJson(QJsonObject{{"event", "finished"}, {"ms", static_cast<double>(m_clock.elapsed())}});
            QCoreApplication::exit(0);
            break;
        default:
            break;
        }
    }

private:
    // Run indexes from 1000 up mean libraries: 1002 is library 2, while 2 is script 2 of the main
    // list. Gives null when the index is outside its list.
    TActiveScript* scriptOf(int runIndex) const
    {
        TActiveScriptsList& l = runIndex >= 1000 ? m_libraries : m_list;
        const int i = runIndex >= 1000 ? runIndex - 1000 : runIndex;
        return i >= 0 && i < l.Count() ? l.GetScript(i) : nullptr;
    }

    // Flips the breakpoint on a line. An unknown runIndex is ignored without an event; a missing
    // one reads as 0, the first script.
    void toggle(const QJsonObject& t)
    {
        const int runIndex = t["runIndex"].toInt();
        const int line = t["line"].toInt();
        TActiveScript* script = scriptOf(runIndex);
        if (!script)
            return;
        TBreakPointList& list = script->GetBreakPoints();
        // A successful removal means the line had a breakpoint, so the toggle switches it off;
        // otherwise one is added.
        const bool enable = !list.RemoveByLine(line);
        if (enable)
            list.Add()->Line = line;
        // Before the start, changing the script's own list is enough. A run under way has to be
        // told as well, with the run index unchanged.
        if (m_thread)
            m_thread->SetBreakPointAt(enable, static_cast<std::uint32_t>(runIndex), line);
    }

    void start(const QString& mode)
    {
        // Only "run" turns debugging off; any other text debugs, and "step" also sets the thread's
        // fourth argument.
        const bool debug = mode != QLatin1String("run");
        m_thread = std::make_unique<TActiveScriptExecThread>(this, debug, false, mode == QLatin1String("step"), false);
        m_thread->Start(m_list.GetScript(m_index), {}, true);
    }

    // Looks only at the front command, so a pause counts only directly after a start or resume.
    // With into, pause 200, eval, the pause is taken here and eval waits for the next break.
    void schedulePause()
    {
        if (commands.empty() || !commands.front().contains("pause"))
            return;
        const int ms = commands.front()["pause"].toInt();
        commands.pop_front();
        // The driver as context object drops the timer if the driver is destroyed first.
        QTimer::singleShot(ms, this, [this] {
            if (m_thread)
                m_thread->BreakNow();
        });
    }

    // Reports the break, then runs queued commands until one resumes or stops the script. Later
    // commands stay queued for the next break.
    void onBreak(int reason)
    {
        const std::shared_ptr<ScriptDebugSession> session = m_thread ? m_thread->DebugSession() : nullptr;
        if (!session)
            return;
        const std::vector<DebugStackFrameInfo> frames = session->frames();
        QJsonArray stack;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            // Frame 0 gets the highest number: of three frames the first shows 00000002 and the
            // last 00000000.
            const auto depth = static_cast<unsigned>(frames.size() - 1 - i);
            stack.append(QStringLiteral("<%1> - %2 [%3]")
                             .arg(f.language, f.description, QStringLiteral("%1").arg(depth, 8, 16, QLatin1Char('0')).toUpper()));
        }
        QJsonObject event{{"event", "break"},
                          {"runIndex", frames.empty() ? -1 : static_cast<double>(frames[0].cookie)},
                          {"line", frames.empty() ? 0 : frames[0].line},
                          {"reason", reason},
                          {"stack", stack}};
        int number = 0;
        QString description;
        // The "error" key appears only for an error break whose details the session can give.
        if (reason == dbrError && session->breakError(&number, &description))
            event["error"] = QJsonObject{{"number", number}, {"description", description}};
        printJson(event);
        while (!commands.empty()) {
            const QJsonObject c = commands.front();
            commands.pop_front();
            if (c.contains("eval") || c.contains("hint")) {
                const bool hint = c.contains("hint");
                const QString text = c[hint ? "hint" : "eval"].toString();
                DebugPropertyInfo info;
                // A hint evaluates like eval but asks for no side effects, as looking at a value
                // must not change the script's state.
                const unsigned flags = DEBUG_TEXT_ISEXPRESSION | DEBUG_TEXT_RETURNVALUE
                    | (hint ? DEBUG_TEXT_NOSIDEEFFECTS : 0u);
                const bool ok = session->evaluate(0, text, flags, &info);
                if (hint)
                    printJson(QJsonObject{{"event", "hint"},
                                          {"text", ok ? info.name + "=" + (info.value.isEmpty() ? info.type : info.value)
                                                      : QString()}});
                else if (ok)
                    printJson(QJsonObject{{"event", "eval"}, {"value", info.value}, {"type", info.type}});
                else
                    printJson(QJsonObject{{"event", "eval"}, {"failed", true}});
            } else if (c.contains("locals")) {
                // Passes an empty expression where "members" passes its text. The command's array
                // filters the rows by name; [] prints them all.
                printJson(QJsonObject{{"event", "locals"},
                                      {"rows", propertyRows(session->members(0, QString(), 0, -1),
                                                            c["locals"].toArray())}});
            } else if (c.contains("members")) {
                printJson(QJsonObject{{"event", "members"},
                                      {"rows", propertyRows(session->members(0, c["members"].toString(), 0, -1), {})}});
            } else if (c.contains("toggle")) {
                toggle(c["toggle"].toObject());
            } else if (c.contains("stop")) {
                m_thread->Stop();
                return;
            } else {
                // Stays -1 for an unknown command or a pause that does not follow a resume; such a
                // command is skipped. If an object holds several resume keys, the first one tested
                // here wins.
                int action = -1;
                if (c.contains("continue"))
                    action = draContinue;
                else if (c.contains("into"))
                    action = draStepInto;
                else if (c.contains("over"))
                    action = draStepOver;
                else if (c.contains("out"))
                    action = draStepOut;
                if (action < 0)
                    continue;
                m_thread->ResumeFromBreak(action);
                // Called after the resume, so the delay counts from there.
                schedulePause();
                return;
            }
        }
        // Reached when the queue runs dry without a resume; otherwise the script would stay halted
        // and the probe would not end.
        m_thread->ResumeFromBreak(draContinue);
    }

    // Both lists are held by reference and must outlive the driver.
    TActiveScriptsList& m_list;
    TActiveScriptsList& m_libraries;
    int m_index;
    // Null until start(), which is how begin() and toggle() tell whether the run exists.
    std::unique_ptr<TActiveScriptExecThread> m_thread;
    QElapsedTimer m_clock;
};

} // namespace

// Reads and checks the whole command file before anything runs, so a bad line means no script is
// started. The lists are declared before the driver and so are destroyed after it.
int runScriptDebug(const Args& args)
{
    if (args.positional.size() != 3 || !args.value("commands"))
        return fail("usage: script debug LIST INDEX [--libraries LIBLIST] --commands FILE");
    TActiveScriptsList libraries;
    TActiveScriptsList list;
    int index = 0;
    if (const int code = openScriptRunList(args, list, libraries, index); code != Ok)
        return code;
    QFile file(*args.value("commands"));
    if (!file.open(QIODevice::ReadOnly))
        return cannotOpen(file.fileName());
    registerProbeObjectClass();
    DebugDriver driver(list, libraries, index);
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Also skips the empty piece after a final line break.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            return fail(QStringLiteral("not a JSON command: %1").arg(QString::fromUtf8(line)));
        driver.commands.push_back(doc.object());
    }
    // Delayed until exec() is running, because QCoreApplication::exit() has no effect before the
    // loop starts, and begin() may call it.
    QTimer::singleShot(0, &driver, [&driver] { driver.begin(); });
    return QCoreApplication::exec();
}

} // namespace tessivo::probe::scriptdebug
