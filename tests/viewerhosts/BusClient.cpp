// The preview-handler host against the program's preview service on a
// session bus of its own (run by the bus test under dbus-run-session): the
// service's "not supported" answer becomes the note, and a service killed
// between two files is replaced by exactly one new one. Exits 0 when all was
// as expected, else 1 with one line per mismatch.

#include "platform/com/Registration.h"
#include "reader/hosts/HostPreview.h"
#include "shellsvc/preview/PreviewBus.h"
#include "shellsvc/preview/PreviewHandler.h"
#include "shellsvc/previewproxy/PreviewHandlerProxy.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace tessivo::reader;
using namespace tessivo::shellsvc;

namespace {

int g_failures = 0;

void expect(bool ok, const QString& what)
{
    if (!ok) {
        std::printf("FAIL: %s\n", what.toUtf8().constData());
        ++g_failures;
    }
}

bool serviceRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(previewbus::kServiceName));
}

QString writeFile(const QString& name)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    RegisterPreviewHandlerProxy();
    tessivo::platform::com::registerLocalServer(CLSID_TVPreviewHandler, QString(), QString::fromLocal8Bit(argv[1]),
                                                QLatin1String(previewbus::kServiceName));
    QWidget window;
    window.resize(400, 300);
    auto* host = new THostPreviewHandler(&window);
    host->setGeometry(0, 0, 400, 300);
    window.show();
    host->OutOfProcess = true;
    host->ExplicitClassId = tessivo::platform::guidToString(CLSID_TVPreviewHandler);
    QStringList calls;
    host->CallTrace = [&](const QString& name, HRESULT hr) {
        calls << name + QLatin1Char('=') + tessivo::platform::hresultText(hr);
    };

    // The service accepts the file and its pane previews it.
    const QString a = writeFile("bus-a.pdf"), b = writeFile("bus-b.pdf");
    expect(host->InitializeWithFile(a, 0) == S_OK, "the first file is accepted: " + calls.join(' '));
    const HRESULT hr = host->DoPreview();
    expect(hr == S_OK, "DoPreview gives S_OK: " + tessivo::platform::hresultText(hr));
    expect(host->Previewing(), "the file is previewing");
    expect(calls.count(QLatin1String("CreateComObject=0x00000000")) == 1, "one creation: " + calls.join(' '));

    // The server dies between two files: one retry with a new server.
    const uint pid = QDBusConnection::sessionBus().interface()->servicePid(QLatin1String(previewbus::kServiceName));
    expect(pid != 0, "the service runs");
    if (pid == 0)
        return 1; // (kill(0) would end our own group)
    ::kill(pid_t(pid), SIGKILL);
    for (int i = 0; i < 600 && serviceRunning(); ++i)
        QThread::msleep(50);
    expect(!serviceRunning(), "the killed service is gone");
    calls.clear();
    host->ShowFile(b);
    expect(calls.count(QLatin1String("CreateComObject=0x00000000")) == 1, "one new server: " + calls.join(' '));
    expect(calls.filter(QLatin1String("Initialize=")).size() == 2, "two initialisations: " + calls.join(' '));
    expect(calls.contains(QLatin1String("IInitializeWithFile::Initialize=0x80010108")) ||
               calls.contains(QLatin1String("IInitializeWithStream::Initialize=0x80010108")),
           "the first one found the server gone: " + calls.join(' '));
    expect(host->Handler() != nullptr && host->Previewing(), "the new server previews: " + calls.join(' '));
    expect(serviceRunning(), "the new service runs");
    delete host;
    return g_failures ? 1 : 0;
}
