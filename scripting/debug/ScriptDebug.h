#pragma once
// One debugging session over a script engine: breakpoints by (block cookie,
// line), a break asked for from any thread, resuming with an action, and,
// while stopped, the frames, the variables and the evaluation of text in a
// frame. The break event comes from the engine's side (the script's thread
// or the protocol reader); while stopped the script's thread waits and does
// the work the session's callers ask of it. Lines and columns are 1-based.

#include "scripting/dispatch/Dispatch.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tessivo::scripting {

namespace vbs {
class VbsInterpreter;
}

enum TDebugResumeAction : int {
    draAbort = 0,
    draContinue = 1,
    draStepInto = 2,
    draStepOver = 3,
    draStepOut = 4,
};

enum TDebugBreakReason : int {
    dbrStep = 0,
    dbrBreakpoint = 1,
    dbrPause = 2,
    dbrStatement = 4, // `debugger;` or Stop
    dbrError = 6,
};

// Evaluation flags: an expression whose value is wanted, and one that must
// not run code (hover hints): names, members and indexes only.
constexpr unsigned DEBUG_TEXT_ISEXPRESSION = 0x1;
constexpr unsigned DEBUG_TEXT_RETURNVALUE = 0x2;
constexpr unsigned DEBUG_TEXT_NOSIDEEFFECTS = 0x4;

struct DebugStackFrameInfo {
    QString language;
    QString description;
    DWORD cookie = 0;
    int line = 0;
    int column = 0;
};

struct DebugPropertyInfo {
    QString name;
    QString type;
    QString value;
    QString fullName;
    bool expandable = false;
};

class ScriptDebugSession {
public:
    using BreakEvent = std::function<void(int reason)>;
    // Native code calls into this engine (enter) and the call returns
    // (leave, with what enter answered); on the engine's thread.
    using EntryEvent = std::function<int(bool enter, int token)>;
    virtual ~ScriptDebugSession() = default;

    // Before the run; called on the engine's side.
    void setOnBreak(BreakEvent event) { m_onBreak = std::move(event); }
    void setOnEntry(EntryEvent event) { m_onEntry = std::move(event); }
    int enteredFromNative() { return m_onEntry ? m_onEntry(true, -1) : -1; }
    void leftToNative(int token)
    {
        if (m_onEntry)
            m_onEntry(false, token);
    }

    // Any thread. A line without a statement breaks at the next statement.
    virtual void setBreakpoint(DWORD cookie, int line, bool enabled) = 0;
    // The zero-based lines of a block's statements, where an engine tells them.
    virtual void setStatementLines(DWORD cookie, std::vector<int> lines)
    {
        Q_UNUSED(cookie);
        Q_UNUSED(lines);
    }
    // Any thread: the run stops at its next statement.
    virtual void breakNow() = 0;
    // Before the run: stop at the first statement.
    virtual void breakAtStart() = 0;
    // On the engine's thread, while a call it made into another engine
    // returns: stop at its next statement, a step's stop.
    virtual void breakOnReturn() { breakAtStart(); }
    // Cancels a breakNow or breakAtStart not yet taken.
    virtual void cancelBreak() = 0;
    // Only while stopped; false otherwise.
    virtual bool resume(int action) = 0;
    virtual bool stopped() const = 0;
    // While stopped; top first.
    virtual std::vector<DebugStackFrameInfo> frames() = 0;
    // The members of property (a full name; empty: the frame's variables),
    // from first on, at most count.
    virtual std::vector<DebugPropertyInfo> members(int frame, const QString& property, int first, int count) = 0;
    virtual bool evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out) = 0;
    // The engine is closing: every wait ends, nothing more is asked of it.
    virtual void detach() {}
    // On the engine's thread while its code runs or waits in a native
    // call, not stopped: its frames as frames() would list them.
    virtual std::vector<DebugStackFrameInfo> liveFrames() { return {}; }
    // While stopped by an error (reason 6): the language's number and text.
    virtual bool breakError(int* number, QString* description)
    {
        Q_UNUSED(number);
        Q_UNUSED(description);
        return false;
    }

protected:
    void fireBreak(int reason)
    {
        if (m_onBreak)
            m_onBreak(reason);
    }

private:
    BreakEvent m_onBreak;
    EntryEvent m_onEntry;
};

// An engine's entry from native code, for the time of the call.
class ScriptDebugEntry {
public:
    explicit ScriptDebugEntry(ScriptDebugSession* session)
        : m_session(session), m_token(session ? session->enteredFromNative() : -1)
    {
    }
    ~ScriptDebugEntry()
    {
        if (m_session)
            m_session->leftToNative(m_token);
    }
    ScriptDebugEntry(const ScriptDebugEntry&) = delete;
    ScriptDebugEntry& operator=(const ScriptDebugEntry&) = delete;

private:
    ScriptDebugSession* m_session;
    int m_token;
};

// Text that reads a value without running code: names, members and
// indexes by number or quoted text.
bool IsPlainDebugPath(const QString& text);

// The session of a Duktape heap (a duk_context), over the debug protocol
// through an in-process socket pair; made on the heap's thread before it runs.
std::shared_ptr<ScriptDebugSession> CreateDuktapeDebugSession(void* dukContext, const std::atomic<int>* stopFlag);
// The session of a VBScript interpreter, through its statement hooks.
// stopFlag: the run's stop, which ends a wait at a break.
std::shared_ptr<ScriptDebugSession> CreateVbsDebugSession(vbs::VbsInterpreter* interpreter,
                                                          const std::atomic<int>* stopFlag);

// The sessions of one run, one per engine, as one: breakpoints and breaks
// go to all, the other operations to the one that stopped. Where one
// engine calls into another (through engX, a function value or an event),
// the caller's frames are kept at the call, so that the stack lists both
// languages in order; a step into the call stops in the callee, and a step
// that leaves the callee stops at the caller's next statement.
class TScriptDebugHub final : public ScriptDebugSession {
public:
    void Add(const std::shared_ptr<ScriptDebugSession>& session);

    void setBreakpoint(DWORD cookie, int line, bool enabled) override;
    void breakNow() override;
    void breakAtStart() override;
    void cancelBreak() override;
    bool resume(int action) override;
    bool stopped() const override;
    std::vector<DebugStackFrameInfo> frames() override;
    std::vector<DebugPropertyInfo> members(int frame, const QString& property, int first, int count) override;
    bool evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out) override;
    void detach() override;
    bool breakError(int* number, QString* description) override;

private:
    // One call from an engine into another, innermost last.
    struct Boundary {
        std::shared_ptr<ScriptDebugSession> caller, callee;
        std::vector<DebugStackFrameInfo> callerFrames; // at the call
        std::size_t calleeDepth = 0;                   // callee's frames before it
    };
    // A frame of the whole stack and its index in the stopped engine's own
    // list; -1 for a frame of an engine that waits in a call.
    struct Composite {
        DebugStackFrameInfo frame;
        int own = -1;
    };
    std::shared_ptr<ScriptDebugSession> current() const;
    int entry(const std::shared_ptr<ScriptDebugSession>& session, bool enter, int token);
    std::vector<Composite> composed();
    int ownFrame(int frame);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ScriptDebugSession>> m_sessions;
    std::shared_ptr<ScriptDebugSession> m_current;
    std::set<std::pair<DWORD, int>> m_breakpoints;
    bool m_startBreak = false;
    bool m_pause = false;
    bool m_broken = false;
    std::vector<Boundary> m_boundaries;
    int m_stepAction = 0; // a step asked for and not yet taken
    std::shared_ptr<ScriptDebugSession> m_stepSession;
    std::size_t m_stepLevel = 0; // the boundaries when it was asked
};

} // namespace tessivo::scripting
