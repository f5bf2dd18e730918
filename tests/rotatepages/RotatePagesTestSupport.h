#pragma once
// Files the rotate-pages tests turn, and what the oracles say of them: each
// page's rotation by pdfinfo, renderings by MuPDF, pictures by ImageMagick.

#include "../engineassembler/AssemblerTestUtil.h"
#include "../mixtools/MixToolsTestSupport.h"
#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>

namespace tessivo::test::rotate {

// Pages of the given sizes ("W x H"), each printing its number.
inline QString pagesFile(const QString& dir, const QString& leaf, const std::vector<std::pair<int, int>>& sizes)
{
    assembler::PdfSpec spec;
    for (const auto& [w, h] : sizes) {
        assembler::PageSpec p;
        p.Width = w;
        p.Height = h;
        spec.Pages.push_back(p);
    }
    return assembler::writePdf(dir, leaf, spec);
}

inline QString portraitPages(const QString& dir, const QString& leaf, int count)
{
    return pagesFile(dir, leaf, std::vector<std::pair<int, int>>(size_t(count), {300, 400}));
}

// Each page's rotation ("Page N rot") as pdfinfo reads it; empty on failure.
inline std::vector<int> pageRotations(const QString& file)
{
    const ProcessResult r = runProcess("pdfinfo", {"-f", "1", "-l", "1000", file});
    std::vector<int> rotations;
    if (r.exitCode != 0)
        return rotations;
    static const QRegularExpression line(QStringLiteral("^Page\\s+(\\d+) rot:\\s+(-?\\d+)"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(r.out));
    while (it.hasNext())
        rotations.push_back(it.next().captured(2).toInt());
    return rotations;
}

inline QByteArray sha256Of(const QString& file)
{
    return QCryptographicHash::hash(readFileBytes(file), QCryptographicHash::Sha256).toHex();
}

// A file that is no PDF at all.
inline QString damagedFile(const QString& dir, const QString& leaf)
{
    const QString path = dir + '/' + leaf;
    writeFileBytes(path, "%PDF-1.7\nthis is no document, only its first line\n");
    return path;
}

// Pixels that differ by more than 10% between two pictures of one size;
// -1 when ImageMagick could not compare them.
inline long long differingPixels(const QString& a, const QString& b)
{
    const ProcessResult r = runProcess("compare", {"-metric", "AE", "-fuzz", "10%", a, b, "null:"});
    bool ok = false;
    const long long n = QString::fromUtf8(r.err).trimmed().split(' ').value(0).toDouble(&ok);
    return ok && (r.exitCode == 0 || r.exitCode == 1) ? n : -1;
}

inline QSize pictureSize(const QString& file)
{
    const ProcessResult r = runProcess("identify", {"-format", "%w %h", file});
    const QList<QByteArray> parts = r.out.trimmed().split(' ');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// The first page drawn by MuPDF at 72 pixels per inch, as PNG.
inline bool drawFirstPage(const QString& pdf, const QString& png, int dpi = 72, bool gray = false)
{
    QStringList args{"draw", "-q", "-r", QString::number(dpi), "-o", png};
    if (gray)
        args << "-c" << "gray";
    args << pdf << "1";
    return runProcess("mutool", args).exitCode == 0;
}

} // namespace tessivo::test::rotate
