#pragma once
// Script processors: tools that call one function of a user's script many
// times (rename expressions, duplicate criteria, parameter descriptions)
// load the script once into a site of their own and call the function under
// a time-out, so that a script that loops never hangs the tool.
//
// A call runs either on a call worker of its own (the site and every object
// the scripts make live there) or on the caller's thread while the worker
// only watches the time. A runaway call is interrupted through the site's
// stop flag; a call still running AbandonGraceMs after that is abandoned:
// its worker is detached, keeps its site and objects alive by shared
// ownership and never signals a later call, and the next call builds a new
// worker and site. No thread is ever killed, and after MaxAbandonedWorkers
// such threads the processor refuses further calls.

#include "platform/com/ComPtr.h"
#include "scripting/dispatch/Variant.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace tessivo {
class TActiveScript;
class TActiveScriptsListsEx;
} // namespace tessivo

namespace tessivo::scripting {

inline constexpr int AbandonGraceMs = 3000;
inline constexpr int MaxAbandonedWorkers = 4;
// Longest text a function's result may convert to.
inline constexpr qsizetype MaxScriptResultText = qsizetype(1) << 20;
inline constexpr int DefaultScriptCallTimeOut = 10000;

inline constexpr const char* ProcessorStoppedText = "script functions stopped: earlier calls did not end";

class TCustomScriptProcessor;
class TScriptCallWorkThread;

// What the object published as "CurrentField" holds: the field a tool
// evaluates and its value, read (and written) by scripts on the call's
// thread while the tool sets them between calls.
class TCurrentFieldValues {
public:
    QString Value() const;
    QString Name() const;
    void SetValue(const QString& value);
    void SetName(const QString& name);

private:
    mutable std::mutex m_lock;
    QString m_value = QStringLiteral("Sample data");
    QString m_name;
};

// The "CurrentField" object over values, with the text properties Value and Name.
platform::com::ComPtr<IDispatch> CreateCurrentFieldAutomation(std::shared_ptr<TCurrentFieldValues> values);

// A result as text: false (with why) when it is longer than
// MaxScriptResultText. Empty and null give "".
bool ScriptResultToText(const Variant& value, QString& text, QString* error = nullptr);

// The name a script's default function has: the script's name after its
// last backslash or colon.
QString DefaultScriptFunctionName(const QString& scriptName);

class TCustomScriptProcessor {
public:
    TCustomScriptProcessor(bool ownThread, int timeOut);
    virtual ~TCustomScriptProcessor();
    TCustomScriptProcessor(const TCustomScriptProcessor&) = delete;
    TCustomScriptProcessor& operator=(const TCustomScriptProcessor&) = delete;

    // The call in progress; the caller's thread sets and reads these while
    // the worker is stopped, the worker works on its own copy.
    const TActiveScript* Script = nullptr;
    QString FunctionName;
    platform::com::ComPtr<IDispatch> Dispatch;
    std::vector<Variant> Args;
    Variant Result;
    bool CallSucceeded = false;
    const bool OwnThread;
    const int TimeOut;
    // Names of the libraries added to the site.
    std::unique_ptr<QStringList> Included;
    // The caller's named objects, registered with every site the processor
    // makes (also the one after a time-out).
    std::unique_ptr<std::vector<std::pair<QString, platform::com::ComPtr<IDispatch>>>> NamedObjects;
    std::shared_ptr<TvrtActiveScriptSite> Site;
    std::shared_ptr<TScriptCallWorkThread> Worker;

    // How long an interrupted call may still run before it is abandoned.
    int GraceMs = AbandonGraceMs;
    // Heap cap of the sites the processor makes.
    std::size_t HeapLimit = DefaultScriptHeapLimit;
    // Script errors of the processor's sites go here, each once, with the
    // function's name; by default to the program's log.
    std::function<void(const QString&)> OnRunLog;
    // Why the last call failed.
    QString LastError;

    virtual void CreateSite();
    virtual void AddNamedObject(const QString& name, IDispatch* object);
    // Gives a registered name another object from the next site on (a call
    // abandoned with the old one may still hold it).
    void ReplaceNamedObject(const QString& name, IDispatch* object);
    virtual bool ExecuteTask(class TCustomScriptProcessorTask* task);
    // Stops the site's engines; the libraries are added again to the next site.
    virtual void Abort();

    // Adds the libraries the script includes (depth first, each once) to
    // the site as blocks named "<name>_inc"; runs their code.
    void AddIncludes(const TActiveScript* script);

    // Calls functionName (empty: the script's default function) of script
    // with args. dispatch is the caller's cache of the script's dispatch:
    // used when set, replaced by the one that served a successful call,
    // cleared on a time-out. result receives the function's result
    // (Unassigned on a time-out).
    bool CallScriptFunction(const TActiveScript* script, const std::vector<Variant>& args,
                            platform::com::ComPtr<IDispatch>& dispatch, Variant& result,
                            const QString& functionName = QString());

    // Calls whose worker was abandoned (they may still run, detached).
    int AbandonedCount() const { return m_abandoned; }
    // Times the script's global code ran in this processor's sites.
    int ScriptLoads() const { return m_loads; }

    struct IncludeBlock {
        QString name, language, code;
        DWORD cookie = 0;
    };

protected:
    // Runs the call described by job on this thread.
    struct CallJob;
    friend class TScriptCallWorkThread;

private:
    std::shared_ptr<CallJob> prepareJob();
    std::vector<IncludeBlock> collectIncludes(const TActiveScript* script);
    void dropSite();
    static void perform(CallJob& job);
    void logError(const QString& text);

    std::set<QString> m_loaded; // scripts whose code ran in the current site
    std::shared_ptr<struct ScriptErrorLog> m_siteLog;
    int m_abandoned = 0;
    int m_loads = 0;
};

// The processor over a pair of script lists, by combined index.
class TScriptExecuteHelper : public TCustomScriptProcessor {
public:
    TScriptExecuteHelper(const TActiveScriptsListsEx* lists, bool ownThread, int timeOut);
    ~TScriptExecuteHelper() override;

    const TActiveScriptsListsEx* Lists;
    std::vector<platform::com::ComPtr<IDispatch>> Dispatches;

    bool CallFunction(int index, const std::vector<Variant>& args, Variant& result,
                      const QString& functionName = QString());
    Variant GetFunctionResult(int index, const std::vector<Variant>& args, const QString& functionName = QString());
};

class TCustomScriptProcessorTask {
public:
    virtual ~TCustomScriptProcessorTask() = default;
    // Called on the owner's thread after the task was processed.
    std::function<void(TCustomScriptProcessorTask* sender)> OnDone;
};

// Runs queued tasks one by one on a thread of its own and reports each
// completion on the thread that made it, by a queued call. The same task
// may be queued twice; it is freed once, when the last queue entry and the
// last pending completion let it go.
class TRunScriptProcessorThread {
public:
    // Takes the processor; it is freed when the work loop ends.
    explicit TRunScriptProcessorThread(std::unique_ptr<TCustomScriptProcessor> processor);
    ~TRunScriptProcessorThread();
    TRunScriptProcessorThread(const TRunScriptProcessorThread&) = delete;
    TRunScriptProcessorThread& operator=(const TRunScriptProcessorThread&) = delete;

    void AddTask(std::shared_ptr<TCustomScriptProcessorTask> task);
    // Moves a queued task to the front; nothing when it is first or not queued.
    void PrioritizeTask(const TCustomScriptProcessorTask* task);
    // Frees the queue now; the task in progress finishes without its
    // completion, as do completions not yet delivered.
    void ClearTasks();
    int QueuedCount();

    struct Shared;

private:
    void run();

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QObject> m_owner; // completions are queued to its thread
    std::thread m_thread;
};

} // namespace tessivo::scripting
