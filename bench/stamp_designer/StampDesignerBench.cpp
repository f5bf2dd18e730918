// The stamp designer with its page preview: 20 objects (shapes and texts)
// over each page of a 100-page file shown in turn (the page number set, the
// page rendered and the designer repainted), and drag steps of one object,
// beside `mutool draw` of the same page at the paint box's size: what a
// user would run to see that page. Ours runs in this process; mutool as one
// process a page.
//
//   bench_stamp_designer [--pages N]

#include "BenchSupport.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace tessivo;
using namespace tessivo::stamps;

namespace {

// pages A4 pages of text lines and boxes.
QByteArray manyPagesPdf(int pages)
{
    bench::PdfWriter w;
    // Reserved up front because the pages refer to their parent tree, whose Kids array is known
    // only after the last page.
    const int tree = w.reserve();
    const int font = w.add("<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    QByteArray kids;
    for (int p = 0; p < pages; ++p) {
        QByteArray content = "0.2 0.3 0.7 rg 40 600 500 200 re f 0 g BT /F 11 Tf 50 560 Td ";
        // Each line moves the text position down by 13 points from 560, so the last one stands at
        // 560 - 39 * 13 = 53, still on the page. The page number in the text makes every page's
        // content differ.
        for (int i = 0; i < 40; ++i)
            content += "(Page " + QByteArray::number(p + 1) + " line " + QByteArray::number(i) +
                       " of the text the page holds) Tj 0 -13 Td ";
        content += "ET";
        const int contents = w.addStream({}, content);
        const int page = w.add("<</Type/Page/Parent " + QByteArray::number(tree) + " 0 R/MediaBox[0 0 595 842]"
                               "/Resources<</Font<</F " + QByteArray::number(font) + " 0 R>>>>/Contents " +
                               QByteArray::number(contents) + " 0 R>>");
        kids += QByteArray::number(page) + " 0 R ";
    }
    w.set(tree, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(pages) + ">>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(tree) + " 0 R>>"));
}

long selfPeakKiB()
{
    // On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so two readings show
    // only how much the peak grew between them.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin while QApplication is constructed, so this has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    int pages = 100;
    const QStringList args = app.arguments();
    // Index 0 is the program's name and -1 means the option is absent, hence the test for more
    // than 0. Text that isn't a number converts to 0 and is raised to 1, which keeps the timing
    // lists below from being empty.
    if (const int at = int(args.indexOf("--pages")); at > 0 && at + 1 < args.size())
        pages = std::max(1, args[at + 1].toInt());
    QTemporaryDir dir;
    const QString file = dir.filePath("pages.pdf");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(manyPagesPdf(pages)) <= 0)
            return 1;
    }
    RegisterStampWindowKinds();
    TStampWatermarkForm form;
    TBatchFileArray batch{{file, nullptr}};
    form.SetBatchFiles(batch);
    form.resize(1000, 900);
    form.show();
    // Handles the events queued by show() now, so that they don't fall into a timed step.
    QApplication::processEvents();
    for (int i = 0; i < 20; ++i) {
        // Even turns make texts and odd turns shapes, ten of each. Object 1 is therefore the first
        // shape, the one dragged later.
        TStampObject* o = i % 2 ? form.CreateNewShapeObjClick() : form.CreateNewTextObjectClick(false);
        if (!o)
            return 1;
        // Spreads the objects over the nine anchors and a grid of offsets: i = 7 gets anchor 7,
        // OffsetX 40 and OffsetY -20.
        o->Anchor = uint8_t(i % 9);
        o->OffsetX = (i % 5) * 20;
        o->OffsetY = -(i / 5) * 20;
    }
    form.FitToPage->setChecked(false);
    form.ShowPreviewButton->setChecked(true);
    // One untimed repaint with the preview switched on, so that its first set-up doesn't count as
    // a page switch. The memory reading that follows also includes it.
    form.RepaintDesigner();
    const long before = selfPeakKiB();

    std::vector<double> switchMs;
    for (int p = 1; p <= pages; ++p) {
        QElapsedTimer t;
        t.start();
        // A spin box signals only a change of value. If it already stands at p, as it may for the
        // first page, the step measures little more than the repaint.
        form.PreviewPageNumEdit->setValue(p);
        form.RepaintDesigner();
        switchMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Drag steps of one object: a press on it, then moves of 3 pixels.
    const QJsonObject d = form.DesignerDetails();
    // The rectangle is read as left, top, right, bottom, and the press goes to its middle so that
    // it lands on the object: 100, 40, 180, 90 would give the point 140, 65.
    const QJsonArray r = d["objects"].toArray()[1].toObject()["rect"].toArray();
    const int x = (r[0].toInt() + r[2].toInt()) / 2, y = (r[1].toInt() + r[3].toInt()) / 2;
    form.PaintBox1MouseDown(Qt::LeftButton, x, y);
    std::vector<double> dragMs;
    for (int i = 1; i <= 60; ++i) {
        QElapsedTimer t;
        t.start();
        // The pointer moves right and up in three sweeps: i = 1 is 3 pixels from the press, i = 19
        // is 57, and i = 20 jumps back to 0. Offsets count from the press point, so they don't add
        // up.
        form.PaintBox1MouseMove(Qt::LeftButton, x + 3 * (i % 20), y - 3 * (i % 20));
        dragMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The 60th move already returned to the press point, since 60 % 20 is 0, so the release adds
    // no further movement.
    form.PaintBox1MouseUp(Qt::LeftButton, x, y);
    const long after = selfPeakKiB();

    const QJsonArray page = d["page"].toArray();
    // The page's size in the paint box, right minus left and bottom minus top, is handed to mutool
    // so that both sides draw at about the same number of pixels.
    const QString w = QString::number(page[2].toInt() - page[0].toInt());
    const QString h = QString::number(page[3].toInt() - page[1].toInt());
    std::vector<double> mutoolMs;
    long mutoolKiB = 0;
    for (int p = 1; p <= pages; ++p) {
        // Each page is a new process, so its time includes starting mutool and opening the file.
        // The same PNG name is reused for every page.
        const bench::TimedRun run =
            bench::runTimed({"mutool", "draw", "-q", "-o", dir.filePath("page.png"), "-w", w, "-h", h, file,
                             QString::number(p)});
        if (!run.ok) {
            std::fprintf(stderr, "mutool draw failed on page %d\n", p);
            return 1;
        }
        mutoolMs.push_back(run.wallMs);
        mutoolKiB = std::max(mutoolKiB, run.peakKb);
    }
    std::printf("pages %d, paint box page %s x %s pixels\n", pages, qPrintable(w), qPrintable(h));
    std::printf("page switch with repaint: median %.2f ms, max %.2f ms\n", bench::median(switchMs),
                *std::max_element(switchMs.begin(), switchMs.end()));
    std::printf("mutool draw of the page:  median %.2f ms, max %.2f ms, peak %ld KiB\n", bench::median(mutoolMs),
                *std::max_element(mutoolMs.begin(), mutoolMs.end()), mutoolKiB);
    std::printf("drag step: median %.2f ms, max %.2f ms\n", bench::median(dragMs),
                *std::max_element(dragMs.begin(), dragMs.end()));
    std::printf("process peak: %ld KiB before the pages, %ld KiB after\n", before, after);
    form.close();
    return 0;
}
