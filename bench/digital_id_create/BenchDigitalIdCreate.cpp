// Creates a self-signed digital ID with a 2048-bit RSA key (SHA-256, one
// year) and writes it with its key into a password-protected PKCS#12 file,
// as whole processes, beside `openssl req -x509 -newkey rsa:2048` followed
// by `openssl pkcs12 -export` of the same subject, in turn, and prints the
// medians, the ratio and each process's peak memory. Key generation draws
// random primes, so a single run says little: use many pairs.
//
//   bench_digital_id_create --make DIR          makes the folder
//   bench_digital_id_create [--repeat N] DIR    the comparison
//   bench_digital_id_create --create OUT.pfx    one ID (what the comparison runs)

#include "BenchSupport.h"

#include "pdf/reader/certs/Certificates.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace tessivo::pdf;
using namespace tessivo::bench;

namespace {

const char* const Password = "bench";

int createOnce(const QString& out)
{
    // The subject as the digital-ID dialog gives it, value by value.
    const TNameAttributes subject{{"CN", "Benchmark, Signer"}, {"Email", "bench@example.org"}, {"O", "Tessivo"},
                                  {"C", "DE"}};
    QString error;
    TCertificate id(CreateSelfSignedCertificate(subject, 1, 1, 1, error));
    if (!id.Context) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    try {
        TCertStore::ExportToPFXFile(id, out, Password, true);
    } catch (const ECertError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

int make(const QString& dir) { return QDir().mkpath(dir) ? 0 : 1; }

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString key = dir + "/theirs.key", crt = dir + "/theirs.crt";
    // Both steps in one process tree, as one command: the shell's own start
    // is a millisecond against some hundred of key generation.
    const QString theirs =
        QStringLiteral("openssl req -x509 -newkey rsa:2048 -sha256 -days 365 -noenc -keyout '%1' -out '%2' "
                       "-subj '/CN=Benchmark, Signer/emailAddress=bench@example.org/O=Tessivo/C=DE' "
                       "-addext keyUsage=digitalSignature 2>/dev/null && "
                       "openssl pkcs12 -export -in '%2' -inkey '%1' -out '%3' -passout pass:%4")
            .arg(key, crt, dir + "/theirs.pfx", QLatin1String(Password));
    printPairHeader("openssl req + pkcs12 -export");
    const auto command = [&](bool ours, int) {
        return ours ? QStringList{self, "--create", dir + "/ours.pfx"} : QStringList{"sh", "-c", theirs};
    };
    return printPairRow("RSA 2048 ID into a PFX file", command, repeat) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return folderBenchMain(argc, argv,
                           {"bench_digital_id_create", "--create", "OUT.pfx",
                            [](const QStringList& a) { return createOnce(a[0]); }, make, compare});
}
