// Renames and moves outline items through the reader form's outline editor
// (the tree's in-place rename and its drop handler, each step timed on the
// window thread), then Save As; beside it, in the same run, qpdf applies the
// same edits with --update-from-json: the objects our save changed, taken
// from qpdf's own JSON of both files.
//   bench_reader_outline_edit --make FILE [--items N]   writes the input (default 20,000 items)
//   bench_reader_outline_edit [--steps N] [--repeat R] FILE WORKDIR

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Chapters of 99 sections each, every chapter open.
bool makeInput(const QString& path, int items)
{
    constexpr int pages = 100, children = 99;
    std::vector<QByteArray> objects;
    objects.push_back("<</Type/Catalog/Pages 2 0 R/Outlines 3 0 R>>");
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + p) + " 0 R ";
    objects.push_back("<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + "/MediaBox[0 0 612 792]>>");
    // Holds the place of object 3, the outline root, whose First, Last and Count depend on the
    // chapters computed further down. Without it the pages would not start at object 4, where the
    // Kids array expects them.
    objects.push_back({});
    for (int p = 0; p < pages; ++p)
        objects.push_back("<</Type/Page/Parent 2 0 R>>");
    const int first = int(objects.size()) + 1;
    // A chapter is never cut short, so the count is rounded up: 250 items asked for become 3
    // chapters and 300 items.
    const int tops = (items + children) / (children + 1);
    // Chapters lie 100 object numbers apart, so links to a neighbour can be written before that
    // neighbour is pushed: chapter 0 is 104, chapter 1 is 204.
    const auto topNumber = [&](int t) { return first + t * (children + 1); };
    for (int t = 0; t < tops; ++t) {
        const int n = topNumber(t);
        // A positive Count means the chapter is open and shows its 99 sections.
        QByteArray item = "<</Title(Chapter " + QByteArray::number(t) + ")/Parent 3 0 R/Dest[" +
                          QByteArray::number(4 + t % pages) + " 0 R/Fit]/First " + QByteArray::number(n + 1) +
                          " 0 R/Last " + QByteArray::number(n + children) + " 0 R/Count " +
                          QByteArray::number(children);
        if (t > 0)
            item += "/Prev " + QByteArray::number(topNumber(t - 1)) + " 0 R";
        if (t + 1 < tops)
            item += "/Next " + QByteArray::number(topNumber(t + 1)) + " 0 R";
        objects.push_back(item + ">>");
        for (int c = 1; c <= children; ++c) {
            // Sections carry a plain destination and no action. The remainder keeps the target
            // among the page objects 4 to 103.
            QByteArray kid = "<</Title(Section " + QByteArray::number(c) + ")/Parent " + QByteArray::number(n) +
                             " 0 R/Dest[" + QByteArray::number(4 + c % pages) + " 0 R/FitH 500]";
            if (c > 1)
                kid += "/Prev " + QByteArray::number(n + c - 1) + " 0 R";
            if (c < children)
                kid += "/Next " + QByteArray::number(n + c + 1) + " 0 R";
            objects.push_back(kid + ">>");
        }
    }
    // With every chapter open, the root's Count is the number of all visible items, chapters and
    // sections together: 200 chapters give 200 * 100 = 20,000.
    objects[2] = "<</Type/Outlines/First " + QByteArray::number(topNumber(0)) + " 0 R/Last " +
                 QByteArray::number(topNumber(tops - 1)) + " 0 R/Count " + QByteArray::number(tops * (children + 1)) +
                 ">>";
    QByteArray out = "%PDF-1.7\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Offsets are collected in object order, since the position in the cross-reference table
        // is what ties an offset to its object number.
        offsets.push_back(out.size());
        out += QByteArray::number(qlonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qlonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
    // Ten padded digits and a tail of ten characters make the fixed 20 bytes of an entry; a
    // shorter tail would shift all the entries after it.
    for (const qsizetype o : offsets)
        out += QByteArray::number(qlonglong(o)).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<</Size " + QByteArray::number(qlonglong(objects.size() + 1)) + "/Root 1 0 R>>\nstartxref\n" +
           QByteArray::number(qlonglong(xref)) + "\n%%EOF\n";
    QFile f(path);
    // A write that stores fewer bytes than were built counts as a failure, which main turns into
    // exit code 2.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(out) == out.size();
}

// The objects of b that differ from a's, as an update qpdf takes.
QByteArray changedObjects(const QByteArray& jsonA, const QByteArray& jsonB)
{
    // The "qpdf" array has two elements: a header at index 0 and, at index 1, a map from keys such
    // as "obj:4 0 R" to objects.
    const QJsonObject a = QJsonDocument::fromJson(jsonA).object()["qpdf"].toArray()[1].toObject();
    const QJsonObject b = QJsonDocument::fromJson(jsonB).object()["qpdf"].toArray()[1].toObject();
    QJsonObject changed;
    // Walks the saved file's objects, so an object it added is included too: looking up its key in
    // a gives an undefined value, which differs from what b holds. Objects found only in a are not
    // reported, and the trailer is skipped by the key prefix.
    for (auto it = b.begin(); it != b.end(); ++it)
        if (it.key().startsWith(QLatin1String("obj:")) && a.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    // The header comes from the saved file, the one the copied objects belong to, and goes first
    // because qpdf expects header and objects in that order.
    const QJsonObject header = QJsonDocument::fromJson(jsonB).object()["qpdf"].toArray()[0].toObject();
    QJsonObject root{{"version", 2}, {"qpdf", QJsonArray{header, changed}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this while the QApplication is built, so setting it later would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--make")) {
        if (args.size() < 2)
            return 1;
        const QString file = args[1];
        args = args.mid(2);
        return makeInput(file, bench::takeIntOption(args, "--items", 20000)) ? 0 : 2;
    }
    // The options are taken out of args first; the check below relies on exactly the file and the
    // work folder being left.
    const int steps = bench::takeIntOption(args, "--steps", 1000);
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 2 || !imaging::EnsurePdfiumLoaded(true)) {
        std::fprintf(stderr, "usage: bench_reader_outline_edit [--steps N] [--repeat R] FILE WORKDIR\n");
        return 1;
    }
    const QString file = args[0];
    const QDir work(args[1]);
    QDir().mkpath(work.path());
    RegisterPdfDocumentHandler();
    std::vector<double> stepMs, renameMs, moveMs, saveMs, qpdfMs;
    // Every pass opens the same input in a new window and form. The edits are saved to another
    // file in the work folder, so later passes start from the same outline and repeat the same
    // steps.
    for (int r = 0; r < repeat; ++r) {
        QWidget window;
        window.resize(1000, 700);
        auto* form = new TDocumentReaderForm(&window, false, false);
        form->resize(1000, 700);
        window.show();
        QElapsedTimer wait;
        wait.start();
        // Keeps the window thread serving events while it waits. Both waits of a pass draw on one
        // budget of 120 seconds, counted from the window's show.
        const auto serve = [&](const std::function<bool()>& done) {
            while (!done() && wait.elapsed() < 120000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                QThread::yieldCurrentThread();
            }
            return done();
        };
        serve([&] { return !form->FirstTabTimer.isActive(); });
        // Besides being loaded and shown, the document must have settled its work, so that the
        // first steps are not timed against the tail of the opening.
        if (!form->OpenFile(file, true, false, false) || !serve([&] {
                TDocumentRenderHandler* h = form->Documents().CurrentHandler();
                return h && h->Loaded && form->Reader()->Document() == h && h->WorkSettled();
            })) {
            std::fprintf(stderr, "the file did not open\n");
            return 2;
        }
        if (form->LeftPanelPageControl->width() <= 1)
            form->ApplicationSideContractExpandToolButtonClick();
        // The steps find their nodes by position in this tree, and the chapter count that wraps
        // their paths is read from it, so it has to be filled first.
        form->FillOutlineTree();
        const int tops = form->BookmarksTree->topLevelItemCount();
        for (int s = 0; s < steps; ++s) {
            QElapsedTimer clock;
            clock.start();
            // Even steps rename and odd steps move, so both kinds are timed on a tree that keeps
            // changing. With 200 chapters, step 202 renames "2/2", the third section of the third
            // chapter.
            if (s % 2 == 0) {
                // Renamed in place: a section of a chapter.
                QTreeWidgetItem* node = form->OutlineNodeAt(QStringLiteral("%1/%2").arg(s % tops).arg(s % 50));
                form->BookmarksTree->setCurrentItem(node);
                // Setting the text makes the tree emit its item-changed signal, as the end of an
                // edit in place does.
                node->setText(0, QStringLiteral("Renamed %1").arg(s));
            } else {
                // A section dragged below a section of another chapter.
                QTreeWidgetItem* from = form->OutlineNodeAt(QStringLiteral("%1/0").arg(s % tops));
                // Paths are resolved at each step, so they follow the moves already made. With 200
                // chapters, step 199 takes "199/0" to "6/3". Of 1,000 steps, the 500 moves draw on
                // the 100 odd chapters, five sections from each, so a first section is still there
                // to take.
                QTreeWidgetItem* to = form->OutlineNodeAt(QStringLiteral("%1/3").arg((s + 7) % tops));
                form->BookmarksTree->setCurrentItem(from);
                QString error;
                form->BookmarksTreeDragDrop(from, to, 2, error);
            }
            // The step's repaint and relayout count too.
            QCoreApplication::processEvents();
            // The time goes into the common list and into the list of its kind, so the printed
            // summary can give both the overall spread and the two medians.
            stepMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            (s % 2 == 0 ? renameMs : moveMs).push_back(stepMs.back());
        }
        const QString ours = work.filePath("ours.pdf");
        // Removes the result of an earlier pass, so that each save starts without a file of that
        // name.
        QFile::remove(ours);
        QElapsedTimer clock;
        clock.start();
        QString error;
        if (!form->SaveAs(ours, error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
            return 2;
        }
        saveMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        form->Documents().CurrentHandler()->OutlineModified = false;
        // The form goes before the qpdf part starts, so its document does not stay open meanwhile.
        // The parent window, still in scope, then has no form left to delete.
        delete form;
        // The same edits for qpdf: the objects our save changed.
        const QString update = work.filePath("update.json");
        QFile u(update);
        u.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Both JSON dumps and their comparison are made outside the timed run, so qpdf's figure
        // covers only the process that applies the update.
        u.write(changedObjects(bench::toolOutput({"qpdf", "--json-output", "--json-key=qpdf", file}),
                               bench::toolOutput({"qpdf", "--json-output", "--json-key=qpdf", ours})));
        // Closing flushes the buffered JSON, which has to be on disk before the other process
        // opens it by name.
        u.close();
        const bench::TimedRun run = bench::runTimed(
            {"qpdf", file, "--update-from-json=" + update, work.filePath("theirs.pdf")}, 600000);
        if (!run.ok) {
            std::fprintf(stderr, "qpdf --update-from-json failed\n");
            return 2;
        }
        // This is the time of a whole process, start and parsing included, whereas our save was
        // timed inside a running program with the file already open.
        qpdfMs.push_back(run.wallMs);
    }
    // Sorting serves both the percentile, picked by index, and the slowest step, read from the
    // end. With 3 passes of 1,000 steps, 2999 * 0.99 is 2969.01, cut to index 2969.
    std::sort(stepMs.begin(), stepMs.end());
    const double p99 = stepMs[size_t(double(stepMs.size() - 1) * 0.99)];
    const double save = bench::median(saveMs), qpdf = bench::median(qpdfMs);
    std::printf("panel steps: %zu, median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms\n", stepMs.size(),
                bench::median(stepMs), p99, stepMs.back());
    std::printf("renames: median %.2f ms; moves: median %.2f ms\n", bench::median(renameMs), bench::median(moveMs));
    // A ratio above 1 means our save took longer than qpdf's run; 0 is printed when there is no
    // qpdf time to divide by.
    std::printf("save as: %.1f ms, qpdf --update-from-json: %.1f ms, ratio %.2f\n", save, qpdf,
                qpdf > 0 ? save / qpdf : 0.0);
    return 0;
}
