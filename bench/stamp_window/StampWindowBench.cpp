// The stamp window shown with 1,000 PDF files listed (each read for its
// page count), beside `qpdf --show-npages` run over the same files one
// after the other; and a template of 500 objects opened in the window and
// saved again. Ours runs in this process (offscreen); qpdf as processes.
//
//   bench_stamp_window [--files N] [--objects N] [--repeat N]

#include "BenchSupport.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo;

namespace {

// The pages have no content, as only their number matters to both sides. The tree's number is
// reserved first because each page names it as Parent.
QByteArray pagesPdf(int count)
{
    bench::PdfWriter w;
    const int pages = w.reserve();
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(w.add("<</Type/Page/Parent " + QByteArray::number(pages) +
                                         " 0 R/MediaBox[0 0 595 842]>>")) + " 0 R ";
    w.set(pages, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(count) + ">>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(pages) + " 0 R>>"));
}

// Succeeds only if every byte was accepted, and closes the file on return so that the window and
// qpdf can open it by name.
bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = bench::takeRepeat(args, 3);
    const int fileCount = bench::takeIntOption(args, "--files", 1000);
    const int objectCount = bench::takeIntOption(args, "--objects", 500);
    QTemporaryDir tmp;
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(tmp.path() + "/config"));

    TBatchFileArray files;
    for (int i = 0; i < fileCount; ++i) {
        const QString name = tmp.path() + QStringLiteral("/f%1.pdf").arg(i);
        // Page counts cycle from 1 to 20: file 0 has 1 page, file 19 has 20 and file 20 has 1
        // again.
        if (!writeFile(name, pagesPdf(1 + i % 20)))
            return 1;
        files.push_back({name, nullptr});
    }

    std::vector<double> ours, theirs;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        {
            // The form lives in its own block inside the timed span, so the measurement covers
            // building, filling, showing and destroying the window, and each run starts with a new
            // one.
            stamps::TStampWatermarkForm form;
            // The form is handed a copy, so whatever it does with the array, files stays complete
            // for the qpdf loop and the next run.
            TBatchFileArray copy = files;
            form.SetBatchFiles(copy);
            form.show();
            QCoreApplication::processEvents();
            // Guards the comparison: a window that listed fewer files would look faster than it
            // is.
            if (form.FileRows().size() != fileCount) {
                std::fprintf(stderr, "the window listed %d of %d files\n", int(form.FileRows().size()), fileCount);
                return 1;
            }
        }
        ours.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // The files are taken one after the other, so the total includes starting a qpdf process
        // for each.
        for (const TBatchFile& f : files) {
            const bench::ProcessRun run = bench::runProcess({"qpdf", "--show-npages", f.FileName});
            if (run.status != 0) {
                std::fprintf(stderr, "qpdf failed on %s\n", qPrintable(f.FileName));
                return 1;
            }
        }
        theirs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("| %d files listed with their page counts | time (median of %d) |\n|---|---|\n", fileCount, repeat);
    std::printf("| stamp window shown (TPDFInfo per file) | %.1f ms |\n", bench::median(ours));
    std::printf("| qpdf --show-npages, one process a file | %.1f ms |\n\n", bench::median(theirs));

    // A template of objectCount objects: texts and shapes in turn.
    const QString templ = tmp.path() + "/big.stp";
    {
        // The kinds have to be registered before AddNewObject is asked for texts and shapes by
        // kind.
        stamps::RegisterStampWindowKinds();
        pdf::engine::TStampObjectList model;
        for (int i = 0; i < objectCount; ++i)
            model.AddNewObject(i % 2 ? pdf::engine::skShape : pdf::engine::skText, pdf::engine::kStampModelVersion);
        QString error;
        if (!stamps::SaveStampTemplate(templ, model, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    std::vector<double> open, save;
    // One window serves all runs, so each opening has to replace the objects of the one before.
    // The count check below would catch a model that grew, for example to 1,000 objects on the
    // second run instead of 500.
    stamps::TStampWatermarkForm form;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        t.start();
        if (!form.TemplateOpenClick(templ, true) || form.Model().Count() != objectCount)
            return 1;
        open.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        // Saved under another name, so big.stp stays the same input for every run.
        if (!form.SaveTemplateClick(tmp.path() + "/again.stp"))
            return 1;
        save.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("| template of %d objects (%lld bytes) | time (median of %d) |\n|---|---|\n", objectCount,
                QFile(templ).size(), repeat);
    // The round trip is the sum of the two medians, not the median of the sums: runs of 10 + 9, 20
    // + 3 and 30 + 4 ms print 24, while their middle sum is 23.
    std::printf("| opened in the window | %.1f ms |\n| saved | %.1f ms |\n| round trip | %.1f ms |\n",
                bench::median(open), bench::median(save), bench::median(open) + bench::median(save));
    return 0;
}
