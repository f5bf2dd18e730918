/*
 * Joins the debug sessions of several script engines into one and checks whether a text is a plain
 * path. Add hooks each session's break and entry events: a break makes that session the current
 * one, which resume, stack, variable and evaluation requests then go to, while entries and leaves
 * keep a stack of calls between engines. That stack lets composed build one frame list and lets a
 * step move from engine to engine. One mutex guards this shared state.
 */
#include "scripting/debug/ScriptDebug.h"

#include <QRegularExpression>

namespace tessivo::scripting {

bool IsPlainDebugPath(const QString& text)
{
    // Accepts a name followed by member names and bracketed numbers or quoted text, such as
    // a.b[0]["k"]. A call like f(1), an index by variable like a[i] and quoted text with a
    // backslash are all refused.
    static const QRegularExpression path(QStringLiteral(
        R"(^\s*[A-Za-z_$][\w$]*(\s*(\.\s*[A-Za-z_$][\w$]*|\[\s*(\d+|"[^"\\]*"|'[^'\\]*')\s*\]))*\s*$)"));
    return path.match(text).hasMatch();
}

void TScriptDebugHub::Add(const std::shared_ptr<ScriptDebugSession>& session)
{
    if (!session)
        return;
    // The session stores these callbacks, so capturing a shared pointer would make it own itself
    // and never be freed.
    std::weak_ptr<ScriptDebugSession> weak = session;
    session->setOnBreak([this, weak](int reason) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current = weak.lock();
            m_broken = true;
            m_startBreak = false;
            m_pause = false;
            m_stepAction = 0;
            m_stepSession.reset();
            // A break asked of every engine is taken by the first to run.
            for (const auto& other : m_sessions)
                if (other != m_current)
                    other->cancelBreak();
        }
        // Fired after the lock is released: m_mutex is not recursive, and a handler that asks the
        // hub for frames or resumes would lock it again.
        fireBreak(reason);
    });
    session->setOnEntry([this, weak](bool enter, int token) {
        const auto self = weak.lock();
        return self ? entry(self, enter, token) : -1;
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    // Breakpoints set before this engine was added are replayed from the hub's own set.
    for (const auto& [cookie, line] : m_breakpoints)
        session->setBreakpoint(cookie, line, true);
    if (m_startBreak && !m_broken)
        session->breakAtStart();
    // A pause asked for before this engine existed stops it too.
    if (m_pause)
        session->breakNow();
    m_sessions.push_back(session);
}

void TScriptDebugHub::setBreakpoint(DWORD cookie, int line, bool enabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (enabled)
        m_breakpoints.insert({cookie, line});
    else
        m_breakpoints.erase({cookie, line});
    for (const auto& s : m_sessions)
        s->setBreakpoint(cookie, line, enabled);
}

void TScriptDebugHub::breakNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pause = true;
    // The session takes its own lock under m_mutex here, so a session must raise its events with
    // its own lock released, or the two threads could deadlock.
    for (const auto& s : m_sessions)
        s->breakNow();
}

void TScriptDebugHub::breakAtStart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startBreak = true;
    for (const auto& s : m_sessions)
        s->breakAtStart();
}

void TScriptDebugHub::cancelBreak()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startBreak = false;
    m_pause = false;
    for (const auto& s : m_sessions)
        s->cancelBreak();
}

std::shared_ptr<ScriptDebugSession> TScriptDebugHub::current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

bool TScriptDebugHub::resume(int action)
{
    const auto s = current();
    if (!s)
        return false;
    {
        // The step is recorded before the session resumes, because the script's thread may cross
        // into another engine at once and entry reads these fields.
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool step = action == draStepInto || action == draStepOver || action == draStepOut;
        m_stepAction = step ? action : 0;
        m_stepSession = step ? s : nullptr;
        m_stepLevel = m_boundaries.size();
    }
    return s->resume(action);
}

int TScriptDebugHub::entry(const std::shared_ptr<ScriptDebugSession>& session, bool enter, int token)
{
    if (!enter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A token is the stack's size just after its push, so calls must leave in reverse order.
        // The -1 of a call that was not recorded pops nothing.
        if (token < 1 || static_cast<std::size_t>(token) != m_boundaries.size())
            return -1;
        const Boundary b = m_boundaries.back();
        m_boundaries.pop_back();
        // A step begun in the callee's outermost call, not taken before it
        // returns, stops at the caller's next statement.
        if (m_stepAction != 0 && m_stepSession == b.callee && m_stepLevel == m_boundaries.size() + 1) {
            // Without this the callee would keep its step and stop on some later, unrelated call.
            b.callee->cancelBreak();
            b.caller->breakOnReturn();
            // The step now belongs to the caller at the reduced level, so if the caller returns
            // too before stopping, the same handover repeats one boundary further out.
            m_stepAction = draStepInto;
            m_stepSession = b.caller;
            m_stepLevel = m_boundaries.size();
        }
        return -1;
    }
    std::shared_ptr<ScriptDebugSession> caller;
    std::vector<std::shared_ptr<ScriptDebugSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_boundaries.empty())
            caller = m_boundaries.back().callee;
        // Copied so that liveFrames, which may take a session's own lock, runs without m_mutex
        // held.
        sessions = m_sessions;
    }
    // The first call across: the engine whose code runs is the caller.
    if (!caller)
        for (const auto& s : sessions)
            if (s != session && !s->liveFrames().empty()) {
                caller = s;
                break;
            }
    // A call from native code the engine's own code made is its own stack.
    if (!caller || caller == session)
        return -1;
    Boundary b;
    b.caller = caller;
    b.callee = session;
    b.callerFrames = caller->liveFrames();
    // The callee may already have frames when calls go from A to B and back to A; these older ones
    // are listed later, from the boundary where A was the caller.
    b.calleeDepth = session->liveFrames().size();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boundaries.push_back(std::move(b));
    if (m_stepAction == draStepInto)
        session->breakAtStart();
    return static_cast<int>(m_boundaries.size());
}

std::vector<TScriptDebugHub::Composite> TScriptDebugHub::composed()
{
    std::vector<Composite> out;
    const auto s = current();
    if (!s)
        return out;
    std::vector<Boundary> boundaries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boundaries = m_boundaries;
    }
    const std::vector<DebugStackFrameInfo> live = s->frames();
    // Innermost first: the top frames of each engine down to where it was
    // called, then its caller's frames as they were at the call.
    std::shared_ptr<ScriptDebugSession> engine = s;
    std::vector<DebugStackFrameInfo> list = live;
    // Example: A with 2 frames calls B, whose 1 frame calls A again, now 3 deep. The first turn
    // lists 3 - 2 = 1 frame of A with index 0, the second B's frame with -1, and the loop after
    // this one A's older two with indexes 1 and 2.
    for (auto b = boundaries.rbegin(); b != boundaries.rend() && b->callee == engine; ++b) {
        const std::size_t own = list.size() > b->calleeDepth ? list.size() - b->calleeDepth : 0;
        for (std::size_t i = 0; i < own; ++i)
            out.push_back({list[i], engine == s ? static_cast<int>(live.size() - list.size() + i) : -1});
        engine = b->caller;
        list = b->callerFrames;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back({list[i], engine == s && list.size() <= live.size()
                                    ? static_cast<int>(live.size() - list.size() + i)
                                    : -1});
    return out;
}

int TScriptDebugHub::ownFrame(int frame)
{
    const std::vector<Composite> all = composed();
    return frame >= 0 && static_cast<std::size_t>(frame) < all.size() ? all[static_cast<std::size_t>(frame)].own : -1;
}

bool TScriptDebugHub::stopped() const
{
    const auto s = current();
    // m_current stays set after a resume, so the session itself must say whether it is still
    // stopped.
    return s && s->stopped();
}

std::vector<DebugStackFrameInfo> TScriptDebugHub::frames()
{
    std::vector<DebugStackFrameInfo> out;
    for (Composite& c : composed())
        out.push_back(std::move(c.frame));
    return out;
}

// The variables of a frame of an engine that waits in a call to another
// are not reachable: that engine answers nothing until it runs again.
std::vector<DebugPropertyInfo> TScriptDebugHub::members(int frame, const QString& property, int first, int count)
{
    const auto s = current();
    const int own = s ? ownFrame(frame) : -1;
    return own >= 0 ? s->members(own, property, first, count) : std::vector<DebugPropertyInfo>{};
}

bool TScriptDebugHub::evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out)
{
    const auto s = current();
    const int own = s ? ownFrame(frame) : -1;
    return own >= 0 && s->evaluate(own, text, flags, out);
}

bool TScriptDebugHub::breakError(int* number, QString* description)
{
    const auto s = current();
    return s && s->breakError(number, description);
}

void TScriptDebugHub::detach()
{
    std::vector<std::shared_ptr<ScriptDebugSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Detaching can wake a script's thread that then calls back into the hub, so m_mutex is
        // not held across it.
        sessions = m_sessions;
    }
    for (const auto& s : sessions)
        s->detach();
}

} // namespace tessivo::scripting
