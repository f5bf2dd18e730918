// Image samples converted to RGB through their colour space, as processes:
// tessivo-probe colormap (the stream decoded, each row converted by the
// image's colour map and written) beside pdfimages of the same image, in
// turn, on three 4000 x 3000 images: DeviceCMYK, a Separation with a
// sampled tint transform into CMYK, and an Indexed image over RGB.
//
//   bench_colorspace --make DIR          writes DIR/cmyk.pdf, DIR/separation.pdf
//                                        and DIR/indexed.pdf (the image is object 1)
//   bench_colorspace [--repeat N] DIR    the comparison (5 pairs unless given)

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

using namespace tessivo::bench;

namespace {

constexpr int Width = 4000, Height = 3000;

struct Input {
    const char* name;
    const char* space; // the image's /ColorSpace
    int comps;
};

// 256 samples of a tint into four inks, as a sampled function.
QByteArray tintTable()
{
    QByteArray t;
    for (int i = 0; i < 256; ++i) {
        t += char(i / 4);
        t += char(i);
        t += char(255 - i / 2);
        t += char(i > 200 ? i - 200 : 0);
    }
    return t;
}

QByteArray lookupTable()
{
    QByteArray t;
    for (int i = 0; i < 256; ++i) {
        t += char(i);
        t += char((i * 7) & 0xFF);
        t += char(255 - i);
    }
    return t;
}

// Smooth gradients with a little noise, as photographs compress: the
// data is Flate-coded, as in real files.
QByteArray pixels(int comps)
{
    QByteArray data(qsizetype(Width) * Height * comps, Qt::Uninitialized);
    quint32 x = 2463534242u;
    char* p = data.data();
    for (int y = 0; y < Height; ++y)
        for (int i = 0; i < Width; ++i)
            for (int c = 0; c < comps; ++c) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                *p++ = char(((i * (c + 1)) / 16 + y / 12 + int(x & 7)) & 0xFF);
            }
    return data;
}

bool writeInput(const QString& name, const QByteArray& space, int comps, const QByteArray& tint)
{
    PdfWriter w;
    // qCompress puts the length before a zlib stream.
    const QByteArray coded = qCompress(pixels(comps), 6).mid(4);
    const int image = w.addStream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(Width) + " /Height " +
                                      QByteArray::number(Height) + " /BitsPerComponent 8 /Filter /FlateDecode" +
                                      " /ColorSpace " + space,
                                  coded);
    const int function =
        tint.isEmpty() ? 0
                       : w.addStream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [256] "
                                     "/BitsPerSample 8",
                                     tint);
    if (image != 1 || (function != 0 && !space.contains(QByteArray::number(function) + " 0 R")))
        return false;
    const int pages = w.reserve();
    const int content = w.addStream("", "q 400 0 0 300 0 0 cm /Im0 Do Q");
    const int page = w.add("<< /Type /Page /Parent " + QByteArray::number(pages) +
                           " 0 R /MediaBox [0 0 400 300] /Resources << /XObject << /Im0 1 0 R >> >> /Contents " +
                           QByteArray::number(content) + " 0 R >>");
    w.set(pages, "<< /Type /Pages /Kids [" + QByteArray::number(page) + " 0 R] /Count 1 >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>");
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(w.finish(root)) >= 0 && f.flush() && isCleanPdf(name);
}

const Input Inputs[] = {
    {"cmyk.pdf", "/DeviceCMYK", 4},
    {"separation.pdf", "[/Separation /Spot /DeviceCMYK 2 0 R]", 1},
    {"indexed.pdf", "[/Indexed /DeviceRGB 255 <LOOKUP>]", 1},
};

int make(const QString& dir)
{
    for (const Input& in : Inputs) {
        QByteArray space = in.space;
        space.replace("LOOKUP", lookupTable().toHex());
        const QByteArray tint = space.contains("Separation") ? tintTable() : QByteArray();
        if (!writeInput(dir + "/" + in.name, space, in.comps, tint)) {
            std::fprintf(stderr, "%s could not be written\n", in.name);
            return 1;
        }
    }
    return 0;
}

// A binary PPM's pixels, empty when it is none of Width x Height.
QByteArray ppmPixels(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = "P6\n" + QByteArray::number(Width) + ' ' + QByteArray::number(Height) + "\n255\n";
    const QByteArray all = f.readAll();
    if (!all.startsWith(head) || all.size() != head.size() + qsizetype(Width) * Height * 3)
        return {};
    return all.mid(head.size());
}

int compare(const QString& dir, int repeat, const QString& probe)
{
    printPairHeader("pdfimages");
    for (const Input& in : Inputs) {
        const QString input = dir + "/" + in.name;
        const QString ours = dir + "/ours.ppm", theirs = dir + "/theirs";
        const auto command = [&](bool mine, int) {
            QFile::remove(mine ? ours : theirs + "-000.ppm");
            return mine ? QStringList{probe, "colormap", input, "1", ours} : QStringList{"pdfimages", input, theirs};
        };
        const ProcessRun first = runProcess(command(true, 0));
        const ProcessRun second = runProcess(command(false, 0));
        const QByteArray a = ppmPixels(ours), b = ppmPixels(theirs + "-000.ppm");
        // Both wrote the whole picture, and no picture of one colour; the
        // palette needs no ink model, so there both must agree exactly.
        const bool plain = !a.isEmpty() && a != QByteArray(a.size(), a[0]);
        if (first.status != 0 || second.status != 0 || !plain || b.isEmpty() ||
            (QByteArray(in.space).contains("Indexed") && a != b)) {
            std::fprintf(stderr, "%s: a conversion failed or differs (exit codes %d and %d)\n", in.name,
                         first.status, second.status);
            return 1;
        }
        if (!printPairRow(in.name, command, repeat))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]);
    const int repeat = takeRepeat(args, 5);
    const QString probe = QDir(app.applicationDirPath()).absoluteFilePath("../../tests/tools/probe/tessivo-probe");
    if (args.size() != 1 || !QFile::exists(probe)) {
        std::fprintf(stderr, "usage: bench_colorspace --make DIR | [--repeat N] DIR (the probe: %s)\n",
                     qPrintable(probe));
        return 2;
    }
    return compare(args[0], repeat, probe);
}
