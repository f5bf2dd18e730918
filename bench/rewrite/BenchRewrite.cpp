// Full rewrites through the engine (every object under its own number, one
// cross-reference section, the file put in place by ReplaceOutputFile, as
// tessivo-probe rewrite does) beside qpdf doing the same work:
//   bench_rewrite [--repeat N] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]
// PLAIN is rewritten as it is (`qpdf PLAIN out`), ENCRYPTED decrypted
// (`qpdf --password=P --decrypt`). The inputs are the ones bench_decrypt
// --make makes (big.pdf and big-aes256.pdf). Wall time (ours from opening
// the file to the output in place), peak resident memory (this process's,
// and qpdf's) are printed, and qpdf --check judges our outputs.

#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <set>
#include <vector>

extern char** environ;

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

struct Run {
    double ms = 0;
    long maxKiB = 0;
    int status = -1;
};

// Runs a program from an argument vector; wall time, exit code, peak memory.
Run run(const QStringList& args, bool quiet = true)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    Run r;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage u{};
        wait4(pid, &status, 0, &u);
        r.ms = double(t.nsecsElapsed()) / 1e6;
        r.maxKiB = u.ru_maxrss;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// The rewrite of tessivo-probe rewrite; false when it was not written.
bool rewrite(const QString& in, const QString& password, bool decrypt, const QString& target, qint64& largest)
{
    TPDFDocument document;
    TDocOpenParams params;
    params.NoPrompt = 1;
    if (!document.OpenFile(in, params, password.isEmpty() ? nullptr : &password))
        return false;
    TPDFStruct& doc = document.Doc();
    const QString temp = GetUniqueTempFileName(target, ".tmp");
    QFile out(temp);
    if (!out.open(QIODevice::ReadWrite) || !WritePDFHeaderAt(&out, doc.Version > 0 ? doc.Version : 14, 0) ||
        !out.seek(out.size()))
        return false;
    security::TPasswordPDFSecurity* source = decrypt ? document.Security() : nullptr;
    const int32_t encryptNumber = decrypt ? doc.Trailer.Encrypt.Number : 0;
    std::set<int32_t> xrefStreams;
    for (const TPDFObjectRef& r : doc.XrefBook->XrefStreams)
        xrefStreams.insert(r.Number);
    TPDFXrefObj xref(0);
    xref.AddEntry(0, 65535, xtFree, 0);
    const int32_t size = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));
    for (int32_t n = 1; n < size; ++n) {
        const TXrefObj entry = size_t(n) < doc.Xref.size() ? doc.Xref[size_t(n)] : TXrefObj{};
        if (entry.First == 0 || n == encryptNumber || xrefStreams.count(n)) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        if (entry.Second >= 0) {
            xref.AddEntry(n, entry.Second, xtCompressed, entry.First);
            continue;
        }
        auto object = TPDFObject::CreateFromNumber(document.State, n);
        if (!object || object->Kind == vtNone ||
            (object->StreamOffset > 0 && object->GetNameValue("/Type") == "XRef")) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        largest = std::max<qint64>(largest, object->StreamDict.Length);
        const int64_t at = object->WriteTo(&out, source, nullptr, 0, false);
        if (at < 0)
            return false;
        xref.AddEntry(n, object->Generation, xtInUse, at);
    }
    QByteArray trailer = SourceTrailerText(doc);
    if (decrypt) {
        auto dict = TPDFObject::CreateFromText(trailer);
        dict->SetValue("/Encrypt", std::nullopt);
        trailer = dict->Text;
    }
    const int64_t xrefAt = out.pos();
    if (!xref.WriteRewriteXref(&out, doc, trailer))
        return false;
    out.write("startxref\r\n" + QByteArray::number(qlonglong(xrefAt)) + "\r\n%%EOF\r\n");
    out.close();
    if (ReplaceOutputFile(temp, target, 0, nullptr, 1, 0) != rrDone) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

long selfPeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int repeat = 1;
    if (args.size() >= 2 && args[0] == "--repeat") {
        repeat = std::max(1, args[1].toInt());
        args = args.mid(2);
    }
    if (args.size() != 1 && args.size() != 3) {
        std::fprintf(stderr, "usage: bench_rewrite [--repeat N] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]\n");
        return 2;
    }
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours.pdf", theirs = tmp.path() + "/qpdf.pdf";
    security::InstallStandardSecurityHandler();
    struct Job {
        QString name, path, password;
        bool decrypt;
        QStringList qpdf;
    };
    std::vector<Job> jobs{{"plain", args[0], {}, false, {"qpdf", args[0], theirs}}};
    if (args.size() == 3)
        jobs.push_back({"AES-256, decrypted", args[1], args[2], true,
                        {"qpdf", "--password=" + args[2], "--decrypt", args[1], theirs}});
    for (const Job& job : jobs) {
        double oursMs = 0, theirsMs = 0;
        long theirsKiB = 0;
        int failed = 0;
        qint64 largest = 0;
        for (int i = 0; i < repeat; ++i) {
            QElapsedTimer t;
            t.start();
            failed += !rewrite(job.path, job.password, job.decrypt, ours, largest);
            oursMs += double(t.nsecsElapsed()) / 1e6;
            const Run b = run(job.qpdf);
            theirsMs += b.ms;
            theirsKiB = std::max(theirsKiB, b.maxKiB);
        }
        const Run check = run({"qpdf", "--check", ours});
        std::printf("%s: %lld bytes written, %d failed runs, largest stream %lld bytes, qpdf --check of ours: %s\n",
                    qPrintable(job.name), static_cast<long long>(QFileInfo(ours).size()), failed,
                    static_cast<long long>(largest), check.status == 0 ? "clean" : "NOT CLEAN");
        std::printf("  tessivo rewrite : %8.1f ms\n", oursMs / repeat);
        std::printf("  qpdf            : %8.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
    }
    std::printf("peak resident memory of this process: %ld KiB\n", selfPeakKiB());
    return 0;
}
