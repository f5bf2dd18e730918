// Signs 1 MB and 200 MB inputs with a detached CMS signature (SHA-256, RSA
// 2048) as whole processes, beside `openssl cms -sign -binary -outform DER`
// of the same input with the same ID, in turn, and prints the medians, the
// ratio and each process's peak memory.
//
//   bench_cms_sign --make DIR               writes DIR/in-1mb.bin, DIR/in-200mb.bin
//                                           and an ID (DIR/id.pfx, password "bench", DIR/id.pem)
//   bench_cms_sign [--repeat N] DIR         the comparison
//   bench_cms_sign --sign DIR FILE OUT      one signature (what the comparison runs)

#include "BenchId.h"
#include "BenchSupport.h"

#include "pdf/reader/certs/Certificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace tessivo::pdf;
using namespace tessivo::bench;

namespace {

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
    TCertStore::ExportToPFXFile(id, dir + "/id.pfx", BenchIdPassword, true);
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
    return signWithBenchId(dir, [&](TCertSignData& data) {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return 1;
        data.AddData(input, -1, true);
        QString hex;
        if (!data.GetEncodedSignature(nullptr, hex))
            return 1;
        QFile o(out);
        return o.open(QIODevice::WriteOnly) && o.write(data.EncodedSignature()) == data.EncodedSignature().size() ? 0 : 1;
    });
}

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    printPairHeader("openssl");
    for (const char* name : {"in-1mb.bin", "in-200mb.bin"}) {
        const QString input = dir + "/" + name;
        const auto command = [&](bool ours, int) {
            return ours ? QStringList{self, "--sign", dir, input, dir + "/ours.der"}
                        : QStringList{"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-nosmimecap", "-md",
                                      "sha256", "-signer", dir + "/id.pem", "-inkey", dir + "/id.pfx", "-keyform",
                                      "P12", "-passin", QStringLiteral("pass:") + BenchIdPassword, "-in", input,
                                      "-out", dir + "/theirs.der"};
        };
        if (!printPairRow(name, command, repeat))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return folderBenchMain(argc, argv,
                           {"bench_cms_sign", "--sign", "DIR FILE OUT",
                            [](const QStringList& a) { return signOnce(a[0], a[1], a[2]); }, make, compare});
}
