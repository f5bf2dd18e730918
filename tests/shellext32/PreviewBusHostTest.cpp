// Thumbnails and previews through the 32-bit library as the file manager
// reaches them: registered by the host, the services started by the bus from
// the activation files the library wrote (each client under a session bus of
// its own), the pixels judged against the 64-bit library and pdftoppm.
// Also the proxy's own answers over a stand-in provider.

#include "ShellExtTestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "shellext32/ThumbnailHandler.h"
#include "shellsvc/bus/ServiceActivation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QStandardPaths>

#include <cmath>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

QString lib64() { return builtProgram(QStringLiteral("program/libPDFTessivo64.so")); }

ProcessResult hostRun(const QStringList& args, const QStringList& env)
{
    return runProcess(hostProgramPath(), QStringList{"--json"} + args, 120000, {}, env);
}

// The calls of the first handler a host run reports, as "name" -> "hresult".
QMap<QString, QString> callsOf(const ProcessResult& r)
{
    QMap<QString, QString> calls;
    for (const QJsonValue& c :
         jsonOf(r).value("handlers").toArray().at(0).toObject().value("calls").toArray())
        calls.insert(c.toArray().at(0).toString(), c.toArray().at(1).toString());
    return calls;
}

// ImageMagick's count of differing pixels; -1 when it cannot compare them.
double differingPixels(const QString& a, const QString& b)
{
    const ProcessResult r = runProcess("compare", {"-metric", "AE", a, b, "null:"}, 60000);
    const QString out = QString::fromUtf8(r.err).trimmed();
    bool ok = false;
    const double v = out.toDouble(&ok);
    return ok ? v : -1;
}

// Pearson's correlation of the grey levels of two pictures of one size; 0
// when either is flat.
double correlation(const QImage& a, const QImage& b)
{
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8), gb = b.convertToFormat(QImage::Format_Grayscale8);
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(ga.width()) * ga.height();
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x) {
            const double va = ga.constScanLine(y)[x], vb = gb.constScanLine(y)[x];
            sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va <= 0 || vb <= 0 ? 0 : cov / std::sqrt(va * vb);
}

class PreviewBusHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"dbus-run-session", "pdftoppm", "compare"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        m_dataHome = testTempDir() + "/data";
        ASSERT_TRUE(QDir().mkpath(m_dataHome));
        m_env = busServerEnvironment(m_dataHome);
        for (const auto& [view, library] : {qMakePair(QStringLiteral("32"), shellLibraryPath()),
                                            qMakePair(QStringLiteral("64"), lib64())}) {
            const ProcessResult r = hostRun({"--view", view, "--register", library}, m_env);
            ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        }
    }

    QString activationFile(const char* service) const
    {
        return m_dataHome + "/dbus-1/services/" + service + ".service";
    }

    // Runs a shell script under a session bus of its own; $H is the host.
    ProcessResult underBus(const QString& script)
    {
        QStringList env = m_env;
        env << "H=" + hostProgramPath();
        return runProcess("dbus-run-session", {"--", "sh", "-c", "set -e\n" + script}, 600000, {}, env);
    }

    QString m_dataHome;
    QStringList m_env;
};

} // namespace

TEST_F(PreviewBusHost, ThumbnailsOfBothLibrariesAreTheSamePixelsAndMatchPdftoppm)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString corpus = qpdfCorpusDir() + "/";
    // Text pages, a page of pictures, and pages of fax and JPEG images.
    const QStringList files = {corpus + "11-pages.pdf", corpus + "image-streams-small.pdf",
                               corpus + "numeric-and-string-1.pdf"};
    const QString out = testTempDir() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    QString script;
    for (int i = 0; i < files.size(); ++i) {
        for (const char* view : {"32", "64"})
            script += QStringLiteral("\"$H\" --json --view %1 --thumb \"%2\" 256 \"%3/t%1-%4.png\"\n")
                          .arg(QLatin1String(view), files[i], out)
                          .arg(i);
    }
    const ProcessResult r = underBus(script);
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        const QString t32 = QStringLiteral("%1/t32-%2.png").arg(out).arg(i);
        const QString t64 = QStringLiteral("%1/t64-%2.png").arg(out).arg(i);
        const QImage image(t32);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(std::max(image.width(), image.height()), 256);
        EXPECT_EQ(differingPixels(t32, t64), 0.0);
        // The oracle: pdftoppm's first page at the same size.
        const QString oracle = QStringLiteral("%1/oracle-%2").arg(out).arg(i);
        const ProcessResult p =
            runProcess("pdftoppm", {"-png", "-singlefile", "-scale-to", "256", files[i], oracle}, 120000);
        ASSERT_EQ(p.exitCode, 0) << p.err.constData();
        const QImage reference(oracle + ".png");
        ASSERT_FALSE(reference.isNull());
        ASSERT_LE(std::abs(reference.width() - image.width()), 1);
        ASSERT_LE(std::abs(reference.height() - image.height()), 1);
        // The same page: the darkness of the two pictures goes together. A
        // blank or another page correlates near 0.
        const double r = correlation(image, reference.scaled(image.size()));
        EXPECT_GT(r, 0.75);
    }
}

TEST_F(PreviewBusHost, AServerKilledBetweenTwoThumbnailsIsStartedAgain)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString pdf = qpdfCorpusDir() + "/11-pages.pdf";
    const QString out = testTempDir();
    // The first thumbnail starts the server; it is killed (when it has not
    // ended by itself) and the bus starts a new one for the second.
    const ProcessResult r = underBus(
        "\"$H\" --view 32 --thumb \"" + pdf + "\" 256 \"" + out + "/a.png\"\n"
        "pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.pdftessivo.ThumbnailProvider 2>/dev/null "
        "| awk '{print $2}') || true\n"
        "if [ -n \"$pid\" ]; then kill -9 \"$pid\"; tail --pid=\"$pid\" -f /dev/null; fi\n"
        "\"$H\" --view 32 --thumb \"" + pdf + "\" 256 \"" + out + "/b.png\"\n");
    ASSERT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(differingPixels(out + "/a.png", out + "/b.png"), 0.0);
}

TEST_F(PreviewBusHost, ThePreviewOfTheThirtyTwoBitViewReachesTheService)
{
    TESSIVO_REQUIRE_CORPUS();
    const ProcessResult r =
        underBus("\"$H\" --json --view 32 --preview \"" + qpdfCorpusDir() + "/11-pages.pdf\" || true\n");
    const QMap<QString, QString> calls = callsOf(r);
    // Both handlers are listed for ".pdf" in the 32-bit view.
    const ProcessResult list = hostRun({"--view", "32", "--list-handlers", ".pdf"}, m_env);
    QMap<QString, QString> servers;
    for (const QJsonValue& h : jsonOf(list).value("handlers").toArray())
        servers.insert(h.toObject().value("kind").toString(),
                       h.toObject().value("server").toString() + " " + h.toObject().value("path").toString());
    EXPECT_EQ(servers.value("Preview"), "LocalServer32 " + programPath());
    EXPECT_EQ(servers.value("Thumbnail"), "InprocServer32 " + shellLibraryPath());
    EXPECT_EQ(jsonOf(r).value("handlers").toArray().at(0).toObject().value("library").toString(), programPath());
    EXPECT_EQ(calls.value("CreateComObject(IUnknown)"), "0x00000000") << r.out.constData();
    EXPECT_EQ(calls.value("IInitializeWithStream::Initialize"), "0x00000000") << r.out.constData();
    // Shown by the service's window, or refused by the service for want of one.
    EXPECT_TRUE(calls.value("IPreviewHandler::DoPreview") == "0x00000000"
                || calls.value("IPreviewHandler::DoPreview") == "0x80070032")
        << r.out.constData();
}

TEST_F(PreviewBusHost, ActivationFilesAreWrittenKeptWhileNamedAndOthersLeftAlone)
{
    const QString program = programPath();
    for (const char* service : {"org.pdftessivo.PreviewHandler", "org.pdftessivo.ThumbnailProvider"})
        EXPECT_EQ(readFileBytes(activationFile(service)),
                  shellsvc::ServiceActivationText(QLatin1String(service), QFileInfo(program).absoluteFilePath()))
            << service;
    // Unregistering the 32-bit library: the preview service is named by no
    // class any more; the 64-bit library still forwards to the provider.
    ASSERT_EQ(hostRun({"--view", "32", "--unregister", shellLibraryPath()}, m_env).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(activationFile("org.pdftessivo.PreviewHandler")));
    EXPECT_TRUE(QFileInfo::exists(activationFile("org.pdftessivo.ThumbnailProvider")));

    // A file naming another program stays as it is.
    ASSERT_EQ(hostRun({"--view", "32", "--register", shellLibraryPath()}, m_env).exitCode, 0);
    const QByteArray theirs = shellsvc::ServiceActivationText("org.pdftessivo.PreviewHandler", "/opt/other/viewer");
    ASSERT_TRUE(writeFileBytes(activationFile("org.pdftessivo.PreviewHandler"), theirs));
    ASSERT_EQ(hostRun({"--view", "32", "--unregister", shellLibraryPath()}, m_env).exitCode, 0);
    EXPECT_EQ(readFileBytes(activationFile("org.pdftessivo.PreviewHandler")), theirs);
}

// ---- the proxy over a stand-in provider --------------------------------------

namespace {

// What the program's provider would be; it can play a server that ended.
class StandIn final : public ComObject<IInitializeWithStream, IInitializeWithFile, IThumbnailProvider> {
public:
    HRESULT Initialize(IStream*, DWORD) override { return gone ? RPC_E_DISCONNECTED : S_OK; }
    HRESULT Initialize(LPCWSTR, DWORD) override { return gone ? RPC_E_DISCONNECTED : S_OK; }
    HRESULT GetThumbnail(UINT cx, QImage* bitmap, WTS_ALPHATYPE* alpha) override
    {
        if (gone)
            return RPC_E_DISCONNECTED;
        *bitmap = QImage(int(cx), int(cx), QImage::Format_ARGB32);
        *alpha = WTSAT_RGB;
        return S_OK;
    }
    bool gone = false;
};

class ThumbnailProxy32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(registerThumbnailProviderServer("/opt/t/PDF-Tessivo", defaultRegistryView()), S_OK);
        registerClassProxyMaker(CLSID_ThumbnailProviderServer, [this](const QString&, REFCLSID, REFIID riid, void** o) {
            ++made;
            servers.push_back(ComPtr<StandIn>::adopt(new StandIn));
            return servers.back()->QueryInterface(riid, o);
        });
    }
    void TearDown() override { unregisterClassProxyMaker(CLSID_ThumbnailProviderServer); }

    ComPtr<TTVThumbnailHandler> handler()
    {
        ComPtr<IThumbnailProvider> made;
        EXPECT_EQ(CreateTVThumbnailHandler32(IThumbnailProvider::iid, made.putVoid()), S_OK);
        return ComPtr<TTVThumbnailHandler>(static_cast<TTVThumbnailHandler*>(made.get()));
    }

    int made = 0;
    std::vector<ComPtr<StandIn>> servers;
};

const char16_t kPath[] = u"/data/a.pdf";

} // namespace

TEST_F(ThumbnailProxy32, GetThumbnailBeforeInitializeIsEFailAndAnEndedServerIsReplaced)
{
    auto h = handler();
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), E_FAIL);
    EXPECT_EQ(made, 0) << "never created by GetThumbnail";

    auto* file = static_cast<IInitializeWithFile*>(h.get());
    EXPECT_EQ(file->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), S_OK);
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), S_OK);
    EXPECT_EQ(image.width(), 64);
    // The server ends between two thumbnails: the next Initialize starts a new one.
    servers.back()->gone = true;
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), RPC_E_DISCONNECTED);
    EXPECT_FALSE(h->HasProvider());
    EXPECT_EQ(file->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), S_OK);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), S_OK);
    // Found ended by Initialize itself: replaced at once.
    servers.back()->gone = true;
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(nullptr, 0), S_OK);
    EXPECT_EQ(made, 3);
}

TEST_F(ThumbnailProxy32, WithoutAProviderInitializeIsENotImpl)
{
    unregisterClassProxyMaker(CLSID_ThumbnailProviderServer);
    ASSERT_EQ(unregisterClass(CLSID_ThumbnailProviderServer, defaultRegistryView()), S_OK);
    auto h = handler();
    EXPECT_EQ(static_cast<IInitializeWithFile*>(h.get())->Initialize(reinterpret_cast<LPCWSTR>(kPath), 0), E_NOTIMPL);
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(nullptr, 0), E_NOTIMPL);
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), E_FAIL);
}
