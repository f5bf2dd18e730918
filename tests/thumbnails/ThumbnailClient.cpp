// A client of the thumbnail provider's session service, run by the bus tests
// under dbus-run-session: each scenario checks what it sees and exits 0 when
// everything was as expected, else 1 with one line per mismatch.
//   tessivo-thumbnail-client SCENARIO PROGRAM [FILES...]

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "platform/shell/ShellData.h"
#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/thumbnail/ThumbnailBus.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"
#include "shellsvc/thumbnailproxy/ThumbnailProviderProxy.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace tessivo::shellsvc;
using tessivo::platform::com::ComPtr;

namespace {

int g_failures = 0;
constexpr int kWaitMs = 60000;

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

const QString kService = QLatin1String(thumbnailbus::kServiceName);

bool owned(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name);
}

// Waits (bounded) until the name is owned or not, as the bus reports it.
bool waitOwned(const QString& name, bool wanted, int ms = kWaitMs)
{
    QDBusServiceWatcher watcher(name, QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForOwnerChange);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop,
                     [&](const QString&, const QString&, const QString& newOwner) {
                         if (newOwner.isEmpty() != wanted)
                             loop.quit();
                     });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // The state may have changed before the watch began.
    if (owned(name) == wanted)
        return true;
    loop.exec();
    return owned(name) == wanted;
}

ComPtr<IUnknown> create()
{
    ComPtr<IUnknown> object;
    expectHr("CreateComObject(IUnknown)",
             CreateComObject(CLSID_TVPDFThumbnailHandler, CLSCTX_LOCAL_SERVER, IUnknown::iid, object.putVoid()), S_OK);
    return object;
}

// What the provider draws in this process for the same file.
QImage localThumbnail(const QString& file, UINT cx)
{
    auto h = ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (h->LoadSource(file, nullptr) != S_OK || h->GetPageThumbnail(cx, 0, image, alpha) != S_OK)
        return {};
    return image;
}

// A stream of the file's bytes that calls itself name, not over a file of
// the shell's (it travels as a copy).
ComPtr<IStream> namedStream(const QString& file, const QString& name)
{
    ComPtr<IStream> s;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        CreateDescriptorStream(fd, name, s.put());
        ::close(fd);
    }
    return s;
}

QString createRaw(QDBusConnection bus)
{
    const QDBusMessage m = QDBusMessage::createMethodCall(kService, QLatin1String(thumbnailbus::kFactoryPath),
                                                          QStringLiteral("org.pdftessivo.ClassFactory"),
                                                          QStringLiteral("CreateInstance"));
    const QDBusMessage r = bus.call(m);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() != 2 || r.arguments().at(0).toInt() != 0)
        return {};
    return r.arguments().at(1).value<QDBusObjectPath>().path();
}

QDBusMessage rawCall(QDBusConnection bus, const QString& path, const QString& method, const QList<QVariant>& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, QLatin1String(thumbnailbus::kInstanceInterface),
                                                    method);
    m.setArguments(args);
    return bus.call(m);
}

// Every call of the three interfaces through the proxy; the last release
// ends the server.
int scenarioTable(const QString& pdf, const QString& png)
{
    {
        ComPtr<IUnknown> object = create();
        if (!object)
            return 1;
        ComPtr<IInitializeWithFile> wf = object.as<IInitializeWithFile>();
        ComPtr<IInitializeWithStream> ws = object.as<IInitializeWithStream>();
        ComPtr<IThumbnailProvider> tp = object.as<IThumbnailProvider>();
        expectTrue("the remote has the three interfaces", wf && ws && tp);
        if (!wf || !ws || !tp)
            return 1;
        QImage image;
        WTS_ALPHATYPE alpha = WTSAT_ARGB;
        expectHr("GetThumbnail before Initialize", tp->GetThumbnail(256, &image, &alpha), S_FALSE);
        expectTrue("no picture before Initialize", image.isNull());

        const std::u16string path = pdf.toStdU16String();
        expectHr("InitializeWithFile", wf->Initialize(reinterpret_cast<LPCWSTR>(path.c_str()), STGM_READ), S_OK);
        expectHr("GetThumbnail", tp->GetThumbnail(256, &image, &alpha), S_OK);
        expectTrue("alpha type WTSAT_RGB", alpha == WTSAT_RGB);
        const QImage local = localThumbnail(pdf, 256);
        expectTrue("the pixels are those drawn in process", !local.isNull() && image == local);
        if (image.size() != local.size())
            std::printf("remote %dx%d, local %dx%d\n", image.width(), image.height(), local.width(), local.height());

        // A stream over a file travels as a new descriptor of that file.
        ComPtr<IStream> fileStream;
        expectHr("file stream", tessivo::platform::shell::createFileStream(pdf, STGM_READ, fileStream.put()), S_OK);
        expectHr("InitializeWithStream (file)", ws->Initialize(fileStream.get(), STGM_READ), S_OK);
        QImage fromStream;
        expectHr("GetThumbnail (file stream)", tp->GetThumbnail(256, &fromStream, &alpha), S_OK);
        expectTrue("a file stream draws the same page", fromStream == local);

        // Any other stream travels as a copy; without a name it is no PDF.
        ComPtr<IStream> copy = namedStream(pdf, QStringLiteral("copy.pdf"));
        expectHr("InitializeWithStream (copy)", ws->Initialize(copy.get(), STGM_READ), S_OK);
        expectHr("GetThumbnail (copy)", tp->GetThumbnail(256, &fromStream, &alpha), S_OK);
        expectTrue("a copied stream draws the same page", fromStream == local);
        ComPtr<IStream> unnamed = namedStream(pdf, QString());
        expectHr("InitializeWithStream (no name)", ws->Initialize(unnamed.get(), STGM_READ), E_NOTIMPL);
        expectHr("GetThumbnail after a refused stream", tp->GetThumbnail(256, &fromStream, &alpha), S_FALSE);

        ComPtr<IStream> picture = namedStream(png, QStringLiteral("picture.png"));
        expectHr("InitializeWithStream (picture)", ws->Initialize(picture.get(), STGM_READ), S_OK);
        expectHr("GetThumbnail (picture)", tp->GetThumbnail(64, &fromStream, &alpha), S_OK);
        const QImage localPicture = localThumbnail(png, 64);
        expectTrue("the picture's pixels are those drawn in process", fromStream == localPicture);

        expectHr("GetThumbnail(0)", tp->GetThumbnail(0, &image, &alpha), E_INVALIDARG);
        expectHr("GetThumbnail(2561)", tp->GetThumbnail(2561, &image, &alpha), E_INVALIDARG);
        const std::u16string missing = (pdf + QStringLiteral(".missing.pdf")).toStdU16String();
        expectHr("InitializeWithFile (missing)", wf->Initialize(reinterpret_cast<LPCWSTR>(missing.c_str()), 0),
                 E_FAIL);
        expectHr("GetThumbnail after a failed Initialize", tp->GetThumbnail(256, &image, &alpha), S_FALSE);
        expectTrue("the service runs while the provider is held", owned(kService));
    }
    expectTrue("the last release ends the server", waitOwned(kService, false));
    return g_failures ? 1 : 0;
}

int scenarioSecondClient(const QString& pdf)
{
    const QString path = createRaw(QDBusConnection::sessionBus());
    expectTrue("CreateInstance", !path.isEmpty());
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    const QDBusMessage r = rawCall(other, path, QStringLiteral("InitializeWithFile"), {pdf, 0u});
    expectTrue("another client is refused",
               r.type() == QDBusMessage::ErrorMessage && r.errorName() == QLatin1String("org.pdftessivo.Error.AccessDenied"));
    const QDBusMessage g = rawCall(other, path, QStringLiteral("Release"), {});
    expectTrue("another client cannot release it", g.type() == QDBusMessage::ErrorMessage);
    const QDBusMessage mine = rawCall(QDBusConnection::sessionBus(), path, QStringLiteral("InitializeWithFile"),
                                      {pdf, 0u});
    expectHr("the creator's call", mine.arguments().value(0).toInt(), S_OK);
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    expectHr("Release", rawCall(QDBusConnection::sessionBus(), path, QStringLiteral("Release"), {}).arguments().value(0).toInt(),
             S_OK);
    expectTrue("the last release ends the server", waitOwned(kService, false));
    return g_failures ? 1 : 0;
}

int scenarioHold()
{
    const QString path = createRaw(QDBusConnection::sessionBus());
    std::printf(path.isEmpty() ? "failed\n" : "ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int scenarioKilled(const QString& self, const QString& program)
{
    QProcess holder;
    holder.start(self, {QStringLiteral("hold"), program});
    if (!holder.waitForReadyRead(kWaitMs) || !holder.readAll().contains("ready")) {
        std::printf("FAIL: the holding client did not start\n");
        return 1;
    }
    expectTrue("the service runs for the holder", owned(kService));
    ::kill(pid_t(holder.processId()), SIGKILL);
    holder.waitForFinished(kWaitMs);
    expectTrue("the service ends when its client is killed", waitOwned(kService, false));
    return g_failures ? 1 : 0;
}

int scenarioLost(const QString& pdf)
{
    ComPtr<IUnknown> object = create();
    ComPtr<IThumbnailProvider> tp = object ? object.as<IThumbnailProvider>() : ComPtr<IThumbnailProvider>();
    ComPtr<IInitializeWithFile> wf = object ? object.as<IInitializeWithFile>() : ComPtr<IInitializeWithFile>();
    if (!tp || !wf)
        return 1;
    const std::u16string path = pdf.toStdU16String();
    expectHr("InitializeWithFile", wf->Initialize(reinterpret_cast<LPCWSTR>(path.c_str()), 0), S_OK);
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(kService);
    ::kill(pid_t(pid), SIGKILL);
    expectTrue("the killed server's name goes", waitOwned(kService, false));
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    expectHr("GetThumbnail of a lost server", tp->GetThumbnail(64, &image, &alpha), RPC_E_DISCONNECTED);
    expectHr("Initialize of a lost server", wf->Initialize(reinterpret_cast<LPCWSTR>(path.c_str()), 0),
             RPC_E_DISCONNECTED);
    return g_failures ? 1 : 0;
}

// One process serves every name; a second server owns none and exits 1.
int scenarioBothServices(const QString& program)
{
    {
        ComPtr<IUnknown> object = create();
        if (!object)
            return 1;
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(kService);
        for (const char* name : {"org.pdftessivo.PreviewHandler", "org.pdftessivo.Automation"}) {
            const QString n = QLatin1String(name);
            expectTrue(name, owned(n) && QDBusConnection::sessionBus().interface()->servicePid(n).value() == pid);
        }
        QProcess second;
        second.start(program, {QStringLiteral("-EMBEDDING")});
        if (!second.waitForFinished(kWaitMs)) {
            second.kill();
            std::printf("FAIL: a second server did not exit\n");
            return 1;
        }
        expectTrue("a second server exits 1", second.exitStatus() == QProcess::NormalExit && second.exitCode() == 1);
        const QByteArray err = second.readAllStandardError();
        expectTrue("it says why on one line", err.count('\n') == 1 && err.contains("owned by another process"));
        if (err.count('\n') != 1)
            std::printf("stderr: %s\n", err.constData());
        expectTrue("the first server still serves", owned(kService));
    }
    // The other services were never used: they end after their idle start.
    for (const char* name : {thumbnailbus::kServiceName, "org.pdftessivo.PreviewHandler", "org.pdftessivo.Automation"})
        expectTrue(name, waitOwned(QLatin1String(name), false));
    return g_failures ? 1 : 0;
}

// The server started in a folder holding a PDF of the stream's name: a
// stream that is no PDF stays refused.
int scenarioWorkingFolder(const QString& program, const QString& folder, const QString& garbage)
{
    QProcess server;
    server.setWorkingDirectory(folder);
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(program, {QStringLiteral("-EMBEDDING")});
    expectTrue("the server takes its name", waitOwned(kService, true));
    {
        ComPtr<IUnknown> object = create();
        ComPtr<IInitializeWithStream> ws = object ? object.as<IInitializeWithStream>() : ComPtr<IInitializeWithStream>();
        ComPtr<IThumbnailProvider> tp = object ? object.as<IThumbnailProvider>() : ComPtr<IThumbnailProvider>();
        if (!ws || !tp)
            return 1;
        ComPtr<IStream> pdfName = namedStream(garbage, QStringLiteral("decoy.pdf"));
        expectHr("a stream named like the folder's PDF", ws->Initialize(pdfName.get(), 0), E_FAIL);
        ComPtr<IStream> pngName = namedStream(garbage, QStringLiteral("decoy.png"));
        expectHr("a stream named like the folder's picture", ws->Initialize(pngName.get(), 0), E_NOTIMPL);
        QImage image;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        expectHr("no thumbnail", tp->GetThumbnail(64, &image, &alpha), S_FALSE);
    }
    expectTrue("the server ends", server.waitForFinished(kWaitMs) && server.exitCode() == 0);
    return g_failures ? 1 : 0;
}

// The host loads the 64-bit library, whose handler reaches the server
// through the library's own copy of the COM layer; the library unloads.
int scenarioHost(const QString& host, const QString& library, const QString& pdf, const QString& out)
{
    QProcess reg;
    reg.start(host, {QStringLiteral("--register"), library});
    expectTrue("the library registers", reg.waitForFinished(kWaitMs) && reg.exitCode() == 0);
    for (const QString& init : {QStringLiteral("stream"), QStringLiteral("file")}) {
        QFile::remove(out);
        QProcess run;
        run.setProcessChannelMode(QProcess::SeparateChannels);
        run.start(host, {QStringLiteral("--thumb"), pdf, QStringLiteral("64"), out, QStringLiteral("--init"), init,
                         QStringLiteral("--json")});
        const bool done = run.waitForFinished(kWaitMs);
        const QByteArray json = run.readAllStandardOutput();
        expectTrue("the host ends with 0", done && run.exitCode() == 0);
        const QJsonObject o = QJsonDocument::fromJson(json).object();
        expectTrue("the host reports \"unloaded\": true", o.value(QStringLiteral("unloaded")).toBool());
        const QImage written(out);
        expectTrue("the thumbnail is written", !written.isNull() && std::max(written.width(), written.height()) == 64);
        if (g_failures)
            std::printf("%s\n%s\n", json.constData(), run.readAllStandardError().constData());
    }
    return g_failures ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    RegisterThumbnailProviderProxy();
    tessivo::platform::com::registerLocalServer(CLSID_TVPDFThumbnailHandler, QString(), args.value(2), kService);
    const QString s = args[1];
    if (s == "table")
        return scenarioTable(args.value(3), args.value(4));
    if (s == "second-client")
        return scenarioSecondClient(args.value(3));
    if (s == "hold")
        return scenarioHold();
    if (s == "killed")
        return scenarioKilled(app.applicationFilePath(), args.value(2));
    if (s == "lost")
        return scenarioLost(args.value(3));
    if (s == "both-services")
        return scenarioBothServices(args.value(2));
    if (s == "working-folder")
        return scenarioWorkingFolder(args.value(2), args.value(3), args.value(4));
    if (s == "host")
        return scenarioHost(args.value(3), args.value(4), args.value(5), args.value(6));
    return 2;
}
