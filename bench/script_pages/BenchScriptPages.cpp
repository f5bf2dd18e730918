// The scripts' page objects and document merger beside the peer tools, in
// the same run, through the same members a script calls (IDispatch):
//   bench_script_pages [--repeat N] [--files 200] [--pages 5000] [--render 100] [FOLDER...]
// merge: per clean corpus file the pages 1-2 and its first page turned a
//   quarter, into one file; qpdf --empty --pages of the same ranges.
// boxes: the five boxes of every page of a file of N pages (the corpus
//   files' pages repeated); pdfinfo -box -f 1 -l N.
// render: N pages to PNG at 150 dpi; mutool draw -r 150 of the same pages.

#include "BenchSupport.h"
#include "scripting/model/QuorObject.h"
#include "scripting/model/ScriptFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::bench;
using platform::com::ComPtr;

namespace {

// The member's id is looked up by name on every call, so the lookup is part of each measured time,
// as for a late-bound script call. A failed call is printed on stderr and the run goes on with
// whatever the result holds.
Variant callMember(IDispatch* object, const char* name, WORD flags, std::vector<Variant> args = {})
{
    Variant result;
    QString error;
    if (FAILED(invokeDispatch(object, dispIdOf(object, QString::fromLatin1(name)), flags, args, &result, &error)))
        std::fprintf(stderr, "%s: %s\n", name, qPrintable(error));
    return result;
}

// The arguments carry the index of an indexed property, as in Item.
Variant get(IDispatch* o, const char* name, std::vector<Variant> args = {})
{
    return callMember(o, name, DISPATCH_PROPERTYGET, std::move(args));
}

void put(IDispatch* o, const char* name, const Variant& v)
{
    Variant ignored;
    invokeDispatch(o, dispIdOf(o, QString::fromLatin1(name)), DISPATCH_PROPERTYPUT, {v}, &ignored);
}

// Reads the timer without stopping it and keeps the fraction: 1,500,000 ns gives 1.5.
double ms(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// The clock starts before the batch is built and is read after the save, so creating the objects
// counts too, just as the peer's figure includes its process start. Each file adds three pages:
// its pages 1 and 2, then page 1 again, turned.
double oursMerge(const QStringList& files, const QString& out)
{
    QElapsedTimer t;
    t.start();
    TBatchFileArray batch;
    for (const QString& f : files)
        batch.push_back(TBatchFile{f, nullptr});
    auto root = ComPtr<TQuorObject>::adopt(new TQuorObject(batch));
    IDispatch* selected = get(root.get(), "SelectedFiles").dispatchValue();
    Variant merger = callMember(root.get(), "CreateDocumentMerger", DISPATCH_METHOD);
    IDispatch* m = merger.dispatchValue();
    // One index serves both lists: the batch was filled in the order of files, so item i of
    // SelectedFiles stands for files[i].
    for (int i = 0; i < files.size(); ++i) {
        IDispatch* file = get(selected, "Item", {Variant::fromInt(i)}).dispatchValue();
        // The range is text and counts pages from 1, while Item below counts from 0; both start at
        // the first page.
        callMember(m, "MergeDocument", DISPATCH_METHOD, {Variant::fromString(files[i]), Variant::fromString("1-2")});
        Variant page = get(get(file, "Pages").dispatchValue(), "Item", {Variant::fromInt(0)});
        // The turn is set before MergePage is given this page object, so that the merger meets the
        // page already turned.
        put(page.dispatchValue(), "Rotation", Variant::fromInt(90));
        callMember(m, "MergePage", DISPATCH_METHOD, {page});
    }
    if (!callMember(m, "EndAndSaveTo", DISPATCH_METHOD, {Variant::fromString(out)}).boolValue())
        std::fprintf(stderr, "merge failed: %s\n", qPrintable(get(m, "LastError").toText()));
    return ms(t);
}

// Adds the right edge of each box to sum, so every box object is really fetched and read: 5,000
// pages make 25,000 boxes a pass. The file must have at least the given number of pages.
double oursBoxes(const QString& file, int pages, double* sum)
{
    QElapsedTimer t;
    t.start();
    auto object = CreateStandaloneFileObject(file);
    const Variant pagesObject = get(object.get(), "Pages");
    IDispatch* list = pagesObject.dispatchValue();
    for (int i = 0; i < pages; ++i) {
        Variant page = get(list, "Item", {Variant::fromInt(i)});
        for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
            Variant r = get(page.dispatchValue(), box);
            *sum += get(r.dispatchValue(), "Right").doubleValue();
        }
    }
    return ms(t);
}

// Opening the file is timed along with the drawing. Names count from 1, so index 0 writes
// ours1.png, and a later repeat writes to the same names.
double oursRender(const QString& file, int pages, const QString& dir)
{
    QElapsedTimer t;
    t.start();
    auto object = CreateStandaloneFileObject(file);
    const Variant pagesObject = get(object.get(), "Pages");
    IDispatch* list = pagesObject.dispatchValue();
    for (int i = 0; i < pages; ++i) {
        Variant page = get(list, "Item", {Variant::fromInt(i)});
        callMember(page.dispatchValue(), "RenderToFile", DISPATCH_METHOD,
                   {Variant::fromString(dir + QStringLiteral("/ours%1.png").arg(i + 1)), Variant::fromInt(150)});
    }
    return ms(t);
}

} // namespace

// The stages must run in this order: boxes and rendering both use pages.pdf, which is joined from
// the peer's output of the merge stage.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The options are taken out first, since what is left in args is read as the corpus folders.
    const int repeat = takeRepeat(args, 3);
    const int fileCount = takeIntOption(args, "--files", 200);
    const int pageCount = takeIntOption(args, "--pages", 5000);
    const int renderCount = takeIntOption(args, "--render", 100);
    QStringList clean;
    // Two pages are needed for the range 1-2. Output that is not a number converts to 0, which
    // leaves the file out.
    for (const QString& f : corpusPdfFiles(args))
        if (isCleanPdf(f) && toolOutput({"qpdf", "--show-npages", f}).trimmed().toInt() >= 2)
            clean << f;
    if (clean.isEmpty())
        return 1;
    const QString work = QDir::tempPath() + "/bench-script-pages";
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    // Merge.
    const QStringList files = cycled(clean, fileCount);
    QStringList qpdf = {"qpdf", "--empty", "--pages"};
    // Each file is named twice to get the same three pages as oursMerge, here without the turn.
    for (const QString& f : files)
        qpdf << f << "1-2" << f << "1";
    qpdf << "--" << work + "/theirs-merge.pdf";
    std::vector<double> ours, theirs;
    for (int r = 0; r < repeat; ++r) {
        ours.push_back(oursMerge(files, work + "/ours-merge.pdf"));
        theirs.push_back(runTimed(qpdf, 600000).wallMs);
    }
    std::printf("| merge %d files | %.0f ms | %.0f ms (qpdf) | %.2f |\n", int(files.size()), median(ours),
                median(theirs), median(ours) / median(theirs));

    // Boxes: the merged file's pages, joined until pageCount.
    QStringList join = {"qpdf", "--empty", "--pages"};
    int have = 0;
    // Each copy adds three pages per merged file: 200 files give 600, so 5,000 pages take nine
    // copies and the joined file has 5,400.
    for (int i = 0; have < pageCount; ++i) {
        join << work + "/theirs-merge.pdf";
        have += 3 * int(files.size());
    }
    join << "--" << work + "/pages.pdf";
    runTimed(join, 600000);
    const QString many = work + "/pages.pdf";
    ours.clear();
    theirs.clear();
    double sum = 0;
    for (int r = 0; r < repeat; ++r) {
        ours.push_back(oursBoxes(many, pageCount, &sum));
        theirs.push_back(runTimed({"pdfinfo", "-box", "-f", "1", "-l", QString::number(pageCount), many}, 600000).wallMs);
    }
    std::printf("| boxes of %d pages | %.0f ms | %.0f ms (pdfinfo) | %.2f |\n", pageCount, median(ours), median(theirs),
                median(ours) / median(theirs));

    // Render.
    ours.clear();
    theirs.clear();
    for (int r = 0; r < repeat; ++r) {
        ours.push_back(oursRender(many, renderCount, work));
        // The peer puts the page number in place of %d, giving one PNG per page as on our side.
        theirs.push_back(runTimed({"mutool", "draw", "-q", "-r", "150", "-o", work + "/theirs%d.png", many,
                                   QStringLiteral("1-%1").arg(renderCount)},
                                  600000)
                             .wallMs);
    }
    std::printf("| render %d pages at 150 dpi | %.0f ms | %.0f ms (mutool) | %.2f |\n", renderCount, median(ours),
                median(theirs), median(ours) / median(theirs));
    QDir(work).removeRecursively();
    // A sum of zero means that no box gave a positive right edge, so the run counts as failed.
    return sum > 0 ? 0 : 1;
}
