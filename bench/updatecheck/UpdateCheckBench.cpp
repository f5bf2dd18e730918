// The update check over a large index: 5,000 entries in 100 module sections
// (all of them installed modules, so every entry is compared with the
// state), signed with a fresh Ed25519 key and served over https by the
// tests' local servers. Ours: a whole process that fetches the index and its
// signature, verifies it and collects the 5,000 items. The peer: curl
// fetching the same two files, trusting the same authorities (the system's
// and the servers'), and openssl pkeyutl -verify checking them, in turn with
// ours.
//
//   bench_updatecheck [--repeat N] [WORK]
//   bench_updatecheck --once CA BASE (the timed process of ours)

#include "BenchSupport.h"
#include "core/net/HttpClient.h"
#include "manager/updates/UpdateCheck.h"
#include "platform/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>

using namespace tessivo;

namespace {

constexpr int Sections = 100, EntriesPerSection = 50;

QString moduleName(int s) { return QStringLiteral("Module%1").arg(s, 3, 10, QLatin1Char('0')); }

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray makeIndex()
{
    QByteArray index = "[CONFIG]\r\nforversion=\r\n";
    for (int s = 0; s < Sections; ++s) {
        index += "[" + moduleName(s).toLatin1() + "]\r\n";
        for (int e = 0; e < EntriesPerSection; ++e) {
            const QByteArray file = "f" + QByteArray::number(s) + "-" + QByteArray::number(e) + ".dat";
            index += file + "=<name>" + file + "</name><size>1.2 MB</size><rellink>m/" + file + ".zip</rellink><sha256>" +
                     QByteArray::number(qHash(file), 16).rightJustified(64, '0') + "</sha256>\r\n";
        }
    }
    return index;
}

int once(const QString& ca, const QString& base)
{
    net::THttpClient::SetAdditionalTrustedCertificatesFile(ca);
    QString error;
    auto state = manager::OpenUpdateStateStore(&error);
    if (!state) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    manager::TUpdateCheckContext ctx = manager::ProgramUpdateContext();
    ctx.VersionText = ctx.FileVersion = QStringLiteral("5.2.0.10");
    net::TMyHTTPCli client;
    bool installer = false, old = false;
    QString folder = base;
    std::vector<manager::TUpdateItem> items;
    const int result = manager::RunUpdateCheck(client, *state, {}, installer, old, folder, 0, items, ctx);
    if (result != 2 || items.size() != size_t(Sections * EntriesPerSection)) {
        std::fprintf(stderr, "result %d, %zu items: %s\n", result, items.size(), qPrintable(ctx.Reason));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--once"))
        return once(args[1], args[2]);
    const int repeat = bench::takeRepeat(args, 9);
    const QString work = args.value(0, QStringLiteral("/tmp/tessivo-bench-updates"));
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    // The key, the index and its signature, made as the maker makes them.
    const QString key = work + "/key.pem", pub = work + "/pub.pem";
    const QByteArray index = makeIndex();
    if (!writeFile(work + "/www/u/TVUpdtV3.txt", index) ||
        QProcess::execute("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}) != 0 ||
        QProcess::execute("openssl", {"pkey", "-in", key, "-pubout", "-out", pub}) != 0 ||
        QProcess::execute("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", work + "/www/u/TVUpdtV3.txt",
                                      "-out", work + "/sig.bin"}) != 0) {
        std::fprintf(stderr, "the index could not be made and signed\n");
        return 1;
    }
    QFile sig(work + "/sig.bin");
    sig.open(QIODevice::ReadOnly);
    writeFile(work + "/www/u/TVUpdtV3.txt.sig", sig.readAll().toBase64() + "\n");
    const QByteArray der = bench::toolOutput({"openssl", "pkey", "-pubin", "-in", pub, "-outform", "DER"});

    // The settings of the timed processes: the key trusted machine-wide,
    // every module installed.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(work + "/config"));
    {
        auto machine = platform::RegKey::open(platform::RootKey::LocalMachine, manager::UpdatesKeyPath, true);
        auto modules = platform::RegKey::open(platform::RootKey::CurrentUser,
                                              QLatin1String(manager::UpdatesKeyPath) + "\\Modules", true);
        if (!machine || !modules || !machine->writeString("TrustedKeys", QString::fromLatin1(der.right(32).toBase64()))) {
            std::fprintf(stderr, "the settings could not be written\n");
            return 1;
        }
        for (int s = 0; s < Sections; ++s)
            modules->writeString(moduleName(s), "1");
    }
    platform::resetSettingsStoreConnections();

    QProcess servers;
    servers.start("python3", {TESSIVO_LOCAL_SERVERS_SCRIPT, work});
    if (!servers.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the local servers did not start\n");
        return 1;
    }
    const int port = QJsonDocument::fromJson(servers.readLine()).object()["https"].toInt();
    const QString base = QStringLiteral("https://127.0.0.1:%1/files/u/").arg(port);
    const QString ca = work + "/ca.pem";
    // curl trusts what our client trusts: the system's authorities and the
    // servers' own.
    const QString trusted = work + "/trusted.pem";
    {
        QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt")), own(ca);
        system.open(QIODevice::ReadOnly);
        own.open(QIODevice::ReadOnly);
        writeFile(trusted, system.readAll() + "\n" + own.readAll());
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString peer = QStringLiteral(
                             "curl -sf --cacert %1 -o %2/i %3TVUpdtV3.txt && curl -sf --cacert %1 -o %2/s %3TVUpdtV3.txt.sig"
                             " && base64 -d %2/s > %2/s.bin && openssl pkeyutl -verify -rawin -pubin -inkey %4 -sigfile "
                             "%2/s.bin -in %2/i")
                             .arg(trusted, work, base, pub);

    const bench::PairedRuns runs = bench::runInTurn(
        [&](bool ours, int) {
            return ours ? QStringList{self, "--once", ca, base} : QStringList{"sh", "-c", peer};
        },
        repeat);
    servers.closeWriteChannel();
    servers.waitForFinished(30000);
    std::printf("index: %lld bytes, %d entries in %d sections; median of %d runs each, in turn\n",
                static_cast<long long>(index.size()), Sections * EntriesPerSection, Sections, repeat);
    std::printf("tessivo update check (fetch, verify, collect 5,000 items): %.0f ms%s\n", bench::median(runs.oursMs),
                runs.oursFailed ? " (FAILED RUNS)" : "");
    std::printf("curl x2 + openssl pkeyutl -verify: %.0f ms%s\n", bench::median(runs.theirsMs),
                runs.theirsExit ? " (FAILED RUNS)" : "");
    std::printf("ratio (median of pairs): %.2f\n", bench::median(runs.ratios));
    return runs.oursFailed || runs.theirsExit ? 1 : 0;
}
