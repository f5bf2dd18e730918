#pragma once
// The VBScript interpreter: runs the syntax trees of an engine's code blocks
// in order over one set of globals, procedures and classes. Names are found
// in the procedure's locals, the class's members, the script's globals, the
// language's own names, the named items, then the global members of the
// items added with that flag. Errors carry the statement's place; a stop
// (the site's flag or interrupt) ends any loop at its next turn.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/Dispatch.h"
#include "scripting/vbscript/VbsOps.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tessivo::scripting::vbs {

// Called before each statement and loop turn when set (block cookie,
// zero-based line and column, call depth): the debugger's stepping point.
using VbsStatementHook = std::function<void(unsigned block, int line, int column, int depth)>;
// Called where a run-time error is raised that no On Error Resume Next of
// any running procedure will handle, before anything unwinds.
using VbsErrorHook = std::function<void(unsigned block, int line, int column, int depth, const VbsError& error)>;

// Deepest nesting of procedure calls; one more is "Out of stack space".
inline constexpr int kVbsMaxCallDepth = 1000;

// The block the statement hook names for statements of Execute,
// ExecuteGlobal and Eval text: no breakpoint's, no step's.
inline constexpr unsigned kVbsEvalBlock = 0xFFFFFFFFu;

// One procedure activation as the debugger sees it.
struct VbsDebugFrame {
    QString procedure; // empty for the global code
    unsigned block = 0;
    int line = 0;   // zero-based, of the statement running
    int column = 0;
    // Code of Execute, ExecuteGlobal or Eval: block, line and column are
    // those of the statement that runs it.
    bool evalCode = false;
};

// Called where native code calls into the script (enter true) and where
// that call returns (false); on the running thread.
using VbsEntryHook = std::function<void(bool enter)>;

// A member of an object as the debugger shows it without running script
// code: a Property Get is named, never evaluated.
struct VbsDebugMember {
    QString name;
    Variant value;
    bool evaluated = true;
};

struct VbsRunFailure {
    VbsError error;
    bool aborted = false; // a stop: nothing is reported
    unsigned block = 0;
    int line = 0;   // zero-based
    int column = 0; // zero-based
};

class VbsInterpreter {
public:
    struct Host {
        // The object of a named item; null for an unknown name.
        std::function<platform::com::ComPtr<IDispatch>(const QString&)> itemObject;
        // An error outside a run (a Class_Terminate that failed on release).
        std::function<void(const VbsRunFailure&)> reportError;
        const std::atomic<int>* stopFlag = nullptr;
        std::size_t heapLimit = std::size_t(512) << 20;
        // The locale the engine starts in; SetLocale changes the
        // interpreter's own copy only.
        const VbsLocale* locale = nullptr;
        // An object of the classes scripts may create by name; null for another.
        std::function<platform::com::ComPtr<IDispatch>(const QString&)> createObject;
        // MsgBox: the button chosen, 0 when nobody answered.
        std::function<int(const QString& text, const QString& caption, std::uint32_t flags)> messageBox;
        // InputBox: false when nobody answered; Cancel answers an empty text.
        std::function<bool(const QString& prompt, const QString& title, const QString& defaultText, QString* out)>
            inputBox;
        // Expressions evaluated alone refuse undefined names (500).
        bool explicitNames = false;
    };

    explicit VbsInterpreter(Host host);
    ~VbsInterpreter();
    VbsInterpreter(const VbsInterpreter&) = delete;
    VbsInterpreter& operator=(const VbsInterpreter&) = delete;

    // A named item; with globalMembers its members are names of their own.
    void addNamedItem(const QString& name, bool globalMembers);
    // Runs a block: its procedures and classes are defined first, then its
    // statements run; what it defines stays for later blocks.
    bool run(std::unique_ptr<VbsNode> program, unsigned block, VbsRunFailure* failure);
    // The value of an expression tree over the script's names.
    bool evaluate(const VbsNode& expression, unsigned block, Variant* out, VbsRunFailure* failure);
    // The public global procedures and variables by name, any case.
    platform::com::ComPtr<IDispatch> scriptDispatch();
    // The error and its place that made the last call from outside into the
    // script fail; false when none has failed.
    bool lastCallFailure(VbsRunFailure* out) const;
    void setStatementHook(VbsStatementHook hook);
    // Called when a Stop statement runs (same arguments as the statement hook).
    void setStopHook(VbsStatementHook hook);
    void setErrorHook(VbsErrorHook hook);
    void setEntryHook(VbsEntryHook hook);
    // Only from inside a hook or a native call, on the running thread.
    // Frames top first; eval code is a frame of its own over the frame
    // whose scope it shares.
    std::vector<VbsDebugFrame> debugFrames() const;
    // The variables of a frame (0 the top) by name, as declared, then the
    // pseudo-locals "Err" and, inside a class, "Me".
    std::vector<std::pair<QString, Variant>> debugLocals(int frame) const;
    // The public variables (with their values) and Property Get names (not
    // evaluated) of a class instance of this interpreter; false for any
    // other object. Runs no script code.
    bool debugInstanceMembers(IDispatch* object, std::vector<VbsDebugMember>* out) const;
    // The value of an expression in a frame's scope. With noCalls the text
    // must be names, members and indexes of variables: a procedure or a
    // library function anywhere in it refuses the evaluation.
    bool debugEvaluate(int frame, const QString& text, bool noCalls, Variant* out, QString* error);
    // Any thread: the running code stops at its next statement.
    void interrupt();
    // Releases every script value; Class_Terminate runs unless stopped.
    void close();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
    platform::com::ComPtr<IDispatch> m_scriptGlobalsRef;
};

// The names of the language's function library, known to the interpreter.
bool VbsIsLibraryFunction(const QString& name);

} // namespace tessivo::scripting::vbs
