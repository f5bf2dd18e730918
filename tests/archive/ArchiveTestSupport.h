#pragma once
// Archives made by the tests: through libarchive's writer (any name, links,
// huge entries of zeros), through bsdtar as a user would make them, and a
// small RAR 4 writer of stored entries (no RAR writer exists here).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tessivo::test {

struct TTestEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Device };
    QByteArray Name;        // bytes as stored
    QByteArray Data;        // file data; link target for links
    Kind Type = File;
    int64_t Zeros = 0;      // appended after Data without holding it in memory
};

// format: libarchive's format name ("zip", "7zip", "pax", "ustar", "cpio",
// "arbsd"); filter: "" or "gzip", "bzip2", "xz", "compress"; options as
// libarchive takes them ("zip:compression=store").
bool writeArchive(const QString& path, const char* format, const std::vector<TTestEntry>& entries,
                  const char* filter = "", const char* options = "");

// RAR 4 archive of stored entries (file data, folders, Unix links), names
// flagged as Unicode when not ASCII. With volumeSize > 0 the data is split
// over volumes "base.part1.rar", "base.part2.rar", ... and their names are
// returned; path must then end ".part1.rar".
QStringList writeRar4(const QString& path, const std::vector<TTestEntry>& entries, int volumeSize = 0);

// Runs bsdtar with args; true when it exits 0.
bool bsdtar(const QStringList& args, QByteArray* out = nullptr);

// A picture file's bytes made by Qt (format "png", "jpg", "bmp").
QByteArray pictureBytes(int width, int height, unsigned rgb, const char* format = "png");

// Names of every file and folder below dir (relative, sorted), links too.
QStringList treeOf(const QString& dir);

} // namespace tessivo::test
