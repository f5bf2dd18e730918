#pragma once
// The script site: one engine per script language, the named objects every
// engine sees, the "engX" item through which an engine calls the functions
// of the others, error events and stopping a run from any thread.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ScriptEngine.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QEventLoop;

namespace tessivo::scripting {

// One engine of a site and its script dispatch after the last parse.
class TEngine {
public:
    QString language;
    std::unique_ptr<ScriptEngine> engine;
    platform::com::ComPtr<IDispatch> scriptDispatch;
};

// Language name -> engine, names compared without regard to case.
class TEnginesList {
public:
    ~TEnginesList() { Clear(); }
    TEngine* Find(const QString& language) const;
    TEngine* Add(const QString& language, std::unique_ptr<ScriptEngine> engine);
    int Count() const { return static_cast<int>(m_engines.size()); }
    TEngine* At(int index) const { return m_engines[static_cast<std::size_t>(index)].get(); }
    // Closes every engine and frees them.
    void Clear();

private:
    std::vector<std::unique_ptr<TEngine>> m_engines;
};

// The named objects of a site, in the order added.
class TvrtScriptGlobalObjects {
public:
    struct Entry {
        QString name;
        bool visibleOnly = false;
        platform::com::ComPtr<IDispatch> object;
    };
    void Add(const QString& name, IDispatch* object, bool visibleOnly);
    const Entry* Find(const QString& name) const;
    const std::vector<Entry>& Entries() const { return m_entries; }
    void Clear() { m_entries.clear(); }

private:
    std::vector<Entry> m_entries;
};

// The object behind "engX": names go to the first engine whose own code
// defines them. Identifiers are handed out here, one per (engine dispatch,
// identifier) pair, so that any identifier an engine uses routes right.
class TEngineGlobals : public platform::com::ComObject<IDispatch, IDispatchMembers> {
public:
    explicit TEngineGlobals(const TEnginesList* engines) : m_engines(engines) {}

    HRESULT GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override;
    HRESULT GetMemberNames(QStringList* names) override;

    // Forgets the routes into engines that are closing.
    void Forget() { m_table.clear(); }
    // The site is going away.
    void Detach() { m_engines = nullptr; m_table.clear(); }

private:
    const TEnginesList* m_engines;
    struct Route {
        platform::com::ComPtr<IDispatch> dispatch;
        DISPID id;
    };
    std::vector<Route> m_table; // our identifier n + 1
};

constexpr DWORD SCRIPTINFO_IUNKNOWN = 1;

class TvrtActiveScriptSite : private ScriptEngineSite {
public:
    using ErrorEvent = std::function<void(TvrtActiveScriptSite* sender, int line, int pos, const QString& source,
                                          const QString& description, DWORD scriptId)>;
    using NotifyEvent = std::function<void(TvrtActiveScriptSite* sender)>;

    TvrtActiveScriptSite();
    virtual ~TvrtActiveScriptSite();
    TvrtActiveScriptSite(const TvrtActiveScriptSite&) = delete;
    TvrtActiveScriptSite& operator=(const TvrtActiveScriptSite&) = delete;

    QString ScriptLanguage = QStringLiteral("JScript");
    bool UseSafeSubset = false;
    // Cap of each engine's heap, taken when the engine is made.
    std::size_t HeapLimit = DefaultScriptHeapLimit;
    ErrorEvent OnError;
    // The last error reported through OnError by an engine, with the
    // language's number where it has one; read by OnError's handler.
    ScriptErrorInfo LastScriptError;
    NotifyEvent OnCreateScriptEngine;
    // The library's MsgBox and InputBox reach the user through these, set
    // by the run; without them the text goes to stderr as one line and the
    // box takes its default.
    std::function<int(const QString& text, const QString& caption, std::uint32_t flags)> OnMessageBox;
    std::function<bool(const QString& prompt, const QString& title, const QString& defaultText, QString* out)>
        OnInputBox;

    void AddNamedObject(const QString& name, IDispatch* object, bool visibleOnly);
    virtual bool PrepareEngine(const QString& language);
    virtual void CloseEngines();
    virtual HRESULT ParseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result);
    virtual void AddCodeBlock(const QString& blockName, const QString& language, DWORD cookie,
                              const QStringList& namedObjects, const QString& code);
    virtual void Reset();
    void Execute(const QString& code, DWORD cookie = 0);
    void EvaluateExpression(const QString& text, DWORD cookie, Variant& result);
    // Any thread: stops the running script; the site runs nothing more.
    void AbortScript();
    bool Aborted() const { return m_state->stop.load() != 0; }
    // Waits, processing events where this thread has an event loop; returns
    // early when the run is stopped.
    void PauseScripts(int milliseconds);

    // The engine interface's questions, answered as the Part's COM callbacks.
    HRESULT GetItemInfo(const QString& name, DWORD mask, IUnknown** object);
    HRESULT QueryContinue() const { return Aborted() ? S_FALSE : S_OK; }

    const TEnginesList& Engines() const { return m_engines; }
    platform::com::ComPtr<IDispatch> CurrentScriptDispatch() const;
    // Enters the site for a call made from outside (InvokeScriptFunction).
    class CallScope {
    public:
        explicit CallScope(TvrtActiveScriptSite* site);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        TvrtActiveScriptSite* m_site;
    };

protected:
    bool DebugEnabled = false;

private:
    platform::com::ComPtr<IDispatch> itemObject(const QString& name) override;
    void scriptError(const ScriptErrorInfo& error) override;
    const std::atomic<int>* stopFlag() override { return &m_state->stop; }
    std::size_t heapLimit() const override { return HeapLimit; }
    int messageBox(const QString& text, const QString& caption, std::uint32_t flags) override;
    bool inputBox(const QString& prompt, const QString& title, const QString& defaultText, QString* out) override;

    void fireError(int line, int pos, const QString& source, const QString& description, DWORD cookie);
    void leave();
    void reportNoEngine(const QString& language, DWORD cookie);

    struct StopState {
        std::atomic<int> stop{0};
        std::mutex mutex;
        std::condition_variable wake;
        QEventLoop* loop = nullptr; // the pause in progress
    };
    std::shared_ptr<StopState> m_state = std::make_shared<StopState>();
    TEnginesList m_engines;
    TEngine* m_current = nullptr;
    platform::com::ComPtr<IDispatch> m_scriptDispatch;
    TvrtScriptGlobalObjects m_globals;
    platform::com::ComPtr<TEngineGlobals> m_engX;
    int m_depth = 0;
    bool m_closedAfterStop = false;
};

// A window for the engines' dialogs: an id of our own, 0 for none.
class TvrtActiveScriptWindow : public TvrtActiveScriptSite {
public:
    HWND WindowHandle = 0;
    HRESULT GetWindow(HWND* window) const;
    HRESULT EnableModeless(BOOL) const { return S_OK; }
};

// The debugging site: every engine it makes joins the run's debug hub, so
// breakpoints, breaks and resumes reach whichever engine runs.
class TvrtActiveScriptDebug : public TvrtActiveScriptWindow {
public:
    explicit TvrtActiveScriptDebug(std::shared_ptr<TScriptDebugHub> hub);
    bool PrepareEngine(const QString& language) override;

    // Before the run: stop at the first statement.
    void BreakAtStart() { m_hub->breakAtStart(); }
    // Any thread.
    void BreakNow() { m_hub->breakNow(); }
    bool ResumeFromBreak(int action) { return m_hub->resume(action); }
    // line 1-based.
    void SetBreakPointAt(bool enable, DWORD cookie, int line) { m_hub->setBreakpoint(cookie, line, enable); }
    const std::shared_ptr<TScriptDebugHub>& Hub() const { return m_hub; }

private:
    std::shared_ptr<TScriptDebugHub> m_hub;
};

bool FindScriptFunction(TvrtActiveScriptSite* site, const QString& name, const QString& language,
                        platform::com::ComPtr<IDispatch>* dispatch);
// Arguments in script order; false when the name is unknown or the call fails.
bool InvokeScriptFunction(const QString& name, IDispatch* dispatch, const std::vector<Variant>& args,
                          Variant* result, QString* error = nullptr);
QString CallScriptFunctionAsText(const QString& name, IDispatch* dispatch);
// The languages that have an engine.
void GetScriptEngines(QStringList& list);
bool IsScriptDebuggerAvailable();

// The engine that serves a language name, nullptr for none; version receives
// the language version asked of it.
std::unique_ptr<ScriptEngine> createEngineForLanguage(const QString& language, int* version = nullptr);

} // namespace tessivo::scripting
