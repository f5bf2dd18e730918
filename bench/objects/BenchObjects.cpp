// Writes every object of a file through the engine's object writer, each
// read by number and written under its own number (as a full rewrite does),
// and times qpdf rewriting the same file in the same run:
//   bench_objects [--repeat N] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]
// PLAIN is copied without handlers (raw stream copies) beside `qpdf PLAIN
// out`; ENCRYPTED is copied with its own handler as source (strings and
// streams decrypted) beside `qpdf --password=P --decrypt`. The inputs are
// the ones bench_decrypt --make makes (big.pdf and big-aes256.pdf).
// Peak memory (the process's maximum resident size) is printed with the
// largest stream, by which it is bounded.

#include "BenchSupport.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

struct Result {
    double ms = 0;
    long long objects = 0, bytes = 0, largestStream = 0, failed = 0;
};

Result writeAll(const QString& path, const QString& password, const QString& outPath)
{
    Result r;
    TPDFDocument doc;
    TDocOpenParams params;
    params.NoPrompt = 1;
    if (!doc.OpenFile(path, params, password.isEmpty() ? nullptr : &password)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        r.failed = 1;
        return r;
    }
    QFile out(outPath);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QElapsedTimer t;
    t.start();
    TPDFStruct& d = doc.Doc();
    for (size_t n = 1; n < d.Xref.size(); ++n) {
        if (d.Xref[n].First == 0 || int32_t(n) == d.Trailer.Encrypt.Number)
            continue;
        auto o = TPDFObject::CreateFromNumber(doc.State, int32_t(n));
        if (o->StreamOffset > 0 && (o->IsAlwaysClear() || o->GetNameValue("/Type") == "ObjStm"))
            continue;
        r.largestStream = std::max<long long>(r.largestStream, o->StreamDict.Length);
        if (o->WriteTo(&out, doc.Security(), nullptr, 0, false) < 0)
            ++r.failed;
        else
            ++r.objects;
    }
    out.flush();
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.bytes = out.size();
    return r;
}

double timeQpdf(const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("qpdf", args);
    p.waitForFinished(3'600'000);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.size() != 1 && args.size() != 3) {
        std::fprintf(stderr, "usage: bench_objects [--repeat N] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]\n");
        return 2;
    }
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QTemporaryDir tmp;
    struct Job {
        QString name, path, password;
        QStringList qpdfArgs;
    };
    std::vector<Job> jobs{{"plain", args[0], {}, {args[0], tmp.path() + "/q.pdf"}}};
    if (args.size() == 3)
        jobs.push_back({"AES-256, decrypted", args[1], args[2],
                        {"--password=" + args[2], "--decrypt", args[1], tmp.path() + "/q.pdf"}});
    for (const Job& job : jobs) {
        double ours = 0, theirs = 0;
        Result r;
        for (int i = 0; i < repeat; ++i) {
            r = writeAll(job.path, job.password, tmp.path() + "/ours.pdf");
            ours += r.ms;
            theirs += timeQpdf(job.qpdfArgs);
        }
        std::printf("%s: %lld objects, %lld bytes written, %lld failed, largest stream %lld bytes\n",
                    qPrintable(job.name), r.objects, r.bytes, r.failed, r.largestStream);
        std::printf("  tessivo WriteTo of every object : %8.1f ms\n", ours / repeat);
        std::printf("  qpdf (%s)%*s: %8.1f ms\n", qPrintable(job.qpdfArgs.size() == 2 ? "rewrite" : "--decrypt"),
                    job.qpdfArgs.size() == 2 ? 17 : 15, "", theirs / repeat);
    }
    std::printf("peak resident memory of this process: %ld KiB\n", tessivo::bench::selfPeakKiB());
    return 0;
}
