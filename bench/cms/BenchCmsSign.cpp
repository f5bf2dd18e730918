// Signs 1 MB and 200 MB inputs with a detached CMS signature (SHA-256, RSA
// 2048) as whole processes, beside `openssl cms -sign -binary -outform DER`
// of the same input with the same ID, in turn, and prints the medians, the
// ratio and each process's peak memory.
//
//   bench_cms_sign --make DIR               writes DIR/in-1mb.bin, DIR/in-200mb.bin
//                                           and an ID (DIR/id.pfx, password "bench", DIR/id.pem)
//   bench_cms_sign [--repeat N] DIR         the comparison
//   bench_cms_sign --sign DIR FILE OUT      one signature (what the comparison runs)

#include "BenchSupport.h"

#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace tessivo::pdf;
using namespace tessivo::bench;

namespace {

const char* const Password = "bench";

int make(const QString& dir)
{
    for (const auto& [name, size] : {std::pair{"in-1mb.bin", qint64(1) << 20}, std::pair{"in-200mb.bin", qint64(200) << 20}}) {
        QFile f(dir + "/" + name);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (qint64 done = 0; done < size; done += block.size()) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = char(x);
            }
            f.write(block);
        }
    }
    QString error;
    TCertificate id(CreateSelfSignedCertificate("CN=Benchmark", 1, 1, 1, error));
    if (!id.Context) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TCertStore::ExportToPFXFile(id, dir + "/id.pfx", Password, true);
    QFile pem(dir + "/id.pem");
    if (!pem.open(QIODevice::WriteOnly))
        return 1;
    const QByteArray der = id.Context->Encoded();
    pem.write("-----BEGIN CERTIFICATE-----\n");
    const QByteArray b64 = der.toBase64();
    for (int i = 0; i < b64.size(); i += 64)
        pem.write(b64.mid(i, 64) + "\n");
    pem.write("-----END CERTIFICATE-----\n");
    return 0;
}

int signOnce(const QString& dir, const QString& file, const QString& out)
{
    try {
        TCertificate id;
        if (!id.LoadFromPFXFile(dir + "/id.pfx", Password))
            return 1;
        TCertSignData data;
        data.SetCertificate(id.Context);
        if (!data.BeginSigning(1))
            return 1;
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return 1;
        data.AddData(input, -1, true);
        QString hex;
        if (!data.GetEncodedSignature(nullptr, hex))
            return 1;
        QFile o(out);
        return o.open(QIODevice::WriteOnly) && o.write(data.EncodedSignature()) == data.EncodedSignature().size() ? 0 : 1;
    } catch (const ECertError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("%-14s %12s %12s %8s %14s %14s\n", "input", "tessivo ms", "openssl ms", "ratio", "tessivo KiB",
                "openssl KiB");
    for (const char* name : {"in-1mb.bin", "in-200mb.bin"}) {
        const QString input = dir + "/" + name;
        const auto command = [&](bool ours, int) {
            return ours ? QStringList{self, "--sign", dir, input, dir + "/ours.der"}
                        : QStringList{"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-nosmimecap", "-md",
                                      "sha256", "-signer", dir + "/id.pem", "-inkey", dir + "/id.pfx", "-keyform",
                                      "P12", "-passin", QStringLiteral("pass:") + Password, "-in", input, "-out",
                                      dir + "/theirs.der"};
        };
        const PairedRuns runs = runInTurn(command, repeat);
        if (runs.oursFailed || runs.theirsExit) {
            std::fprintf(stderr, "%s: a run failed\n", name);
            return 1;
        }
        const long oursKiB = runProcess(command(true, 0)).maxKiB;
        const long theirsKiB = runProcess(command(false, 0)).maxKiB;
        std::printf("%-14s %12.1f %12.1f %8.2f %14ld %14ld\n", name, median(runs.oursMs), median(runs.theirsMs),
                    median(runs.ratios), oursKiB, theirsKiB);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // One signature as a program that signs would make it: no application
    // object, which the library does not need.
    if (argc == 5 && qstrcmp(argv[1], "--sign") == 0)
        return signOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_cms_sign --make DIR | [--repeat N] DIR | --sign DIR FILE OUT\n");
        return 2;
    }
    return compare(args[0], repeat);
}
