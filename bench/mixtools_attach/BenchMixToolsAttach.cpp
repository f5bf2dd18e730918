// Packing 1,000 files (a tree of 50 folders) into a new PDF package through
// the MixTools window's hidden run, beside one qpdf run that adds the same
// files with one --add-attachment each; every entry extracted, beside
// pdfdetach -saveall; and the time the window takes to show a package of
// 5,000 entries once loading starts.
//
//   bench_mixtools_attach [--repeat N] [WORK]

#include "bench/support/BenchSupport.h"
#include "core/params/ToolConfigs.h"
#include "pdf/engine/attachments/PdfAttachments.h"
#include "tools/mixtools/MixToolsForm.h"
#include "tools/mixtools/MixToolsJob.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTreeWidget>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::bench;

namespace {

// folders x filesPerFolder files of about 4 KB under root; the folders' paths.
QStringList makeTree(const QString& root, int folders, int filesPerFolder)
{
    QDir(root).removeRecursively();
    QStringList paths;
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/folder%1").arg(f, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        paths << folder;
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile file(folder + QStringLiteral("/file%1.txt").arg(i, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray("line of file ").append(QByteArray::number(f * 1000 + i)).append('\n').repeated(220));
        }
    }
    return paths;
}

// A package job over files: hidden (the job's options, no window) or shown.
TMixToolsCfg packageJob(const QStringList& files, bool hidden)
{
    TMixToolsCfg cfg;
    cfg.Files = files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    cfg.Options3.Operation = mixtools::mmPackage;
    cfg.OptionsKind = 2;
    cfg.ShowErrors = hidden ? 0 : 1;
    cfg.RunDirectly = hidden ? 1 : 0;
    cfg.Permitted = 1;
    return cfg;
}

// The hidden run of a new package: the folders in, the package out; its time.
double packOurs(const QStringList& folders, const QString& output, const QString& cover)
{
    QFile::remove(output);
    TMixToolsCfg cfg = packageJob(folders, true);
    cfg.Text3 = output;
    cfg.Strings8 = cover.toLocal8Bit(); // the custom cover sheet
    QElapsedTimer t;
    t.start();
    mixtools::TMixToolsForm form;
    form.ApplyConfig(cfg);
    const bool ok = mixtools::RunWithoutWindow(form);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ok && QFile::exists(output) ? ms : -1;
}

double extractOurs(const QString& package, const QString& into)
{
    QDir(into).removeRecursively();
    QDir().mkpath(into);
    QElapsedTimer t;
    t.start();
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    pdf::engine::TPDFAttachments doc(params);
    pdf::engine::TAttachmentsTree tree;
    pdf::engine::TPortfolioSettings settings;
    if (!doc.LoadPortfolio(package, tree, settings, true) || !tree.Root)
        return -1;
    const bool ok = doc.ExtractItem(*tree.Root->Entry, into);
    return ok ? double(t.nsecsElapsed()) / 1e6 : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 3);
    const QString work = args.isEmpty() ? QDir::tempPath() + QStringLiteral("/mixtools-attach-bench") : args.first();
    QDir().mkpath(work);

    const QStringList folders = makeTree(work + QStringLiteral("/src"), 50, 20);
    QStringList files;
    for (const QString& f : folders)
        for (const QString& leaf : QDir(f).entryList(QDir::Files, QDir::Name))
            files << f + QLatin1Char('/') + leaf;

    // qpdf needs a base document: the package's cover sheet.
    const QString cover = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../program/coversheet.pdf"));
    std::vector<double> ours, theirs, oursX, theirsX;
    for (int run = 0; run < repeat; ++run) {
        ours.push_back(packOurs(folders, work + QStringLiteral("/ours.pdf"), cover));
        QStringList q{QStringLiteral("qpdf"), cover, work + QStringLiteral("/qpdf.pdf")};
        int n = 0;
        for (const QString& f : files)
            q << QStringLiteral("--add-attachment") << f << QStringLiteral("--key=%1-%2").arg(++n).arg(QFileInfo(f).fileName())
              << QStringLiteral("--");
        theirs.push_back(runTimed(q, 600000).wallMs);
        oursX.push_back(extractOurs(work + QStringLiteral("/ours.pdf"), work + QStringLiteral("/x-ours")));
        QDir(work + QStringLiteral("/x-theirs")).removeRecursively();
        QDir().mkpath(work + QStringLiteral("/x-theirs"));
        theirsX.push_back(runTimed({QStringLiteral("pdfdetach"), QStringLiteral("-saveall"), QStringLiteral("-o"),
                                    work + QStringLiteral("/x-theirs"), work + QStringLiteral("/ours.pdf")},
                                   600000)
                              .wallMs);
    }
    std::printf("| | ours | peer | ratio |\n|---|---|---|---|\n");
    std::printf("| pack 1,000 files in 50 folders (peer: qpdf) | %.1f ms | %.1f ms | %.2f |\n", median(ours), median(theirs),
                median(ours) / median(theirs));
    std::printf("| extract every entry (peer: pdfdetach -saveall) | %.1f ms | %.1f ms | %.2f |\n", median(oursX),
                median(theirsX), median(oursX) / median(theirsX));

    // 5,000 entries: made once by the hidden run, then shown by the window.
    const QStringList big = makeTree(work + QStringLiteral("/big"), 50, 100);
    const QString bigPackage = work + QStringLiteral("/big.pdf");
    if (packOurs(big, bigPackage, cover) < 0) {
        std::printf("the 5,000-entry package could not be made\n");
        return 1;
    }
    std::vector<double> shown;
    for (int run = 0; run < repeat; ++run) {
        TMixToolsCfg cfg = packageJob({bigPackage}, false);
        cfg.Options3.Package.PackageFromList = 1;
        QElapsedTimer t;
        t.start();
        mixtools::TMixToolsForm form;
        form.ApplyConfig(cfg);
        form.show();
        QCoreApplication::processEvents();
        shown.push_back(double(t.nsecsElapsed()) / 1e6);
        if (form.AttachmentsTreeData()->FileCount() < 5000)
            std::printf("only %d entries shown\n", form.AttachmentsTreeData()->FileCount());
    }
    std::printf("| window shows the 5,000-entry package | %.1f ms | target 1,000 ms | |\n", median(shown));
    return 0;
}
