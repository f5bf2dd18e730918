// tessivo-probe script run MAIN [LIB[@LANGUAGE]]... : runs MAIN in a script
// site of --language (default "JScript") after adding each LIB as a code
// block (default JScript, cookie 1000 + its index); the probe's test object
// is named item --item (default "host"), its members global unless
// --visible-only. Then --eval EXPR or --call FUNC [--args JSON-array]
// prints the value as text; --abort-after MS stops the run from another
// thread; --then FILE runs FILE in a new site afterwards. Each script error
// prints {"error":{"line","pos","cookie","source","description"}}.
// Exit codes (of the main run): 0 ok, 2 unreadable file, 3 an error was
// reported, 4 stopped, 5 no such function or the call failed, 1 other.

#include "Probe.h"

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/host/ActiveScriptSite.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using namespace tessivo::probe;
using namespace tessivo::scripting;
using tessivo::platform::com::ComPtr;

namespace {

TvrtActiveScriptSite* g_site = nullptr; // the site that runs now, for Sleep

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
                            if (index < 0 || index >= letters.size())
                                return c.raise(QStringLiteral("Index out of range"));
                            *c.result = Variant::fromString(letters[index]);
                            return S_OK;
                        }};
    item.isDefault = true;
    item.getParams = 1;
    members.push_back(item);
    DispatchMember newEnum{"_NewEnum", [](MemberCall& c) {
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

ComPtr<IDispatch> makeProbeObject()
{
    std::vector<DispatchMember> members;
    members.push_back({"Echo", {}, {}, [](MemberCall& c) {
                           QStringList parts;
                           for (std::size_t i = 0; i < c.argCount(); ++i)
                               parts.append(c.arg(i).toText());
                           writeOut(parts.join(' ') + "\n");
                           return S_OK;
                       }});
    members.push_back({"Sleep", {}, {}, [](MemberCall& c) {
                           double ms = 0;
                           if (FAILED(c.arg(0).toDouble(&ms)) || std::isnan(ms))
                               return c.raise(QStringLiteral("Sleep needs a number of milliseconds"));
                           // A wait longer than one pause takes (or an infinite
                           // one) is waited in pieces until it is over or the run
                           // is stopped.
                           while (ms >= 1 && g_site && !g_site->Aborted() && !scriptAbortRequested()) {
                               const double piece = std::min(ms, double(std::numeric_limits<int>::max()));
                               g_site->PauseScripts(static_cast<int>(piece));
                               ms -= piece;
                           }
                           return scriptAbortRequested() ? E_ABORT : S_OK;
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
                           const HRESULT hr = invokeDispatch(f, DISPID_VALUE, DISPATCH_METHOD, {c.arg(1)}, c.result, &error);
                           if (FAILED(hr) && hr != E_ABORT)
                               return c.raise(error);
                           return hr;
                       }});
    return DispatchObject::create("ProbeObject", std::move(members));
}

Variant variantFromJson(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return Variant::fromBool(v.toBool());
    case QJsonValue::Double: {
        const Variant d = Variant::fromDouble(v.toDouble());
        std::int32_t i = 0;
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

bool readScript(const QString& path, QString* text)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(f.readAll());
    return true;
}

struct RunResult {
    bool errorReported = false;
    bool callFailed = false;
    bool aborted = false;
};

// Stops a site after a delay unless told to finish first.
class AbortTimer {
public:
    AbortTimer(TvrtActiveScriptSite* site, int ms)
        : m_thread([this, site, ms] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; }))
                  site->AbortScript();
          })
    {
    }
    ~AbortTimer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

void attachErrorPrinter(TvrtActiveScriptSite& site, RunResult& result)
{
    site.OnError = [&result](TvrtActiveScriptSite*, int line, int pos, const QString& source,
                             const QString& description, DWORD cookie) {
        result.errorReported = true;
        QJsonObject e{{"line", line}, {"pos", pos}, {"cookie", static_cast<double>(cookie)},
                      {"source", source}, {"description", description}};
        writeOut(QJsonDocument(QJsonObject{{"error", e}}).toJson(QJsonDocument::Compact) + "\n");
    };
}

int runScript(const Args& args)
{
    if (args.positional[0] != QLatin1String("run"))
        return fail("usage: script run MAIN [LIB[@LANGUAGE]]...");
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
    if (auto then = args.value("then"); then && !readScript(*then, &thenCode))
        return cannotOpen(*then);
    std::vector<Variant> callArgs;
    if (auto json = args.value("args")) {
        const QJsonDocument doc = QJsonDocument::fromJson(json->toUtf8());
        if (!doc.isArray())
            return fail("--args must be a JSON array");
        for (const QJsonValue& v : doc.array())
            callArgs.push_back(variantFromJson(v));
    }
    bool abortOk = true;
    const int abortAfter = args.value("abort-after").value_or("-1").toInt(&abortOk);
    if (!abortOk)
        return fail("--abort-after needs milliseconds");

    registerScriptClass("Tessivo.ProbeObject", makeProbeObject);
    RunResult result;
    {
        TvrtActiveScriptSite site;
        g_site = &site;
        site.ScriptLanguage = args.value("language").value_or("JScript");
        attachErrorPrinter(site, result);
        ComPtr<IDispatch> probeObject = makeProbeObject();
        site.AddNamedObject(args.value("item").value_or("host"), probeObject.get(), args.has("visible-only"));
        std::unique_ptr<AbortTimer> timer;
        if (abortAfter >= 0)
            timer = std::make_unique<AbortTimer>(&site, abortAfter);
        for (std::size_t i = 0; i < libs.size(); ++i)
            site.AddCodeBlock(QString(), libs[i].language, static_cast<DWORD>(1000 + i), {}, libs[i].code);
        site.Execute(mainCode, 0);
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
                    writeOut(value.deref().toText() + "\n");
                } else if (!site.Aborted()) {
                    result.callFailed = true;
                    writeOut(QJsonDocument(QJsonObject{{"callError", error}}).toJson(QJsonDocument::Compact) + "\n");
                }
            }
        }
        timer.reset();
        result.aborted = site.Aborted();
        g_site = nullptr;
    }
    if (!thenCode.isNull()) {
        RunResult thenResult;
        TvrtActiveScriptSite site;
        g_site = &site;
        attachErrorPrinter(site, thenResult);
        ComPtr<IDispatch> probeObject = makeProbeObject();
        site.AddNamedObject(args.value("item").value_or("host"), probeObject.get(), args.has("visible-only"));
        site.Execute(thenCode, 0);
        g_site = nullptr;
    }
    unregisterScriptClass("Tessivo.ProbeObject");
    if (result.aborted)
        return 4;
    if (result.errorReported)
        return 3;
    if (result.callFailed)
        return 5;
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"script",
                       "script run MAIN [LIB[@LANGUAGE]]... [--language L] [--item NAME] [--visible-only] "
                       "[--call FUNC] [--args JSON] [--eval EXPR] [--abort-after MS] [--then FILE]",
                       runScript, 2, -1, {"language", "item", "call", "args", "eval", "abort-after", "then"}});
