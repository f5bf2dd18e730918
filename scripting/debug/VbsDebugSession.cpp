// The VBScript side of debugging: the interpreter calls the statement hook
// before every statement and loop turn; the hook decides from the
// breakpoints, the step in progress and a pending pause whether to stop.
// Stopped, the script's thread waits here and runs the callers' requests
// (frames, variables, evaluations), since the interpreter is not shared
// between threads.

#include "scripting/debug/ScriptDebug.h"

#include "scripting/vbscript/VbsInterpreter.h"
#include "scripting/vbscript/VbsValue.h"

#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <map>

namespace tessivo::scripting {

namespace {

using vbs::VbsInterpreter;

class VbsDebugSession final : public ScriptDebugSession, public std::enable_shared_from_this<VbsDebugSession> {
public:
    VbsDebugSession(VbsInterpreter* in, const std::atomic<int>* stopFlag) : m_in(in), m_stopFlag(stopFlag) {}

    void install()
    {
        std::weak_ptr<VbsDebugSession> weak = shared_from_this();
        m_in->setStatementHook([weak](unsigned block, int line, int column, int depth) {
            if (auto self = weak.lock())
                self->onStatement(block, line, column, depth);
        });
        m_in->setStopHook([weak](unsigned block, int line, int, int depth) {
            if (auto self = weak.lock())
                self->onStop(block, line, depth);
        });
        // Calls from native code (another engine, a function reference, an
        // event) are marked for the stack across engines.
        m_in->setEntryHook([weak](bool enter) {
            if (auto self = weak.lock()) {
                if (enter) {
                    self->m_entries.push_back(self->enteredFromNative());
                } else if (!self->m_entries.empty()) {
                    const int token = self->m_entries.back();
                    self->m_entries.pop_back();
                    self->leftToNative(token);
                }
            }
        });
        // An error no On Error Resume Next handles breaks where it is raised;
        // a handled one never does.
        m_in->setErrorHook([weak](unsigned, int, int, int depth, const vbs::VbsError& error) {
            if (auto self = weak.lock()) {
                self->m_error = error;
                self->stop(dbrError, depth);
                self->m_error = vbs::VbsError();
            }
        });
    }

    void setBreakpoint(DWORD cookie, int line, bool enabled) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (enabled)
            m_breakpoints.insert({cookie, line - 1});
        else
            m_breakpoints.erase({cookie, line - 1});
        resolve();
    }
    void setStatementLines(DWORD cookie, std::vector<int> lines) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::sort(lines.begin(), lines.end());
        m_lines[cookie] = std::move(lines);
        resolve();
    }
    void breakNow() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = true;
        rearm();
    }
    void breakAtStart() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_step = draStepInto;
        m_stepDepth = 0;
        rearm();
    }
    void cancelBreak() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = false;
        m_step = 0;
        rearm();
    }

    bool resume(int action) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopped || m_resume >= 0)
            return false;
        m_resume = action;
        m_wake.notify_all();
        return true;
    }
    bool stopped() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped && m_resume < 0;
    }

    std::vector<DebugStackFrameInfo> frames() override
    {
        std::vector<DebugStackFrameInfo> out;
        onScriptThread([&] { out = liveFrames(); });
        return out;
    }

    std::vector<DebugStackFrameInfo> liveFrames() override
    {
        std::vector<DebugStackFrameInfo> out;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_detached)
                return out;
        }
        for (const auto& f : m_in->debugFrames())
            out.push_back({QStringLiteral("VBScript"),
                           f.evalCode                ? QStringLiteral("eval code")
                           : f.procedure.isEmpty()   ? QStringLiteral("Global code")
                                                     : f.procedure,
                           f.block, f.line + 1, f.column + 1});
        return out;
    }

    std::vector<DebugPropertyInfo> members(int frame, const QString& property, int first, int count) override
    {
        std::vector<DebugPropertyInfo> out;
        onScriptThread([&] {
            std::vector<Child> values;
            if (property.isEmpty()) {
                for (auto& [name, value] : m_in->debugLocals(frame))
                    values.push_back({name, value});
            } else {
                // The path to the parent holds variables, fields, indexes and
                // keys only: evaluating it calls nothing of the script's.
                Variant parent;
                if (!resolve(frame, property, &parent))
                    return;
                values = children(parent.deref());
            }
            for (int i = std::max(0, first); i < static_cast<int>(values.size()) && (count < 0 || i < first + count); ++i) {
                const auto& [name, value, evaluated] = values[static_cast<std::size_t>(i)];
                DebugPropertyInfo info = evaluated ? describe(value) : notEvaluated();
                info.name = property.isEmpty() || !name.startsWith(QLatin1Char('(')) ? name : name.mid(1, name.size() - 2);
                info.fullName = property.isEmpty() ? name : property + (name.startsWith(QLatin1Char('(')) ? name : QLatin1Char('.') + name);
                out.push_back(std::move(info));
            }
        });
        return out;
    }

    bool evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out) override
    {
        bool ok = false;
        onScriptThread([&] {
            Variant value;
            if (!m_in->debugEvaluate(frame, text, (flags & DEBUG_TEXT_NOSIDEEFFECTS) != 0, &value, nullptr))
                return;
            if (out) {
                *out = describe(value.deref());
                out->name = text;
                out->fullName = text;
            }
            ok = true;
        });
        return ok;
    }

    bool breakError(int* number, QString* description) override
    {
        bool known = false;
        onScriptThread([&] {
            if (!m_error)
                return;
            *number = m_error.number;
            *description = m_error.description;
            known = true;
        });
        return known;
    }

    void detach() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_detached = true;
        m_wake.notify_all();
    }

private:
    // A child of an expanded value: its name as written after the parent
    // (".name", "(index)" or "(i,j)") and its value; a Property Get is
    // listed without its value.
    struct Child {
        QString name;
        Variant value;
        bool evaluated = true;
    };

    // Most children listed for one array or collection.
    static constexpr int kMaxChildren = 10000;

    // The members of an object or the elements of an array. Inspecting runs
    // no script code: a class instance shows its public variables and names
    // its Property Get members; only our native objects' properties are
    // read.
    std::vector<Child> children(const Variant& value) const
    {
        std::vector<Child> out;
        if (value.isArray()) {
            const auto& array = value.arrayValue();
            const int dims = static_cast<int>(array->dimensions());
            std::vector<LONG> low(std::size_t(std::max(dims, 0))), high(low.size());
            for (int d = 0; d < dims; ++d)
                if (FAILED(array->lowerBound(unsigned(d + 1), &low[std::size_t(d)]))
                    || FAILED(array->upperBound(unsigned(d + 1), &high[std::size_t(d)]))
                    || high[std::size_t(d)] < low[std::size_t(d)])
                    return out;
            // Every index in order, the last dimension turning fastest.
            std::vector<LONG> index = low;
            while (dims > 0 && static_cast<int>(out.size()) < kMaxChildren) {
                Variant element;
                array->getElement(index, &element);
                QStringList parts;
                for (LONG i : index)
                    parts << QString::number(i);
                out.push_back({QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'), element});
                int d = dims - 1;
                while (d >= 0 && ++index[std::size_t(d)] > high[std::size_t(d)]) {
                    index[std::size_t(d)] = low[std::size_t(d)];
                    --d;
                }
                if (d < 0)
                    break;
            }
            return out;
        }
        IDispatch* d = value.type() == VarType::Dispatch ? value.dispatchValue() : nullptr;
        if (!d)
            return out;
        std::vector<vbs::VbsDebugMember> fields;
        if (m_in->debugInstanceMembers(d, &fields)) {
            for (auto& f : fields)
                out.push_back({f.name, f.value, f.evaluated});
            return out;
        }
        platform::com::ComPtr<IDispatchMembers> names;
        QStringList list;
        if (FAILED(d->QueryInterface(IDispatchMembers::iid, reinterpret_cast<void**>(names.put())))
            || FAILED(names->GetMemberNames(&list)))
            return out;
        const auto call = [d](const QString& name, WORD flags, const std::vector<Variant>& args, Variant* result) {
            DISPID id = 0;
            if (FAILED(d->GetIDsOfNames(&name, 1, 0, &id)))
                return false;
            std::vector<Variant> reversed(args.rbegin(), args.rend());
            DISPPARAMS params{};
            params.rgvarg = reversed.data();
            params.cArgs = static_cast<UINT>(reversed.size());
            return SUCCEEDED(d->Invoke(id, 0, flags, &params, result, nullptr, nullptr));
        };
        const auto has = [&](const char* name) { return list.contains(QLatin1String(name), Qt::CaseInsensitive); };
        if (has("Exists") && has("Keys") && has("Items")) {
            // A Dictionary: one child a key, "(key)" with its item.
            Variant keys, items;
            if (call(QStringLiteral("Keys"), DISPATCH_METHOD, {}, &keys) && keys.isArray()
                && call(QStringLiteral("Items"), DISPATCH_METHOD, {}, &items) && items.isArray()) {
                LONG lo = 0, hi = -1;
                keys.arrayValue()->lowerBound(1, &lo);
                keys.arrayValue()->upperBound(1, &hi);
                for (LONG i = lo; i <= hi && static_cast<int>(out.size()) < kMaxChildren; ++i) {
                    Variant key, item;
                    keys.arrayValue()->getElement({i}, &key);
                    items.arrayValue()->getElement({i}, &item);
                    out.push_back({QLatin1Char('(') + keyText(key.deref()) + QLatin1Char(')'), item});
                }
            }
            out.push_back({QStringLiteral("Count"), Variant::fromInt(static_cast<int>(out.size()))});
            return out;
        }
        if (has("Count") && has("Item")) {
            // A collection (Matches, SubMatches and the like): its items by
            // index, then its other properties.
            Variant count;
            std::int32_t n = 0;
            if (call(QStringLiteral("Count"), DISPATCH_PROPERTYGET, {}, &count) && SUCCEEDED(count.deref().toInt32(&n)))
                for (std::int32_t i = 0; i < n && i < kMaxChildren; ++i) {
                    Variant item;
                    if (call(QStringLiteral("Item"), DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Variant::fromInt(i)}, &item))
                        out.push_back({QStringLiteral("(%1)").arg(i), item.deref()});
                }
            list.removeAll(QStringLiteral("Item"));
        }
        for (const QString& name : list) {
            Variant member;
            if (call(name, DISPATCH_PROPERTYGET, {}, &member))
                out.push_back({name, member});
        }
        return out;
    }

    // A key as the script would write it between parentheses.
    static QString keyText(const Variant& key)
    {
        if (key.type() == VarType::String)
            return QLatin1Char('"') + QString(key.stringValue()).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        static const vbs::VbsLocale locale;
        QString text;
        vbs::VbsToString(key, locale, &text);
        return text;
    }

    static DebugPropertyInfo notEvaluated()
    {
        DebugPropertyInfo info;
        info.type = QStringLiteral("Property Get");
        info.value = QStringLiteral("(not evaluated)");
        return info;
    }

    // The value at a path of the kind members() names ("o.field",
    // "arr(1,2)", "d(\"k\")", "Err.Number"), step by step through the
    // children: never a Property Get, default member or procedure.
    bool resolve(int frame, const QString& path, Variant* out) const
    {
        static const QRegularExpression plainName(QStringLiteral("^\\s*[A-Za-z_][A-Za-z0-9_]*\\s*$"));
        if (plainName.match(path).hasMatch()) {
            const QString name = path.trimmed();
            for (auto& [local, value] : m_in->debugLocals(frame))
                if (local.compare(name, Qt::CaseInsensitive) == 0) {
                    *out = value;
                    return true;
                }
            return m_in->debugEvaluate(frame, name, true, out, nullptr);
        }
        // Split off the last step: ".name" or "(...)".
        int cut = -1;
        if (path.endsWith(QLatin1Char(')'))) {
            int depth = 0;
            bool quoted = false;
            for (int i = static_cast<int>(path.size()) - 1; i >= 0; --i) {
                const QChar c = path[i];
                if (c == QLatin1Char('"'))
                    quoted = !quoted;
                else if (!quoted && c == QLatin1Char(')'))
                    ++depth;
                else if (!quoted && c == QLatin1Char('(') && --depth == 0) {
                    cut = i;
                    break;
                }
            }
        } else {
            cut = static_cast<int>(path.lastIndexOf(QLatin1Char('.')));
        }
        if (cut <= 0)
            return false;
        const QString head = path.left(cut);
        QString step = path.mid(cut);
        if (step.startsWith(QLatin1Char('.')))
            step.remove(0, 1);
        Variant parent;
        if (!resolve(frame, head, &parent))
            return false;
        for (Child& c : children(parent.deref()))
            if (c.evaluated && c.name.compare(step, Qt::CaseInsensitive) == 0) {
                *out = c.value;
                return true;
            }
        return false;
    }

    static DebugPropertyInfo describe(const Variant& value)
    {
        static const vbs::VbsLocale locale = vbs::VbsLocale::fromEnvironment();
        DebugPropertyInfo info;
        info.type = vbs::VbsTypeName(value);
        if (!value.isArray() && value.type() != VarType::Dispatch)
            vbs::VbsToString(value, locale, &info.value);
        info.expandable = value.isArray() || (value.type() == VarType::Dispatch && value.dispatchValue());
        return info;
    }

    // A breakpoint on a line without a statement stands on the next
    // statement of its block; one past the last statement is dropped.
    void resolve()
    {
        m_effective.clear();
        for (const auto& [cookie, line] : m_breakpoints) {
            const auto lines = m_lines.find(cookie);
            if (lines == m_lines.end()) {
                m_effective.insert({cookie, line});
                continue;
            }
            const auto next = std::lower_bound(lines->second.begin(), lines->second.end(), line);
            if (next != lines->second.end())
                m_effective.insert({cookie, *next});
        }
        rearm();
    }

    // Steps stop on statements, not on the heads of procedures and classes.
    bool isStatementLine(unsigned block, int line) const
    {
        const auto lines = m_lines.find(block);
        return lines == m_lines.end() || std::binary_search(lines->second.begin(), lines->second.end(), line);
    }

    void rearm() { m_armed.store(m_pause || m_step != 0 || !m_effective.empty(), std::memory_order_relaxed); }

    void onStatement(unsigned block, int line, int column, int depth)
    {
        Q_UNUSED(column);
        ++m_statement;
        if (!m_armed.load(std::memory_order_relaxed))
            return;
        int reason = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pause)
                reason = dbrPause;
            else if (block == vbs::kVbsEvalBlock)
                reason = -1; // eval code is stepped over and has no breakpoints
            else if (m_effective.count({block, line}))
                reason = dbrBreakpoint;
            else if ((m_step == draStepInto || (m_step == draStepOver && depth <= m_stepDepth)
                      || (m_step == draStepOut && depth < m_stepDepth))
                     && isStatementLine(block, line))
                reason = dbrStep;
        }
        if (reason >= 0)
            stop(reason, depth);
    }

    void onStop(unsigned, int, int depth)
    {
        // A break already taken at this very statement is not taken twice.
        if (m_brokeAt == m_statement)
            return;
        stop(dbrStatement, depth);
    }

    void stop(int reason, int depth)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_detached)
                return;
            m_stopped = true;
            m_resume = -1;
            m_pause = false;
            m_step = 0;
            rearm();
        }
        m_brokeAt = m_statement;
        fireBreak(reason);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // The run's stop ends the wait even when nobody resumes.
            m_wake.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return m_resume >= 0 || !m_tasks.empty() || m_detached; });
            while (!m_tasks.empty()) {
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                (*task)();
                lock.lock();
            }
            if (m_resume >= 0 || m_detached || (m_stopFlag && m_stopFlag->load() != 0))
                break;
        }
        const int action = m_resume;
        m_stopped = false;
        m_resume = -1;
        if (action == draStepInto || action == draStepOver || action == draStepOut) {
            m_step = action;
            m_stepDepth = depth;
        }
        rearm();
        m_done.notify_all();
    }

    // Runs work on the script's thread while it is stopped and waits for it.
    void onScriptThread(const std::function<void()>& work)
    {
        auto task = std::make_shared<std::function<void()>>();
        auto finished = std::make_shared<bool>(false);
        *task = [this, work, finished] {
            work();
            std::lock_guard<std::mutex> lock(m_mutex);
            *finished = true;
            m_done.notify_all();
        };
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_stopped || m_resume >= 0 || m_detached)
            return;
        m_tasks.push_back(task);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return *finished || !m_stopped || m_detached; });
    }

    VbsInterpreter* m_in;
    const std::atomic<int>* m_stopFlag;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::set<std::pair<unsigned, int>> m_breakpoints; // cookie, zero-based line, as asked
    std::set<std::pair<unsigned, int>> m_effective;   // on the statements
    std::map<unsigned, std::vector<int>> m_lines;     // the statements' lines of each block
    std::atomic<bool> m_armed{false};
    bool m_pause = false;
    int m_step = 0;
    int m_stepDepth = 0;
    bool m_stopped = false;
    int m_resume = -1;
    bool m_detached = false;
    std::deque<std::shared_ptr<std::function<void()>>> m_tasks;
    std::uint64_t m_statement = 0; // only on the script's thread
    std::uint64_t m_brokeAt = ~std::uint64_t(0);
    vbs::VbsError m_error; // of a break on an error, on the script's thread
    std::vector<int> m_entries; // the hub's answers to the calls from native code in flight
};

} // namespace

std::shared_ptr<ScriptDebugSession> CreateVbsDebugSession(vbs::VbsInterpreter* interpreter,
                                                          const std::atomic<int>* stopFlag)
{
    auto session = std::make_shared<VbsDebugSession>(interpreter, stopFlag);
    session->install();
    return session;
}

} // namespace tessivo::scripting
