// tessivo-probe script run MAIN [LIB[@LANGUAGE]]... : runs MAIN in a script
// site of --language (default "JScript") after adding each LIB as a code
// block (default JScript, cookie 1000 + its index); the probe's test object
// is named item --item (default "host"), its members global unless
// --visible-only. Then --eval EXPR or --call FUNC [--args JSON-array]
// prints the value as text; --abort-after MS stops the run from another
// thread; --then FILE runs FILE in a new site of the same language
// afterwards; --root adds the run's root object as "WScript", the files
// of --file its SelectedFiles. Each script error prints
// {"error":{"line","pos","cookie","source","description"}}, with "number"
// and "errorSource" (the text of Err.Source) where the language numbers it.
// Exit codes (of the main run): 0 ok, 2 unreadable file, 3 an error was
// reported, 4 stopped, 5 no such function or the call failed, 1 other.
//
// tessivo-probe script thread LIST INDEX [--libraries LIBLIST] [--function]
// [--args JSON] [--file F]... [--stop-after MS] [--stop-on CODE] [--reply-msgbox N]
// [--reply-dialog TEXT] [--reply-open FILE] [--hold-sends] [--in-thread 0|1]
// [--debug]: runs script INDEX of the list on a run thread (its libraries
// from LIBLIST, the files as its batch, SelectedFiles) and prints one JSON
// line per worker message in arrival order. Sends are answered at once
// (message box 1, dialog "", or the replies given; the open dialog is
// confirmed with FILE when --reply-open is given, else cancelled);
// --hold-sends never answers them. Exit 0 after code 2; 2
// for an unreadable list.

#include "Probe.h"

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ActiveScriptSite.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/model/QuorObject.h"
#include "scripting/run/ScriptExecThread.h"
#include "scripting/ui/QuorDesktop.h"

#include <QCoreApplication>
#include <QTimer>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;

namespace {

// Shared by every probe object in the process rather than held per object. runScript and
// runScriptCaptured set it right after creating a site and clear it before that site is destroyed,
// so Sleep cannot reach a dead site. While it is null, Sleep returns without waiting.
TvrtActiveScriptSite* g_site = nullptr; // the site that runs now, for Sleep
// Not owned. Only runScriptCaptured sets it, for the length of one run, and puts it back to null
// before returning.
QByteArray* g_capture = nullptr;         // where a captured run's lines go instead of stdout

// Echo lines and the error lines of attachErrorPrinter come through here, so a captured run
// collects both in the order they arise. The --eval and --call results of runScript go to writeOut
// directly.
void scriptOut(const QByteArray& bytes)
{
    if (g_capture)
        g_capture->append(bytes);
    else
        writeOut(bytes);
}

// Builds a small read-only collection that can be counted, indexed and enumerated. Each call gives
// a new object, but all of them read the one static letter list.
ComPtr<IDispatch> makeItems()
{
    static const QStringList letters{"a", "b", "c"};
    std::vector<DispatchMember> members;
    members.push_back({"Count", [](MemberCall& c) {
                           *c.result = Variant::fromInt(static_cast<int>(letters.size()));
                           return S_OK;
                       }});
    DispatchMember item{"Item", [](MemberCall& c) {
                            std::int32_t index = 0;
                            if (const HRESULT hr = c.arg(0).toInt32(&index); FAILED(hr))
                                return hr;
                            // Indexes are zero-based: 0 gives "a", 2 gives "c", and 3 or -1 raises
                            // a script error. An argument that does not convert to an integer has
                            // already returned its own HRESULT above.
                            if (index < 0 || index >= letters.size())
                                return c.raise(QStringLiteral("Index out of range"));
                            *c.result = Variant::fromString(letters[index]);
                            return S_OK;
                        }};
    // Being the default member with one get parameter is what lets a script index the collection
    // directly, without naming Item.
    item.isDefault = true;
    item.getParams = 1;
    members.push_back(item);
    DispatchMember newEnum{"_NewEnum", [](MemberCall& c) {
                               // The values are copied into a fresh vector for each request, so
                               // two enumerations running at once do not share a position.
                               std::vector<Variant> values;
                               for (const QString& l : letters)
                                   values.push_back(Variant::fromString(l));
                               *c.result = VariantEnumerator::create(std::move(values));
                               return S_OK;
                           }};
    newEnum.isNewEnum = true;
    members.push_back(newEnum);
    return DispatchObject::create("Items", std::move(members));
}

// The probe's host object raises events: Fire(n) raises Tick(n), then
// Done(ByRef cancel) and answers what the handlers left in cancel. It stays
// a plain member table (so that collections read through it index as any
// other's) that also answers the event-source interface.
class ProbeHost final : public DispatchObject, public IScriptEventSource {
public:
    // The one identifier ties both ends together: GetDefaultSourceInterface announces it, and
    // raise asks each sink for it. If the two differed, raise would skip the sinks.
    static constexpr IID kSourceIid = platform::guidLiteral("{8B3F7A10-5C2E-4D91-A6B4-0E7C3D2F19A5}");

    // The base is initialised with a table that captures this before the object is complete. That
    // works because withFire only stores the pointer; m_sinks is first touched when a script calls
    // Fire, after construction has ended.
    explicit ProbeHost(std::vector<DispatchMember> members)
        : DispatchObject(QStringLiteral("ProbeObject"), withFire(std::move(members), this))
    {
    }
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        // The cast matters: with two bases, the event-source part has its own address, and handing
        // out the unadjusted pointer would call through the wrong table. As COM requires, the
        // returned pointer carries its own reference. Other identifiers, and a null object, go on
        // to DispatchObject.
        if (object && riid == IScriptEventSource::iid) {
            *object = static_cast<IScriptEventSource*>(this);
            AddRef();
            return S_OK;
        }
        return DispatchObject::QueryInterface(riid, object);
    }
    // Both bases declare the reference counting, so these overrides send both to the single count
    // in DispatchObject. A reference taken through the event-source interface keeps the whole
    // object alive.
    ULONG AddRef() override { return DispatchObject::AddRef(); }
    ULONG Release() override { return DispatchObject::Release(); }
    HRESULT GetDefaultSourceInterface(TEventInterfaceInfo* info) override
    {
        info->iid = kSourceIid;
        // The numbers are the dispatch ids that Fire passes to raise; change them in both places
        // together, or handlers get the wrong event.
        info->events = {{1, "Tick"}, {2, "Done"}};
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        // The cookie is the sink's position plus one, so the first sink gets 1 and 0 is not handed
        // out.
        m_sinks.emplace_back(sink);
        *cookie = static_cast<DWORD>(m_sinks.size());
        return S_OK;
    }

private:
    static std::vector<DispatchMember> withFire(std::vector<DispatchMember> members, ProbeHost* self)
    {
        // As an example, Fire(5) raises Tick(5) on the sinks and then Done with a reference to
        // cancel. If a handler sets that argument to true, Fire returns true; with no sinks it
        // returns false.
        members.push_back({"Fire", {}, {}, [self](MemberCall& c) {
                               Variant cancel = Variant::fromBool(false);
                               self->raise(1, c.arg(0));
                               // The reference points at a local variable, which is sound only
                               // because raise calls the sinks synchronously and returns before
                               // cancel goes out of scope.
                               self->raise(2, Variant::byRef(&cancel));
                               *c.result = Variant::fromBool(cancel.deref().boolValue());
                               // A stop that arrived inside a handler is passed on as E_ABORT, so
                               // the calling script ends too instead of running on with the
                               // result.
                               return scriptAbortRequested() ? E_ABORT : S_OK;
                           }});
        return members;
    }
    void raise(DISPID id, Variant argument)
    {
        // Sinks are called in the order they were advised, all with the same argument. For Done
        // this means a later handler sees what an earlier one left in cancel. The result of Invoke
        // is dropped, so one failing handler does not keep the event from the rest.
        for (auto& sink : m_sinks) {
            ComPtr<IDispatch> d;
            if (FAILED(sink->QueryInterface(kSourceIid, reinterpret_cast<void**>(d.put()))))
                continue;
            DISPPARAMS p;
            p.rgvarg = &argument;
            p.cArgs = 1;
            d->Invoke(id, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
        }
    }

    std::vector<ComPtr<IUnknown>> m_sinks;
};

// Each call makes a separate object with its own sinks. It serves both as the named item put into
// a site and as the factory registered for creation by name, so events fired on one object do not
// reach handlers of another.
ComPtr<IDispatch> makeProbeObject()
{
    std::vector<DispatchMember> members;
    members.push_back({"Echo", {}, {}, [](MemberCall& c) {
                           // Arguments are turned to text and joined with one space: Echo(1, "a")
                           // gives the line "1 a", and Echo with no arguments gives an empty line.
                           QStringList parts;
                           for (std::size_t i = 0; i < c.argCount(); ++i)
                               parts.append(c.arg(i).toText());
                           scriptOut((parts.join(' ') + "\n").toUtf8());
                           return S_OK;
                       }});
    members.push_back({"Sleep", {}, {}, [](MemberCall& c) {
                           double ms = 0;
                           // NaN needs its own test: it fails the comparison in the loop below, so
                           // without this the call would return at once as if the wait were over.
                           if (FAILED(c.arg(0).toDouble(&ms)) || std::isnan(ms))
                               return c.raise(QStringLiteral("Sleep needs a number of milliseconds"));
                           // A wait longer than one pause takes (or an infinite
                           // one) is waited in pieces until it is over or the run
                           // is stopped.
                           while (ms >= 1 && g_site && !g_site->Aborted() && !scriptAbortRequested()) {
                               // PauseScripts takes an int, and converting a larger double to int
                               // is undefined. A wait of 3000000000 ms is therefore split into
                               // 2147483647 and 852516353. An infinite wait stays infinite after
                               // the subtraction, so only the stop conditions of the loop end it.
                               const double piece = std::min(ms, double(std::numeric_limits<int>::max()));
                               g_site->PauseScripts(static_cast<int>(piece));
                               ms -= piece;
                           }
                           return scriptAbortRequested() ? E_ABORT : S_OK;
                       }});
    // Adds 1 to its argument where the caller passed a variable by reference.
    members.push_back({"Bump", {}, {}, [](MemberCall& c) {
                           if (c.argCount() != 1)
                               return DISP_E_BADPARAMCOUNT;
                           // Following the reference makes the assignment below land in the
                           // caller's own variable. With x = 4, Bump(x) leaves 5 in x; for an
                           // argument passed by value only the passed copy changes, and the script
                           // sees no effect.
                           Variant& target = c.args[0]->deref();
                           std::int32_t n = 0;
                           if (const HRESULT hr = target.toInt32(&n); FAILED(hr))
                               return hr;
                           target = Variant::fromInt(n + 1);
                           return S_OK;
                       }});
    members.push_back({"Items", [](MemberCall& c) {
                           *c.result = Variant::fromDispatch(makeItems().get());
                           return S_OK;
                       }});
    members.push_back({"Numbers", [](MemberCall& c) {
                           *c.result = Variant::fromArray(SafeArray::fromValues(
                               {Variant::fromInt(1), Variant::fromInt(2), Variant::fromInt(3)}, 0));
                           return S_OK;
                       }});
    members.push_back({"Call", {}, {}, [](MemberCall& c) {
                           IDispatch* f = c.arg(0).dispatchValue();
                           if (!f)
                               return c.raise(QStringLiteral("Call needs a function"));
                           QString error;
                           // The callee's result goes straight into this call's result. E_ABORT is
                           // returned as it is below, because raising it as a script error would
                           // turn a stop into something that looks like an ordinary failure.
                           const HRESULT hr = invokeDispatch(f, DISPID_VALUE, DISPATCH_METHOD, {c.arg(1)}, c.result, &error);
                           if (FAILED(hr) && hr != E_ABORT)
                               return c.raise(error);
                           return hr;
                       }});
    // PutAt(object, name, value, index...): a put from a native caller, the
    // index arguments and the value named DISPID_PROPERTYPUT; an empty name
    // is the default member, an object value a put by reference.
    members.push_back({"PutAt", {}, {}, [](MemberCall& c) {
                           IDispatch* target = c.arg(0).dispatchValue();
                           if (!target || c.argCount() < 3)
                               return c.raise(QStringLiteral("PutAt needs an object, a name and a value"));
                           const QString name = c.arg(1).deref().toText();
                           const DISPID id = name.isEmpty() ? DISPID_VALUE : dispIdOf(target, name);
                           // The native call wants the indexes first and the value last, while the
                           // script passes the value before them. PutAt(o, "Item", v, 2) is sent
                           // as {2, v}. References are resolved on the way, so the target receives
                           // plain values.
                           std::vector<Variant> args;
                           for (std::size_t i = 3; i < c.argCount(); ++i)
                               args.push_back(c.arg(i).deref());
                           const Variant value = c.arg(2).deref();
                           args.push_back(value);
                           // The kind of put follows from the value alone: an object is assigned
                           // by reference, anything else by value.
                           const WORD flags = value.type() == VarType::Dispatch ? DISPATCH_PROPERTYPUTREF
                                                                                 : DISPATCH_PROPERTYPUT;
                           QString error;
                           Variant ignored;
                           const HRESULT hr = invokeDispatch(target, id, flags, args, &ignored, &error);
                           // The numeric HRESULT stands in when the target gave no text, so that
                           // the script error is not blank.
                           if (FAILED(hr) && hr != E_ABORT)
                               return c.raise(error.isEmpty() ? QStringLiteral("PutAt: error %1").arg(hr) : error);
                           return hr;
                       }});
    // The new object starts with one reference, which adopt takes over without adding another;
    // wrapping it in the ordinary way would leave a count that nobody releases.
    return ComPtr<IDispatch>::adopt(static_cast<IDispatch*>(new ProbeHost(std::move(members))));
}

} // namespace

namespace tessivo::probe::scriptproc {

// Converts one JSON value for use as a script argument. It does not go into nested values: arrays
// and objects end in the default case as an empty Variant.
Variant variantFromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return Variant::fromBool(v.toBool());
    case QJsonValue::Double: {
        const Variant d = Variant::fromDouble(v.toDouble());
        std::int32_t i = 0;
        // JSON has a single number type, so the integer form is used whenever toInt32 accepts the
        // value, and the double is kept only where that conversion fails.
        return SUCCEEDED(d.toInt32(&i)) ? Variant::fromInt(i) : d;
    }
    case QJsonValue::String:
        return Variant::fromString(v.toString());
    case QJsonValue::Null:
        return Variant::null();
    default:
        return Variant();
    }
}

// Appends to out, which it does not clear. False means the run must end with the exit code left in
// code; a missing --args counts as success with nothing appended. The text [1,"a",null] appends an
// integer, a string and a null.
bool scriptArgsFromJson(const Args& args, std::vector<Variant>& out, int& code)
{
    code = Ok;
    if (auto json = args.value("args")) {
        const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8());
        // Text that is not valid JSON gives a null document, which is no array either, so both
        // mistakes end here.
        if (!doc.isArray()) {
            code = fail("--args must be a JSON array");
            return false;
        }
        for (const QJsonValue& v : doc.array())
            out.push_back(variantFromJson(v));
    }
    return true;
}

} // namespace tessivo::probe::scriptproc

using tessivo::probe::scriptproc::scriptArgsFromJson;
using tessivo::probe::scriptproc::variantFromJson;

namespace {


bool readScript(const QString& path, QString* text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(f.readAll());
    return true;
}

// Collects what happened during one run, for the exit code. attachErrorPrinter keeps a reference
// to it inside the site, so it has to be declared before the site and outlive it.
struct RunResult {
    bool errorReported = false;
    bool callFailed = false;
    bool aborted = false;
};

// Stops a site after a delay unless told to finish first.
class AbortTimer {
public:
    // The thread starts waiting during construction. The site is held as a bare pointer, so the
    // timer must be destroyed before the site is.
    AbortTimer(TvrtActiveScriptSite* site, int ms)
        : m_thread([this, site, ms] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The predicate covers spurious wake-ups and also a finish that is signalled before
              // the wait begins. The wait answers false only if the time ran out with m_done still
              // false. AbortScript runs on this timer thread, with the mutex still held.
              if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; }))
                  site->AbortScript();
          })
    {
    }
    ~AbortTimer()
    {
        {
            // Setting the flag under the mutex prevents a lost wake-up between the thread's check
            // and its wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        // After the join no AbortScript call can be under way or still to come, so the caller may
        // read the site's state or destroy it.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable and the flag as soon as it starts.
    std::thread m_thread;
};

void attachErrorPrinter(TvrtActiveScriptSite& site, RunResult& result)
{
    // The handler captures result by reference and writes through scriptOut, so the same printer
    // serves direct and captured runs.
    site.OnError = [&result](TvrtActiveScriptSite* sender, int line, int pos, const QString& source,
                             const QString& description, DWORD cookie) {
        result.errorReported = true;
        // The cookie becomes a double because QJsonValue has no unsigned 32-bit form; a double
        // holds each such value exactly, while an int would turn large ones negative.
        QJsonObject e{{"line", line}, {"pos", pos}, {"cookie", static_cast<double>(cookie)},
                      {"source", source}, {"description", description}};
        if (sender->LastScriptError.number != 0) {
            e["number"] = sender->LastScriptError.number;
            e["errorSource"] = sender->LastScriptError.source;
        }
        scriptOut(QJsonDocument(QJsonObject{{"error", e}}).toJson(QJsonDocument::Compact) + "\n");
    };
}

// The desktop with the open dialog answered from --reply-open: confirmed,
// with the given file.
class ReplyingDesktop final : public TQuorUiServices {
public:
    QString openReply;
    QString ClipboardText() override { return m_desktop.ClipboardText(); }
    void SetClipboardText(const QString& text) override { m_desktop.SetClipboardText(text); }
    bool ExecuteFileDialog(TFileDialogSettings& settings, bool save) override
    {
        // Only opening is answered here. A save request still goes to the real desktop services.
        if (save)
            return m_desktop.ExecuteFileDialog(settings, save);
        settings.FileName = openReply;
        return true;
    }
    void BringWindowToFront(std::uint32_t window, bool keepAlwaysOnTop) override
    {
        m_desktop.BringWindowToFront(window, keepAlwaysOnTop);
    }
    bool AnswersWithoutAPerson() override { return true; }

private:
    TQuorDesktopServices m_desktop;
};

// Prints each worker message as one JSON line and answers the sends.
class PrintingReceiver final : public TScriptRunReceiver {
public:
    int replyMessageBox = 1;
    QString replyDialog;
    bool holdSends = false;
    // The default -1 stands for no stop code. The stop also needs stopRun to be set, so the two
    // are filled in together by runThread.
    int stopOnCode = -1;                 // a message with this code stops the run
    std::function<void()> stopRun;

    // The message is passed by reference, and answering means writing into it: Result, the
    // Progress fields and Command.Result are filled before the function returns. The JSON line is
    // built from the values as they arrived, so clamped progress values and replies do not appear
    // in it.
    void ScriptMessage(TScriptMessage& m) override
    {
        QJsonObject o{{"code", m.Code}};
        switch (m.Code) {
        case smError:
            o["line"] = m.Error.Line;
            o["pos"] = m.Error.CharPos;
            o["source"] = m.Error.SourceLineText;
            o["description"] = m.Error.Description;
            o["cookie"] = static_cast<double>(m.Error.SourceContext);
            break;
        case smFunctionResult:
        case smAlert:
            o["text"] = m.Text;
            break;
        case smEcho:
            o["text"] = m.Echo.Text;
            o["color"] = static_cast<double>(m.Echo.Color);
            o["option"] = m.Echo.Option;
            break;
        case smMessageBox:
            o["text"] = m.MessageBox.Text;
            o["caption"] = m.MessageBox.Caption;
            o["flags"] = static_cast<double>(m.MessageBox.Flags);
            m.Result = replyMessageBox;
            break;
        case smProgress: {
            o["apply"] = m.Progress.Apply;
            o["min"] = m.Progress.Min;
            o["max"] = m.Progress.Max;
            o["position"] = m.Progress.Position;
            // The bar keeps min <= position <= max, as a gauge does.
            if (m.Progress.Apply) {
                // The maximum is raised to the minimum first, because std::clamp is undefined when
                // its bounds are reversed. Min 10, Max 5, Position 50 is stored as 10, 10, 10.
                m_min = m.Progress.Min;
                m_max = std::max(m.Progress.Max, m_min);
                m_position = std::clamp(m.Progress.Position, m_min, m_max);
            }
            // The stored state is written back whether or not Apply was set, so a message without
            // Apply works as a query for the current bar.
            m.Progress.Min = m_min;
            m.Progress.Max = m_max;
            m.Progress.Position = m_position;
            break;
        }
        case smHostCommand:
            o["command"] = m.Command.Command;
            // The same reply is given for each host command, whatever its name.
            m.Command.Result = Variant::fromString(replyDialog);
            break;
        default:
            break;
        }
        printJson(o);
        // The end message is exempt, so --hold-sends leaves script requests unanswered without
        // also holding up the end of the run.
        if (holdSends && IsSendCode(m.Code) && m.Code != smEnd)
            HoldAnswer();
        // Stopping on a message, not after a delay, keeps the point of the stop the same on a slow machine.
        if (m.Code == stopOnCode && stopRun) {
            stopRun();
            // Clearing the code makes the stop happen once, even if more messages with that code
            // follow.
            stopOnCode = -1;
        }
        // Ends the event loop that runThread is waiting in. Without a running loop, as with
        // --in-thread 0, the call has no effect.
        if (m.Code == smEnd)
            QCoreApplication::exit(0);
    }
    TQuorUiServices* UiServices() override
    {
        // Tests whether a reply was given, not whether it has text, so an empty --reply-open still
        // confirms the dialog. Both services are members, so the returned pointer is valid only as
        // long as this receiver.
        if (replyOpen) {
            m_replying.openReply = *replyOpen;
            return &m_replying;
        }
        return &m_desktop;
    }
    std::optional<QString> replyOpen;

private:
    TQuorDesktopServices m_desktop;
    ReplyingDesktop m_replying;
    std::int32_t m_min = 0, m_max = 0, m_position = 0;
};

} // namespace

namespace tessivo::probe {

// The probe's event source, for the runs that create it by name.
void registerProbeObjectClass()
{
    tessivo::scripting::registerScriptClass(QStringLiteral("Tessivo.ProbeObject"), makeProbeObject);
}

// LIST INDEX [--libraries LIBLIST] of the run commands: the lists loaded
// and the script's index; an exit code other than Ok when they cannot be.
int openScriptRunList(const Args& args, TActiveScriptsList& list, TActiveScriptsList& libraries, int& index)
{
    // Reads positional entries 1 and 2 without checking, so the caller must have made sure that
    // three are present.
    list.LoadFromFile(args.positional[1]);
    if (list.LoadResult() == TScriptListLoad::NoFile || list.LoadResult() == TScriptListLoad::Empty)
        return cannotOpen(args.positional[1], QStringLiteral("not a readable script list"));
    if (auto lib = args.value("libraries")) {
        libraries.LoadFromFile(*lib);
        if (libraries.LoadResult() == TScriptListLoad::NoFile || libraries.LoadResult() == TScriptListLoad::Empty)
            return cannotOpen(*lib, QStringLiteral("not a readable script list"));
    }
    // The library list refers to itself so that libraries can be resolved from within libraries.
    // Both lists hold a bare pointer here, so libraries must outlive list.
    libraries.Libraries = &libraries;
    list.Libraries = &libraries;
    bool ok = false;
    index = args.positional[2].toInt(&ok);
    // The script index is zero-based: a list of three scripts takes 0 to 2.
    if (!ok || index < 0 || index >= list.Count())
        return fail(QStringLiteral("no script %1 in the list").arg(args.positional[2]));
    return Ok;
}

} // namespace tessivo::probe

namespace {

// Wires a receiver to a run thread, starts the script and, for a threaded run, stays in the event
// loop until the receiver sees the end message.
int runThread(const Args& args)
{
    if (args.positional.size() != 3)
        return fail("usage: script thread LIST INDEX [options]");
    // Declared before list, and so destroyed after it, because list keeps a pointer to it.
    TActiveScriptsList libraries;
    TActiveScriptsList list;
    int index = 0;
    if (const int code = openScriptRunList(args, list, libraries, index); code != Ok)
        return code;
    std::vector<Variant> callArgs;
    if (int code = Ok; !scriptArgsFromJson(args, callArgs, code))
        return code;
    // The run thread gets a pointer to this object, so the receiver is declared first and
    // destroyed last.
    PrintingReceiver receiver;
    receiver.replyMessageBox = args.value("reply-msgbox").value_or("1").toInt();
    receiver.replyDialog = args.value("reply-dialog").value_or(QString());
    receiver.holdSends = args.has("hold-sends");
    if (auto open = args.value("reply-open")) {
        receiver.replyOpen = *open;
    }
    TActiveScriptExecThread thread(&receiver, args.has("debug"), false, false, args.has("function"));
    for (const QString& f : args.values("file"))
        thread.BatchFiles.push_back(TBatchFile{f, nullptr});
    thread.FunctionArgs = callArgs;
    const bool inThread = args.value("in-thread").value_or("1") != QLatin1String("0");
    // The timer fires from the event loop. Capturing the local thread by reference holds because
    // the loop runs inside this function, and using the receiver as context drops a pending timer
    // once the receiver is gone.
    if (auto stopAfter = args.value("stop-after"))
        QTimer::singleShot(stopAfter->toInt(), &receiver, [&thread] { thread.Stop(); });
    if (auto stopOn = args.value("stop-on")) {
        receiver.stopOnCode = stopOn->toInt();
        receiver.stopRun = [&thread] { thread.Stop(); };
    }
    // Files, arguments and stop hooks are all set before this call, since messages may begin to
    // arrive as soon as the run starts.
    thread.Start(list.GetScript(index), {}, inThread);
    // The run has then reported its end already, and its exit(0) came before any loop existed.
    // Entering exec() now would wait for an exit that has passed.
    if (!inThread)
        return Ok;
    return QCoreApplication::exec();
}

} // namespace

namespace tessivo::probe::scriptproc {
int runScriptCall(const Args& args);
int runScriptParams(const Args& args);
} // namespace tessivo::probe::scriptproc
namespace tessivo::probe::scriptwindow {
int runScriptWindow(const Args& args);
} // namespace tessivo::probe::scriptwindow
namespace tessivo::probe::scriptdebug {
int runScriptDebug(const Args& args);
} // namespace tessivo::probe::scriptdebug
namespace tessivo::probe::scriptmanager {
int runScriptManager(const Args& args);
} // namespace tessivo::probe::scriptmanager

namespace {

int runScript(const Args& args)
{
    // Tested before the size check because it is the one subcommand that works without a second
    // positional argument; those below may rely on positional[1].
    if (args.positional[0] == QLatin1String("manager"))
        return scriptmanager::runScriptManager(args);
    if (args.positional.size() < 2)
        return fail("usage: script run MAIN [LIB[@LANGUAGE]]... | script thread LIST INDEX | script manager");
    if (args.positional[0] == QLatin1String("thread"))
        return runThread(args);
    if (args.positional[0] == QLatin1String("debug"))
        return scriptdebug::runScriptDebug(args);
    if (args.positional[0] == QLatin1String("call"))
        return scriptproc::runScriptCall(args);
    if (args.positional[0] == QLatin1String("params"))
        return scriptproc::runScriptParams(args);
    if (args.positional[0] == QLatin1String("window"))
        return scriptwindow::runScriptWindow(args);
    if (args.positional[0] != QLatin1String("run"))
        return fail("usage: script run MAIN [LIB[@LANGUAGE]]... | script thread LIST INDEX");
    const QString mainPath = args.positional[1];
    QString mainCode;
    if (!readScript(mainPath, &mainCode))
        return cannotOpen(mainPath);
    struct Lib {
        QString code;
        QString language;
    };
    std::vector<Lib> libs;
    for (int i = 2; i < args.positional.size(); ++i) {
        QString path = args.positional[i];
        QString language = QStringLiteral("JScript");
        const int at = path.lastIndexOf('@');
        // An @ counts as the language mark only if text stands before it and no slash follows.
        // "a.vbs@VBScript" is split into path and language, while "lib/@v2/a.js" stays a path
        // because the @ belongs to a directory name.
        if (at > 0 && !path.mid(at + 1).contains('/')) {
            language = path.mid(at + 1);
            path = path.left(at);
        }
        Lib lib{{}, language};
        if (!readScript(path, &lib.code))
            return cannotOpen(path);
        libs.push_back(lib);
    }
    QString thenCode;
    // Read before anything runs, so an unreadable follow-up file ends the command before the main
    // script has had any effect.
    if (auto then = args.value("then"); then && !readScript(*then, &thenCode))
        return cannotOpen(*then);
    std::vector<Variant> callArgs;
    if (int code = Ok; !scriptArgsFromJson(args, callArgs, code))
        return code;
    bool abortOk = true;
    // The default -1 means no timer at all. 0 is a real value and asks for a stop straight away.
    const int abortAfter = args.value("abort-after").value_or("-1").toInt(&abortOk);
    if (!abortOk)
        return fail("--abort-after needs milliseconds");
    const int heapMb = args.value("heap-limit").value_or("0").toInt(&abortOk);
    if (!abortOk || heapMb < 0)
        return fail("--heap-limit needs megabytes");

    // Stays registered across both the main and the --then run. The early returns all lie above
    // this line, so they cannot leave the class registered.
    registerScriptClass("Tessivo.ProbeObject", makeProbeObject);
    RunResult result;
    {
        TvrtActiveScriptSite site;
        g_site = &site;
        site.ScriptLanguage = args.value("language").value_or("JScript");
        // Widening before the shift keeps large values from overflowing an int. 64 megabytes
        // become 67108864 bytes; 0 leaves the site's own limit in place.
        if (heapMb > 0)
            site.HeapLimit = std::size_t(heapMb) << 20;
        attachErrorPrinter(site, result);
        ComPtr<IDispatch> probeObject = makeProbeObject();
        site.AddNamedObject(args.value("item").value_or("host"), probeObject.get(), args.has("visible-only"));
        // The run's root object, as "My Scripts" runs have it.
        ComPtr<TQuorObject> root;
        if (args.has("root")) {
            TBatchFileArray batch;
            for (const QString& f : args.values("file"))
                batch.push_back(TBatchFile{f, nullptr});
            root = ComPtr<TQuorObject>::adopt(new TQuorObject(batch));
            // A bare back pointer to the site, which is why it is cleared further down before the
            // site goes away.
            root->Site = &site;
            root->Interactive = false;
            site.AddNamedObject("WScript", root.get(), false);
        }
        // Started before the libraries are added, so the delay covers library code, the main
        // script and the --eval or --call step together.
        std::unique_ptr<AbortTimer> timer;
        if (abortAfter >= 0)
            timer = std::make_unique<AbortTimer>(&site, abortAfter);
        // The cookie shows in an error line which text failed: 0 is the main script, 1000 the
        // first library, 1001 the second. Libraries go in first so that the main script can use
        // what they define.
        for (std::size_t i = 0; i < libs.size(); ++i)
            site.AddCodeBlock(QString(), libs[i].language, static_cast<DWORD>(1000 + i), {}, libs[i].code);
        site.Execute(mainCode, 0);
        // With both options given, --eval wins and --call is ignored. Neither is tried after a
        // stop, and a stop during the evaluation suppresses the value.
        if (auto expr = args.value("eval"); expr && !site.Aborted()) {
            Variant value;
            site.EvaluateExpression(*expr, 0, value);
            if (!site.Aborted())
                writeOut(value.deref().toText() + "\n");
        } else if (auto func = args.value("call"); func && !site.Aborted()) {
            ComPtr<IDispatch> dispatch;
            Variant value;
            QString error;
            if (!FindScriptFunction(&site, *func, site.ScriptLanguage, &dispatch)) {
                result.callFailed = true;
                writeOut(QJsonDocument(QJsonObject{{"callError", "no function '" + *func + "'"}})
                             .toJson(QJsonDocument::Compact) + "\n");
            } else {
                TvrtActiveScriptSite::CallScope scope(&site);
                if (InvokeScriptFunction(*func, dispatch.get(), callArgs, &value, &error)) {
                    // Reached only on success. In the failure branch below a stopped call is not
                    // counted as failed, so it ends in exit code 4 rather than 5.
                    writeOut(value.deref().toText() + "\n");
                } else if (!site.Aborted()) {
                    result.callFailed = true;
                    printJson(QJsonObject{{"callError", error}});
                }
            }
        }
        // Joins the timer thread first, so the Aborted() answer read below is final and no late
        // stop can hit the site while it is being torn down.
        timer.reset();
        // A reference to the root object may still be held elsewhere, for instance by the site
        // itself, so it must not keep pointing at a site about to be destroyed.
        if (root)
            root->Site = nullptr;
        result.aborted = site.Aborted();
        g_site = nullptr;
    }
    // The text stays null unless --then was read. By now the first site is destroyed, so this run
    // shows whether a new site works after it. It gets the test object but no libraries, root
    // object, heap limit or timer.
    if (!thenCode.isNull()) {
        RunResult thenResult;
        TvrtActiveScriptSite site;
        g_site = &site;
        site.ScriptLanguage = args.value("language").value_or("JScript");
        // These errors are printed, but thenResult is not looked at afterwards: the exit code
        // belongs to the main run.
        attachErrorPrinter(site, thenResult);
        ComPtr<IDispatch> probeObject = makeProbeObject();
        site.AddNamedObject(args.value("item").value_or("host"), probeObject.get(), args.has("visible-only"));
        site.Execute(thenCode, 0);
        g_site = nullptr;
    }
    unregisterScriptClass("Tessivo.ProbeObject");
    // The order sets the priority when several flags are true. A stop hides reported errors, and a
    // reported error hides a failed call, so a called function that both reports an error and
    // fails gives 3.
    if (result.aborted)
        return 4;
    if (result.errorReported)
        return 3;
    if (result.callFailed)
        return 5;
    return Ok;
}

} // namespace

namespace tessivo::probe {

// Runs CODE in a fresh site of LANGUAGE with the probe's test object as
// script run has it; its echoes and error lines go into *out. A run longer
// than timeoutMs is stopped. Answers script run's exit code (0, 3 or 4).
int runScriptCaptured(const QString& code, const QString& language, int timeoutMs, QByteArray* out)
{
    // Works through the shared g_site and g_capture, so captured runs must not overlap or nest
    // with one another or with runScript.
    registerScriptClass("Tessivo.ProbeObject", makeProbeObject);
    RunResult result;
    g_capture = out;
    {
        TvrtActiveScriptSite site;
        g_site = &site;
        site.ScriptLanguage = language;
        attachErrorPrinter(site, result);
        ComPtr<IDispatch> probeObject = makeProbeObject();
        site.AddNamedObject(QStringLiteral("host"), probeObject.get(), false);
        {
            // The inner block destroys the timer as soon as the script returns. That ends the wait
            // early, so a quick script does not take the full timeoutMs, and it settles the
            // Aborted() state before it is read.
            AbortTimer timer(&site, timeoutMs);
            site.Execute(code, 0);
        }
        result.aborted = site.Aborted();
        g_site = nullptr;
    }
    // Cleared only after the site has been destroyed, so output produced during its teardown still
    // lands in *out. Left set, it would send later output into a buffer the caller may have freed.
    g_capture = nullptr;
    unregisterScriptClass("Tessivo.ProbeObject");
    return result.aborted ? 4 : result.errorReported ? 3 : Ok;
}

} // namespace tessivo::probe

// At least one positional argument is required and there is no upper bound; the subcommands check
// the rest themselves. The braced list names the options that take a value, so a new option with a
// value must be added there as well as to the usage text, while flags such as --root stay out of
// it.
TESSIVO_PROBE_COMMAND({"script",
                       "script run MAIN [LIB[@LANGUAGE]]... [--language L] [--item NAME] [--visible-only] "
                       "[--call FUNC] [--args JSON] [--eval EXPR] [--abort-after MS] [--heap-limit MB] [--then FILE] [--root [--file F]...] | "
                       "script thread LIST INDEX [--libraries LIBLIST] [--function] [--args JSON] [--file F]... "
                       "[--stop-after MS] [--stop-on CODE] [--reply-msgbox N] [--reply-dialog TEXT] [--reply-open FILE] [--hold-sends] "
                       "[--in-thread 0|1] "
                       "[--debug] | "
                       "script call LIST [--libraries LIBLIST] --call INDEX[:FUNCTION]... [--args JSON] "
                       "[--timeout MS] [--mode own|watch] [--file F]... | "
                       "script params LIST INDEX [--set NAME=VALUE]... [--cancel] | "
                       "script window LIST INDEX [--libraries LIBLIST] [--file F]... [--hidden] [--silence-ms MS] "
                       "[--answer-prompt yes|no] [--stop-after MS] | "
                       "script manager [--function] [--prefix P] [--select N] [--samples] | "
                       "script debug LIST INDEX [--libraries LIBLIST] --commands FILE",
                       runScript, 1, -1,
                       {"language", "item", "call", "args", "eval", "abort-after", "heap-limit", "then", "libraries", "file",
                        "stop-after", "stop-on", "reply-msgbox", "reply-dialog", "reply-open", "in-thread", "timeout",
                        "mode", "set", "silence-ms", "answer-prompt", "prefix", "select", "commands"},
                       false, true});
