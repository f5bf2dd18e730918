// Decrypts every stream of an encrypted PDF file and prints the time beside
// `qpdf --password=P --decrypt` of the same file in the same run.
//
//   bench_decrypt --make CORPUS_DIR OUT_DIR   makes OUT_DIR/big-aes256.pdf from
//                                             the corpus files qpdf checks clean
//   bench_decrypt [--repeat N] --password P FILE

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessivo::pdf;

namespace {

// Gives the exit code of the program, or -1 when it could not start, crashed or outlasted
// timeoutMs, so callers test a single number. After a timeout the QProcess destructor kills the
// child.
int run(const QString& program, const QStringList& args, int timeoutMs = 3'600'000, bool quiet = false)
{
    QProcess p;
    // The child's messages reach our stderr unless quiet is set, and its output is dropped, so
    // stdout carries only the bench's own lines.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    if (quiet)
        p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int make(const QString& corpus, const QString& outDir)
{
    QStringList inputs;
    for (const QString& name : QDir(corpus).entryList({"*.pdf"}, QDir::Files, QDir::Name)) {
        const QString path = corpus + "/" + name;
        // A plain search of the bytes: a file holding this text anywhere is left out even if it is
        // not encrypted, which only costs an input.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.readAll().contains("/Encrypt"))
            continue;
        // Files whose pages qpdf copies without complaint.
        if (run("qpdf", {"--check", path}, 30'000, true) == 0
            && run("qpdf", {"--empty", "--pages", path, "--", outDir + "/probe.pdf"}, 30'000, true) == 0)
            inputs << path;
    }
    QFile::remove(outDir + "/probe.pdf");
    std::printf("%lld clean unencrypted corpus files\n", static_cast<long long>(inputs.size()));
    const QString concat = outDir + "/big.pdf", encrypted = outDir + "/big-aes256.pdf";
    // With inputs a and b the command becomes qpdf --empty --pages a b a b -- big.pdf.
    QStringList args{"--empty", "--pages"};
    // Each file twice, so that the result is large enough to time.
    args << inputs << inputs << "--" << concat;
    // Exit 3: qpdf finished with warnings about some input; the output is whole.
    const int concatenated = run("qpdf", args, 3'600'000, true);
    // The encryption must exit with 0, and a -1 from either run counts as failure too.
    if ((concatenated != 0 && concatenated != 3)
        || run("qpdf", {"--encrypt", "user", "owner", "256", "--", concat, encrypted}) != 0) {
        std::fprintf(stderr, "qpdf could not make the file\n");
        return 1;
    }
    std::printf("made %s (%lld bytes), password \"user\"\n", qPrintable(encrypted),
                static_cast<long long>(QFile(encrypted).size()));
    return 0;
}

// streams counts every attempt, refused ones included, while bytes grows only with successes. A
// file that cannot be opened gives failed = 1 with no streams.
struct Counts {
    long long streams = 0, bytes = 0, failed = 0;
};

// Opens the file anew on each call, then walks the cross-reference table and decrypts one stream
// at a time, so memory for stream data is bounded by the largest one.
Counts decryptAll(const QString& path, const QByteArray& password)
{
    Counts c;
    TPDFFile file;
    if (file.Open(path, &password) != TPDFOpenStatus::Ok) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        c.failed = 1;
        return c;
    }
    TPDFStruct& d = file.Document();
    // Object 0 heads the free list in a PDF file and is never a stream.
    for (size_t n = 1; n < d.Xref.size(); ++n) {
        const TXrefObj e = d.Xref[n];
        // What is left has a positive First, used below as the object's offset in the file.
        if (e.First <= 0 || e.Second >= 0)
            continue;
        QByteArray text;
        int32_t gen = 0, num = 0;
        // cut is the distance from the object's start to its stream keyword; a negative value
        // means there is nothing to decrypt. Cross-reference streams are skipped because PDF never
        // encrypts them.
        const int64_t cut = ReadObjectAtOffset(d.Stream, e.First, text, gen, num, "stream");
        if (cut < 0 || text.contains("/XRef"))
            continue;
        // With First 1000 and cut 60 the keyword is checked at 1060 and the raw data is read from
        // 1066, just behind its six letters.
        d.Stream->seek(e.First + cut);
        if (d.Stream->read(6) != "stream")
            continue;
        TStreamDict dict;
        if (!ParseStreamDict(d, text, dict))
            continue;
        TBigByteArray data = ReadRawStreamBytes(d.Stream, e.First + cut + 6, dict.Length);
        ++c.streams;
        // The object and generation numbers go along because the older PDF ciphers derive a key
        // for each object from them.
        if (DecryptStreamData(d, dict, dkStream, gen, num, data))
            c.bytes += data.size();
        else
            ++c.failed;
    }
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "--make")
        return make(args[1], args[2]);
    int repeat = 1;
    QString password;
    // Options are taken off in pairs until the file name remains. A repeat count that is no number
    // reads as 0 and becomes 1.
    while (args.size() >= 2 && args[0].startsWith("--")) {
        if (args[0] == "--repeat")
            repeat = std::max(1, args[1].toInt());
        else if (args[0] == "--password")
            password = args[1];
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_decrypt [--repeat N] --password P FILE | --make CORPUS OUTDIR\n");
        return 2;
    }
    tessivo::pdf::security::InstallStandardSecurityHandler();
    const QString path = args[0];
    const QByteArray pw = password.toUtf8();

    QElapsedTimer t;
    t.start();
    Counts c;
    for (int i = 0; i < repeat; ++i)
        c = decryptAll(path, pw);
    // A mean over the passes, opening the file included; c keeps the counts of the last pass.
    const double ours = double(t.elapsed()) / repeat;

    QTemporaryDir tmp;
    t.restart();
    int rc = 0;
    // The exit codes are joined by OR, so one bad run among several still shows. This time
    // includes starting qpdf and writing its output file.
    for (int i = 0; i < repeat; ++i)
        rc |= run("qpdf", {"--password=" + password, "--decrypt", path, tmp.path() + "/out.pdf"});
    const double theirs = double(t.elapsed()) / repeat;

    std::printf("file: %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(QFile(path).size()));
    std::printf("streams decrypted: %lld (%lld bytes of plaintext, %lld refused)\n", c.streams, c.bytes, c.failed);
    std::printf("tessivo decrypt every stream : %8.1f ms\n", ours);
    std::printf("qpdf --decrypt (exit %d)       : %8.1f ms\n", rc, theirs);
    return c.failed == 0 && rc == 0 ? 0 : 1;
}
