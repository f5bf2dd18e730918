#pragma once
// The engine interface below the script site: what the site needs from an
// engine of any language (Duktape, and the VBScript engine of our own).
// Blocks parsed before start are queued and run in order by start; after it
// they run at once. Every call comes from the site's thread except
// interrupt, which any thread may call.

#include "platform/com/ComPtr.h"
#include "scripting/debug/ScriptDebug.h"
#include "scripting/dispatch/Dispatch.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::scripting {

inline constexpr std::size_t DefaultScriptHeapLimit = std::size_t(512) << 20;

// Parse flags.
constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x2;
constexpr DWORD SCRIPTTEXT_ISEXPRESSION = 0x20;
constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x40;
// Named-item flags.
constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x2;
constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x8;

constexpr HRESULT OLESCRIPT_E_SYNTAX = hresultFromBits(0x80020101u);
// A run-time error that the engine reported to its site.
constexpr HRESULT SCRIPT_E_REPORTED = hresultFromBits(0x80020101u + 0x100u);

struct ScriptErrorInfo {
    int line = 0;     // zero-based
    int position = 0; // character in that line
    QString sourceLine;
    QString description;
    DWORD cookie = 0;
    // The language's error number (0 where the engine gives none) and the
    // text its Err.Source would hold ("VBScript runtime error").
    int number = 0;
    QString source;
};

class ScriptEngineSite {
public:
    virtual ~ScriptEngineSite() = default;
    // The object of a named item (nothing for an unknown name).
    virtual platform::com::ComPtr<IDispatch> itemObject(const QString& name) = 0;
    // A script error; never called for a stopped run.
    virtual void scriptError(const ScriptErrorInfo& error) = 0;
    // The site's stop flag, read by the engine's interrupt check on any thread.
    virtual const std::atomic<int>* stopFlag() = 0;
    // Most bytes one engine's heap may hold; allocations past it fail as a
    // script error (out of memory) and the call that made them fails.
    virtual std::size_t heapLimit() const { return DefaultScriptHeapLimit; }
    // A message box of the language's library: the button chosen, 0 when
    // nobody answered (the engine then takes the box's default).
    virtual int messageBox(const QString& text, const QString& caption, std::uint32_t flags)
    {
        Q_UNUSED(text);
        Q_UNUSED(caption);
        Q_UNUSED(flags);
        return 0;
    }
    // An input box: the text entered (Cancel: empty); false when nobody
    // answered (the engine then takes the default text).
    virtual bool inputBox(const QString& prompt, const QString& title, const QString& defaultText, QString* out)
    {
        Q_UNUSED(prompt);
        Q_UNUSED(title);
        Q_UNUSED(defaultText);
        Q_UNUSED(out);
        return false;
    }
};

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    virtual HRESULT setSite(ScriptEngineSite* site) = 0;
    virtual HRESULT addNamedItem(const QString& name, DWORD flags) = 0;
    // Expressions evaluate at once and give their value; other text is
    // compiled now (syntax errors are reported here) and run by start, or at
    // once when the engine runs already.
    virtual HRESULT parseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result) = 0;
    virtual HRESULT start() = 0;
    // The names the engine's own code defines (never those of named items).
    virtual platform::com::ComPtr<IDispatch> scriptDispatch() = 0;
    // Where the error was that made the last call through scriptDispatch
    // fail (an event handler's, say): false when the engine cannot tell.
    virtual bool lastCallFailure(ScriptErrorInfo* out) const
    {
        Q_UNUSED(out);
        return false;
    }
    // Stops the running code as soon as it polls; any thread.
    virtual void interrupt() = 0;
    virtual void close() = 0;
    // The engine's debugging session, made at the first call (on the
    // site's thread, before the code to debug runs); none without support.
    virtual std::shared_ptr<ScriptDebugSession> debugSession() { return nullptr; }
};

// The zero-based lines of a JavaScript block on which a statement can
// stand: not blank, not only a comment or braces.
std::vector<int> JScriptStatementLines(const QStringList& lines);

// languageVersion: 2 for JScript, 3 for the JScript 9 class.
std::unique_ptr<ScriptEngine> createDuktapeEngine(int languageVersion);
// "VBScript": our own parser and interpreter.
std::unique_ptr<ScriptEngine> createVbsEngine();

} // namespace tessivo::scripting
