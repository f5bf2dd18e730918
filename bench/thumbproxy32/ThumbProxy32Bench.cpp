// Thumbnails through the shell libraries, as the file manager gets them: the
// library loaded by its registration (the 32-bit library in the 32-bit view,
// the 64-bit one in the 64-bit view), a handler object per file initialised
// with the path and asked for 256 pixels, the program's provider started by
// the bus from the activation file the registration wrote. Beside them, in
// the same run, `pdftoppm -singlefile -scale-to 256 -png` on each file.
//
//   bench_thumbproxy32 [--repeat N] [--size N] [FOLDER|FILE]...
//     (default: ../shared/corpus/qpdf)
//
// It runs itself again under a session bus of its own (dbus-run-session)
// with a private settings store and data folder.

#include "BenchSupport.h"
#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/ShellInterfaces.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo::platform;
using namespace tessivo::platform::com;

namespace {

constexpr CLSID kThumbnailHandler = guidLiteral("{51DAA225-2C75-41A5-A987-AF299DCC0A39}");

struct Result {
    double ms = 0;
    int made = 0;
};

QString built(const char* relative) { return QStringLiteral(TESSIVO_BUILD_DIR "/") + QLatin1String(relative); }

bool registerLibrary(const QString& path)
{
    DllRegisterServerFn reg = nullptr;
    const QString why = loadLibraryForRegistration(path, &reg, nullptr);
    if (!why.isEmpty() || !reg || reg() != S_OK) {
        std::fprintf(stderr, "cannot register %s %s\n", qPrintable(path), qPrintable(why));
        return false;
    }
    return true;
}

// One file as the file manager asks for it: a new handler, the path, the picture.
bool thumbnail(const QString& file, UINT size)
{
    ComPtr<IUnknown> object;
    if (FAILED(CreateComObject(kThumbnailHandler, CLSCTX_INPROC_SERVER, IUnknown::iid, object.putVoid())))
        return false;
    ComPtr<IInitializeWithFile> init = object.as<IInitializeWithFile>();
    ComPtr<IThumbnailProvider> provider = object.as<IThumbnailProvider>();
    if (!init || !provider || init->Initialize(reinterpret_cast<LPCWSTR>(file.utf16()), STGM_READ) != S_OK)
        return false;
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    return provider->GetThumbnail(size, &image, &alpha) == S_OK && !image.isNull();
}

Result runRoad(RegistryView view, const QStringList& files, UINT size)
{
    setDefaultRegistryView(view);
    Result r;
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        if (thumbnail(f, size))
            ++r.made;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    return r;
}

Result runPdftoppm(const QStringList& files, UINT size, const QString& outBase)
{
    Result r;
    long peak = 0;
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        if (tessivo::bench::spawnAndWait(
                {"pdftoppm", "-singlefile", "-scale-to", QString::number(size), "-png", f, outBase}, peak))
            ++r.made;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    return r;
}

// The outer run: a private store and data folder, a bus of its own.
int runUnderBus(const QStringList& args)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    QDir().mkpath(dir.filePath("config"));
    QDir().mkpath(dir.filePath("data"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSIVO_CONFIG_ROOT", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("TESSIVO_THUMBPROXY_BENCH_INNER", "1");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start("dbus-run-session", QStringList{"--", QCoreApplication::applicationFilePath()} + args);
    if (!p.waitForFinished(-1))
        return 1;
    return p.exitCode();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (qEnvironmentVariableIsEmpty("TESSIVO_THUMBPROXY_BENCH_INNER"))
        return runUnderBus(args);
    const int repeat = tessivo::bench::takeRepeat(args);
    const UINT size = UINT(tessivo::bench::takeIntOption(args, "--size", 256));
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;
    if (!registerLibrary(built("program/libPDFTessivo.so")) || !registerLibrary(built("program/libPDFTessivo64.so")))
        return 1;
    QTemporaryDir out;
    const QString outBase = out.filePath(QStringLiteral("page"));
    std::printf("%lld files, thumbnails of %u pixels, %d run(s)\n", qlonglong(files.size()), size, repeat);
    // The server's start is the start-up benchmark's: started before timing.
    runRoad(RegistryView::View32, files.mid(0, 1), size);
    std::vector<double> r32, r64, peer;
    Result a, b, c;
    for (int i = 0; i < repeat; ++i) {
        a = runRoad(RegistryView::View32, files, size);
        b = runRoad(RegistryView::View64, files, size);
        c = runPdftoppm(files, size, outBase);
        r32.push_back(a.ms);
        r64.push_back(b.ms);
        peer.push_back(c.ms);
    }
    const double m32 = tessivo::bench::median(r32), m64 = tessivo::bench::median(r64),
                 mp = tessivo::bench::median(peer);
    std::printf("%-40s %10.0f ms  %4d made\n", "tessivo: 32-bit library's proxy", m32, a.made);
    std::printf("%-40s %10.0f ms  %4d made\n", "tessivo: 64-bit library's handler", m64, b.made);
    std::printf("%-40s %10.0f ms  %4d made\n", "pdftoppm -singlefile -scale-to, per file", mp, c.made);
    std::printf("32-bit / 64-bit: %.2f (target at most 1.1); 32-bit / pdftoppm: %.2f (target below 1)\n",
                m64 > 0 ? m32 / m64 : 0.0, mp > 0 ? m32 / mp : 0.0);
    return 0;
}
