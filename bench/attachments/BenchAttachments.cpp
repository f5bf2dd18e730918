// Adding and extracting one large attachment, and listing the attachments
// of many files, beside qpdf doing the same work in the same run:
//   bench_attachments [--repeat N] [--size MB] WORK [FILES OR FOLDERS...]
// WORK receives a one-page PDF and a file of MB megabytes (400 by default;
// text runs mixed with pseudo-random bytes, named big.bin). Each repeat runs,
// each as a process of its own and in turn with qpdf's:
//   add      ours: TPDFAttachments.SaveChanges into a new file
//            qpdf: qpdf BASE --add-attachment big.bin -- OUT
//   extract  ours: TPDFAttachments.ExtractItem into a folder
//            qpdf: qpdf --show-attachment=big.bin into a file of the same folder
//   list     ours: LoadPortfolio of every file, one process per file, and
//                  all files in one process (the reading alone)
//            qpdf: qpdf --list-attachments, one process per file
// The files listed are the PDF files of the folders and files given (the
// corpus folder when none). Medians of wall time and the largest peak
// resident memory of any one process are printed; our outputs must hold
// the source's bytes (compared with qpdf's extraction) or the run stops.
//
// The same program is the child that does our side:
//   bench_attachments --add BASE SOURCE OUT | --extract FILE KEY DIR | --list FILE...

#include "BenchSupport.h"
#include "pdf/engine/attachments/PdfAttachments.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo;
using namespace tessivo::pdf::engine;
using tessivo::bench::median;
using tessivo::bench::ProcessRun;
using tessivo::bench::runProcess;

namespace {

TDocOpenParams quietParams()
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    return params;
}

// The password of the encrypted base, for both sides.
const QString kPassword = QStringLiteral("user");

int childAdd(const QString& base, const QString& source, const QString& out)
{
    TPDFAttachments attachments(quietParams());
    attachments.Password = kPassword;
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    attachments.LoadPortfolio(base, tree, settings, false);
    if (!tree.Root)
        return 1;
    auto* e = new TPDFAttachment;
    e->Kind = akNewFile;
    e->SourceFileName = source;
    tree.Root->AddFile(e);
    return attachments.SaveChanges(base, tree, false, false, out, nullptr) ? 0 : 1;
}

int childExtract(const QString& file, const QString& key, const QString& dir)
{
    TPDFAttachments attachments(quietParams());
    attachments.Password = kPassword;
    TAttachmentsTree tree;
    TPortfolioSettings settings;
    attachments.LoadPortfolio(file, tree, settings, true);
    attachments.OnOverwrite = [](const QString&) { return true; };
    for (const TPDFAttachment* e : tree.FlatFiles)
        if (!e->IsFolder() && StoredEntryKey(*e, false) == key)
            return attachments.ExtractItem(*e, dir) ? 0 : 1;
    return 1;
}

int childList(const QStringList& files)
{
    for (const QString& file : files) {
        TPDFAttachments attachments(quietParams());
        TAttachmentsTree tree;
        TPortfolioSettings settings;
        attachments.LoadPortfolio(file, tree, settings, false);
        for (const TPDFAttachment* e : tree.FlatFiles)
            std::printf("%s\n", qPrintable(e->Name));
    }
    return 0;
}

// SIZE bytes: 64 KiB of letters, then 64 KiB of xorshift bytes, in turn.
bool makeSource(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 16, Qt::Uninitialized);
    uint32_t x = 2463534242u;
    for (qint64 done = 0, n = 0; done < size; ++n) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            if (n % 2 == 0) {
                block[i] = char('a' + (i / 17 + n) % 26);
            } else {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                block[i] = char(x);
            }
        }
        const qint64 take = std::min<qint64>(block.size(), size - done);
        if (f.write(block.constData(), take) != take)
            return false;
        done += take;
    }
    return true;
}

QByteArray sha256Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray();
}

// qpdf's extraction of key, hashed, without keeping the bytes.
QByteArray qpdfSha256(const QString& file, const QString& key, const QString& scratch)
{
    const QStringList args{"sh",  "-c", "qpdf --password=\"$4\" --show-attachment=\"$1\" \"$2\" > \"$3\"",
                           "sh",  key,  file,
                           scratch, kPassword};
    if (runProcess(args).status != 0)
        return {};
    const QByteArray sum = sha256Of(scratch);
    QFile::remove(scratch);
    return sum;
}

struct Figures {
    std::vector<double> ms;
    long peakKiB = 0;
    int failed = 0;
    void add(const ProcessRun& r)
    {
        ms.push_back(r.ms);
        peakKiB = std::max(peakKiB, r.maxKiB);
        failed += r.status != 0;
    }
};

void printRow(const char* what, const Figures& f)
{
    std::printf("| %s | %.0f ms | %.1f MB |%s\n", what, median(f.ms), double(f.peakKiB) / 1024.0,
                f.failed ? qPrintable(QStringLiteral(" %1 failed").arg(f.failed)) : "");
}

} // namespace

int main(int argc, char** argv)
{
    // The children do their work without an application object, as the
    // shell library's entries do.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    if (args.size() == 4 && args[0] == "--add")
        return childAdd(args[1], args[2], args[3]);
    if (args.size() == 4 && args[0] == "--extract")
        return childExtract(args[1], args[2], args[3]);
    if (args.size() >= 2 && args[0] == "--list")
        return childList(args.mid(1));
    QCoreApplication app(argc, argv);

    const int repeat = tessivo::bench::takeRepeat(args, 3);
    const int sizeMB = tessivo::bench::takeIntOption(args, "--size", 400);
    if (args.isEmpty()) {
        std::fprintf(stderr, "bench_attachments [--repeat N] [--size MB] WORK [FILES OR FOLDERS...]\n");
        return 2;
    }
    const QString work = QFileInfo(args.takeFirst()).absoluteFilePath();
    QDir().mkpath(work);
    const QString self = QCoreApplication::applicationFilePath();
    const QString base = work + "/base.pdf";
    const QString source = work + "/big.bin";
    const QString ours = work + "/ours.pdf";
    const QString theirs = work + "/qpdf.pdf";
    const QString out = work + "/out";
    tessivo::bench::PdfWriter pdf;
    const int pages = pdf.reserve();
    const int page = pdf.add("<</Type/Page/Parent " + QByteArray::number(pages) + " 0 R/MediaBox[0 0 612 792]>>");
    pdf.set(pages, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    const int root = pdf.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>");
    QFile baseFile(base);
    if (!baseFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || baseFile.write(pdf.finish(root)) <= 0)
        return 1;
    baseFile.close();
    const qint64 size = qint64(sizeMB) << 20;
    if (QFileInfo(source).size() != size && !makeSource(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    const QByteArray sourceSum = sha256Of(source);
    // The same base encrypted with AES-256: the data is encrypted on the way
    // in and decrypted on the way out.
    const QString aesBase = work + "/base-aes256.pdf";
    QFile::remove(aesBase);
    if (runProcess({"qpdf", "--encrypt", kPassword, "owner", "256", "--", base, aesBase}).status != 0)
        return 1;

    std::printf("%d MB attachment, %d runs (median wall time, largest peak resident memory of one process):\n\n",
                sizeMB, repeat);
    std::printf("| | time | peak memory |\n|---|---|---|\n");
    for (const QString& input : {base, aesBase}) {
        const bool aes = input == aesBase;
        const QString password = "--password=" + kPassword;
        Figures oursAdd, qpdfAdd, oursExtract, qpdfExtract;
        for (int run = 0; run < repeat; ++run) {
            QFile::remove(ours);
            QFile::remove(theirs);
            oursAdd.add(runProcess({self, "--add", input, source, ours}));
            qpdfAdd.add(runProcess({"qpdf", password, input, "--add-attachment", source, "--", theirs}));
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            oursExtract.add(runProcess({self, "--extract", ours, "big.bin", out}));
            qpdfExtract.add(runProcess({"sh", "-c", "exec qpdf \"$3\" --show-attachment=big.bin \"$1\" > \"$2\"", "sh",
                                        theirs, out + "/qpdf.bin", password}));
            // Our file read by qpdf, and our extraction, hold the source's
            // bytes.
            if (run == 0 && (qpdfSha256(ours, "big.bin", work + "/check.bin") != sourceSum ||
                             sha256Of(out + "/big.bin") != sourceSum)) {
                std::fprintf(stderr, "our output does not hold the source's bytes\n");
                return 1;
            }
        }
        const char* kind = aes ? " (AES-256)" : "";
        printRow(qPrintable(QStringLiteral("tessivo: add to a new file%1").arg(kind)), oursAdd);
        printRow(qPrintable(QStringLiteral("qpdf --add-attachment%1").arg(kind)), qpdfAdd);
        printRow(qPrintable(QStringLiteral("tessivo: extract into a folder%1").arg(kind)), oursExtract);
        printRow(qPrintable(QStringLiteral("qpdf --show-attachment into a file%1").arg(kind)), qpdfExtract);
    }
    QFile::remove(ours);
    QFile::remove(theirs);
    QDir(out).removeRecursively();

    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 0;
    Figures oursList, qpdfList, oursOne;
    for (int run = 0; run < repeat; ++run) {
        oursOne.add(runProcess(QStringList{self, "--list"} + files, 600000));
        Figures a, b;
        for (const QString& file : files) {
            a.add(runProcess({self, "--list", file}, 60000));
            b.add(runProcess({"qpdf", "--list-attachments", file}, 60000));
        }
        double sumA = 0, sumB = 0;
        for (double v : a.ms)
            sumA += v;
        for (double v : b.ms)
            sumB += v;
        oursList.ms.push_back(sumA);
        qpdfList.ms.push_back(sumB);
        oursList.peakKiB = std::max(oursList.peakKiB, a.peakKiB);
        qpdfList.peakKiB = std::max(qpdfList.peakKiB, b.peakKiB);
    }
    std::printf("\n%lld files listed, one process per file (median of the runs' total wall time):\n\n",
                qlonglong(files.size()));
    std::printf("| | time | peak memory |\n|---|---|---|\n");
    printRow("tessivo: list", oursList);
    printRow("tessivo: list, all files in one process", oursOne);
    printRow("qpdf --list-attachments", qpdfList);
    return 0;
}
