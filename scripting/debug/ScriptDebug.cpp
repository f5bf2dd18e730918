#include "scripting/debug/ScriptDebug.h"

#include <QRegularExpression>

namespace tessivo::scripting {

bool IsPlainDebugPath(const QString& text)
{
    static const QRegularExpression path(QStringLiteral(
        R"(^\s*[A-Za-z_$][\w$]*(\s*(\.\s*[A-Za-z_$][\w$]*|\[\s*(\d+|"[^"\\]*"|'[^'\\]*')\s*\]))*\s*$)"));
    return path.match(text).hasMatch();
}

void TScriptDebugHub::Add(const std::shared_ptr<ScriptDebugSession>& session)
{
    if (!session)
        return;
    std::weak_ptr<ScriptDebugSession> weak = session;
    session->setOnBreak([this, weak](int reason) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current = weak.lock();
            m_broken = true;
            m_startBreak = false;
            m_pause = false;
            // A break asked of every engine is taken by the first to run.
            for (const auto& other : m_sessions)
                if (other != m_current)
                    other->cancelBreak();
        }
        fireBreak(reason);
    });
    std::lock_guard<std::mutex> lock(m_mutex);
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
    return s && s->resume(action);
}

bool TScriptDebugHub::stopped() const
{
    const auto s = current();
    return s && s->stopped();
}

std::vector<DebugStackFrameInfo> TScriptDebugHub::frames()
{
    const auto s = current();
    return s ? s->frames() : std::vector<DebugStackFrameInfo>{};
}

std::vector<DebugPropertyInfo> TScriptDebugHub::members(int frame, const QString& property, int first, int count)
{
    const auto s = current();
    return s ? s->members(frame, property, first, count) : std::vector<DebugPropertyInfo>{};
}

bool TScriptDebugHub::evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out)
{
    const auto s = current();
    return s && s->evaluate(frame, text, flags, out);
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
        sessions = m_sessions;
    }
    for (const auto& s : sessions)
        s->detach();
}

} // namespace tessivo::scripting
