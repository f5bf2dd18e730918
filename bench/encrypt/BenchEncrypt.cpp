// Password security written and removed through TPDFSetResetEncryptByPassword
// beside qpdf doing the same work, each run as a process in turn:
//   bench_encrypt [--repeat N] FILE|FOLDER...
// Each file is encrypted with AES-256 (`qpdf --encrypt U O 256 --`), and
// that output decrypted with the owner password (`qpdf --password=O
// --decrypt`). A folder gives one row for all its clean PDF files, run as
// one process each side (qpdf's under a shell, whose own peak memory is the
// one measured there). Medians of wall time, the median ratio and the peak
// resident memory of each side are printed; qpdf --check judges our outputs.

#include "BenchSupport.h"
#include "pdf/engine/encrypt/PdfEncrypt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using tessivo::bench::runProcess;

namespace {

const char* kUser = "user";
const char* kOwner = "owner";

// Encrypts (method 4) or decrypts (method 0) each pair IN OUT of args.
int once(int method, const QStringList& pairs)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    int failed = 0;
    for (int i = 0; i + 1 < pairs.size(); i += 2) {
        TPDFSetResetEncryptByPassword e(params);
        e.Method = uint8_t(method);
        e.Permissions = -4;
        e.UserPassword = QString::fromLatin1(kUser);
        e.OwnerPassword = QString::fromLatin1(kOwner);
        if (method == 0)
            e.Password = QString::fromLatin1(kOwner);
        e.ConfirmSignedRewrite = [] { return true; };
        if (!e.WriteFile(pairs[i], pairs[i + 1])) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(pairs[i]), qPrintable(e.LastError));
            ++failed;
        }
    }
    return failed ? 1 : 0;
}

// IN OUT pairs for files, outputs in dir under prefix.
QStringList pairsFor(const QStringList& files, const QString& dir, const QString& prefix)
{
    QStringList pairs;
    for (int i = 0; i < files.size(); ++i)
        pairs << files[i] << QStringLiteral("%1/%2-%3.pdf").arg(dir, prefix).arg(i);
    return pairs;
}

int run(const QString& label, const QStringList& files, int repeat)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList oursEnc = pairsFor(files, dir, QStringLiteral("enc")),
                      theirsEnc = pairsFor(files, dir, QStringLiteral("qenc"));
    const auto encryptRow = [&](bool ours, int) {
        if (ours)
            return QStringList{self, QStringLiteral("--encrypt-once")} + oursEnc;
        // One file: qpdf itself, so that its own peak memory is measured.
        if (theirsEnc.size() == 2)
            return QStringList{QStringLiteral("qpdf"), QStringLiteral("--encrypt"), QString::fromLatin1(kUser),
                               QString::fromLatin1(kOwner), QStringLiteral("256"), QStringLiteral("--"),
                               theirsEnc[0], theirsEnc[1]};
        QStringList script;
        for (int i = 0; i + 1 < theirsEnc.size(); i += 2)
            script << QStringLiteral("qpdf --encrypt %1 %2 256 -- '%3' '%4' || [ $? = 3 ]")
                          .arg(kUser, kOwner, theirsEnc[i], theirsEnc[i + 1]);
        return QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script.join(QStringLiteral(" && "))};
    };
    std::printf("%s (%lld files)\n", qPrintable(label), qlonglong(files.size()));
    tessivo::bench::printPairHeader("qpdf");
    bool ok = tessivo::bench::printPairRow("AES-256 encrypt", encryptRow, repeat);
    QStringList encrypted, decryptPairs, qpdfDecrypt;
    for (int i = 1; i < oursEnc.size(); i += 2)
        encrypted << oursEnc[i];
    decryptPairs = pairsFor(encrypted, dir, QStringLiteral("dec"));
    const auto decryptRow = [&](bool ours, int) {
        if (ours)
            return QStringList{self, QStringLiteral("--decrypt-once")} + decryptPairs;
        if (decryptPairs.size() == 2)
            return QStringList{QStringLiteral("qpdf"), QStringLiteral("--password=") + kOwner,
                               QStringLiteral("--decrypt"), decryptPairs[0], decryptPairs[1] + QStringLiteral(".q.pdf")};
        QStringList script;
        for (int i = 0; i + 1 < decryptPairs.size(); i += 2)
            script << QStringLiteral("qpdf --password=%1 --decrypt '%2' '%3.q.pdf' || [ $? = 3 ]")
                          .arg(kOwner, decryptPairs[i], decryptPairs[i + 1]);
        return QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script.join(QStringLiteral(" && "))};
    };
    ok = tessivo::bench::printPairRow("AES-256 decrypt", decryptRow, repeat) && ok;
    int unclean = 0;
    for (int i = 1; i < decryptPairs.size(); i += 2) {
        unclean += runProcess({QStringLiteral("qpdf"), QStringLiteral("--check"),
                               QStringLiteral("--password=") + kUser, decryptPairs[i - 1]})
                       .status > 3;
        unclean += runProcess({QStringLiteral("qpdf"), QStringLiteral("--check"), decryptPairs[i]}).status > 3;
    }
    if (unclean)
        std::printf("  %d outputs of ours that qpdf --check refuses\n", unclean);
    return ok && !unclean ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && (qstrcmp(argv[1], "--encrypt-once") == 0 || qstrcmp(argv[1], "--decrypt-once") == 0)) {
        QStringList pairs;
        for (int i = 2; i < argc; ++i)
            pairs << QString::fromLocal8Bit(argv[i]);
        return once(qstrcmp(argv[1], "--encrypt-once") == 0 ? 4 : 0, pairs);
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args, 3);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_encrypt [--repeat N] FILE|FOLDER...\n");
        return 2;
    }
    int bad = 0;
    for (const QString& a : args) {
        if (QFileInfo(a).isDir())
            bad += run(a, tessivo::bench::cleanPdfsIn(a), repeat);
        else
            bad += run(QFileInfo(a).fileName(), {a}, repeat);
    }
    return bad ? 1 : 0;
}
