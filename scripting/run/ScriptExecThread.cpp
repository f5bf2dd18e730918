/*
 * Runs one user script and turns what it does into messages for the receiver that started it.
 * execute builds a site and a root object whose handlers each fill a TScriptMessage and pass it to
 * the channel, which makes a queued call on the receiver's thread and, for a send, sleeps until
 * the answer hook fires. Answers travel back in the same message record. Desktop calls take the
 * same path through ReceiverUiServices. Stop may come from another thread at any moment:
 * m_terminated, the site pointer under m_siteMutex and the channel's own flags let it end the
 * script and each wait.
 */
#include "scripting/run/ScriptExecThread.h"

#include "scripting/host/ActiveScriptSite.h"
#include "scripting/lists/ActiveScripts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <exception>

namespace tessivo::scripting {

using platform::com::ComPtr;

// The run does not ask this function: it picks send or post at each place itself, so a code moved
// between the two groups must be changed there as well. Codes not listed, unknown ones included,
// count as sends.
bool IsSendCode(int code)
{
    switch (code) {
    case smBreakPoint:
    case smEcho:
    case smSleepEnded:
        return false;
    default:
        return true;
    }
}

// ---- TScriptRunReceiver

TScriptRunReceiver::TScriptRunReceiver() = default;

// Wakes senders still waiting for this receiver; their Deliver then returns false. The list is
// swapped out first so that no channel's lock is taken while m_channelsMutex is held. Channels
// whose run has already gone fail to lock and are skipped.
TScriptRunReceiver::~TScriptRunReceiver()
{
    std::vector<std::weak_ptr<TScriptRunChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(m_channelsMutex);
        channels.swap(m_channels);
    }
    for (auto& weak : channels)
        if (auto channel = weak.lock())
            channel->ReceiverGone();
}

// Fill in the message's result fields before calling this, because the sender reads them as soon
// as it wakes. A null message is ignored, and a second answer only sets the same flag again.
void TScriptRunReceiver::Answer(const std::shared_ptr<TScriptMessage>& message)
{
    if (message && message->AnswerHook)
        message->AnswerHook();
}

// ---- TScriptRunChannel

struct TScriptRunChannel::Pending {
    // Guarded by the channel's m_mutex. Each delivery has its own record, shared by the waiting
    // sender and the hook, so an answer that comes after the sender gave up still writes to live
    // memory and cannot end a later wait.
    bool answered = false;
};

TScriptRunChannel::TScriptRunChannel(TScriptRunReceiver* receiver)
    : m_receiver(receiver), m_receiverThread(receiver ? receiver->thread() : nullptr)
{
}

std::shared_ptr<TScriptRunChannel> TScriptRunChannel::Create(TScriptRunReceiver* receiver)
{
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<TScriptRunChannel> channel(new TScriptRunChannel(receiver));
    if (receiver) {
        std::lock_guard<std::mutex> lock(receiver->m_channelsMutex);
        // Held weakly: the receiver must be able to tell the channel that it is going, but must
        // not keep the channel of a finished run alive.
        receiver->m_channels.push_back(channel);
    } else {
        // Without a receiver the channel starts as gone, so each delivery returns false at once
        // and the script runs on with default answers.
        channel->m_gone = true;
    }
    return channel;
}

TScriptRunChannel::~TScriptRunChannel() = default;

void TScriptRunChannel::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // deliver tests this flag only in its wait, not before posting. A message sent after Stop is
    // therefore still queued, but its sender does not sleep.
    m_stopped = true;
    m_wake.notify_all();
}

void TScriptRunChannel::ReceiverGone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gone = true;
    m_wake.notify_all();
}

void TScriptRunChannel::complete(const std::shared_ptr<Pending>& pending)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pending->answered = true;
    m_wake.notify_all();
}

// Common path of Deliver and CallOnReceiverThread. The result tells whether pending was answered,
// or, without wait, merely that the call was queued.
bool TScriptRunChannel::deliver(const std::function<void(TScriptRunReceiver*)>& onReceiver,
                                const std::shared_ptr<Pending>& pending, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_gone)
        return false;
    if (QThread::currentThread() == m_receiverThread) {
        // A run in the receiver's own thread: every message is a call.
        lock.unlock();
        onReceiver(m_receiver);
        lock.lock();
        // Nothing waits here, since the only thread that could answer is this one. A message whose
        // answer is held thus returns false even if an answer is given later.
        return pending->answered;
    }
    // Posted while the lock is held: the receiver cannot be destroyed in
    // between (its destructor takes this lock first).
    auto self = shared_from_this();
    // The lambda owns the channel, so a message already queued still arrives after the run has let
    // its channel go.
    QMetaObject::invokeMethod(
        m_receiver,
        [self, onReceiver] {
            {
                // The receiver may have gone between posting and delivery. The lock ends before
                // onReceiver is called, because answering takes it again.
                std::lock_guard<std::mutex> guard(self->m_mutex);
                if (self->m_gone)
                    return;
            }
            onReceiver(self->m_receiver);
        },
        Qt::QueuedConnection);
    if (!wait)
        return true;
    // The wait releases m_mutex while asleep, which lets the queued lambda and complete get in.
    // The condition is tested before sleeping too, so an answer or a stop that came first is not
    // missed.
    m_wake.wait(lock, [&] { return pending->answered || m_gone || m_stopped; });
    // An answer counts even when a stop arrived as well; only a wait ended without one gives
    // false.
    return pending->answered;
}

bool TScriptRunChannel::Deliver(const std::shared_ptr<TScriptMessage>& message, bool wait)
{
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<TScriptRunChannel> weak = weak_from_this();
    // The hook refers weakly to the channel, so a receiver that keeps a held message for long does
    // not keep the channel with it.
    message->AnswerHook = [weak, pending] {
        if (auto self = weak.lock())
            self->complete(pending);
    };
    return deliver(
        [message](TScriptRunReceiver* r) {
            r->m_current = message;
            // Cleared before the call so that a hold asked for by an earlier message cannot leave
            // this one unanswered.
            r->m_holdCurrent = false;
            try {
                r->ScriptMessage(*message);
            } catch (...) {
                // A receiver's failure answers nothing but ends the wait.
                r->m_holdCurrent = false;
            }
            // Read before the state is reset. When held, the receiver must have taken its own copy
            // of CurrentMessage, as m_current is emptied on the next line.
            const bool held = r->m_holdCurrent;
            r->m_current.reset();
            r->m_holdCurrent = false;
            // Posted messages come through here too; their hook merely marks a record nobody waits
            // for.
            if (!held)
                message->AnswerHook();
        },
        pending, wait);
}

// Unlike Deliver, refuses to start once the run is stopped. A stop during the wait also gives
// false, yet the queued call may still run later, so whatever call captures must outlive the
// caller's frame: capture by value or shared pointer, not by reference.
bool TScriptRunChannel::CallOnReceiverThread(const std::function<void(TScriptRunReceiver*)>& call)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || m_gone)
            return false;
    }
    auto pending = std::make_shared<Pending>();
    std::weak_ptr<TScriptRunChannel> weak = weak_from_this();
    return deliver(
        [call, weak, pending](TScriptRunReceiver* r) {
            // An exception from call is swallowed and the wait still ends, so true means that the
            // call was made, not that it succeeded.
            try {
                call(r);
            } catch (...) {
            }
            if (auto self = weak.lock())
                self->complete(pending);
        },
        pending, true);
}

// ---- The root object's desktop calls, made on the receiver's thread

namespace {

// Lets the root object, used on the script's thread, reach services that belong to the receiver's
// thread. Each member looks up UiServices inside the call, on that thread, and does nothing there
// when it is null.
class ReceiverUiServices final : public TQuorUiServices {
public:
    explicit ReceiverUiServices(std::shared_ptr<TScriptRunChannel> channel) : m_channel(std::move(channel)) {}

    QString ClipboardText() override
    {
        // On the heap and shared, because the call may still write to it after a stop has ended
        // the wait. It is read only after a true result, when the call is known to be over.
        auto text = std::make_shared<QString>();
        QString out;
        if (m_channel->CallOnReceiverThread([text](TScriptRunReceiver* r) {
                if (TQuorUiServices* ui = r->UiServices())
                    *text = ui->ClipboardText();
            }))
            out = *text;
        return out;
    }
    void SetClipboardText(const QString& text) override
    {
        m_channel->CallOnReceiverThread([text](TScriptRunReceiver* r) {
            if (TQuorUiServices* ui = r->UiServices())
                ui->SetClipboardText(text);
        });
    }
    bool ExecuteFileDialog(TFileDialogSettings& settings, bool save) override
    {
        // The dialog works on a copy of the settings. The caller's own are replaced only once the
        // call has been made, and stay untouched when the wait was broken off.
        struct State {
            TFileDialogSettings settings;
            bool ok = false;
        };
        auto state = std::make_shared<State>();
        state->settings = settings;
        if (!m_channel->CallOnReceiverThread([state, save](TScriptRunReceiver* r) {
                if (TQuorUiServices* ui = r->UiServices())
                    state->ok = ui->ExecuteFileDialog(state->settings, save);
            }))
            return false;
        settings = state->settings;
        return state->ok;
    }
    bool AnswersWithoutAPerson() override
    {
        auto answers = std::make_shared<bool>(false);
        m_channel->CallOnReceiverThread([answers](TScriptRunReceiver* r) {
            if (TQuorUiServices* ui = r->UiServices())
                *answers = ui->AnswersWithoutAPerson();
        });
        return *answers;
    }
    void BringWindowToFront(std::uint32_t window, bool keepAlwaysOnTop) override
    {
        m_channel->CallOnReceiverThread([window, keepAlwaysOnTop](TScriptRunReceiver* r) {
            if (TQuorUiServices* ui = r->UiServices())
                ui->BringWindowToFront(window, keepAlwaysOnTop);
        });
    }

private:
    std::shared_ptr<TScriptRunChannel> m_channel;
};

} // namespace

// ---- TActiveScriptExecThread

TActiveScriptExecThread::TActiveScriptExecThread(TScriptRunReceiver* window, bool debug, bool externalDebugger,
                                                 bool breakAtStart, bool callFunction)
    : m_channel(TScriptRunChannel::Create(window)), m_debug(debug), m_externalDebugger(externalDebugger),
      m_breakAtStart(breakAtStart), m_callFunction(callFunction)
{
    m_ui = std::make_unique<ReceiverUiServices>(m_channel);
    // The hub exists only for a debug run without the external debugger. In other runs the break
    // members below do nothing, ResumeFromBreak gives false and breakAtStart has no effect.
    if (m_debug && !m_externalDebugger) {
        m_debugHub = std::make_shared<TScriptDebugHub>();
        // A break posts code 1; the script's thread then waits in its engine.
        m_debugHub->setOnBreak([this](int reason) {
            auto m = message(smBreakPoint);
            m->BreakReason = reason;
            post(m);
        });
        if (m_breakAtStart)
            m_debugHub->breakAtStart();
    }
}

std::shared_ptr<ScriptDebugSession> TActiveScriptExecThread::DebugSession() const { return m_debugHub; }

void TActiveScriptExecThread::BreakNow()
{
    if (m_debugHub)
        m_debugHub->breakNow();
}

bool TActiveScriptExecThread::ResumeFromBreak(int action)
{
    return m_debugHub && m_debugHub->resume(action);
}

void TActiveScriptExecThread::SetBreakPointAt(bool enable, std::uint32_t cookie, int line)
{
    if (m_debugHub)
        m_debugHub->setBreakpoint(cookie, line, enable);
}

TActiveScriptExecThread::~TActiveScriptExecThread()
{
    // Stop must come before wait. The script's thread may be asleep in a send to the very thread
    // that is deleting this object, and only the channel's stop ends that. The thread uses the
    // members until it is done, so they cannot go earlier. After a run in the calling thread, wait
    // returns at once.
    Stop();
    wait();
}

void TActiveScriptExecThread::Start(TActiveScript* script, TNamedObjects namedObjects, bool inThread)
{
    // BatchFiles and FunctionArgs are read during the run without a lock, so set them before this
    // call.
    m_script = script;
    m_namedObjects = std::move(namedObjects);
    m_inThread = inThread;
    if (!inThread) {
        execute();
        // Nothing sets the flag back, so the object serves for one such run: execute would return
        // at once in a second.
        m_terminated.store(true);
        return;
    }
    start();
}

void TActiveScriptExecThread::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_siteMutex);
        // Set under the same lock that execute holds when it publishes the site. Either Stop finds
        // the site and aborts it, or execute finds the flag and does so itself; no order of the
        // two loses the stop.
        m_terminated.store(true);
        if (m_site)
            m_site->AbortScript();
    }
    // Stopped at a break, the script's thread goes on to its end.
    if (m_debugHub)
        m_debugHub->resume(draAbort);
    m_channel->Stop();
}

void TActiveScriptExecThread::run() { execute(); }

std::shared_ptr<TScriptMessage> TActiveScriptExecThread::message(int code)
{
    auto m = std::make_shared<TScriptMessage>();
    m->Code = code;
    return m;
}

bool TActiveScriptExecThread::send(const std::shared_ptr<TScriptMessage>& m) { return m_channel->Deliver(m, true); }

void TActiveScriptExecThread::post(const std::shared_ptr<TScriptMessage>& m) { m_channel->Deliver(m, false); }

void TActiveScriptExecThread::setBreakpointsOf(TActiveScript* script)
{
    if (!m_debugHub)
        return;
    const TBreakPointList& list = script->BreakPoints();
    // Uses SourceCookie, which the callers assign just before. They also call this before handing
    // the code to the site, so the breakpoints are in place when its first line runs.
    for (int i = 0; i < list.Count(); ++i)
        m_debugHub->setBreakpoint(static_cast<DWORD>(script->SourceCookie), list.GetItem(i)->Line, true);
}

// False means the main script must not run: the walk was stopped or went too deep. Only the second
// is reported, told apart by tooDeep.library being set.
bool TActiveScriptExecThread::addIncludes(TActiveScript* script, QStringList& added)
{
    QStringList namedObjects;
    for (const auto& entry : m_namedObjects)
        namedObjects.append(entry.first);
    TIncludeTooDeep tooDeep;
    const bool done = WalkIncludedLibraries(
        script, added,
        [&](TActiveScript* library) {
            // The run index serves as cookie, so an error or a breakpoint can be traced to the
            // library it belongs to. A library named "util" becomes the block "util_inc".
            library->SourceCookie = library->GetRunIndex();
            setBreakpointsOf(library);
            m_site->AddCodeBlock(library->name + QStringLiteral("_inc"), library->language,
                                 static_cast<DWORD>(library->SourceCookie), namedObjects, library->code);
            return !m_terminated.load();
        },
        &tooDeep);
    if (!done && tooDeep.library) {
        auto m = message(smError);
        m->Error.Description = QStringLiteral("The library \"%1\" is included more than %2 levels deep")
                                   .arg(tooDeep.library->name)
                                   .arg(MaxIncludeDepth);
        m->Error.SourceContext = static_cast<std::uint32_t>(tooDeep.includer->GetRunIndex());
        send(m);
    }
    return done;
}

void TActiveScriptExecThread::execute()
{
    if (m_terminated.load())
        return;
    try {
        // This choice ends the run with an error message; no site is made and no script code runs.
        if (m_debug && m_externalDebugger) {
            auto m = message(smError);
            m->Error.Description = QStringLiteral("external script debugger not available in this build");
            m->Error.SourceContext = m_script ? static_cast<std::uint32_t>(m_script->GetRunIndex()) : 0;
            send(m);
        } else if (m_script) {
            std::unique_ptr<TvrtActiveScriptWindow> site;
            if (m_debugHub)
                site = std::make_unique<TvrtActiveScriptDebug>(m_debugHub);
            else
                site = std::make_unique<TvrtActiveScriptWindow>();
            // The error is sent, not posted, so the script's thread pauses until the receiver has
            // dealt with it or the run is stopped.
            site->OnError = [this](TvrtActiveScriptSite*, int line, int pos, const QString& source,
                                   const QString& description, DWORD cookie) {
                auto m = message(smError);
                m->Error = {line, pos, source, description, static_cast<std::uint32_t>(cookie)};
                send(m);
            };
            {
                std::lock_guard<std::mutex> lock(m_siteMutex);
                m_site = site.get();
                // A stop that came before the site existed stops it now.
                if (m_terminated.load())
                    m_site->AbortScript();
            }
            // Stop must never reach a site that is going, even on an exception.
            struct SiteRelease {
                TActiveScriptExecThread* self;
                ~SiteRelease()
                {
                    // Declared after site and so destroyed before it: the pointer is null by the
                    // time the site is freed, also when an exception leaves this block.
                    std::lock_guard<std::mutex> lock(self->m_siteMutex);
                    self->m_site = nullptr;
                }
            } siteRelease{this};
            for (const auto& [name, object] : m_namedObjects)
                if (object)
                    site->AddNamedObject(name, object.get(), false);

            auto root = ComPtr<TQuorObject>::adopt(new TQuorObject(BatchFiles));
            root->Site = site.get();
            root->Ui = m_ui.get();
            root->ScriptFullName = m_script->GetPath() + m_script->name;
            // Echo does not wait, so a script that prints a lot is not slowed to the receiver's
            // pace. The handlers that need an answer or must hold the script use send.
            root->Handlers.echo = [this](const QString& text, std::uint32_t color, int option) {
                auto m = message(smEcho);
                m->Echo = {text, color, option};
                post(m);
            };
            root->Handlers.alert = [this](const QString& text) {
                auto m = message(smAlert);
                m->Text = text;
                send(m);
            };
            root->Handlers.messageBox = [this](const QString& text, const QString& caption, std::uint32_t flags) {
                auto m = message(smMessageBox);
                m->MessageBox = {text, caption, flags};
                // 0 stands for no answer: the run was stopped or the receiver is gone.
                return send(m) ? static_cast<int>(m->Result) : 0;
            };
            root->SetProgressHandler([this](TProgressValues& v) {
                auto m = message(smProgress);
                m->Progress = {static_cast<std::uint8_t>(v.Apply ? 1 : 0), v.Min, v.Max, v.Position};
                // The receiver's values are copied back only after an answer; otherwise v keeps
                // what the script had set. Apply goes one way only.
                if (send(m)) {
                    v.Min = m->Progress.Min;
                    v.Max = m->Progress.Max;
                    v.Position = m->Progress.Position;
                }
            });
            root->Handlers.sleepEnded = [this] { post(message(smSleepEnded)); };
            root->Handlers.dialogBox = [this](const QString& command) {
                auto m = message(smHostCommand);
                m->Command.Command = command;
                return send(m) ? m->Command.Result.deref().toText() : QString();
            };
            // The library's boxes go the root object's ways: MsgBox as code 6,
            // InputBox as a host command of its own.
            site->OnMessageBox = root->Handlers.messageBox;
            site->OnInputBox = [this](const QString& prompt, const QString& title, const QString& def,
                                      QString* out) {
                auto m = message(smHostCommand);
                // Prompt "Name?", title "T" and default "x" give
                // {"Command":"InputBox","Default":"x","Prompt":"Name?","Title":"T"}, as
                // QJsonObject keeps its keys sorted.
                m->Command.Command = QString::fromUtf8(
                    QJsonDocument(QJsonObject{{QStringLiteral("Command"), QStringLiteral("InputBox")},
                                              {QStringLiteral("Prompt"), prompt},
                                              {QStringLiteral("Title"), title},
                                              {QStringLiteral("Default"), def}})
                        .toJson(QJsonDocument::Compact));
                // Without an answer the caller's out text is left as it was.
                if (!send(m))
                    return false;
                *out = m->Command.Result.deref().toText();
                return true;
            };
            // Both names lead to the same object, so state set through one is seen through the
            // other. They are registered before the libraries, whose code may already use them.
            site->AddNamedObject(QStringLiteral("quor"), root.get(), false);
            site->AddNamedObject(QStringLiteral("WScript"), root.get(), false);

            QStringList added;
            // The stop flag is tested again, since a stop may come after the walk's last library
            // was accepted.
            if (addIncludes(m_script, added) && !m_terminated.load()) {
                site->ScriptLanguage = m_script->language;
                m_script->SourceCookie = m_script->GetRunIndex();
                setBreakpointsOf(m_script);
                site->Execute(m_script->code, static_cast<DWORD>(m_script->SourceCookie));
                if (m_callFunction && !m_terminated.load() && !site->Aborted()) {
                    ComPtr<IDispatch> dispatch;
                    // Looked up only after the script's global code has run, as that is what
                    // defines the function. The script's own name is passed as the name to find.
                    if (!FindScriptFunction(site.get(), m_script->name, m_script->language, &dispatch)) {
                        send(message(smNoFunction));
                    } else {
                        QString text;
                        try {
                            TvrtActiveScriptSite::CallScope scope(site.get());
                            Variant result;
                            text = InvokeScriptFunction(m_script->name, dispatch.get(), FunctionArgs, &result)
                                       ? result.deref().toText()
                                       : QStringLiteral("call failed");
                        } catch (const std::exception& e) {
                            // A standard exception from the call becomes the result text, so the
                            // receiver still gets code 3. Other exceptions go to the outer handler
                            // and end the run with code 2 alone.
                            text = QString::fromLocal8Bit(e.what());
                        }
                        auto m = message(smFunctionResult);
                        m->Text = text;
                        send(m);
                    }
                }
            }
            // The root object goes with the engines; nothing of it may reach
            // the site afterwards.
            root->Site = nullptr;
            root->Ui = nullptr;
            root->Handlers = {};
            root->SetProgressHandler({});
            root.reset();
        }
    } catch (...) {
        // Any failure of the run ends it; code 2 still goes.
    }
    // Sent after the block above has freed the site, and outside the try so that a failed run
    // reports its end too. A receiver may delete a threaded run while handling it: the
    // destructor's Stop ends this wait.
    send(message(smEnd));
}

} // namespace tessivo::scripting
