// The JavaScript side of debugging: Duktape's debug protocol between the
// heap (its thread reads and writes one end of a socket pair) and a client
// here (a reader thread on the other end). The heap waits inside its read
// callback while paused and answers the requests the callers write; every
// block was compiled under the name "cookie N", so breakpoints and frames
// are told by cookie.

#include "scripting/debug/ScriptDebug.h"

#include "duktape.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace tessivo::scripting {

namespace {

// Protocol bytes.
enum : unsigned char {
    // Markers share the number space of the other value tags and are the lowest of it: readDval
    // takes a first byte up to dbgNfy as a marker, so these values must stay contiguous from zero.
    dbgEom = 0x00,
    dbgReq = 0x01,
    dbgRep = 0x02,
    dbgErr = 0x03,
    dbgNfy = 0x04,
};
// Sent as the first integer after a request marker. cmdStatus and cmdThrow are instead compared in
// handle(), where they arrive as the first integer of a notification from the heap.
enum : int {
    cmdStatus = 0x01,
    cmdThrow = 0x05,
    cmdPause = 0x12,
    cmdResume = 0x13,
    cmdStepInto = 0x14,
    cmdStepOver = 0x15,
    cmdStepOut = 0x16,
    cmdAddBreak = 0x18,
    cmdDelBreak = 0x19,
    cmdGetCallStack = 0x1c,
    cmdGetLocals = 0x1d,
    cmdEval = 0x1e,
};

// One value of a message.
struct DukDval {
    // Other covers values that are read past to keep the stream in step but whose content is not
    // interpreted. Buffers are Other too, although their bytes land in s.
    enum Kind { Marker, Int, Str, Other } kind = Other;
    int marker = 0;
    qint64 i = 0;
    QByteArray s;
    QString text() const { return QString::fromUtf8(s); }
};
using DukMessage = std::vector<DukDval>; // the marker first, EOM not kept

// Two threads share this object. The heap's thread runs the script and the three transport
// callbacks; the reader thread parses what the heap writes, completes requests and reports stops.
// m_mutex guards the state between them and the callers. It is not recursive, so helpers that
// expect it held (sendLocked, syncBreakpoints, the reply handlers) must not lock it again.
class DukDebugSession final : public ScriptDebugSession {
public:
    // Must run on the thread that will run the heap, since that thread's id is kept to tell which
    // calls may touch the Duktape context. When no socket pair can be made the object still exists
    // but stays unattached: m_clientFd is -1, so sendLocked sends nothing and request() returns
    // false.
    DukDebugSession(duk_context* ctx, const std::atomic<int>* stopFlag) : m_ctx(ctx), m_stopFlag(stopFlag)
    {
        int fds[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        m_heapFd = fds[0];
        m_clientFd = fds[1];
        m_heapThread = std::this_thread::get_id();
        // Started before the attach, so the client end is already being drained when the heap
        // begins to write its version line and first status.
        m_reader = std::thread([this] { readLoop(); });
        duk_debugger_attach(ctx, &DukDebugSession::readCb, &DukDebugSession::writeCb, &DukDebugSession::peekCb,
                            nullptr, nullptr, nullptr, &DukDebugSession::detachedCb, this);
        m_attached = true;
    }

    ~DukDebugSession() override
    {
        detach();
        // A reader blocked in read() gets end of stream from this and leaves readLoop, which lets
        // the join below finish. The descriptors are closed after the join because a closed number
        // can be given out again to an unrelated file while a read still uses it.
        if (m_clientFd >= 0)
            ::shutdown(m_clientFd, SHUT_RDWR);
        if (m_reader.joinable()) {
            if (m_reader.get_id() == std::this_thread::get_id())
                m_reader.detach();
            else
                m_reader.join();
        }
        if (m_clientFd >= 0)
            ::close(m_clientFd);
        if (m_heapFd >= 0)
            ::close(m_heapFd);
    }

    void setBreakpoint(DWORD cookie, int line, bool enabled) override
    {
        // m_asked keeps what the caller wanted, with its own line numbers; syncBreakpoints works
        // out the difference to what the heap holds. Asking twice for the same line changes
        // nothing, as the set holds it once.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (enabled)
            m_asked.insert({cookie, line});
        else
            m_asked.erase({cookie, line});
        syncBreakpoints();
    }
    void setStatementLines(DWORD cookie, std::vector<int> lines) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::sort(lines.begin(), lines.end());
        m_lines[cookie] = std::move(lines);
        syncBreakpoints();
    }

    void breakNow() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A pause wanted now must not be swallowed by an earlier cancelBreak, so its pass-over
        // mark is dropped before the new reason is noted.
        m_passPause = false;
        m_pendingReason = dbrPause;
        sendLocked(cmdPause, {}, nullptr);
    }
    void breakAtStart() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passPause = false;
        m_pendingReason = dbrStep;
        // On the heap's own thread the pause can be set directly and takes effect with the next
        // code run. From another thread the context must not be touched, so the request goes
        // through the socket and is seen when the heap next peeks at it.
        if (std::this_thread::get_id() == m_heapThread && m_attached)
            duk_debugger_pause(m_ctx);
        else
            sendLocked(cmdPause, {}, nullptr);
    }
    // breakAtStart takes and releases the mutex itself, so the lock here may only follow it.
    // m_returnStep then makes the stop count as a step even if a breakpoint stands on the line
    // reached.
    void breakOnReturn() override
    {
        breakAtStart();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_returnStep = true;
    }
    void cancelBreak() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A heap that is already stopped has nothing left to cancel; the stop has been taken and
        // the caller has to resume it.
        if (m_paused)
            return;
        // The heap keeps a step or pause once asked: the stop it gives is
        // passed over.
        if (m_pendingReason >= 0)
            m_passPause = true;
        m_pendingReason = -1;
        m_returnStep = false;
    }

    // Reads the call stack straight from the context, for code on the heap's own thread, where
    // request() would refuse. On another thread, or once detached, the list is empty.
    std::vector<DebugStackFrameInfo> liveFrames() override
    {
        std::vector<DebugStackFrameInfo> out;
        {
            // A heap detached may be gone already.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::this_thread::get_id() != m_heapThread || m_detached || !m_attached)
                return out;
        }
        // Level -1 is the innermost call and the numbers fall outwards: -2 is its caller. Duktape
        // pushes undefined once the level lies past the outermost call, which ends the loop.
        for (duk_int_t level = -1;; --level) {
            duk_inspect_callstack_entry(m_ctx, level);
            if (duk_is_undefined(m_ctx, -1)) {
                duk_pop(m_ctx);
                break;
            }
            duk_get_prop_string(m_ctx, -1, "lineNumber");
            const int line = duk_get_int(m_ctx, -1);
            duk_pop(m_ctx);
            duk_get_prop_string(m_ctx, -1, "function");
            QString file, name;
            if (duk_is_function(m_ctx, -1) && !duk_is_c_function(m_ctx, -1)) {
                // The property read pushes a value even when the property is missing, so the pop
                // after it does not depend on the test.
                if (duk_get_prop_string(m_ctx, -1, "fileName") && duk_is_string(m_ctx, -1))
                    file = QString::fromUtf8(duk_get_string(m_ctx, -1));
                duk_pop(m_ctx);
                if (duk_get_prop_string(m_ctx, -1, "name") && duk_is_string(m_ctx, -1))
                    name = QString::fromUtf8(duk_get_string(m_ctx, -1));
                duk_pop(m_ctx);
            }
            // Drops the function and the call stack entry together. It has to stand before the
            // test below, or each skipped frame would leave two values on the stack.
            duk_pop_2(m_ctx);
            if (!file.startsWith(QLatin1String("cookie ")))
                continue;
            // The cookie starts after the seven characters of "cookie ", so "cookie 12" gives 12.
            out.push_back({QStringLiteral("JScript"),
                           name.isEmpty() || name == QLatin1String("global") ? QStringLiteral("Global code") : name,
                           DWORD(file.mid(7).toUInt()), line, 1});
        }
        return out;
    }

    bool resume(int action) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Refuses a second resume while the first still waits for its reply: the heap would take
        // the extra command as one for its next stop.
        if (!m_paused || m_resuming || m_detached)
            return false;
        int cmd = cmdResume;
        // A plain run leaves no reason behind, so a later stop is judged by what stands there. A
        // step notes dbrStep, which handle() reports unless an error, a return step or a
        // breakpoint outranks it.
        m_pendingReason = -1;
        if (action == draStepInto || action == draStepOver || action == draStepOut) {
            cmd = action == draStepInto ? cmdStepInto : action == draStepOver ? cmdStepOver : cmdStepOut;
            m_pendingReason = dbrStep;
        }
        m_throwFatal = false;
        m_resuming = true;
        // m_paused falls when the heap has confirmed, not when the command is written. handle()
        // drops a paused status while m_paused is set, so the reply has to clear it before the
        // next stop's status is read, and the order of the stream sees to that. The handler runs
        // with m_mutex held.
        sendLocked(cmd, {}, [this](const DukMessage&) {
            // In the reader, before any later notification is read.
            m_paused = false;
            m_resuming = false;
        });
        return true;
    }
    // False between a resume and its confirmation, although m_paused is still set then.
    bool stopped() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paused && !m_resuming;
    }

    // Asks the paused heap by request() and so waits for its answer; empty when that fails. The
    // position in this list is the frame number that members() and evaluate() take.
    std::vector<DebugStackFrameInfo> frames() override
    {
        std::vector<DebugStackFrameInfo> out;
        for (const Activation& a : activations())
            out.push_back({QStringLiteral("JScript"),
                           a.function.isEmpty() || a.function == QLatin1String("global") ? QStringLiteral("Global code")
                                                                                       : a.function,
                           a.cookie, a.line, 1});
        return out;
    }

    // Collects the names first and then describes those in the asked range, since each description
    // costs a round trip to the heap. An empty property means the frame itself: its locals inside
    // a function, the members of this in global code.
    std::vector<DebugPropertyInfo> members(int frame, const QString& property, int first, int count) override
    {
        std::vector<DebugPropertyInfo> out;
        const std::vector<Activation> acts = activations();
        if (frame < 0 || static_cast<std::size_t>(frame) >= acts.size())
            return out;
        const Activation& act = acts[static_cast<std::size_t>(frame)];
        QStringList names;
        bool indexes = false;
        if (property.isEmpty() && !act.global()) {
            DukMessage reply;
            if (!request(cmdGetLocals, {intArg(act.level)}, &reply))
                return out;
            // Names and values alternate after the marker, so names sit at 1, 3, 5 and so on. The
            // values are not used: describe() fetches text and class name for each name in the
            // same form as for other members.
            for (std::size_t i = 1; i + 1 < reply.size(); i += 2)
                names.append(reply[i].text());
        } else {
            QString json;
            const QString target = property.isEmpty() ? QStringLiteral("this") : property;
            // The inner eval is an argument of the wrapper function, so it is evaluated in the
            // frame's scope and cannot meet the wrapper's own variables v, r and k. The result is
            // a pair: whether the value is an array, and its enumerable keys, inherited ones
            // included.
            if (!evalJson(act.level, QStringLiteral("(function(v){var r=[];if(v!==null&&(typeof v==='object'||typeof "
                                                    "v==='function'))for(var k in v)r.push(k);return "
                                                    "JSON.stringify([Array.isArray(v),r]);})(eval(%1))")
                                         .arg(quoted(target)),
                          &json))
                return out;
            const QJsonArray parts = QJsonDocument::fromJson(json.toUtf8()).array();
            indexes = parts.at(0).toBool();
            for (const auto& k : parts.at(1).toArray())
                names.append(k.toString());
            if (property.isEmpty()) {
                // The engine's own globals are not the script's.
                static const QStringList own{QStringLiteral("ActiveXObject"), QStringLiteral("VBArray"),
                                             QStringLiteral("Enumerator")};
                names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return own.contains(n); }),
                            names.end());
            }
        }
        // A negative count means no upper bound. With first 100 and count 50 the names 100 to 149
        // are tried; one that cannot be described is left out but still uses up its position, so
        // pages do not shift.
        for (int i = std::max(0, first); i < names.size() && (count < 0 || i < first + count); ++i) {
            const QString& name = names[i];
            QString full = name;
            // Builds a path that can be evaluated again when the member is expanded: key 3 of the
            // array a becomes a[3], key x of the object o becomes o.x. Members of the frame itself
            // keep their bare name.
            if (!property.isEmpty())
                full = indexes && isIndex(name) ? property + QLatin1Char('[') + name + QLatin1Char(']')
                                                : property + QLatin1Char('.') + name;
            DebugPropertyInfo info;
            if (!describe(act.level, full, &info))
                continue;
            info.name = name;
            info.fullName = full;
            out.push_back(std::move(info));
        }
        return out;
    }

    bool evaluate(int frame, const QString& text, unsigned flags, DebugPropertyInfo* out) override
    {
        // Evaluating runs script code in the paused heap. When the caller forbids side effects, a
        // text that is not a plain path is refused before anything is sent.
        if ((flags & DEBUG_TEXT_NOSIDEEFFECTS) && !IsPlainDebugPath(text))
            return false;
        const std::vector<Activation> acts = activations();
        if (frame < 0 || static_cast<std::size_t>(frame) >= acts.size())
            return false;
        DebugPropertyInfo info;
        if (!describe(acts[static_cast<std::size_t>(frame)].level, text, &info))
            return false;
        info.name = text;
        info.fullName = text;
        // A null out is allowed and leaves only the answer whether the text could be evaluated.
        if (out)
            *out = std::move(info);
        return true;
    }

    // On the heap's thread, before the heap goes.
    void detach() override
    {
        bool wasAttached = false;
        {
            // The flags change and the waiters wake before the context is touched, so a request()
            // blocked on a reply returns false instead of waiting for a heap that is going away. A
            // second call finds m_attached false and does not detach the context again.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_detached = true;
            wasAttached = m_attached && std::this_thread::get_id() == m_heapThread;
            m_attached = false;
            m_wake.notify_all();
        }
        // Only the heap's thread may call into the context. From another thread the shutdown below
        // does the work: a heap waiting in readCb reads zero bytes, which Duktape takes as a lost
        // connection.
        if (wasAttached)
            duk_debugger_detach(m_ctx);
        // Shut down but not closed, because either thread may still be using its end. The reader
        // sees end of stream and finishes; closing is left to the destructor.
        if (m_heapFd >= 0)
            ::shutdown(m_heapFd, SHUT_RDWR);
    }

private:
    // One script frame of the paused heap. level is the heap's own number for it, which differs
    // from the position in the list as soon as a native frame lies above.
    struct Activation {
        DWORD cookie = 0;
        QString function;
        int line = 0;
        int level = -1;
        bool global() const { return function.isEmpty() || function == QLatin1String("global"); }
    };
    // One request waiting for its answer, shared by the queue and the caller. done without ok
    // means an error reply or a connection that ended; handler runs for a successful reply only.
    struct Pending {
        std::function<void(const DukMessage&)> handler;
        bool done = false;
        bool ok = false;
        DukMessage reply;
    };

    static bool isIndex(const QString& s)
    {
        bool ok = false;
        s.toUInt(&ok);
        return ok;
    }
    // Makes a script string literal of the text, with quotes and backslashes escaped.
    // QJsonDocument holds arrays and objects but no bare string, so the text is wrapped in an
    // array and the two brackets are cut off again: a["b"] comes out as "a[\"b\"]".
    static QString quoted(const QString& text)
    {
        const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
    static DukDval intArg(int v)
    {
        DukDval d;
        d.kind = DukDval::Int;
        d.i = v;
        return d;
    }
    static DukDval strArg(const QString& v)
    {
        DukDval d;
        d.kind = DukDval::Str;
        d.s = v.toUtf8();
        return d;
    }

    // The script's frames, top first; the engine's own (natives) left out.
    std::vector<Activation> activations()
    {
        std::vector<Activation> out;
        DukMessage reply;
        if (!request(cmdGetCallStack, {}, &reply))
            return out;
        int level = -1;
        // Each frame is four values: file, function, line and one that is not used. The level
        // falls in the loop's own step, so a skipped frame still counts: with a native call on
        // top, the first script frame gets level -2, the number the heap knows it by.
        for (std::size_t i = 1; i + 3 < reply.size() + 0 && i + 3 <= reply.size() - 1 + 1; i += 4, --level) {
            const QString file = reply[i].text();
            if (!file.startsWith(QLatin1String("cookie ")))
                continue;
            Activation a;
            a.cookie = file.mid(7).toUInt();
            a.function = reply[i + 1].text();
            a.line = static_cast<int>(reply[i + 2].i);
            a.level = level;
            out.push_back(a);
        }
        return out;
    }

    // String(), the class name and whether members exist, of text evaluated in a frame.
    bool describe(int level, const QString& text, DebugPropertyInfo* info)
    {
        QString json;
        // The text is evaluated outside the wrapper function, in the frame, and the answer comes
        // back as a JSON array of three. For [1,2] that is "1,2", "Array" and true; for 5 it is
        // "5", "Number" and false. A String() that throws leaves the value empty but keeps the
        // class name, and the member loop stops at the first one found.
        if (!evalJson(level,
                      QStringLiteral("(function(v){var t=typeof v,c,s,x=false;if(v===null)c='Null';"
                                     "else if(t==='undefined')c='Undefined';"
                                     "else if(t==='object'||t==='function')c=Object.prototype.toString.call(v).slice(8,-1);"
                                     "else c=t.charAt(0).toUpperCase()+t.slice(1);"
                                     "try{s=String(v)}catch(e){s=''}"
                                     "if(v!==null&&(t==='object'||t==='function'))for(var k in v){x=true;break}"
                                     "return JSON.stringify([s,c,x]);})(eval(%1))")
                          .arg(quoted(text)),
                      &json))
            return false;
        const QJsonArray parts = QJsonDocument::fromJson(json.toUtf8()).array();
        if (parts.size() != 3)
            return false;
        info->value = parts.at(0).toString();
        info->type = parts.at(1).toString();
        info->expandable = parts.at(2).toBool();
        return true;
    }

    // The code must produce a string. The reply holds a status and then the value; a status other
    // than zero means the evaluation threw, and the value is then the error.
    bool evalJson(int level, const QString& code, QString* out)
    {
        DukMessage reply;
        if (!request(cmdEval, {intArg(level), strArg(code)}, &reply) || reply.size() < 3 || reply[1].i != 0)
            return false;
        if (reply[2].kind != DukDval::Str)
            return false;
        *out = reply[2].text();
        return true;
    }

    // Breakpoints as the heap holds them, in its order: a line without a
    // statement stands on the next one; past the last it is dropped.
    void syncBreakpoints()
    {
        // The caller holds m_mutex. Being a set, it merges requests that land on the same
        // statement, so the heap gets one breakpoint for them and keeps it until the last of them
        // is withdrawn.
        std::set<std::pair<DWORD, int>> wanted;
        for (const auto& [cookie, line] : m_asked) {
            const auto lines = m_lines.find(cookie);
            if (lines == m_lines.end()) {
                wanted.insert({cookie, line});
                continue;
            }
            const auto next = std::lower_bound(lines->second.begin(), lines->second.end(), line - 1);
            if (next != lines->second.end())
                wanted.insert({cookie, *next + 1});
        }
        // Goes from the end because the heap numbers its breakpoints by position and closes the
        // gap after a deletion. Deleting 1 and 3 upwards would turn 3 into 2 after the first one;
        // downwards the smaller numbers stay valid.
        for (std::size_t i = m_heapBreaks.size(); i-- > 0;)
            if (!wanted.count(m_heapBreaks[i])) {
                sendLocked(cmdDelBreak, {intArg(static_cast<int>(i))}, nullptr);
                m_heapBreaks.erase(m_heapBreaks.begin() + static_cast<std::ptrdiff_t>(i));
            }
        for (const auto& bp : wanted)
            if (std::find(m_heapBreaks.begin(), m_heapBreaks.end(), bp) == m_heapBreaks.end()) {
                sendLocked(cmdAddBreak, {strArg(QStringLiteral("cookie %1").arg(bp.first)), intArg(bp.second)},
                           nullptr);
                // Added at the end, as the heap does, so that the position here remains the number
                // to delete it by.
                m_heapBreaks.push_back(bp);
            }
    }

    // A request and its reply; never from the heap's thread (it answers).
    bool request(int cmd, const std::vector<DukDval>& args, DukMessage* reply)
    {
        // The heap's thread would wait for an answer only it can give. The reader thread must not
        // call this either: it is the one that reads the reply, so it would wait for itself.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_detached || std::this_thread::get_id() == m_heapThread)
            return false;
        auto pending = sendLocked(cmd, args, nullptr);
        if (!pending)
            return false;
        // The wait gives up m_mutex, which the reader needs to complete the request. m_detached
        // ends it as well, since no reply can be counted on after that.
        m_wake.wait(lock, [&] { return pending->done || m_detached; });
        if (!pending->ok)
            return false;
        *reply = std::move(pending->reply);
        return true;
    }

    // Writes one request and queues an entry for its reply; the caller holds m_mutex. Replies
    // carry no number and come in the order of the requests, so a command whose answer nobody
    // wants still needs its entry, or the next reply would go to the wrong one. Null means nothing
    // is pending.
    std::shared_ptr<Pending> sendLocked(int cmd, const std::vector<DukDval>& args,
                                        std::function<void(const DukMessage&)> handler)
    {
        if (m_detached || m_clientFd < 0)
            return nullptr;
        QByteArray out;
        out.append(char(dbgReq));
        // Integers go out as a tag and four bytes, high byte first, whatever their size: 0x18 is
        // written as 10 00 00 00 18. Strings below use another tag and the same form for their
        // length.
        auto putInt = [&](qint64 v) {
            out.append(char(0x10));
            for (int shift = 24; shift >= 0; shift -= 8)
                out.append(char((v >> shift) & 0xff));
        };
        putInt(cmd);
        for (const DukDval& a : args) {
            if (a.kind == DukDval::Int) {
                putInt(a.i);
            } else {
                out.append(char(0x11));
                const quint32 n = static_cast<quint32>(a.s.size());
                for (int shift = 24; shift >= 0; shift -= 8)
                    out.append(char((n >> shift) & 0xff));
                out.append(a.s);
            }
        }
        out.append(char(dbgEom));
        auto pending = std::make_shared<Pending>();
        pending->handler = std::move(handler);
        // Queued before the write and taken back when it fails. The lock is held throughout, so
        // the last entry is still this one.
        m_pending.push_back(pending);
        if (!writeAll(m_clientFd, out.constData(), static_cast<std::size_t>(out.size()))) {
            m_pending.pop_back();
            return nullptr;
        }
        return pending;
    }

    static bool writeAll(int fd, const char* data, std::size_t n)
    {
        while (n > 0) {
            // send() may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // other end into an error return; otherwise SIGPIPE could end the whole process.
            const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // ---- the reader thread

    bool readByte(unsigned char* b)
    {
        // Refills only when every buffered byte has been handed out. End of stream and a read
        // error both return false, which ends the reader through its callers.
        if (m_bufPos == m_bufLen) {
            const ssize_t n = ::read(m_clientFd, m_buf, sizeof m_buf);
            if (n <= 0)
                return false;
            m_bufLen = static_cast<std::size_t>(n);
            m_bufPos = 0;
        }
        *b = m_buf[m_bufPos++];
        return true;
    }
    bool readBytes(std::size_t n, QByteArray* out)
    {
        out->clear();
        unsigned char b = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!readByte(&b))
                return false;
            out->append(char(b));
        }
        return true;
    }
    bool readUint(int bytes, quint64* v)
    {
        *v = 0;
        unsigned char b = 0;
        for (int i = 0; i < bytes; ++i) {
            if (!readByte(&b))
                return false;
            *v = (*v << 8) | b;
        }
        return true;
    }

    // Reads one value by its first byte. Each form must be consumed to its exact length, even
    // where the content is not wanted, or the bytes after it would be taken for tags. An unknown
    // tag has no known length, so it returns false and the session ends.
    bool readDval(DukDval* d)
    {
        unsigned char ib = 0;
        if (!readByte(&ib))
            return false;
        quint64 n = 0;
        QByteArray skip;
        d->kind = DukDval::Other;
        if (ib <= dbgNfy) {
            d->kind = DukDval::Marker;
            d->marker = ib;
            return true;
        }
        if (ib >= 0xc0) {
            unsigned char lo = 0;
            if (!readByte(&lo))
                return false;
            d->kind = DukDval::Int;
            // Two-byte integer with six bits in the tag: c1 05 is (1 << 8) | 5 = 261, and the
            // largest is 16383.
            d->i = ((ib - 0xc0) << 8) | lo;
            return true;
        }
        if (ib >= 0x80) {
            d->kind = DukDval::Int;
            // Small integer held in the tag itself, 0 to 63: 0x85 is 5.
            d->i = ib - 0x80;
            return true;
        }
        if (ib >= 0x60) {
            d->kind = DukDval::Str;
            // Short string whose length of 0 to 31 is in the tag: 0x63 is followed by three bytes.
            return readBytes(ib - 0x60, &d->s);
        }
        switch (ib) {
        case 0x10:
            if (!readUint(4, &n))
                return false;
            d->kind = DukDval::Int;
            // Narrowed to 32 bits before the sign is applied, so ff ff ff ff gives -1 and not
            // 4294967295.
            d->i = static_cast<qint32>(static_cast<quint32>(n));
            return true;
        case 0x11:
        case 0x13:
            if (!readUint(4, &n))
                return false;
            d->kind = ib == 0x11 ? DukDval::Str : DukDval::Other;
            return readBytes(n, &d->s);
        case 0x12:
        case 0x14:
            if (!readUint(2, &n))
                return false;
            d->kind = ib == 0x12 ? DukDval::Str : DukDval::Other;
            return readBytes(n, &d->s);
        case 0x15: case 0x16: case 0x17: case 0x18: case 0x19:
            d->i = ib;
            return true;
        case 0x1a:
            return readBytes(8, &skip);
        // The class byte is read and dropped; what follows has the form of a plain pointer, a
        // length byte and that many bytes, so the next case finishes it.
        case 0x1b: // class, pointer
            if (!readUint(1, &n))
                return false;
            [[fallthrough]];
        case 0x1c:
        case 0x1e:
            return readUint(1, &n) && readBytes(n, &skip);
        case 0x1d: // flags, pointer
            return readUint(2, &n) && readUint(1, &n) && readBytes(n, &skip);
        default:
            return false;
        }
    }

    void readLoop()
    {
        // The version line comes first.
        unsigned char b = 0;
        // The version is plain text ended by a newline, not a tagged value, so it is skipped
        // before the first readDval.
        do {
            if (!readByte(&b))
                return finishReader();
        } while (b != '\n');
        for (;;) {
            DukMessage message;
            DukDval d;
            // A message has to open with a marker other than the end marker. With anything else
            // the place in the stream is lost and cannot be found again, so the reader stops.
            if (!readDval(&d) || d.kind != DukDval::Marker || d.marker == dbgEom)
                return finishReader();
            message.push_back(d);
            for (;;) {
                if (!readDval(&d))
                    return finishReader();
                if (d.kind == DukDval::Marker && d.marker == dbgEom)
                    break;
                message.push_back(d);
            }
            handle(message);
        }
    }

    // Runs as the reader's last step. It completes the waiting requests without ok, so their
    // callers return false, and m_detached keeps new ones from being queued with nobody left to
    // read the answers.
    void finishReader()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_detached = true;
        for (const auto& p : m_pending)
            p->done = true;
        m_pending.clear();
        m_wake.notify_all();
    }

    void handle(const DukMessage& message)
    {
        const int marker = message[0].marker;
        if (marker == dbgRep || marker == dbgErr) {
            std::shared_ptr<Pending> p;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_pending.empty())
                    return;
                p = m_pending.front();
                m_pending.pop_front();
                // Runs under the lock and before the waiters wake, so state changed by a handler
                // is in place for whoever looks next. Handlers must therefore neither lock nor
                // wait for a reply.
                if (p->handler && marker == dbgRep)
                    p->handler(message);
                p->ok = marker == dbgRep;
                p->reply = message;
                p->done = true;
                m_wake.notify_all();
            }
            return;
        }
        if (marker != dbgNfy || message.size() < 2)
            return;
        const int cmd = static_cast<int>(message[1].i);
        // An error only leaves a mark here. The stop itself comes as a status message, which then
        // reports dbrError; a resume clears the mark.
        if (cmd == cmdThrow && message.size() >= 3) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (message[2].i != 0)
                m_throwFatal = true;
            return;
        }
        // A paused status holds the marker, the command, the state, file, function and line, so
        // six values are needed; state 1 means paused.
        if (cmd != cmdStatus || message.size() < 6 || message[2].i != 1)
            return;
        int reason = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The heap may repeat its status while it stays stopped. Only the first one counts, so
            // one stop is reported once.
            if (m_paused || m_detached)
                return;
            m_paused = true;
            const QString file = message[3].text();
            const int line = static_cast<int>(message[5].i);
            const bool onBreakpoint = file.startsWith(QLatin1String("cookie "))
                && std::find(m_heapBreaks.begin(), m_heapBreaks.end(), std::make_pair(DWORD(file.mid(7).toUInt()), line))
                       != m_heapBreaks.end();
            // The heap starts paused once attached: its first code stops at
            // its first statement, where a breakpoint or a start break is
            // taken and the run goes on otherwise. Paused outside any code,
            // it steps into the first.
            if (m_firstStatus && !file.startsWith(QLatin1String("cookie "))) {
                m_resuming = true;
                sendLocked(cmdStepInto, {}, [this](const DukMessage&) {
                    m_paused = false;
                    m_resuming = false;
                });
                return;
            }
            // Cleared only when a stop lies in script code. The step into the first code above
            // returns before this, so the stop it leads to still counts as the first.
            const bool first = std::exchange(m_firstStatus, false);
            // The heap's own breakpoint on the first line fires again once
            // it runs from there: taken already.
            const bool again = onBreakpoint && !first && m_pendingReason < 0 && !m_throwFatal
                && m_firstBreak == std::make_pair(file, line);
            m_firstBreak = first && onBreakpoint ? std::make_pair(file, line) : std::make_pair(QString(), 0);
            // A step or pause cancelled once another engine broke stops the
            // heap later all the same: passed over.
            const bool passed = std::exchange(m_passPause, false) && m_pendingReason < 0 && !onBreakpoint
                && !m_throwFatal;
            // A stopped run does not break either: the stop's own error passes.
            if ((first && m_pendingReason < 0 && !onBreakpoint) || again || passed
                || (m_stopFlag && m_stopFlag->load() != 0)) {
                m_resuming = true;
                sendLocked(cmdResume, {}, [this](const DukMessage&) {
                    m_paused = false;
                    m_resuming = false;
                });
                return;
            }
            // The order is the rank when several causes meet. Stepping onto a line with a
            // breakpoint reports dbrBreakpoint, as the step is asked about after it, while an
            // asked pause on the same line stays dbrPause. dbrStatement is left for a stop that
            // has none of these causes.
            if (m_throwFatal)
                reason = dbrError;
            else if (std::exchange(m_returnStep, false))
                reason = dbrStep; // back in the calling statement, whatever stands on its line
            else if (m_pendingReason == dbrPause)
                reason = dbrPause;
            else if (onBreakpoint)
                reason = dbrBreakpoint;
            else if (m_pendingReason >= 0)
                reason = m_pendingReason;
            else
                reason = dbrStatement;
            // Both belong to the stop now reported; kept, they would colour the next one.
            m_pendingReason = -1;
            m_throwFatal = false;
        }
        // Outside the lock, since whoever is told may call stopped() or resume() at once, and both
        // take m_mutex.
        fireBreak(reason);
    }

    // ---- the heap's callbacks, on its thread

    static duk_size_t readCb(void* udata, char* buffer, duk_size_t length)
    {
        auto* self = static_cast<DukDebugSession*>(udata);
        for (;;) {
            const ssize_t n = ::read(self->m_heapFd, buffer, length);
            if (n > 0)
                return static_cast<duk_size_t>(n);
            if (n < 0 && errno == EINTR)
                continue;
            return 0;
        }
    }
    // Reports the whole length or zero, and Duktape ends the debug connection on zero.
    static duk_size_t writeCb(void* udata, const char* buffer, duk_size_t length)
    {
        auto* self = static_cast<DukDebugSession*>(udata);
        return writeAll(self->m_heapFd, buffer, length) ? length : 0;
    }
    // Looks without waiting, as it is called while the script runs. Duktape only needs to know
    // whether something can be read, so 1 stands for any number of bytes.
    static duk_size_t peekCb(void* udata)
    {
        auto* self = static_cast<DukDebugSession*>(udata);
        pollfd p{self->m_heapFd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
    }
    static void detachedCb(duk_context*, void* udata)
    {
        auto* self = static_cast<DukDebugSession*>(udata);
        self->m_attached = false;
    }

    duk_context* m_ctx;
    // Read at each stop in script code and may be null. It is only pointed to, so it has to
    // outlive the session.
    const std::atomic<int>* m_stopFlag;
    int m_heapFd = -1, m_clientFd = -1;
    std::thread::id m_heapThread;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Pending>> m_pending;
    // What the callers asked for, which can differ from m_heapBreaks in line numbers and in count.
    std::set<std::pair<DWORD, int>> m_asked;          // cookie, line
    std::map<DWORD, std::vector<int>> m_lines;        // zero-based statement lines
    std::vector<std::pair<DWORD, int>> m_heapBreaks;  // as the heap numbers them
    bool m_attached = false;
    bool m_detached = false;
    bool m_paused = false;
    bool m_resuming = false;
    bool m_throwFatal = false;
    bool m_firstStatus = true;
    std::pair<QString, int> m_firstBreak;
    // The dbr reason expected for the next stop, or -1 when none was asked for.
    int m_pendingReason = -1;
    bool m_passPause = false;
    bool m_returnStep = false;
    // Only the reader thread reads these.
    unsigned char m_buf[4096];
    std::size_t m_bufPos = 0, m_bufLen = 0;
};

} // namespace

// Call it on the heap's thread. The pointer returned is not null even when the connection could
// not be set up, so success shows only in what its calls return.
std::shared_ptr<ScriptDebugSession> CreateDuktapeDebugSession(void* dukContext, const std::atomic<int>* stopFlag)
{
    return std::make_shared<DukDebugSession>(static_cast<duk_context*>(dukContext), stopFlag);
}

} // namespace tessivo::scripting
