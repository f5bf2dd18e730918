#pragma once
// PDF files of image objects for the extract-images tests: each image on a
// page of its own, stored deflated (RGB samples) or as JPEG, with pixels
// that differ from image to image, so a blank or swapped picture shows.

#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <algorithm>
#include <zlib.h>

namespace tessivo::test::extractimages {

struct ImageSpec {
    int Width = 40, Height = 20;
    bool Jpeg = false;
    // Colours that change by one level a pixel (for renderers that place
    // samples half a pixel apart) instead of the sharper bands.
    bool Smooth = false;
};

// A picture of w x h: diagonal colour bands shifted by seed, or smooth
// ramps.
inline QImage patternImage(int w, int h, int seed, bool smooth = false)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, smooth ? QColor(std::min(255, x + seed * 20), std::min(255, y + seed * 10),
                                                      std::min(255, (x + y) / 2))
                                             : QColor((x * 7 + seed * 40) % 256, (y * 11 + seed * 90) % 256,
                                                      ((x + y) * 5 + seed * 23) % 256));
    return image;
}

inline QByteArray deflate(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.resize(int(size));
    return out;
}

// The PDF: catalog 1, pages 2, then for image i its page (3 + 3i), its
// content (4 + 3i) and the image object (5 + 3i). images, when given, gets
// the image object numbers.
inline QByteArray imagesPdf(const QList<ImageSpec>& specs, QList<int>* images = nullptr)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    for (int i = 0; i < specs.size(); ++i)
        kids += QByteArray::number(3 + 3 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(specs.size()) + " >>";
    for (int i = 0; i < specs.size(); ++i) {
        const ImageSpec& s = specs[i];
        const int page = 3 + 3 * i, image = page + 2;
        const QByteArray w = QByteArray::number(s.Width), h = QByteArray::number(s.Height);
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im0 "
                       + QByteArray::number(image) + " 0 R >> >> /Contents " + QByteArray::number(page + 1) + " 0 R >>";
        objects << StreamObject("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q");
        const QImage picture = patternImage(s.Width, s.Height, i, s.Smooth);
        const QByteArray dict = "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h
                                + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
        if (s.Jpeg) {
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "JPEG", 90);
            objects << StreamObject(jpeg, dict + " /Filter /DCTDecode");
        } else {
            QByteArray samples;
            for (int y = 0; y < s.Height; ++y)
                samples.append(reinterpret_cast<const char*>(picture.constScanLine(y)), s.Width * 3);
            objects << StreamObject(deflate(samples), dict + " /Filter /FlateDecode");
        }
        if (images)
            *images << image;
    }
    return BuildPdf(objects);
}

// The benchmarks' inputs in dir: images.pdf (500 images of 320 x 240,
// deflated RGB and JPEG in turn) and pages.pdf (300 pages of 612 x 792,
// each drawing one image). False when a file cannot be written.
inline bool writeBenchPdfs(const QString& dir)
{
    QDir().mkpath(dir);
    QList<ImageSpec> images;
    for (int i = 0; i < 500; ++i)
        images << ImageSpec{320, 240, i % 2 == 1};
    QList<ImageSpec> pages;
    for (int i = 0; i < 300; ++i)
        pages << ImageSpec{612, 792, i % 2 == 1};
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
    };
    return write(dir + "/images.pdf", imagesPdf(images)) && write(dir + "/pages.pdf", imagesPdf(pages));
}

} // namespace tessivo::test::extractimages
