// Every image object of a file saved as PNG, as processes: this program's
// --once (the PDF image source: each candidate selected, decoded and saved
// through SaveImage) beside pdfimages -png of the same file, in turn.
//
//   bench_pdf_images --make DIR         writes DIR/fixture.pdf: 200 images of
//                                       every filter chain and colour space of
//                                       the image-object tests
//   bench_pdf_images [--repeat N] DIR   the comparison on DIR/fixture.pdf and
//                                       on every other PDF file in DIR (copies
//                                       of the corpus's largest image files)
//   bench_pdf_images --once FILE OUT    saves every image of FILE into OUT

#include "BenchSupport.h"

#include "pdfimages/OracleFixtures.h"
#include "core/files/SafeOutput.h"
#include "tools/imagesources/PdfGetImages.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

using namespace tessivo::bench;

namespace {

int saveEvery(const QStringList& args)
{
    int argc = 1;
    char name[] = "bench_pdf_images";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    auto source = tessivo::imaging::CreateImagesDecoder(args[0], QString(), true, false);
    if (!source || !source->Ready)
        return 1;
    QDir().mkpath(args[1]);
    // As the extract-images tool saves: into one batch, flushed together.
    tessivo::TSafeOutputBatch batch;
    source->Batch = &batch;
    int saved = 0;
    const int count = source->GetCount();
    for (int i = 0; i < count; ++i) {
        if (source->Select(i, false) != 1)
            continue;
        QString file = args[1] + QStringLiteral("/im-%1").arg(i);
        saved += source->SaveImage(file, i, tessivo::imaging::isfPNG, false, 90, 300, true, {});
    }
    if (!batch.Land())
        saved -= int(batch.Failed().size());
    source->Release();
    std::fprintf(stderr, "%d images saved\n", saved);
    return saved > 0 ? 0 : 1;
}

int make(const QString& dir)
{
    QString why;
    const auto& rows = tessivo::test::pdfimages::imageRows(&why);
    if (rows.empty()) {
        std::fprintf(stderr, "the fixture rows cannot be made: %s\n", qPrintable(why));
        return 1;
    }
    // Rows and their soft masks over and over up to 200 images.
    std::vector<tessivo::test::pdfimages::ImageRow> chosen;
    int images = 0;
    for (size_t i = 0; images < 200; ++i) {
        const auto& row = rows[i % rows.size()];
        if (images + 1 + int(row.SMask) > 200)
            continue;
        chosen.push_back(row);
        images += 1 + int(row.SMask);
    }
    QDir().mkpath(dir);
    QFile f(dir + "/fixture.pdf");
    return f.open(QIODevice::WriteOnly) && f.write(tessivo::test::pdfimages::combinedPdf(chosen)) > 0 ? 0 : 1;
}

int compare(const QString& dir, int repeat, const QString& self)
{
    printPairHeader("pdfimages -png");
    for (const QString& input : pdfFilesIn({dir})) {
        const QString out = dir + "/out";
        const auto command = [&](bool ours, int) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            return ours ? QStringList{self, "--once", input, out} : QStringList{"pdfimages", "-png", input, out + "/p"};
        };
        if (!printPairRow(qPrintable(QFileInfo(input).fileName()), command, repeat))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--once") == 0)
        return saveEvery({QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])});
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]);
    const int repeat = takeRepeat(args, 5);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_pdf_images --make DIR | [--repeat N] DIR | --once FILE OUT\n");
        return 2;
    }
    return compare(args[0], repeat, QCoreApplication::applicationFilePath());
}
