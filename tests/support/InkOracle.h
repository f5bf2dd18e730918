#pragma once
// MuPDF's ink values as an oracle of images whose colours end in CMYK: its
// rendering with -c cmyk as a PAM, and the program's rule that turns ink
// values into RGB, applied to them. Our CMYK-to-RGB rule is not poppler's,
// so these images are judged by the inks MuPDF finds instead.

#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>

namespace tessivo::test {

// MuPDF's CMYK rendering (a PAM of tuple type CMYK) as four bytes a pixel.
inline bool readCmykPam(const QString& path, int& width, int& height, QByteArray& cmyk)
{
    const QByteArray bytes = readFileBytes(path);
    const qsizetype end = bytes.indexOf("ENDHDR\n");
    if (!bytes.startsWith("P7\n") || end < 0)
        return false;
    int depth = 0;
    for (const QByteArray& line : bytes.left(end).split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 2)
            continue;
        if (f[0] == "WIDTH")
            width = f[1].toInt();
        else if (f[0] == "HEIGHT")
            height = f[1].toInt();
        else if (f[0] == "DEPTH")
            depth = f[1].toInt();
    }
    cmyk = bytes.mid(end + 7);
    return depth == 4 && cmyk.size() == qsizetype(width) * height * 4;
}

// The program's rule for ink values, applied to the values MuPDF found.
inline QByteArray inksToRgb(const uchar* ink)
{
    const auto clip = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double k = ink[3] / 255.0;
    const double c = clip(ink[0] / 255.0 + k), m = clip(ink[1] / 255.0 + k), y = clip(ink[2] / 255.0 + k);
    const double aw = (1 - c) * (1 - m) * (1 - y), ac = c * (1 - m) * (1 - y), am = (1 - c) * m * (1 - y),
                 ay = (1 - c) * (1 - m) * y, ar = (1 - c) * m * y, ag = c * (1 - m) * y, ab = c * m * (1 - y);
    const double rgb[3] = {aw + 0.9137 * am + 0.9961 * ay + 0.9882 * ar, aw + 0.6196 * ac + ay + 0.5176 * ag,
                           aw + 0.7804 * ac + 0.5412 * am + 0.0667 * ar + 0.2118 * ag + 0.4863 * ab};
    QByteArray out;
    for (double v : rgb)
        out += char(int(clip(v) * 255 + 0.5));
    return out;
}

} // namespace tessivo::test
