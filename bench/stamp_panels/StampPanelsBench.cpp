// The stamp window's property panels: 500 objects (texts, shapes, pictures
// and multimedia-free kinds mixed) selected in turn, the panel load timed
// alone and with the selection's repaint; then 100 edits of one text object
// (size, colour, rotation and text in turn) each shown in the designer at
// once. Beside each edit: `tessivo-probe stamp` of the same text onto a
// one-page file plus `mutool draw` of the page, what a user without panels
// would run to see the change.
//
//   bench_stamp_panels [--objects N] [--edits N]

#include "BenchSupport.h"
#include "stamps/text/StampTextObject.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::stamps;

namespace {

QByteArray onePagePdf()
{
    bench::PdfWriter w;
    const int tree = w.reserve();
    const int contents = w.addStream({}, "0.2 0.3 0.7 rg 40 600 500 200 re f");
    const int page = w.add("<</Type/Page/Parent " + QByteArray::number(tree) + " 0 R/MediaBox[0 0 595 842]/Contents " +
                           QByteArray::number(contents) + " 0 R>>");
    w.set(tree, "<</Type/Pages/Kids[" + QByteArray::number(page) + " 0 R]/Count 1>>");
    return w.finish(w.add("<</Type/Catalog/Pages " + QByteArray::number(tree) + " 0 R>>"));
}

int argValue(const QStringList& args, const char* name, int fallback)
{
    const int at = int(args.indexOf(QLatin1String(name)));
    return at > 0 && at + 1 < args.size() ? std::max(1, args[at + 1].toInt()) : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QApplication app(argc, argv);
    const int objects = argValue(app.arguments(), "--objects", 500);
    const int edits = argValue(app.arguments(), "--edits", 100);
    QTemporaryDir dir;
    const QString file = dir.filePath("page.pdf");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(onePagePdf()) <= 0)
            return 1;
    }
    RegisterStampWindowKinds();
    TStampWatermarkForm form;
    form.resize(1100, 800);
    form.show();
    QApplication::processEvents();
    for (int i = 0; i < objects; ++i) {
        TStampObject* o = i % 2 ? form.CreateNewShapeObjClick() : form.CreateNewTextObjectClick(false);
        if (!o)
            return 1;
        o->Anchor = uint8_t(i % 9);
    }
    form.RepaintDesigner();

    std::vector<double> loadMs, selectMs;
    for (int i = 0; i < objects; ++i) {
        QElapsedTimer t;
        t.start();
        form.ShowObjectProperties(form.Model().GetItem(i));
        loadMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        form.SelectObject(i);
        selectMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // Edits of one text object, each shown in the designer at once.
    form.SelectObject(0);
    std::vector<double> editMs;
    for (int i = 0; i < edits; ++i) {
        QElapsedTimer t;
        t.start();
        switch (i % 4) {
        case 0: form.FontSize->setValue(20 + i % 30); break;
        case 1: form.OBJAngle->setText(QString::number(i % 90)); break;
        case 2: form.Text->setText(QStringLiteral("Edit %1").arg(i)); break;
        default: form.OpacityLevel->setValue(30 + i % 70); break;
        }
        form.Timer1Timer();
        editMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> peerMs;
    long peerKiB = 0;
    for (int i = 0; i < edits; ++i) {
        const QString out = dir.filePath("stamped.pdf");
        QFile::remove(out);
        const bench::TimedRun stamp = bench::runTimed(
            {TESSIVO_PROBE_PATH, "stamp", file, out, "--text", QStringLiteral("Edit %1").arg(i), "--size",
             QString::number(20 + i % 30), "--rotate", QString::number(i % 90)});
        const bench::TimedRun draw =
            bench::runTimed({"mutool", "draw", "-q", "-o", dir.filePath("page.png"), "-r", "72", out, "1"});
        if (!stamp.ok || !draw.ok) {
            std::fprintf(stderr, "the stamp or the drawing failed at edit %d\n", i);
            return 1;
        }
        peerMs.push_back(stamp.wallMs + draw.wallMs);
        peerKiB = std::max({peerKiB, stamp.peakKb, draw.peakKb});
    }
    std::printf("objects %d, edits %d\n", objects, edits);
    std::printf("panel load alone:        median %.3f ms, max %.3f ms\n", bench::median(loadMs),
                *std::max_element(loadMs.begin(), loadMs.end()));
    std::printf("selection with repaint:  median %.2f ms, max %.2f ms\n", bench::median(selectMs),
                *std::max_element(selectMs.begin(), selectMs.end()));
    std::printf("edit shown in designer:  median %.2f ms, max %.2f ms\n", bench::median(editMs),
                *std::max_element(editMs.begin(), editMs.end()));
    std::printf("probe stamp + mutool:    median %.2f ms, max %.2f ms, peak %ld KiB\n", bench::median(peerMs),
                *std::max_element(peerMs.begin(), peerMs.end()), peerKiB);
    form.close();
    return 0;
}
