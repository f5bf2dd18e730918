#pragma once
// The run thread of a user script and the worker message between it and the
// window that started it. The run creates a script site, registers the root
// object ("quor", "WScript") and the caller's objects, adds the script's
// libraries depth first, runs the script and, for a function run, calls the
// function. Everything it does towards the user reaches the window's thread
// as one message per event, in the order raised: codes that need an answer
// ("send") wait for it, the others ("post") do not. The last message of a run
// is always code 2.

#include "core/params/ToolConfigs.h"
#include "platform/com/ComPtr.h"
#include "scripting/model/QuorObject.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessivo {
class TActiveScript;
}

namespace tessivo::scripting {

class TvrtActiveScriptSite;
class TScriptDebugHub;
class ScriptDebugSession;

// Message 1255 (WM_USER + 231) and its codes.
inline constexpr int WM_SCRIPT_WORKER = 1255;
enum TScriptMessageCode : int {
    smError = 0,
    smBreakPoint = 1,
    smEnd = 2,
    smFunctionResult = 3,
    smEcho = 4,
    smAlert = 5,
    smMessageBox = 6,
    smNoFunction = 7,
    smProgress = 8,
    smDebugInfo = 9,
    smSleepEnded = 10,
    smHostCommand = 11,
};

// Whether the run waits for the receiver's answer.
bool IsSendCode(int code);

// Code 0. The texts stay wide.
struct TErrorData {
    std::int32_t Line = 0;    // zero-based
    std::int32_t CharPos = 0; // zero-based
    QString SourceLineText;
    QString Description;
    std::uint32_t SourceContext = 0; // run index of the script or library at fault
};

// Code 4. Colour 0xRRGGBB (0 black); option 0 new line, 1 append, 2 replace
// the last line, 3 clear.
struct TEchoData {
    QString Text;
    std::uint32_t Color = 0;
    std::int32_t Option = 0;
};

// Code 6.
struct TMessageBoxData {
    QString Text;
    QString Caption;
    std::uint32_t Flags = 0;
};

// Code 8: the receiver writes the bar's values back.
struct TProgressBarData {
    std::uint8_t Apply = 0;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t Position = 0;
};

// Code 11: the receiver stores the command's result.
struct TSendHostCommandData {
    QString Command;
    Variant Result;
};

// One message: the code and the record of that code.
struct TScriptMessage {
    int Code = 0;
    TErrorData Error;             // 0
    QString Text;                 // 3 the result, 5 the alert text
    TEchoData Echo;               // 4
    TMessageBoxData MessageBox;   // 6
    TProgressBarData Progress;    // 8
    TSendHostCommandData Command; // 11
    std::int64_t Result = 0;      // the message result (6: the button)
    std::int32_t BreakReason = 0; // 1: the reason of the break (TDebugBreakReason)
    // Set by the channel: ends the sender's wait (TScriptRunReceiver::Answer).
    std::function<void()> AnswerHook;
};

class TScriptRunChannel;

// The window side. Messages arrive on the thread that created the receiver,
// one call each, in the order the run raised them. A send is answered when
// ScriptMessage returns, unless the receiver holds the answer
// (HoldAnswer) and gives it later with Answer.
class TScriptRunReceiver : public QObject {
public:
    TScriptRunReceiver();
    ~TScriptRunReceiver() override;

    virtual void ScriptMessage(TScriptMessage& message) = 0;
    // Clipboard, dialogs and windows for the run's root object; called on
    // this thread. None: those members do nothing.
    virtual TQuorUiServices* UiServices() { return nullptr; }

    // Inside ScriptMessage: the answer comes later (or never).
    void HoldAnswer() { m_holdCurrent = true; }
    // The held message, to answer later.
    std::shared_ptr<TScriptMessage> CurrentMessage() const { return m_current; }
    // Ends the wait of a held send (the message's fields are the answer).
    void Answer(const std::shared_ptr<TScriptMessage>& message);

private:
    friend class TScriptRunChannel;
    std::mutex m_channelsMutex;
    std::vector<std::weak_ptr<TScriptRunChannel>> m_channels;
    std::shared_ptr<TScriptMessage> m_current;
    bool m_holdCurrent = false;
};

// Carries the messages of one run to its receiver.
class TScriptRunChannel : public std::enable_shared_from_this<TScriptRunChannel> {
public:
    static std::shared_ptr<TScriptRunChannel> Create(TScriptRunReceiver* receiver);
    ~TScriptRunChannel();

    // Hands the message over; with wait, returns once it was answered. False
    // (the answer stays as it was) when the run was stopped meanwhile or
    // the receiver is gone. Never holds a lock of the site while waiting.
    bool Deliver(const std::shared_ptr<TScriptMessage>& message, bool wait);
    // Runs call on the receiver's thread and waits for it; false when it did
    // not run (stopped, receiver gone).
    bool CallOnReceiverThread(const std::function<void(TScriptRunReceiver*)>& call);

    // Every wait ends now and no new one begins; messages still go.
    void Stop();
    void ReceiverGone();

private:
    struct Pending;
    explicit TScriptRunChannel(TScriptRunReceiver* receiver);
    bool deliver(const std::function<void(TScriptRunReceiver*)>& onReceiver, const std::shared_ptr<Pending>& pending,
                 bool wait);
    void complete(const std::shared_ptr<Pending>& pending);

    TScriptRunReceiver* m_receiver; // only touched on its own thread, or while not gone
    QThread* m_receiverThread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_gone = false;
};

// The named objects a caller adds to a run.
using TNamedObjects = std::vector<std::pair<QString, platform::com::ComPtr<IDispatch>>>;

// A run of one script. Create it on the receiver's thread; the owner keeps
// it until code 2 has arrived and may delete it after (the destructor waits
// for the thread's last steps).
class TActiveScriptExecThread final : public QThread {
public:
    TActiveScriptExecThread(TScriptRunReceiver* window, bool debug, bool externalDebugger, bool breakAtStart,
                            bool callFunction);
    ~TActiveScriptExecThread() override;

    TBatchFileArray BatchFiles;
    std::vector<Variant> FunctionArgs; // first argument first

    // Runs script (not owned; it must outlive the run) with the caller's
    // named objects: on this thread object's own thread, or with inThread
    // false at once in the calling thread.
    void Start(TActiveScript* script, TNamedObjects namedObjects, bool inThread);
    // The owner's Stop: marks the run terminated and stops the script.
    void Stop();
    bool Terminated() const { return m_terminated.load(); }

    // A debug run's session (null for a plain run): frames, variables and
    // evaluation while stopped at a break (code 1). Any thread.
    std::shared_ptr<ScriptDebugSession> DebugSession() const;
    void BreakNow();
    bool ResumeFromBreak(int action);
    // line 1-based, cookie the script's or library's run index.
    void SetBreakPointAt(bool enable, std::uint32_t cookie, int line);

protected:
    void run() override;

private:
    void execute();
    bool addIncludes(TActiveScript* script, QStringList& added);
    void setBreakpointsOf(TActiveScript* script);
    std::shared_ptr<TScriptMessage> message(int code);
    bool send(const std::shared_ptr<TScriptMessage>& m);
    void post(const std::shared_ptr<TScriptMessage>& m);

    std::shared_ptr<TScriptRunChannel> m_channel;
    bool m_debug, m_externalDebugger, m_breakAtStart, m_callFunction;
    bool m_inThread = true;
    TActiveScript* m_script = nullptr;
    TNamedObjects m_namedObjects;
    std::atomic<bool> m_terminated{false};
    std::mutex m_siteMutex; // the site pointer, read by Stop from the owner's thread
    TvrtActiveScriptSite* m_site = nullptr;
    std::unique_ptr<TQuorUiServices> m_ui;
    std::shared_ptr<TScriptDebugHub> m_debugHub;
};

} // namespace tessivo::scripting
