#pragma once
// Pictures, TIFF files, JPEG 2000 files and comic books made for the picture
// documents' tests by the oracles (convert, opj_compress, exiftool) and by
// small writers of ZIP and tar archives whose entry names we choose.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tessivo::test {

// A stored (uncompressed) ZIP of the entries in order; a name ending in '/'
// is a folder. With badCrc the first file entry's CRC is wrong.
QByteArray makeZip(const QList<QPair<QString, QByteArray>>& entries, bool badCrc = false);
// A ustar archive of the entries in order; a name ending in '/' is a folder.
QByteArray makeTar(const QList<QPair<QString, QByteArray>>& entries);
// A two-page TIFF whose first page (width x height, one colour) is followed
// by a reduced-resolution image of it (thumbW x thumbH, another colour).
bool writeTiffWithReducedImage(const QString& path, int width, int height, int thumbW, int thumbH);

// The fixtures, made once per test program in its temporary folder; empty
// when an oracle needed for them is missing (Missing says which).
struct TPictureFixtures {
    QString Folder;
    QString Missing;
    QString P1, P2, P3;  // PNG pictures of 40 x 30, 25 x 50 and 60 x 20
    QString Tiff;        // the three as pages
    QString Gif;         // three 30 x 20 frames
    QString Jp2;         // P1 as JPEG 2000
    QString Cbz, Cbt;    // pages P1 ("a/01.png"), P2 ("02.png"), P3 ("03.png") and P1 ("../x.png"),
                         // a folder "a/" and a text entry
    QString Thumb;       // 160 x 120 JPEG with a 32 x 24 EXIF thumbnail
    QString Plain;       // 160 x 120 JPEG without one
};
const TPictureFixtures& pictureFixtures();

} // namespace tessivo::test
