#pragma once
// Shared by the DCT tests: fixtures, the oracles' decodings and comparisons.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessivo::dcttest {

QString fixturePath(const QString& name);
QByteArray fixture(const QString& name);

// djpeg -nosmooth -dct int -pnm of the JPEG bytes, as Format_RGB888; null
// when djpeg fails.
QImage djpeg(const QByteArray& jpeg);

// The largest difference of any channel of any pixel; -1 when the sizes or
// formats differ.
int maxDifference(const QImage& a, const QImage& b);

// Whether every pixel of rows [from, to) is white.
bool rowsWhite(const QImage& image, int from, int to);

// Number of distinct grey levels or colours in a few sample rows: a blank
// picture has 1.
int distinctColours(const QImage& image);

} // namespace tessivo::dcttest
