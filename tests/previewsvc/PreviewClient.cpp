// A client of the preview handler's session service, run by the bus tests
// under dbus-run-session: each scenario checks what it sees and exits 0 when
// everything was as expected, else 1 with one line per mismatch.

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "platform/shell/ShellData.h"
#include "shellsvc/preview/PreviewBus.h"
#include "shellsvc/preview/PreviewHandler.h"
#include "shellsvc/previewproxy/PreviewHandlerProxy.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace tessivo::shellsvc;
using tessivo::platform::com::ComObject;
using tessivo::platform::com::ComPtr;

namespace {

// Drives the preview service from the client side, one scenario per process, chosen by the first
// argument. Scenarios reach it in two ways: through the proxy that create() returns, or by raw bus
// messages from rawCall() and createRaw(), which let a test choose the connection and the
// arguments. Mismatches are printed and counted in g_failures, so a scenario carries on after one
// and turns the count into its exit code at the end. Main registers the proxy and the server
// before a scenario runs, because create() depends on both.
int g_failures = 0;

// Compares the exact code, not just success or failure, so S_FALSE where S_OK is wanted counts as
// a mismatch.
void expectHr(const char* what, HRESULT got, HRESULT want)
{
    if (got != want) {
        std::printf("FAIL: %s gave 0x%08X, expected 0x%08X\n", what, unsigned(got), unsigned(want));
        ++g_failures;
    }
}

void expectTrue(const char* what, bool ok)
{
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++g_failures;
    }
}

// A site that takes Tab and fails for other keys. The count shows whether a message reached it at
// all, which the result alone cannot tell.
class Frame final : public ComObject<IPreviewHandlerFrame> {
public:
    HRESULT GetWindowContext(PREVIEWHANDLERFRAMEINFO*) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG* m) override
    {
        ++calls;
        return m && m->wParam == VK_TAB ? S_OK : E_FAIL;
    }
    int calls = 0;
};

// Asks the bus whether the name has an owner. The query does not activate the service, so polling
// it cannot bring an ended server back.
bool serviceRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(previewbus::kServiceName));
}

// The service ends by itself; wait for its name to go (or give up).
bool waitServiceGone()
{
    // 300 rounds of 50 ms give the server about 15 seconds to go.
    for (int i = 0; i < 300; ++i) {
        if (!serviceRunning())
            return true;
        QThread::msleep(50);
    }
    return false;
}

ComPtr<IPreviewHandler> create()
{
    ComPtr<IPreviewHandler> handler;
    // Only a local server is asked for, so the object is a proxy to another process. On failure
    // the mismatch is counted and the pointer may be null, which callers that go on to use it have
    // to check.
    const HRESULT hr = CreateComObject(CLSID_TVPreviewHandler, CLSCTX_LOCAL_SERVER, IPreviewHandler::iid,
                                       handler.putVoid());
    expectHr("CreateComObject", hr, S_OK);
    return handler;
}

QString writeFile(const QString& name, const QByteArray& data)
{
    // The name is fixed within the temporary folder and the file is truncated, so a second run
    // overwrites the first one's file. Leaving the function closes the file and flushes the data
    // before anyone opens the path.
    const QString path = QDir::tempPath() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    return path;
}

// Sends one blocking call on the given connection. The first reply argument is the HRESULT when
// the service answers; a refusal arrives as an error message instead, so callers that expect one
// look at the message type.
QDBusMessage rawCall(QDBusConnection bus, const QString& path, const QString& method, const QList<QVariant>& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(previewbus::kServiceName), path,
                                                    QLatin1String(previewbus::kInstanceInterface), method);
    m.setArguments(args);
    return bus.call(m);
}

// Makes an instance without the proxy and returns its object path, or an empty string on failure.
// The caller must send "Release" itself, as no smart pointer does it.
QString createRaw(QDBusConnection bus)
{
    const QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(previewbus::kServiceName),
                                                          QLatin1String(previewbus::kFactoryPath),
                                                          QLatin1String(previewbus::kFactoryInterface),
                                                          QStringLiteral("CreateInstance"));
    const QDBusMessage r = bus.call(m);
    // A good reply has exactly two values, the HRESULT and the object path.
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 2 || r.arguments().at(0).toInt() != 0)
        return {};
    return r.arguments().at(1).value<QDBusObjectPath>().path();
}

int scenarioTable()
{
    {
        // The inner block matters: its end drops all proxy pointers, and only then can the wait
        // below see the service end.
        ComPtr<IPreviewHandler> h = create();
        if (!h)
            return 1;
        // The upper-case extension checks that the file type test ignores case.
        const QString pdf = writeFile("a.PDF", "%PDF-1.4\n");
        const QString txt = writeFile("a.txt", "text");
        ComPtr<IInitializeWithFile> withFile = h.as<IInitializeWithFile>();
        ComPtr<IInitializeWithStream> withStream = h.as<IInitializeWithStream>();
        ComPtr<IOleWindow> ole = h.as<IOleWindow>();
        ComPtr<IObjectWithSite> ows = h.as<IObjectWithSite>();
        ComPtr<IPreviewHandlerVisuals> vis = h.as<IPreviewHandlerVisuals>();
        if (!withFile || !withStream || !ole || !ows || !vis) {
            std::printf("FAIL: the proxy lacks an interface\n");
            return 1;
        }
        expectHr("InitializeWithFile", withFile->Initialize(reinterpret_cast<LPCWSTR>(pdf.utf16()), STGM_READ), S_OK);
        // One slash and 4100 letters make 4101 characters, more than the service accepts as a
        // path.
        const QString longPath = "/" + QString(4100, 'a');
        expectHr("InitializeWithFile long", withFile->Initialize(reinterpret_cast<LPCWSTR>(longPath.utf16()), 0),
                 E_INVALIDARG);
        // The same handler is initialised again and again. The stream of the .txt file is refused
        // with E_NOTIMPL, and the calls that follow show the handler still works.
        for (const auto& [file, want] : {std::pair{pdf, S_OK}, std::pair{txt, E_NOTIMPL}}) {
            ComPtr<IStream> s;
            tessivo::platform::shell::createFileStream(file, STGM_READ, s.put());
            expectHr("InitializeWithStream", withStream->Initialize(s.get(), STGM_READ), want);
        }
        // A start value of 7 shows that the call really wrote the result: neither 0 nor an
        // untouched 7 passes.
        HWND w = 7;
        // The service's pane window answers with its id.
        expectHr("GetWindow", ole->GetWindow(&w), S_OK);
        expectTrue("GetWindow gives the pane's window", w != 0 && w != 7);
        expectHr("ContextSensitiveHelp", ole->ContextSensitiveHelp(TRUE), E_NOTIMPL);
        expectHr("SetBackgroundColor", vis->SetBackgroundColor(0xFFFFFF), S_OK);
        expectHr("SetTextColor", vis->SetTextColor(0), S_OK);
        LOGFONTW f;
        f.lfHeight = -11;
        // All 32 characters are filled, so the face name has no terminating zero and must be read
        // by its fixed length.
        for (int i = 0; i < 32; ++i)
            f.lfFaceName[i] = u'F';
        expectHr("SetFont", vis->SetFont(&f), S_OK);
        RECT r{0, 0, 640, 480};
        expectHr("SetWindow", h->SetWindow(0x1234, &r), S_OK);
        expectHr("SetRect", h->SetRect(&r), S_OK);
        expectHr("DoPreview", h->DoPreview(), S_OK);
        expectHr("SetFocus", h->SetFocus(), S_OK);
        // A null result pointer is refused with E_INVALIDARG.
        expectHr("QueryFocus(null)", h->QueryFocus(nullptr), E_INVALIDARG);
        // A window of the service has the focus, or none has and the answer
        // says so.
        w = 7;
        // Which answer comes depends on the desktop's focus, so both are accepted. The pairing is
        // strict though: S_OK needs a window, and E_FAIL needs the 7 replaced by 0.
        const HRESULT focus = h->QueryFocus(&w);
        expectTrue("QueryFocus answers a window or a failure", (focus == S_OK && w != 0) || (focus == E_FAIL && w == 0));
        MSG space;
        space.message = WM_KEYDOWN;
        space.wParam = 0x20;
        MSG tab;
        tab.message = WM_KEYDOWN;
        tab.wParam = VK_TAB;
        // Copies the Tab message and changes only its type, so the key code alone cannot make the
        // handler act.
        MSG tabUp = tab;
        tabUp.message = 0x0101;
        expectHr("TranslateAccelerator space", h->TranslateAccelerator(&space), S_FALSE);
        // Has to run before SetSite: with no site there is no frame to offer the key to, and the
        // answer is S_FALSE.
        expectHr("TranslateAccelerator Tab without site", h->TranslateAccelerator(&tab), S_FALSE);
        void* none = nullptr;
        expectHr("GetSite without site", ows->GetSite(IUnknown::iid, &none), E_FAIL);
        // The new object starts with one reference, held by this function until the Release()
        // below; SetSite adds more on the proxy's behalf.
        auto* frame = new Frame;
        expectHr("SetSite", ows->SetSite(frame), S_OK);
        // With the site in place, a key-up would reach the frame if it were forwarded. The single
        // frame call counted below proves it was not.
        expectHr("TranslateAccelerator Tab up", h->TranslateAccelerator(&tabUp), S_FALSE);
        expectHr("TranslateAccelerator Tab to the frame", h->TranslateAccelerator(&tab), S_OK);
        expectTrue("the frame was called once", frame->calls == 1);
        ComPtr<IPreviewHandlerFrame> back;
        expectHr("GetSite", ows->GetSite(IPreviewHandlerFrame::iid, back.putVoid()), S_OK);
        // The pointer must be the very object given to SetSite, not a wrapper made on the way
        // through the service.
        expectTrue("GetSite gives the site", back.get() == frame);
        // This reference has to go first, or the count of 1 checked after SetSite(null) could not
        // be reached.
        back.reset();
        expectHr("SetSite(null)", ows->SetSite(nullptr), S_OK);
        expectTrue("the site is released", frame->referenceCount() == 1);
        frame->Release();
        expectHr("Unload", h->Unload(), S_OK);
        // Unload ends the current document, not the instance, so the same object takes a new file.
        expectHr("Initialize after Unload", withFile->Initialize(reinterpret_cast<LPCWSTR>(pdf.utf16()), 0), S_OK);

        // Descriptors the server cannot read as files are refused.
        const QString path = createRaw(QDBusConnection::sessionBus());
        int pipeFds[2];
        if (::pipe(pipeFds) == 0) {
            // The name ends in .pdf, so the refusal must come from the descriptor.
            // QDBusUnixFileDescriptor keeps a duplicate, so both pipe ends are still closed here.
            const QDBusMessage reply = rawCall(QDBusConnection::sessionBus(), path, "InitializeWithStream",
                                               {QVariant::fromValue(QDBusUnixFileDescriptor(pipeFds[0])),
                                                QStringLiteral("p.pdf"), 0u});
            expectHr("InitializeWithStream pipe", reply.arguments().value(0).toInt(), E_INVALIDARG);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        // This one is a regular file with PDF content, but opened for writing only, so the service
        // could not read from it.
        const int wo = ::open(QFile::encodeName(pdf).constData(), O_WRONLY);
        const QDBusMessage reply = rawCall(QDBusConnection::sessionBus(), path, "InitializeWithStream",
                                           {QVariant::fromValue(QDBusUnixFileDescriptor(wo)), QStringLiteral("w.pdf"), 0u});
        ::close(wo);
        expectHr("InitializeWithStream write-only", reply.arguments().value(0).toInt(), E_INVALIDARG);
        expectHr("Release", rawCall(QDBusConnection::sessionBus(), path, "Release", {}).arguments().value(0).toInt(),
                 S_OK);
        // The raw instance is gone while the proxy still holds the first one, so one Release must
        // not end the server.
        expectTrue("the service runs while an instance is left", serviceRunning());
    }
    // The proxy's last reference released the last instance.
    expectTrue("the service ends after the last Release", waitServiceGone());
    return g_failures ? 1 : 0;
}

int scenarioSecondClient()
{
    const QString path = createRaw(QDBusConnection::sessionBus());
    expectTrue("an instance is made", !path.isEmpty());
    // A second connection of the same process has its own unique bus name. The service therefore
    // sees another client, although the process is the same.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    // "Release" is tried too, since a stranger who could release an instance would take it from
    // its owner.
    for (const char* method : {"DoPreview", "Release"}) {
        const QDBusMessage r = rawCall(other, path, QLatin1String(method), {});
        expectTrue("another client is refused", r.type() == QDBusMessage::ErrorMessage
                                                    && r.errorName() == QLatin1String(previewbus::kAccessDenied));
    }
    // Shows that the refused Release had no effect: the instance still answers its creator.
    const QDBusMessage own = rawCall(QDBusConnection::sessionBus(), path, "SetFocus", {});
    expectHr("the creator still may call", own.arguments().value(0).toInt(), S_OK);
    rawCall(QDBusConnection::sessionBus(), path, "Release", {});
    expectTrue("the service ends", waitServiceGone());
    return g_failures ? 1 : 0;
}

// Creates an instance and a lock, says so, and waits to be killed.
int scenarioHold()
{
    // Kept alive on purpose: the loop below never returns, so this reference is never given back.
    ComPtr<IPreviewHandler> h = create();
    const QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(previewbus::kServiceName),
                                                          QLatin1String(previewbus::kFactoryPath),
                                                          QLatin1String(previewbus::kFactoryInterface),
                                                          QStringLiteral("LockServer"));
    QDBusMessage lock = m;
    // With a lock held besides the instance, the server has to drop both when this process dies.
    lock.setArguments({true});
    QDBusConnection::sessionBus().call(lock);
    std::printf("ready\n");
    // Standard output is a pipe here and is buffered in full, so without the flush the parent
    // would wait for "ready" in vain.
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int scenarioKilled(const QString& self)
{
    QProcess holder;
    // Runs this same binary as the holder. It inherits the environment and with it the session
    // bus, so both processes see the same service.
    holder.start(self, {"hold"});
    if (!holder.waitForReadyRead(30000) || !holder.readAll().contains("ready")) {
        std::printf("FAIL: the holding client did not start\n");
        return 1;
    }
    // Checked before the kill; otherwise a service that never ran would pass as one that ended.
    expectTrue("the service runs for the holder", serviceRunning());
    ::kill(pid_t(holder.processId()), SIGKILL);
    // SIGKILL leaves the holder no chance to send a Release, so the service must notice the lost
    // connection by itself.
    holder.waitForFinished(10000);
    expectTrue("the service ends when its client is killed", waitServiceGone());
    return g_failures ? 1 : 0;
}

// Takes or gives back one lock on the default connection and returns the HRESULT. Locks are tied
// to the connection that took them, so both calls must come from the same one.
int lockServer(bool lock)
{
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(previewbus::kServiceName),
                                                    QLatin1String(previewbus::kFactoryPath),
                                                    QLatin1String(previewbus::kFactoryInterface),
                                                    QStringLiteral("LockServer"));
    m.setArguments({lock});
    return QDBusConnection::sessionBus().call(m).arguments().value(0).toInt();
}

// A lock keeps the server after its last instance; the last unlock ends it.
int scenarioLock()
{
    // The lock comes before the instance, so the server is already held when that instance is
    // released.
    expectHr("LockServer(true)", lockServer(true), S_OK);
    const QString path = createRaw(QDBusConnection::sessionBus());
    expectHr("Release", rawCall(QDBusConnection::sessionBus(), path, "Release", {}).arguments().value(0).toInt(), S_OK);
    // Leaves a server that ignored the lock time to end, so the next check does not pass just
    // because it came too early.
    QThread::msleep(500);
    expectTrue("the lock keeps the service", serviceRunning());
    const QDBusMessage gone = rawCall(QDBusConnection::sessionBus(), path, "SetFocus", {});
    // The path of a released instance answers with a bus error, not with an HRESULT.
    expectTrue("a released instance is gone", gone.type() == QDBusMessage::ErrorMessage);
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    QDBusMessage unlock = QDBusMessage::createMethodCall(QLatin1String(previewbus::kServiceName),
                                                         QLatin1String(previewbus::kFactoryPath),
                                                         QLatin1String(previewbus::kFactoryInterface),
                                                         QStringLiteral("LockServer"));
    unlock.setArguments({false});
    // Unlike a call on another client's instance, which gives an access error, this gets a normal
    // reply carrying E_UNEXPECTED, and the lock stays.
    expectHr("another client cannot take this lock back", other.call(unlock).arguments().value(0).toInt(),
             E_UNEXPECTED);
    expectHr("LockServer(false)", lockServer(false), S_OK);
    expectTrue("the service ends after the last unlock", waitServiceGone());
    return g_failures ? 1 : 0;
}

int scenarioThrowingHook()
{
    // The bus starts the throwing server here, because the test registered it under the service
    // name in place of the program.
    const QString path = createRaw(QDBusConnection::sessionBus());
    const QDBusMessage r = rawCall(QDBusConnection::sessionBus(), path, "SetFocus", {});
    expectHr("a throwing container gives E_FAIL", r.arguments().value(0).toInt(), E_FAIL);
    const QDBusMessage p = rawCall(QDBusConnection::sessionBus(), path, "DoPreview", {});
    // The same exception is answered differently by method: SetFocus gives E_FAIL, DoPreview gives
    // S_FALSE.
    expectHr("DoPreview over a throwing container", p.arguments().value(0).toInt(), S_FALSE);
    expectTrue("the server lives on", serviceRunning());
    const QString second = createRaw(QDBusConnection::sessionBus());
    expectTrue("the server still makes instances", !second.isEmpty());
    // E_NOTIMPL is this method's normal answer, so the new instance is served properly after the
    // earlier exceptions.
    expectHr("ContextSensitiveHelp",
             rawCall(QDBusConnection::sessionBus(), second, "ContextSensitiveHelp", {true}).arguments().value(0).toInt(),
             E_NOTIMPL);
    return g_failures ? 1 : 0;
}

int scenarioSecondServer(const QString& program)
{
    // The instance must exist first: it activates the server that owns the name and keeps it
    // running while the second one tries.
    ComPtr<IPreviewHandler> h = create();
    QProcess second;
    second.start(program, {"-EMBEDDING"});
    // A second server that stayed would hang the scenario, so it is killed after 30 seconds and
    // reported.
    if (!second.waitForFinished(30000)) {
        second.kill();
        std::printf("FAIL: a second server did not exit\n");
        return 1;
    }
    expectTrue("a second server exits 1", second.exitCode() == 1);
    const QByteArray err = second.readAllStandardError();
    // The words are part of the check, so a change of the server's message has to be made here as
    // well.
    expectTrue("it says why on one line", err.count('\n') == 1 && err.contains("owned by another process"));
    if (err.count('\n') != 1)
        std::printf("stderr: %s\n", err.constData());
    expectHr("the first server still answers", h->SetFocus(), S_OK);
    return g_failures ? 1 : 0;
}

int scenarioLost()
{
    ComPtr<IPreviewHandler> h = create();
    if (!h)
        return 1;
    // The bus daemon reports the process behind the name, so no pid has to be passed around.
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(QLatin1String(previewbus::kServiceName));
    ::kill(pid_t(pid), SIGKILL);
    // Waits until the bus has dropped the name, so the next call meets a server that is surely
    // gone. The old proxy must then report the loss and not carry on with a newly activated
    // server.
    waitServiceGone();
    expectHr("a lost server", h->SetFocus(), RPC_E_DISCONNECTED);
    return g_failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's D-Bus classes need an application object, so it comes before any bus call.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exit code 2 marks a wrong call of this program, apart from the 1 for a mismatch.
    if (args.size() < 2)
        return 2;
    RegisterPreviewHandlerProxy();
    // value(2) gives an empty string when there is no second argument, as when scenarioKilled
    // starts the holder with just "hold".
    tessivo::platform::com::registerLocalServer(CLSID_TVPreviewHandler, QString(), args.value(2),
                                                QLatin1String(previewbus::kServiceName));
    const QString s = args[1];
    if (s == "table")
        return scenarioTable();
    if (s == "second-client")
        return scenarioSecondClient();
    if (s == "hold")
        return scenarioHold();
    if (s == "killed")
        return scenarioKilled(app.applicationFilePath());
    if (s == "lock")
        return scenarioLock();
    if (s == "throwing-hook")
        return scenarioThrowingHook();
    if (s == "second-server")
        return scenarioSecondServer(args.value(2));
    if (s == "lost")
        return scenarioLost();
    return 2;
}
