/*
 * Calls functions of scripts under a time limit and runs queued script tasks on a thread of their
 * own. CallScriptFunction has prepareJob copy what a call needs into a CallJob, and perform then
 * loads the script or finds its function, invokes it and leaves the outcome in the job. A second
 * thread either performs the job or watches the clock while the caller performs it; the two hand
 * over through flags under the worker's lock. What a script has loaded belongs to one site, so a
 * site that was stopped is dropped and the next call starts on a new one.
 * TRunScriptProcessorThread passes tasks to a processor one by one and delivers their completions
 * through Qt events on the thread that created it.
 */
#include "scripting/processors/ScriptProcessor.h"

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/lists/ActiveScripts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QtGlobal>

#include <chrono>

namespace tessivo::scripting {

using platform::com::ComPtr;

namespace {

} // namespace

// Where a site's script errors go: the function being called and the sink,
// shared with the site so that a detached worker can still write.
struct ScriptErrorLog {
    std::mutex mutex;
    QString function;
    // Cleared at the start of each call and set by write, so perform can tell whether the site has
    // already reported the failure and does not log it twice.
    bool reported = false;
    std::function<void(const QString&)> sink;

    // Copies the sink under the lock and calls it after release: the sink may take long or come
    // back here, and the mutex is not recursive. Without a sink the text goes to Qt's warning
    // output.
    void write(const QString& text)
    {
        std::function<void(const QString&)> s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reported = true;
            s = sink;
        }
        if (s)
            s(text);
        else
            qWarning("%s", qUtf8Printable(text));
    }
};

// Only an over-long result makes this fail. Empty and Null count as success with an empty text,
// and text is left empty on failure too.
bool ScriptResultToText(const Variant& value, QString& text, QString* error)
{
    text.clear();
    const Variant& v = value.deref();
    // A string's length is checked before conversion, which avoids copying a huge text just to
    // refuse it. The check after toText covers the other kinds of value, whose length is known
    // only once converted.
    if (v.type() == VarType::String && v.stringValue().size() > MaxScriptResultText) {
        if (error)
            *error = QStringLiteral("the function's result is longer than %1 characters").arg(MaxScriptResultText);
        return false;
    }
    if (v.isEmpty() || v.type() == VarType::Null)
        return true;
    QString t = v.toText();
    if (t.size() > MaxScriptResultText) {
        if (error)
            *error = QStringLiteral("the function's result is longer than %1 characters").arg(MaxScriptResultText);
        return false;
    }
    text = std::move(t);
    return true;
}

// Takes what follows the last backslash or colon, whichever comes later. For "Lib\Tools:Run" the
// positions are 3 and 9, so the cut is at 9 and the result is "Run"; without either character the
// whole name is returned.
QString DefaultScriptFunctionName(const QString& scriptName)
{
    const qsizetype cut = std::max(scriptName.lastIndexOf(QLatin1Char('\\')), scriptName.lastIndexOf(QLatin1Char(':')));
    return cut < 0 ? scriptName : scriptName.mid(cut + 1);
}

// ---- CurrentField

QString TCurrentFieldValues::Value() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_value;
}

QString TCurrentFieldValues::Name() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_name;
}

void TCurrentFieldValues::SetValue(const QString& value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_value = value;
}

void TCurrentFieldValues::SetName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_name = name;
}

// The accessors hold the shared pointer to the values, so the object keeps working for a script
// that outlives the caller's own reference. Assigning Empty or Null stores an empty text.
ComPtr<IDispatch> CreateCurrentFieldAutomation(std::shared_ptr<TCurrentFieldValues> values)
{
    std::vector<DispatchMember> m;
    const auto text = [](MemberCall& c, QString& out) {
        const Variant& v = c.value.deref();
        out = v.isEmpty() || v.type() == VarType::Null ? QString() : v.toText();
        return S_OK;
    };
    m.push_back({QStringLiteral("Value"),
                 [values](MemberCall& c) {
                     *c.result = Variant::fromString(values->Value());
                     return S_OK;
                 },
                 [values, text](MemberCall& c) {
                     QString t;
                     text(c, t);
                     values->SetValue(t);
                     return S_OK;
                 },
                 {}});
    m.push_back({QStringLiteral("Name"),
                 [values](MemberCall& c) {
                     *c.result = Variant::fromString(values->Name());
                     return S_OK;
                 },
                 [values, text](MemberCall& c) {
                     QString t;
                     text(c, t);
                     values->SetName(t);
                     return S_OK;
                 },
                 {}});
    return DispatchObject::create(QStringLiteral("CurrentField"), std::move(m));
}

// ---- The call

struct TCustomScriptProcessor::CallJob {
    std::shared_ptr<TvrtActiveScriptSite> site;
    std::shared_ptr<ScriptErrorLog> log;
    // Set when this call must first run the script's global code and its libraries on the site.
    // When it is clear, the function is taken from dispatch or looked up in what is already
    // loaded.
    bool load = false;
    QString language, code, functionName;
    QStringList namedObjects;
    std::vector<IncludeBlock> includes;
    ComPtr<IDispatch> dispatch;
    std::vector<Variant> args;
    Variant result;
    bool succeeded = false;
    QString error;
};

// Runs on whichever thread performs the call and touches nothing but the
// job: a worker that is abandoned meanwhile outlives its processor.
void TCustomScriptProcessor::perform(CallJob& job)
{
    // The raw pointer stays valid throughout because the job holds a shared reference to the site.
    TvrtActiveScriptSite* site = job.site.get();
    if (job.log) {
        std::lock_guard<std::mutex> lock(job.log->mutex);
        job.log->function = job.functionName;
        job.log->reported = false;
    }
    {
        TvrtActiveScriptSite::CallScope scope(site);
        if (job.load) {
            // Libraries go in before the script, whose global code may already use them. An abort
            // between blocks ends the loop, and the Aborted checks below then turn the call into a
            // failure.
            for (const IncludeBlock& b : job.includes) {
                site->AddCodeBlock(b.name, b.language, b.cookie, job.namedObjects, b.code);
                if (site->Aborted())
                    break;
            }
            site->ScriptLanguage = job.language;
            site->Execute(job.code, 0);
            if (!site->Aborted())
                job.dispatch = site->CurrentScriptDispatch();
        } else if (!job.dispatch) {
            // Neither a load nor a known dispatch: the script was loaded on this site by an
            // earlier call, so its function is searched for by name and language.
            FindScriptFunction(site, job.functionName, job.language, &job.dispatch);
        }
        if (site->Aborted()) {
            job.error = QStringLiteral("the script function was stopped");
        } else if (!job.dispatch) {
            job.error = QStringLiteral("no function '%1'").arg(job.functionName);
        } else {
            QString why;
            job.succeeded = InvokeScriptFunction(job.functionName, job.dispatch.get(), job.args, &job.result, &why);
            if (!job.succeeded)
                job.error = why.isEmpty() ? QStringLiteral("the script function failed") : why;
            else if (QString text; !ScriptResultToText(job.result, text, &why)) {
                // A result too long to pass on as text counts as a failed call, and its value is
                // released at once.
                job.succeeded = false;
                job.result.clear();
                job.error = why;
            }
        }
    }
    // A dispatch from a stopped site must not reach the caller, who would keep it for later calls.
    if (site->Aborted())
        job.dispatch.reset();
    job.args.clear();
    if (!job.succeeded && job.log && !site->Aborted()) {
        // The flag is read in a block of its own because write locks the same mutex; calling it
        // with the lock still held would deadlock. Stopped calls are not logged here, as the
        // caller learns of them through LastError.
        bool reported = false;
        {
            std::lock_guard<std::mutex> lock(job.log->mutex);
            reported = job.log->reported;
        }
        if (!reported)
            job.log->write(QStringLiteral("script function %1: %2").arg(job.functionName, job.error));
    }
}

// ---- The call worker

class TScriptCallWorkThread {
public:
    // With ownThread the worker performs the calls itself and the caller waits; without it the
    // caller performs them and the worker only acts as a timer. One worker serves many calls,
    // until it is terminated or abandoned.
    TScriptCallWorkThread(bool ownThread, int timeOut) : OwnThread(ownThread), TimeOut(timeOut) {}

    // Guards the flags and pointers below. Wake serves both directions, so each wait tests its own
    // condition and notifications go to all.
    std::mutex Lock;
    std::condition_variable Wake;
    bool StartEvent = false;
    bool DoneEvent = false;
    // True while the worker is ready for new work. The caller waits for this before it touches Job
    // or DoneEvent, since the worker may still be finishing the previous round.
    bool Waiting = false;
    bool Abandoned = false;
    bool TimedOut = false;
    bool Terminated = false;
    bool Left = false;   // watching: the worker has left its wait for work
    // Set as the last step under the lock, so a caller that sees it can join without a long wait.
    bool Exited = false;
    const bool OwnThread;
    const int TimeOut;
    std::shared_ptr<TCustomScriptProcessor::CallJob> Job;
    std::shared_ptr<TvrtActiveScriptSite> Watched;
    std::thread Thread;

    void run()
    {
        std::unique_lock<std::mutex> l(Lock);
        for (;;) {
            Waiting = true;
            Wake.notify_all();
            Wake.wait(l, [this] { return StartEvent || Terminated; });
            Waiting = false;
            if (Terminated)
                break;
            StartEvent = false;
            if (OwnThread) {
                // A local reference keeps the job alive while the lock is released for the length
                // of the call.
                auto job = Job;
                l.unlock();
                TCustomScriptProcessor::perform(*job);
                l.lock();
                // An abandoned worker never signals: the processor may be
                // waiting on a later call already, with another worker.
                if (Abandoned)
                    break;
                DoneEvent = true;
                Wake.notify_all();
            } else {
                // Tells the caller that the watch is starting. The lock is not released between
                // this and the timed wait, so the script cannot begin before its clock does.
                Left = true;
                Wake.notify_all();
                // Returns false only if TimeOut passes with neither flag set. The abort then
                // happens under the lock, so the caller cannot clear Watched or read TimedOut
                // halfway through.
                if (!Wake.wait_for(l, std::chrono::milliseconds(TimeOut), [this] { return DoneEvent || Terminated; })) {
                    TimedOut = true;
                    // Interrupts the script running on the caller's thread.
                    if (Watched)
                        Watched->AbortScript();
                }
            }
        }
        Exited = true;
        Wake.notify_all();
        // What a detached call holds goes with it, here.
        auto job = std::move(Job);
        auto watched = std::move(Watched);
        // The lock is released before the two locals go out of scope, so the job and the site are
        // not destroyed while Lock is held.
        l.unlock();
    }
};

// ---- TCustomScriptProcessor

TCustomScriptProcessor::TCustomScriptProcessor(bool ownThread, int timeOut) : OwnThread(ownThread), TimeOut(timeOut) {}

// The worker is stopped and joined before the site goes. Abandoned workers are not waited for:
// they were detached and live on their own references.
TCustomScriptProcessor::~TCustomScriptProcessor()
{
    if (Worker) {
        {
            std::lock_guard<std::mutex> lock(Worker->Lock);
            Worker->Terminated = true;
            Worker->Wake.notify_all();
        }
        if (Worker->Thread.joinable())
            Worker->Thread.join();
        Worker.reset();
    }
    dropSite();
}

// Does nothing while a site exists. A new site takes the heap limit and the run log sink as they
// are now, so later changes to either reach only the next site; the named objects are registered
// on it again.
void TCustomScriptProcessor::CreateSite()
{
    if (Site)
        return;
    Site = std::make_shared<TvrtActiveScriptSite>();
    Site->HeapLimit = HeapLimit;
    auto log = std::make_shared<ScriptErrorLog>();
    // The handler captures the log and not the processor, because a detached worker can still
    // raise errors after the processor is gone.
    log->sink = OnRunLog;
    // Script errors show in no window; each goes to the run log once.
    Site->OnError = [log](TvrtActiveScriptSite*, int line, int, const QString&, const QString& description, DWORD) {
        QString function;
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            function = log->function;
        }
        log->write(QStringLiteral("script function %1: line %2: %3").arg(function).arg(line + 1).arg(description));
    };
    m_siteLog = log;
    if (NamedObjects)
        for (const auto& [name, object] : *NamedObjects)
            Site->AddNamedObject(name, object.get(), false);
}

// A null object is ignored. The entry is kept for future sites and also registered on the current
// one, if there is one.
void TCustomScriptProcessor::AddNamedObject(const QString& name, IDispatch* object)
{
    if (!object)
        return;
    if (!NamedObjects)
        NamedObjects = std::make_unique<std::vector<std::pair<QString, ComPtr<IDispatch>>>>();
    NamedObjects->emplace_back(name, ComPtr<IDispatch>(object));
    if (Site)
        Site->AddNamedObject(name, object, false);
}

// Changes every entry whose name matches without regard to case, but only in the list: the current
// site is not touched, and the new object is registered when CreateSite next builds one. An
// unknown name changes nothing.
void TCustomScriptProcessor::ReplaceNamedObject(const QString& name, IDispatch* object)
{
    if (NamedObjects)
        for (auto& entry : *NamedObjects)
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                entry.second = ComPtr<IDispatch>(object);
}

bool TCustomScriptProcessor::ExecuteTask(TCustomScriptProcessorTask*) { return false; }

// Stops the script but keeps the site, which stays marked as aborted; the next CallScriptFunction
// sees that and replaces it.
void TCustomScriptProcessor::Abort()
{
    // The caller's named objects stay: the next site registers them again.
    Included.reset();
    if (Site)
        Site->AbortScript();
}

// Gathers the libraries of a script as blocks without running them, so perform can load them on
// its own thread. The same Included list is handed to each walk until the site is dropped or
// aborted.
std::vector<TCustomScriptProcessor::IncludeBlock> TCustomScriptProcessor::collectIncludes(const TActiveScript* script)
{
    std::vector<IncludeBlock> blocks;
    if (!Included)
        Included = std::make_unique<QStringList>();
    TIncludeTooDeep tooDeep;
    WalkIncludedLibraries(
        script, *Included,
        [&blocks](TActiveScript* library) {
            // The run index is stored on the library and sent along with its block, so both carry
            // the same cookie.
            library->SourceCookie = library->GetRunIndex();
            blocks.push_back({library->name + QStringLiteral("_inc"), library->language, library->code,
                              static_cast<DWORD>(library->SourceCookie)});
            return true;
        },
        &tooDeep);
    // Too deep an inclusion is only logged; the blocks gathered so far are still returned and the
    // call goes on.
    if (tooDeep.library && m_siteLog)
        m_siteLog->write(QStringLiteral("script %1: the library \"%2\" is included more than %3 levels deep")
                             .arg(tooDeep.includer->name, tooDeep.library->name)
                             .arg(MaxIncludeDepth));
    return blocks;
}

void TCustomScriptProcessor::AddIncludes(const TActiveScript* script)
{
    CreateSite();
    QStringList names;
    if (NamedObjects)
        for (const auto& entry : *NamedObjects)
            names.append(entry.first);
    for (const IncludeBlock& b : collectIncludes(script))
        Site->AddCodeBlock(b.name, b.language, b.cookie, names, b.code);
}

// These go together. If m_loaded outlived the site, prepareJob would take the script for loaded
// and its code would never run on the new site. Jobs that still hold the old site keep it alive.
void TCustomScriptProcessor::dropSite()
{
    Site.reset();
    m_siteLog.reset();
    m_loaded.clear();
    Included.reset();
}

// Copies everything perform needs, because a worker that is given up may go on reading the job
// after this processor has moved on or been destroyed.
std::shared_ptr<TCustomScriptProcessor::CallJob> TCustomScriptProcessor::prepareJob()
{
    CreateSite();
    auto job = std::make_shared<CallJob>();
    job->site = Site;
    job->log = m_siteLog;
    job->functionName = FunctionName;
    job->language = Script->language;
    job->dispatch = Dispatch;
    job->args = Args;
    if (NamedObjects)
        for (const auto& entry : *NamedObjects)
            job->namedObjects.append(entry.first);
    // A script is loaded once per site: its global code runs once, and
    // every later call finds its functions in the engine of its language.
    const QString key = QString::number(reinterpret_cast<quintptr>(Script), 16) + QLatin1Char('|') + Script->name;
    // The key is inserted only when no dispatch is given, and the insert succeeds only the first
    // time. A call with a dispatch neither loads the script nor marks it as loaded.
    if (!Dispatch && m_loaded.insert(key).second) {
        job->load = true;
        job->code = Script->code;
        job->includes = collectIncludes(Script);
        ++m_loads;
    }
    return job;
}

// Runs one function and waits for it. The dispatch is read and written: the caller passes what an
// earlier call returned to skip the lookup, and gets it back, or null after a timeout. On failure
// LastError holds the reason.
bool TCustomScriptProcessor::CallScriptFunction(const TActiveScript* script, const std::vector<Variant>& args,
                                                ComPtr<IDispatch>& dispatch, Variant& result,
                                                const QString& functionName)
{
    result.clear();
    LastError.clear();
    // Each abandoned worker may still occupy a thread and a site, so their number is capped. The
    // count is not lowered here, so once the cap is reached this processor refuses every call.
    if (m_abandoned >= MaxAbandonedWorkers) {
        LastError = QString::fromLatin1(ProcessorStoppedText);
        return false;
    }
    if (!script) {
        LastError = QStringLiteral("no script");
        return false;
    }
    // A stopped site runs nothing more: the call gets a new one.
    if (Site && Site->Aborted())
        dropSite();
    Script = script;
    FunctionName = functionName.isEmpty() ? DefaultScriptFunctionName(script->name) : functionName;
    Dispatch = dispatch;
    Args = args;

    if (!Worker) {
        Worker = std::make_shared<TScriptCallWorkThread>(OwnThread, TimeOut);
        // The thread holds its own reference to the worker's state, which must outlive the
        // processor if the thread is detached.
        Worker->Thread = std::thread([w = Worker] { w->run(); });
    }
    std::shared_ptr<CallJob> job = prepareJob();
    // A second reference, because Worker is reset below while this lock still refers to the mutex
    // inside it.
    auto w = Worker;
    std::unique_lock<std::mutex> l(w->Lock);
    // After the previous call the worker may not be back in its wait yet. Clearing DoneEvent
    // before a watching worker has seen it would leave it waiting until its time runs out.
    w->Wake.wait(l, [&] { return w->Waiting; });
    w->Job = job;
    w->DoneEvent = false;

    // Drops what belongs to this call, so no script pointer, argument or object is held between
    // calls. CallSucceeded and LastError stay readable.
    const auto finish = [&](bool ok) {
        Script = nullptr;
        Args.clear();
        Dispatch.reset();
        Result.clear();
        return ok;
    };
    const auto timedOut = [&] {
        dispatch.reset();
        result.clear();
        LastError = QStringLiteral("the script function did not end within %1 ms").arg(TimeOut);
        CallSucceeded = false;
        return finish(false);
    };

    if (OwnThread) {
        w->StartEvent = true;
        w->Wake.notify_all();
        if (!w->Wake.wait_for(l, std::chrono::milliseconds(TimeOut), [&] { return w->DoneEvent; })) {
            // Under the worker's lock, so that it cannot signal this call
            // (or a later one) once given up.
            w->Abandoned = true;
            // Ends the worker's loop if it is not inside a call; a worker returning from perform
            // leaves because of Abandoned.
            w->Terminated = true;
            w->Wake.notify_all();
            // The lock must be free during the abort, since the worker needs it to leave once its
            // script stops. The caller is held for at most about TimeOut plus GraceMs.
            l.unlock();
            Abort();
            l.lock();
            const bool ended = w->Wake.wait_for(l, std::chrono::milliseconds(GraceMs), [&] { return w->Exited; });
            l.unlock();
            if (ended) {
                w->Thread.join();
            } else {
                // Never killed: it keeps its site and objects and ends
                // whenever its call returns.
                w->Thread.detach();
                ++m_abandoned;
            }
            // A given-up worker takes no more work even if it ended in time, so the next call
            // creates another.
            Worker.reset();
            dropSite();
            return timedOut();
        }
        w->Job.reset();
        l.unlock();
    } else {
        w->TimedOut = false;
        w->Left = false;
        w->Watched = Site;
        w->StartEvent = true;
        w->Wake.notify_all();
        // Without this wait a short script could finish before the watcher has woken up, and the
        // watcher would begin timing a call that is already over.
        w->Wake.wait(l, [&] { return w->Left; });
        l.unlock();
        perform(*job);
        l.lock();
        w->DoneEvent = true;
        // Read under the lock, so the watcher has either finished its abort or will see DoneEvent.
        // Even a function that returned just in time counts as late once its site was aborted,
        // because that site can run nothing more.
        const bool late = w->TimedOut;
        w->Watched.reset();
        w->Job.reset();
        w->Wake.notify_all();
        l.unlock();
        if (late) {
            Included.reset();
            dropSite();
            return timedOut();
        }
    }
    CallSucceeded = job->succeeded;
    Result = job->result;
    Dispatch = job->dispatch;
    dispatch = Dispatch;
    result = Result;
    if (!CallSucceeded)
        LastError = job->error;
    return finish(CallSucceeded);
}

// ---- TScriptExecuteHelper

TScriptExecuteHelper::TScriptExecuteHelper(const TActiveScriptsListsEx* lists, bool ownThread, int timeOut)
    : TCustomScriptProcessor(ownThread, timeOut), Lists(lists)
{
    // One kept dispatch per script, sized once here. A script added to the lists later has an
    // index beyond the end, which CallFunction refuses; null lists give no slots at all.
    Dispatches.resize(lists ? static_cast<std::size_t>(std::max(lists->GetCount(), 0)) : 0);
}

TScriptExecuteHelper::~TScriptExecuteHelper() { Dispatches.clear(); }

bool TScriptExecuteHelper::CallFunction(int index, const std::vector<Variant>& args, Variant& result,
                                        const QString& functionName)
{
    result.clear();
    if (!Lists || index < 0 || static_cast<std::size_t>(index) >= Dispatches.size()) {
        LastError = QStringLiteral("no script function %1").arg(index);
        return false;
    }
    return CallScriptFunction(Lists->GetScript(index), args, Dispatches[static_cast<std::size_t>(index)], result,
                              functionName);
}

// A failed call and a function that returned nothing both give an empty value; LastError tells
// them apart.
Variant TScriptExecuteHelper::GetFunctionResult(int index, const std::vector<Variant>& args,
                                                const QString& functionName)
{
    Variant result;
    if (!CallFunction(index, args, result, functionName))
        result.clear();
    return result;
}

// ---- TRunScriptProcessorThread

struct TRunScriptProcessorThread::Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<TCustomScriptProcessorTask>> tasks;
    bool terminated = false;
    // Completions of tasks taken up to this number are skipped.
    std::uint64_t taken = 0;
    // The value of taken at the last ClearTasks. If five tasks had been taken by then, this is 5:
    // the fifth, even if still running, is not reported when it ends, while the sixth is.
    std::uint64_t clearedAt = 0;
    std::unique_ptr<TCustomScriptProcessor> processor;
    // Completions waiting for the owner's thread, in order.
    std::deque<std::pair<std::shared_ptr<TCustomScriptProcessorTask>, std::uint64_t>> done;
};

namespace {

const QEvent::Type CompletionEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Qt's event queue orders a posted event after its posting, but the thread
// sanitizer does not see inside Qt: the handoff is told to it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void eventPosted(void* token) { __tsan_release(token); }
void eventArrived(void* token) { __tsan_acquire(token); }
#else
void eventPosted(void*) {}
void eventArrived(void*) {}
#endif

// Lives on the owner's thread; each completion event delivers the oldest
// waiting completion.
class CompletionSink : public QObject {
public:
    explicit CompletionSink(std::shared_ptr<TRunScriptProcessorThread::Shared> shared) : m_shared(std::move(shared)) {}

    // Called on the worker's thread. Qt's postEvent may be used from any thread, takes ownership
    // of the event and has it handled on the thread this object lives on, which must run an event
    // loop.
    void post()
    {
        auto* event = new QEvent(CompletionEvent);
        eventPosted(this);
        QCoreApplication::postEvent(this, event);
    }

protected:
    bool event(QEvent* e) override
    {
        eventArrived(this);
        if (e->type() != CompletionEvent)
            return QObject::event(e);
        std::shared_ptr<TCustomScriptProcessorTask> task;
        {
            std::lock_guard<std::mutex> lock(m_shared->lock);
            // ClearTasks empties the list but leaves the posted events in Qt's queue, so an event
            // can arrive with nothing to deliver.
            if (m_shared->done.empty())
                return true;
            auto [t, number] = std::move(m_shared->done.front());
            m_shared->done.pop_front();
            if (m_shared->terminated || number <= m_shared->clearedAt)
                return true;
            task = std::move(t);
        }
        // Called without the lock, so the callback may add, move or clear tasks.
        if (task->OnDone)
            task->OnDone(task.get());
        return true;
    }

private:
    std::shared_ptr<TRunScriptProcessorThread::Shared> m_shared;
};

} // namespace

TRunScriptProcessorThread::TRunScriptProcessorThread(std::unique_ptr<TCustomScriptProcessor> processor)
    : m_shared(std::make_shared<Shared>()), m_owner(std::make_unique<CompletionSink>(m_shared))
{
    // The processor is set before the thread starts, because run uses it without the lock.
    m_shared->processor = std::move(processor);
    m_thread = std::thread([this] { run(); });
}

// Waits for the running task to end and does not interrupt it; tasks still queued are not run. The
// join comes before the owner object is released, since run posts to it until it leaves its loop.
TRunScriptProcessorThread::~TRunScriptProcessorThread()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        m_shared->terminated = true;
        m_shared->wake.notify_all();
    }
    m_thread.join();
    ClearTasks();
    // Completions still queued to the owner go with its object.
    m_owner.reset();
}

void TRunScriptProcessorThread::AddTask(std::shared_ptr<TCustomScriptProcessorTask> task)
{
    if (!task)
        return;
    std::lock_guard<std::mutex> lock(m_shared->lock);
    m_shared->tasks.push_back(std::move(task));
    m_shared->wake.notify_all();
}

// Moves a waiting task to the front: A, B, C becomes C, A, B for C. The search starts at 1 because
// the first needs no move; a task already taken or not queued changes nothing.
void TRunScriptProcessorThread::PrioritizeTask(const TCustomScriptProcessorTask* task)
{
    std::lock_guard<std::mutex> lock(m_shared->lock);
    auto& q = m_shared->tasks;
    for (std::size_t i = 1; i < q.size(); ++i) {
        if (q[i].get() == task) {
            auto t = std::move(q[i]);
            q.erase(q.begin() + static_cast<std::ptrdiff_t>(i));
            q.push_front(std::move(t));
            return;
        }
    }
}

// Drops the waiting tasks and the completions not yet delivered. A running task goes on, but its
// OnDone is not called.
void TRunScriptProcessorThread::ClearTasks()
{
    std::deque<std::shared_ptr<TCustomScriptProcessorTask>> dropped;
    decltype(m_shared->done) undelivered;
    {
        std::lock_guard<std::mutex> lock(m_shared->lock);
        dropped.swap(m_shared->tasks);
        m_shared->clearedAt = m_shared->taken;
        // Their completions are skipped: the tasks go now, not when the
        // owner's thread gets to them.
        undelivered.swap(m_shared->done);
    }
    // Freed outside the lock: a task's destructor may be long.
}

// Counts the waiting tasks only; the one being executed has already left the queue.
int TRunScriptProcessorThread::QueuedCount()
{
    std::lock_guard<std::mutex> lock(m_shared->lock);
    return static_cast<int>(m_shared->tasks.size());
}

void TRunScriptProcessorThread::run()
{
    auto shared = m_shared;
    QObject* owner = m_owner.get();
    for (;;) {
        std::shared_ptr<TCustomScriptProcessorTask> task;
        std::uint64_t number = 0;
        {
            std::unique_lock<std::mutex> lock(shared->lock);
            shared->wake.wait(lock, [&] { return shared->terminated || !shared->tasks.empty(); });
            // Termination wins over waiting tasks, which are left for the destructor to clear.
            if (shared->terminated)
                break;
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
            number = ++shared->taken;
        }
        // Runs without the lock, so the queue can be changed during a long task. Only this thread
        // uses the processor.
        shared->processor->ExecuteTask(task.get());
        {
            std::lock_guard<std::mutex> lock(shared->lock);
            // The completion is stored before its event is posted, so the event finds it there.
            shared->done.emplace_back(std::move(task), number);
        }
        static_cast<CompletionSink*>(owner)->post();
    }
    // The processor is destroyed on the thread that ran its tasks, before the destructor's join
    // returns.
    shared->processor.reset();
}

} // namespace tessivo::scripting
