/*
 * Runs scripts of several languages side by side for a host. An engine is created when its
 * language is first used, gets the host's named objects, and reaches the other engines' functions
 * through the named item engX. PrepareEngine makes a language's engine current and has to succeed
 * before ParseScriptText; Execute parses the main code and then starts the engines. A CallScope
 * around this work counts its depth, which decides when a stopped run may close its engines.
 * AbortScript sets the stop flag in m_state and wakes a pause, leaving the closing to the running
 * thread.
 */
#include "scripting/host/ActiveScriptSite.h"

#include "scripting/runtime/ScriptRuntime.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace tessivo::scripting {

using platform::com::ComPtr;

// ---- Languages

std::unique_ptr<ScriptEngine> createEngineForLanguage(const QString& language, int* version)
{
    // The version is written even when no engine results. "Chakra" anywhere in the name gives 3,
    // but only in that case; "JScript" and "JScript9" in either case give 2, as do VBScript and
    // unknown names.
    int v = 2;
    bool javaScript = false;
    if (language.contains(QLatin1String("Chakra"), Qt::CaseSensitive)) {
        v = 3;
        javaScript = true;
    } else if (language.compare(QLatin1String("JScript"), Qt::CaseInsensitive) == 0
               || language.compare(QLatin1String("JScript9"), Qt::CaseInsensitive) == 0) {
        javaScript = true;
    }
    if (version)
        *version = v;
    if (language.compare(QLatin1String("VBScript"), Qt::CaseInsensitive) == 0 ||
        language.compare(QLatin1String("VBS"), Qt::CaseInsensitive) == 0)
        return createVbsEngine();
    if (!javaScript)
        return nullptr;
    return createDuktapeEngine(v);
}

void GetScriptEngines(QStringList& list)
{
    list.clear();
    // The JavaScript class answers to "JScript" and, as the JScript 9
    // class, to "JScript9"; the listing names each language once.
    list.append(QStringLiteral("JScript"));
    list.append(QStringLiteral("VBScript"));
}

bool IsScriptDebuggerAvailable() { return true; }

// ---- TEnginesList

TEngine* TEnginesList::Find(const QString& language) const
{
    // Matches the name the engine was asked for, not its class, so "JScript" and "JScript9" get
    // separate engines with separate globals, while "jscript" finds the "JScript" one.
    for (const auto& e : m_engines)
        if (e->language.compare(language, Qt::CaseInsensitive) == 0)
            return e.get();
    return nullptr;
}

TEngine* TEnginesList::Add(const QString& language, std::unique_ptr<ScriptEngine> engine)
{
    auto e = std::make_unique<TEngine>();
    e->language = language;
    e->engine = std::move(engine);
    m_engines.push_back(std::move(e));
    // Entries are held by pointer, so a TEngine* such as m_current stays valid when the vector
    // grows; only Clear ends it.
    return m_engines.back().get();
}

void TEnginesList::Clear()
{
    // Script dispatches first: they point into their engines.
    for (auto& e : m_engines)
        e->scriptDispatch.reset();
    for (auto& e : m_engines)
        if (e->engine)
            e->engine->close();
    m_engines.clear();
}

// ---- TvrtScriptGlobalObjects

void TvrtScriptGlobalObjects::Add(const QString& name, IDispatch* object, bool visibleOnly)
{
    m_entries.push_back({name, visibleOnly, ComPtr<IDispatch>(object)});
}

const TvrtScriptGlobalObjects::Entry* TvrtScriptGlobalObjects::Find(const QString& name) const
{
    // The first entry of a name wins, so adding a name twice leaves lookups on the earlier object.
    for (const Entry& e : m_entries)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// ---- TEngineGlobals

HRESULT TEngineGlobals::GetIDsOfNames(const QString* names, UINT count, LCID lcid, DISPID* ids)
{
    // Looks one name up across the engines, in the order they were created; the first that knows
    // it supplies the member. The id handed out is a row of m_table plus one, because two engines
    // may use the same id for different members: the third route added gets id 3, and Invoke(3)
    // calls m_table[2].
    if (!names || !ids)
        return E_POINTER;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    // Only single names are resolved; a request that also carries argument names is refused as
    // unknown.
    if (!m_engines || count != 1)
        return DISP_E_UNKNOWNNAME;
    for (int e = 0; e < m_engines->Count(); ++e) {
        ScriptEngine* engine = m_engines->At(e)->engine.get();
        ComPtr<IDispatch> d = engine ? engine->scriptDispatch() : ComPtr<IDispatch>();
        DISPID engineId = DISPID_UNKNOWN;
        if (!d || FAILED(d->GetIDsOfNames(names, 1, lcid, &engineId)))
            continue;
        // A known pair of dispatch and engine id gets its old row back, so repeated lookups return
        // the same id and do not grow the table.
        for (std::size_t r = 0; r < m_table.size(); ++r) {
            if (m_table[r].dispatch.get() == d.get() && m_table[r].id == engineId) {
                ids[0] = static_cast<DISPID>(r + 1);
                return S_OK;
            }
        }
        m_table.push_back({d, engineId});
        ids[0] = static_cast<DISPID>(m_table.size());
        return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT TEngineGlobals::Invoke(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                               EXCEPINFO* excep, UINT* argErr)
{
    // Testing for ids below 1 first keeps 0 and negative ids such as DISPID_UNKNOWN from turning
    // into huge indexes in the cast.
    if (id < 1 || static_cast<std::size_t>(id) > m_table.size())
        return DISP_E_MEMBERNOTFOUND;
    // A copy: the call may add routes.
    Route route = m_table[static_cast<std::size_t>(id) - 1];
    return route.dispatch->Invoke(route.id, lcid, flags, params, result, excep, argErr);
}

HRESULT TEngineGlobals::GetMemberNames(QStringList* names)
{
    if (!names)
        return E_POINTER;
    names->clear();
    if (!m_engines)
        return S_OK;
    for (int e = 0; e < m_engines->Count(); ++e) {
        ScriptEngine* engine = m_engines->At(e)->engine.get();
        ComPtr<IDispatch> d = engine ? engine->scriptDispatch() : ComPtr<IDispatch>();
        ComPtr<IDispatchMembers> members;
        if (!d || FAILED(d->QueryInterface(IDispatchMembers::iid, reinterpret_cast<void**>(members.put()))))
            continue;
        QStringList own;
        // Names are compared case-sensitively here: "Foo" and "foo" from two engines are both
        // listed, an exact repeat once.
        if (SUCCEEDED(members->GetMemberNames(&own)))
            for (const QString& n : own)
                if (!names->contains(n))
                    names->append(n);
    }
    return S_OK;
}

// ---- TvrtActiveScriptSite

TvrtActiveScriptSite::TvrtActiveScriptSite()
{
    runtime::registerScriptRuntimeClasses();
    m_engX = ComPtr<TEngineGlobals>::adopt(new TEngineGlobals(&m_engines));
    // Not visibleOnly, so engines get engX with SCRIPTITEM_GLOBALMEMBERS and a script can call
    // another engine's functions without writing the prefix.
    m_globals.Add(QStringLiteral("engX"), m_engX.get(), false);
}

TvrtActiveScriptSite::~TvrtActiveScriptSite()
{
    CloseEngines();
    m_globals.Clear();
    // engX is reference counted and may outlive the site, yet it holds a pointer to the member
    // m_engines; it is detached before our reference goes.
    if (m_engX)
        m_engX->Detach();
    m_engX.reset();
}

TvrtActiveScriptSite::CallScope::CallScope(TvrtActiveScriptSite* site) : m_site(site)
{
    if (m_site)
        ++m_site->m_depth;
}

TvrtActiveScriptSite::CallScope::~CallScope()
{
    if (m_site)
        m_site->leave();
}

void TvrtActiveScriptSite::leave()
{
    --m_depth;
    // A stopped run's engines close here, on this thread, once no call of
    // theirs is on the stack.
    if (m_depth == 0 && Aborted() && !m_closedAfterStop) {
        // Set before closing, so that a scope entered and left while the engines close does not
        // start a second close.
        m_closedAfterStop = true;
        CloseEngines();
    }
}

void TvrtActiveScriptSite::AddNamedObject(const QString& name, IDispatch* object, bool visibleOnly)
{
    CallScope scope(this);
    // Recorded before the engines are told, so an engine that asks GetItemInfo for the name at
    // once finds it. Engines created later receive it from PrepareEngine.
    m_globals.Add(name, object, visibleOnly);
    const DWORD flags = visibleOnly ? SCRIPTITEM_ISVISIBLE : SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS;
    for (int i = 0; i < m_engines.Count(); ++i)
        if (ScriptEngine* e = m_engines.At(i)->engine.get())
            e->addNamedItem(name, flags);
}

bool TvrtActiveScriptSite::PrepareEngine(const QString& language)
{
    // Selects the engine for a language, creating it if needed. On false m_current is unchanged
    // and may still be another language's engine, so callers must not go on to parse.
    if (Aborted())
        return false;
    if (TEngine* existing = m_engines.Find(language)) {
        m_current = existing;
        m_scriptDispatch = existing->scriptDispatch;
    } else {
        int version = 2;
        std::unique_ptr<ScriptEngine> engine = createEngineForLanguage(language, &version);
        if (!engine)
            return false;
        // Failures past creation are the caller's to see, as the Part raises.
        if (FAILED(engine->setSite(this)))
            return false;
        for (const auto& entry : m_globals.Entries())
            engine->addNamedItem(entry.name, entry.visibleOnly ? SCRIPTITEM_ISVISIBLE
                                                               : SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS);
        m_current = m_engines.Add(language, std::move(engine));
        // A new engine has no script dispatch here until ParseScriptText fetches one; the previous
        // language's must not be mistaken for it.
        m_scriptDispatch.reset();
    }
    // Called for a reused engine too, not just a new one, and after m_current is set, so the
    // handler can already work with the engine.
    if (OnCreateScriptEngine)
        OnCreateScriptEngine(this);
    return true;
}

TvrtActiveScriptDebug::TvrtActiveScriptDebug(std::shared_ptr<TScriptDebugHub> hub) : m_hub(std::move(hub))
{
    // Makes ParseScriptText add SCRIPTTEXT_ISVISIBLE to the flags of the code it parses.
    DebugEnabled = true;
    if (!m_hub)
        m_hub = std::make_shared<TScriptDebugHub>();
}

bool TvrtActiveScriptDebug::PrepareEngine(const QString& language)
{
    const int before = Engines().Count();
    if (!TvrtActiveScriptWindow::PrepareEngine(language))
        return false;
    // A higher count means the base call appended an engine, which is then the last one; a reused
    // engine's session is already in the hub. OnCreateScriptEngine has run by now, before the
    // session is added.
    if (Engines().Count() > before)
        m_hub->Add(Engines().At(Engines().Count() - 1)->engine->debugSession());
    return true;
}

void TvrtActiveScriptSite::CloseEngines()
{
    // The site's own references into the engines go before the engines do. Named objects stay in
    // m_globals, so a later PrepareEngine registers them with the new engines.
    m_current = nullptr;
    m_scriptDispatch.reset();
    if (m_engX)
        m_engX->Forget();
    m_engines.Clear();
}

HRESULT TvrtActiveScriptSite::ParseScriptText(const QString& code, DWORD flags, DWORD cookie, Variant* result)
{
    if (!m_current || !m_current->engine)
        return E_UNEXPECTED;
    if (Aborted())
        return E_ABORT;
    CallScope scope(this);
    const DWORD parseFlags = DebugEnabled ? flags | SCRIPTTEXT_ISVISIBLE : flags;
    // Kept in a local because the running code may re-enter the site and make another engine
    // current; the dispatch below must be stored with the engine that parsed.
    TEngine* engine = m_current;
    const HRESULT hr = engine->engine->parseScriptText(code, parseFlags, cookie, result);
    // Fetched even after a failed parse, but not after a stop, when the engines are about to close
    // as the outermost scope ends.
    if (!Aborted()) {
        if (ComPtr<IDispatch> d = engine->engine->scriptDispatch()) {
            engine->scriptDispatch = d;
            m_scriptDispatch = d;
        }
    }
    return hr;
}

void TvrtActiveScriptSite::reportNoEngine(const QString& language, DWORD cookie)
{
    // Takes the same path as an error in a script, so it also lands in LastScriptError and
    // OnError.
    ScriptErrorInfo info;
    info.description = QStringLiteral("No script engine for language '%1'").arg(language);
    info.cookie = cookie;
    scriptError(info);
}

void TvrtActiveScriptSite::AddCodeBlock(const QString&, const QString& language, DWORD cookie, const QStringList&,
                                        const QString& code)
{
    if (Aborted())
        return;
    // Held across both steps: without it, a stop during PrepareEngine could close the engines
    // before the parse. The block is only parsed here; starting the engines is left to Execute.
    CallScope scope(this);
    if (!PrepareEngine(language)) {
        reportNoEngine(language, cookie);
        return;
    }
    ParseScriptText(code, 0, cookie, nullptr);
}

void TvrtActiveScriptSite::Execute(const QString& code, DWORD cookie)
{
    if (Aborted())
        return;
    CallScope scope(this);
    if (!PrepareEngine(ScriptLanguage)) {
        reportNoEngine(ScriptLanguage, cookie);
        return;
    }
    // Starting the other engines may change m_current, so the main one is remembered.
    TEngine* main = m_current;
    ParseScriptText(code, SCRIPTTEXT_ISPERSISTENT, cookie, nullptr);
    // The other engines first, so that libraries of other languages have
    // run when the main engine runs its blocks; errors here are reported
    // through OnError only.
    for (int i = 0; i < m_engines.Count() && !Aborted(); ++i) {
        TEngine* e = m_engines.At(i);
        if (e != main && e->engine)
            e->engine->start();
    }
    if (!Aborted() && main->engine)
        main->engine->start();
    // Starting runs code, so the stored dispatches are read again for all engines.
    if (!Aborted())
        for (int i = 0; i < m_engines.Count(); ++i)
            if (TEngine* e = m_engines.At(i); e->engine)
                e->scriptDispatch = e->engine->scriptDispatch();
}

void TvrtActiveScriptSite::EvaluateExpression(const QString& text, DWORD cookie, Variant& result)
{
    result.clear();
    if (Aborted())
        return;
    CallScope scope(this);
    // Unlike Execute, a missing engine is not reported; the caller just gets an empty result.
    if (!PrepareEngine(ScriptLanguage))
        return;
    if (FAILED(ParseScriptText(text, SCRIPTTEXT_ISEXPRESSION, cookie, &result)))
        result.clear();
}

void TvrtActiveScriptSite::Reset()
{
    // Drops the host's named objects as well, so they must be added again before the next run;
    // only engX is put back. The stop flag is not touched.
    CloseEngines();
    m_globals.Clear();
    m_globals.Add(QStringLiteral("engX"), m_engX.get(), false);
}

void TvrtActiveScriptSite::AbortScript()
{
    // May be called from another thread. The lock pairs with PauseScripts, which checks the flag
    // and registers its loop under the same mutex, so a stop cannot slip in between and be missed.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stop.store(1);
    m_state->wake.notify_all();
    // Queued because the loop belongs to the pausing thread and may not have entered exec yet; a
    // direct quit at that moment would be lost, while the queued one is handled once exec runs.
    if (m_state->loop)
        QMetaObject::invokeMethod(m_state->loop, "quit", Qt::QueuedConnection);
}

void TvrtActiveScriptSite::PauseScripts(int milliseconds)
{
    if (milliseconds <= 0 || Aborted())
        return;
    // A thread with an event dispatcher waits in a nested loop, so its timers and window events
    // keep being served; a thread without one simply blocks. A stop ends either wait early.
    if (QAbstractEventDispatcher::instance(QThread::currentThread())) {
        QEventLoop loop;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (Aborted())
                return;
            m_state->loop = &loop;
        }
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
        // Unregistered under the lock while the loop still exists, so AbortScript cannot post to a
        // destroyed one.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->loop = nullptr;
        return;
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // The wait releases the mutex, which lets AbortScript in, and the condition keeps a spurious
    // wake-up from ending the pause early.
    m_state->wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return Aborted(); });
}

HRESULT TvrtActiveScriptSite::GetItemInfo(const QString& name, DWORD mask, IUnknown** object)
{
    // An unknown name also returns S_OK with a null object, so callers must test the pointer. A
    // returned object carries a reference the caller has to release.
    if (object)
        *object = nullptr;
    if ((mask & SCRIPTINFO_IUNKNOWN) && object) {
        if (const auto* entry = m_globals.Find(name); entry && entry->object) {
            entry->object->AddRef();
            *object = entry->object.get();
        }
    }
    return S_OK;
}

ComPtr<IDispatch> TvrtActiveScriptSite::itemObject(const QString& name)
{
    IUnknown* u = nullptr;
    GetItemInfo(name, SCRIPTINFO_IUNKNOWN, &u);
    // Named objects are dispatch objects; the reference taken above is ours.
    return ComPtr<IDispatch>::adopt(static_cast<IDispatch*>(u));
}

int TvrtActiveScriptSite::messageBox(const QString& text, const QString& caption, std::uint32_t flags)
{
    // Without a handler the text goes to stderr and the answer is 0, so a run with no user
    // interface does not block.
    if (OnMessageBox)
        return OnMessageBox(text, caption, flags);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    return 0;
}

bool TvrtActiveScriptSite::inputBox(const QString& prompt, const QString& title, const QString& defaultText,
                                    QString* out)
{
    if (OnInputBox)
        return OnInputBox(prompt, title, defaultText, out);
    std::fprintf(stderr, "%s\n", prompt.toUtf8().constData());
    std::fflush(stderr);
    // Counts as no input; *out is left as it was.
    return false;
}

void TvrtActiveScriptSite::scriptError(const ScriptErrorInfo& error)
{
    // Stored before OnError is called, so the handler can already read it. After a stop the last
    // real error is kept.
    if (!Aborted())
        LastScriptError = error;
    fireError(error.line, error.position, error.sourceLine, error.description, error.cookie);
}

void TvrtActiveScriptSite::fireError(int line, int pos, const QString& source, const QString& description,
                                     DWORD cookie)
{
    // A stopped run is not an error of the script.
    if (Aborted())
        return;
    if (OnError)
        OnError(this, line, pos, source, description, cookie);
}

ComPtr<IDispatch> TvrtActiveScriptSite::CurrentScriptDispatch() const { return m_scriptDispatch; }

HRESULT TvrtActiveScriptWindow::GetWindow(HWND* window) const
{
    if (!window)
        return E_POINTER;
    *window = WindowHandle;
    // S_FALSE still passes SUCCEEDED, so a caller must check the handle itself.
    return WindowHandle ? S_OK : S_FALSE;
}

// ---- Script functions

bool FindScriptFunction(TvrtActiveScriptSite* site, const QString& name, const QString& language,
                        ComPtr<IDispatch>* dispatch)
{
    if (dispatch)
        dispatch->reset();
    if (!site || site->Aborted())
        return false;
    TvrtActiveScriptSite::CallScope scope(site);
    // Has the side effect of making this language's engine current, creating it if necessary. A
    // fresh engine into which nothing has been parsed has no dispatch yet, so the search then
    // fails.
    if (!site->PrepareEngine(language))
        return false;
    ComPtr<IDispatch> d = site->CurrentScriptDispatch();
    if (!d || dispIdOf(d.get(), name) == DISPID_UNKNOWN)
        return false;
    if (dispatch)
        *dispatch = d;
    return true;
}

bool InvokeScriptFunction(const QString& name, IDispatch* dispatch, const std::vector<Variant>& args,
                          Variant* result, QString* error)
{
    if (result)
        result->clear();
    // A null dispatch fails without touching *error, whereas a missing function writes a message
    // there.
    if (!dispatch)
        return false;
    const DISPID id = dispIdOf(dispatch, name);
    if (id == DISPID_UNKNOWN) {
        if (error)
            *error = QStringLiteral("no function '%1'").arg(name);
        return false;
    }
    // The call fills a local, so *result stays empty if it fails part way.
    Variant value;
    const HRESULT hr = invokeDispatch(dispatch, id, DISPATCH_METHOD, args, &value, error);
    if (FAILED(hr))
        return false;
    if (result)
        *result = std::move(value);
    return true;
}

QString CallScriptFunctionAsText(const QString& name, IDispatch* dispatch)
{
    Variant result;
    // A failed call and a function that returns empty text look the same to the caller.
    if (!InvokeScriptFunction(name, dispatch, {}, &result))
        return QString();
    return result.deref().toText();
}

} // namespace tessivo::scripting
