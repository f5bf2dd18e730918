// The update window's downloads: 20 archives of about 10 MB (2,000 files
// each) served over https by the tests' local servers. Ours: a whole
// process that fetches each archive into its private folder (hashed as it
// arrives), compares the SHA-256 with the expected one and installs it into
// an add-on folder (every entry checked, staged, moved into place). The
// peer: for each archive curl, sha256sum and unzip, in turn with ours.
//
//   bench_updatedownload [--repeat N] [WORK]
//   bench_updatedownload --once CA BASE TARGET SUMS (the timed process of ours)

#include "BenchSupport.h"
#include "core/net/HttpClient.h"
#include "manager/updatewindow/AddOnInstall.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>

using namespace tessivo;

namespace {

// These feed both the generator script and the checks in once(), so the two can't drift apart. At
// 2,000 files of 5,000 bytes an archive carries 10,000,000 bytes of content, and a run about 200
// MB.
constexpr int Archives = 20, FilesPerArchive = 2000, FileBytes = 5000;

// Must give the same name as 'pack{:02d}.zip' in the generator script: archive 3 is pack03.zip in
// both.
QString archiveName(int i) { return QStringLiteral("pack%1.zip").arg(i, 2, 10, QLatin1Char('0')); }

int once(const QString& ca, const QString& base, const QString& target, const QString& sums)
{
    net::THttpClient::SetAdditionalTrustedCertificatesFile(ca);
    QFile f(sums);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    // Line i holds the digest of archive i, in the order the generator wrote them. value(i) below
    // yields an empty array past the end, so a short list shows up as a mismatch instead of an
    // out-of-range access.
    const QList<QByteArray> expected = f.readAll().split('\n');
    const QString folder = manager::UpdateDownloadFolder();
    for (int i = 0; i < Archives; ++i) {
        manager::TUpdateItem item;
        item.Key = archiveName(i);
        // Gives each archive its own relative path, p0 to p19, as the peer unzips into peer/p0 to
        // peer/p19.
        item.Value = QStringLiteral("<name>x</name><pack>1</pack><instrelpath>p%1</instrelpath>").arg(i);
        const QString file = folder + archiveName(i);
        const manager::TArchiveDownload d =
            manager::DownloadArchive(base + archiveName(i), file, std::nullopt, QStringLiteral("bench"), 25000, {}, {});
        if (!d.Complete || d.Sha256 != QString::fromLatin1(expected.value(i))) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(archiveName(i)), qPrintable(d.Error));
            return 1;
        }
        const manager::TAddOnInstall done = manager::InstallAddOnArchive(item, file, target);
        // Removed before the result is looked at, so the archive goes whether or not the install
        // succeeded. The peer deletes its dl.zip after each archive too.
        QFile::remove(file);
        // The count is part of the check: an install that reports success with fewer than 2,000
        // files still fails the run.
        if (!done.Ok || done.Files.size() != FilesPerArchive) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(archiveName(i)), qPrintable(done.Reason));
            return 1;
        }
    }
    // Clearing the target is inside the timed process, matched by the peer's closing rm -rf, and
    // leaves the next run an empty folder to install into.
    QDir(target).removeRecursively();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Has to come before the work folder is wiped below: the timed process runs while the parent
    // is serving files from that folder.
    if (args.size() == 5 && args[0] == QLatin1String("--once"))
        return once(args[1], args[2], args[3], args[4]);
    const int repeat = bench::takeRepeat(args, 5);
    const QString work = args.value(0, QStringLiteral("/tmp/tessivo-bench-updatedownload"));
    // Starts from an empty folder, then creates www/u, because the generator script opens its
    // archives there and doesn't create folders.
    QDir(work).removeRecursively();
    QDir().mkpath(work + "/www/u");

    // The archives: text-like files that deflate about as real data add-ons do.
    const QString make = QStringLiteral(
        "import hashlib, random, sys, zipfile\n"
        "random.seed(7)\n"
        "sums = []\n"
        "for a in range(%1):\n"
        "    p = '%4/www/u/pack{:02d}.zip'.format(a)\n"
        "    with zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED) as z:\n"
        "        for f in range(%2):\n"
        "            z.writestr('d{}/f{}.txt'.format(f // 100, f), random.randbytes(%3))\n"
        "    sums.append(hashlib.sha256(open(p, 'rb').read()).hexdigest())\n"
        "open('%4/sums', 'w').write('\\n'.join(sums))\n")
                             .arg(Archives)
                             .arg(FilesPerArchive)
                             .arg(FileBytes)
                             .arg(work);
    // The fixed seed gives the same file contents on every run, and the entries are stored, not
    // compressed. f // 100 spreads them over 20 folders: file 1234 becomes d12/f1234.txt.
    if (QProcess::execute("python3", {"-c", make}) != 0) {
        std::fprintf(stderr, "the archives could not be made\n");
        return 1;
    }
    // Set before any timed process starts, since they inherit the environment from this one.
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(work + "/config"));
    QProcess servers;
    servers.start("python3", {TESSIVO_LOCAL_SERVERS_SCRIPT, work});
    if (!servers.waitForReadyRead(60000)) {
        std::fprintf(stderr, "the local servers did not start\n");
        return 1;
    }
    // The first line the servers print is a JSON object, and its "https" member is the port they
    // listen on.
    const int port = QJsonDocument::fromJson(servers.readLine()).object()["https"].toInt();
    const QString base = QStringLiteral("https://127.0.0.1:%1/files/u/").arg(port);
    const QString ca = work + "/ca.pem";
    const QString self = QCoreApplication::applicationFilePath();
    // The steps are joined with &&, so the first failing one ends the chain and gives the shell a
    // non-zero exit. sha256sum is there for its cost only; its output is dropped.
    QString peer = QStringLiteral("mkdir -p %1/peer && ").arg(work);
    for (int i = 0; i < Archives; ++i)
        peer += QStringLiteral("curl -sf --cacert %1 -o %2/dl.zip %3%4 && sha256sum %2/dl.zip > /dev/null && "
                               "unzip -q -o %2/dl.zip -d %2/peer/p%5 && rm %2/dl.zip && ")
                    .arg(ca, work, base, archiveName(i))
                    .arg(i);
    peer += QStringLiteral("rm -rf %1/peer").arg(work);

    const bench::PairedRuns runs = bench::runInTurn(
        [&](bool ours, int) {
            // The order after --once must match the parameters of once(): authorities, base
            // address, target folder, digests.
            return ours ? QStringList{self, "--once", ca, base, work + "/ours", work + "/sums"}
                        : QStringList{"sh", "-c", peer};
        },
        repeat);
    // Closing their standard input is the only signal given to the servers; they then get up to 30
    // seconds to exit.
    servers.closeWriteChannel();
    servers.waitForFinished(30000);
    std::printf("%d archives of %d files (%d bytes each); median of %d runs each, in turn\n", Archives,
                FilesPerArchive, FileBytes, repeat);
    std::printf("tessivo download, verify, install: %.0f ms%s\n", bench::median(runs.oursMs),
                runs.oursFailed ? " (FAILED RUNS)" : "");
    std::printf("curl + sha256sum + unzip: %.0f ms%s\n", bench::median(runs.theirsMs),
                runs.theirsExit ? " (FAILED RUNS)" : "");
    // Taken from the ratios of the pairs, so it need not equal the quotient of the two medians
    // printed above.
    std::printf("ratio (median of pairs): %.2f\n", bench::median(runs.ratios));
    return runs.oursFailed || runs.theirsExit ? 1 : 0;
}
