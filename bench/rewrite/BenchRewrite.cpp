// Full rewrites through the engine (every object under its own number, one
// cross-reference section, the file put in place by ReplaceOutputFile, as
// tessivo-probe rewrite does) beside qpdf doing the same work:
//   bench_rewrite [--repeat N] [--scales 1,4,16] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]
// PLAIN is rewritten as it is (`qpdf PLAIN out`), ENCRYPTED decrypted
// (`qpdf --password=P --decrypt`). The inputs are the ones bench_decrypt
// --make makes (big.pdf and big-aes256.pdf). Each scale above 1 runs on
// inputs made at run time in a temporary folder: the pages of that many
// copies of PLAIN joined by qpdf (a classic table again), and its AES-256
// copy with PASSWORD. Wall time (ours from opening the file to the output in
// place), peak resident memory (this process's, and qpdf's) are printed;
// qpdf --check judges our outputs, and their page count must be the input's.

#include "BenchSupport.h"
#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using tessivo::bench::ProcessRun;
using tessivo::bench::runProcess;
using tessivo::bench::selfPeakKiB;

namespace {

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
    TPDFXrefObj xref(0);
    xref.AddEntry(0, 65535, xtFree, 0);
    const int32_t size = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));
    for (int32_t n = 1; n < size; ++n) {
        const TXrefObj entry = size_t(n) < doc.Xref.size() ? doc.Xref[size_t(n)] : TXrefObj{};
        // A cross-reference stream of the chain is freed by its entry, not
        // its number: a later update may have given the number to another
        // object.
        const auto& chain = doc.XrefBook->XrefStreamOffsets;
        const bool chainStream =
            entry.Second < 0 && std::find(chain.begin(), chain.end(), entry.First) != chain.end();
        if (entry.First == 0 || n == encryptNumber || chainStream) {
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

// Pages of a file as qpdf counts them; -1 when qpdf cannot tell.
int qpdfPages(const QString& path, const QString& password)
{
    QProcess p;
    QStringList args{"--show-npages"};
    if (!password.isEmpty())
        args << "--password=" + password;
    p.start("qpdf", args << path);
    if (!p.waitForFinished(600000))
        return -1;
    bool ok = false;
    const int n = p.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? n : -1;
}

// PLAIN's pages times copies, joined by qpdf into out; false when qpdf fails.
bool makeScaled(const QString& plain, int copies, const QString& dir, const QString& out)
{
    QStringList args{"qpdf", "--empty", "--pages"};
    QStringList made;
    for (int i = 0; i < copies; ++i) {
        // Distinct names, so that qpdf copies every object of each.
        const QString copy = dir + QStringLiteral("/part%1.pdf").arg(i);
        if (!QFile::copy(plain, copy))
            return false;
        made << copy;
        args << copy;
    }
    args << "--" << out;
    // Exit 3: warnings about an input; the output is whole.
    const int status = runProcess(args).status;
    for (const QString& m : made)
        QFile::remove(m);
    return status == 0 || status == 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int repeat = 1;
    std::vector<int> scales{1, 4, 16};
    while (args.size() >= 2 && args[0].startsWith("--")) {
        if (args[0] == "--repeat") {
            repeat = std::max(1, args[1].toInt());
        } else if (args[0] == "--scales") {
            scales.clear();
            for (const QString& v : args[1].split(','))
                if (v.toInt() > 0)
                    scales.push_back(v.toInt());
        } else {
            break;
        }
        args = args.mid(2);
    }
    if ((args.size() != 1 && args.size() != 3) || scales.empty()) {
        std::fprintf(stderr,
                     "usage: bench_rewrite [--repeat N] [--scales 1,4,16] PLAIN.pdf [ENCRYPTED.pdf PASSWORD]\n");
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
    struct Row {
        int scale;
        QString job;
        qint64 inputBytes;
        double oursMs, theirsMs;
        bool clean;
    };
    std::vector<Row> rows;
    for (const int scale : scales) {
        QString plain = args[0], encrypted = args.size() == 3 ? args[1] : QString();
        if (scale > 1) {
            plain = tmp.path() + QStringLiteral("/plain-x%1.pdf").arg(scale);
            if (!makeScaled(args[0], scale, tmp.path(), plain)) {
                std::fprintf(stderr, "qpdf could not join %d copies of %s\n", scale, qPrintable(args[0]));
                return 1;
            }
            if (!encrypted.isEmpty()) {
                encrypted = tmp.path() + QStringLiteral("/aes256-x%1.pdf").arg(scale);
                const QStringList encrypt{"qpdf", "--encrypt", args[2], args[2] + "-owner", "256", "--", plain, encrypted};
                if (runProcess(encrypt).status != 0) {
                    std::fprintf(stderr, "qpdf could not encrypt %s\n", qPrintable(plain));
                    return 1;
                }
            }
        }
        std::vector<Job> jobs{{"plain", plain, {}, false, {"qpdf", plain, theirs}}};
        if (!encrypted.isEmpty())
            jobs.push_back({"AES-256, decrypted", encrypted, args[2], true,
                            {"qpdf", "--password=" + args[2], "--decrypt", encrypted, theirs}});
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
                const ProcessRun b = runProcess(job.qpdf);
                theirsMs += b.ms;
                theirsKiB = std::max(theirsKiB, b.maxKiB);
            }
            // Ours must pass qpdf's check and keep every page of the input.
            const ProcessRun check = runProcess({"qpdf", "--check", ours});
            const int pagesIn = qpdfPages(job.path, job.password), pagesOut = qpdfPages(ours, {});
            const bool clean = check.status == 0 && pagesIn > 0 && pagesIn == pagesOut;
            const qint64 inputBytes = QFileInfo(job.path).size();
            std::printf("x%d %s: %lld bytes in, %lld bytes written, %d failed runs, largest stream %lld bytes, "
                        "pages %d in, %d out, qpdf --check of ours: %s\n",
                        scale, qPrintable(job.name), static_cast<long long>(inputBytes),
                        static_cast<long long>(QFileInfo(ours).size()), failed, static_cast<long long>(largest),
                        pagesIn, pagesOut, check.status == 0 ? "clean" : "NOT CLEAN");
            std::printf("  tessivo rewrite : %10.1f ms\n", oursMs / repeat);
            std::printf("  qpdf            : %10.1f ms, peak %6ld KiB\n", theirsMs / repeat, theirsKiB);
            std::fflush(stdout);
            rows.push_back({scale, job.name, inputBytes, oursMs / repeat, theirsMs / repeat, clean});
        }
        if (scale > 1) {
            QFile::remove(plain);
            if (!encrypted.isEmpty())
                QFile::remove(encrypted);
        }
    }
    std::printf("\n| scale | input | size | tessivo | qpdf | ratio |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows)
        std::printf("| x%d | %s | %.1f MB | %.0f ms | %.0f ms | %.2f%s |\n", r.scale, qPrintable(r.job),
                    double(r.inputBytes) / 1e6, r.oursMs, r.theirsMs, r.theirsMs > 0 ? r.oursMs / r.theirsMs : 0.0,
                    r.clean ? "" : " (output NOT CLEAN or pages lost)");
    std::printf("peak resident memory of this process: %ld KiB\n", selfPeakKiB());
    return 0;
}
