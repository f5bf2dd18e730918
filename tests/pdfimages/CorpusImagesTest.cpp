// Every image object drawn in the corpus files a sweep takes, decoded by
// our source and by pdfimages -png (each file asked once of each oracle):
// the differences counted by kind and printed with their reason. The
// everyday run thins out files of very many or very large images; a full
// run (TESSIVO_FULL_CORPUS=1) takes every image.

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "OracleCompare.h"

#include <QFileInfo>
#include <QImageReader>
#include <map>
#include <set>

using namespace tessivo::test;
using namespace tessivo::test::pdfimages;

namespace {

struct Tally {
    std::map<std::string, int> counts; // by outcome
    std::vector<std::string> notes;    // every difference, with its reason
    int compared = 0, agreed = 0;
    int exactCompared = 0, exactDiffering = 0;
    int notDecoded = 0;
    void note(const QString& file, const PopplerImage& p, const std::string& what)
    {
        notes.push_back(QFileInfo(file).fileName().toStdString() + " object " + std::to_string(p.Object) + " (" +
                        p.Enc.toStdString() + ", " + p.Color.toStdString() + ", " + std::to_string(p.Bpc) +
                        " bits): " + what);
    }
};

// One image drawn by the file, ours against pdfimages' PNG (and, for a
// JPEG, djpeg -nosmooth's PNM of its stored bytes when it is given).
void judgeImage(const QString& file, const PopplerImage& p, const Decoded& d, const QString& png,
                const QByteArray& nosmooth, Tally& t)
{
    ++t.compared;
    if (d.Select != 1 || d.Decode != 1) {
        ++t.notDecoded;
        ++t.counts["not decoded"];
        t.note(file, p, "select " + std::to_string(d.Select) + ", decode " + std::to_string(d.Decode) + ": " +
                            d.Reason.toStdString());
        return;
    }
    const bool lossy = p.Enc == "jpeg" || p.Enc == "jpx";
    const bool device = p.Color == "gray" || p.Color == "rgb" || p.Color == "index" || p.Color == "-";
    // Grey pictures are compared as grey: fax pages of 5100 x 6600 pixels
    // would take four times the memory as RGB.
    const bool grey = p.Color == "gray" || p.Color == "-";
    const QImage picture(png);
    const QByteArray theirs = grey ? greyBytes(picture) : rgbBytes(picture);
    const QByteArray mine = grey ? greyBytes(d.Bitmap) : rgbBytes(d.Bitmap);
    if (theirs.isEmpty()) {
        ++t.counts["pdfimages wrote no picture"];
        return;
    }
    if (mine.size() != theirs.size()) {
        ++t.counts["sizes differ"];
        t.note(file, p, "sizes differ");
        return;
    }
    if (lossy) {
        const double db = psnrOf(mine, theirs);
        bool ok = db >= 30 || (!device && db >= 20);
        // Real JPEGs subsample their colours: pdfimages smooths them back up,
        // our decoder repeats each sample, as djpeg -nosmooth does.
        if (!ok && p.Enc == "jpeg" && p.Color != "cmyk" && !nosmooth.isEmpty()) {
            const QByteArray plain = grey ? greyBytes(QImage::fromData(nosmooth)) : rgbBytes(QImage::fromData(nosmooth));
            ok = psnrOf(mine, plain) >= 40;
            if (ok) {
                ++t.counts["JPEG, as djpeg -nosmooth"];
                t.note(file, p, "PSNR " + std::to_string(db) + " against pdfimages, equal to djpeg -nosmooth");
                ++t.agreed;
                return;
            }
        }
        ++t.counts[ok ? "lossy, within PSNR" : "lossy, apart"];
        if (!ok)
            t.note(file, p, "PSNR " + std::to_string(db) + (p.Color == "cmyk" ? " (our CMYK rule for JPEG)" : ""));
        t.agreed += ok;
        return;
    }
    const int worst = maxChannelDifference(mine, theirs);
    if (p.Type == "stencil") {
        // pdfimages writes a mask's bits as they are, whatever its /Decode.
        const bool ok = worst == 0 || mine == inverted(theirs);
        ++t.counts[ok ? "stencil, equal" : "stencil, apart"];
        t.agreed += ok;
        ++t.exactCompared;
        if (!ok) {
            ++t.exactDiffering;
            t.note(file, p, "stencil differs");
        }
        return;
    }
    if (device) {
        ++t.exactCompared;
        const bool ok = worst <= (p.Bpc == 16 ? 1 : 0);
        ++t.counts[ok ? "device space, equal" : "device space, apart"];
        t.agreed += ok;
        if (!ok) {
            ++t.exactDiffering;
            t.note(file, p, "largest difference " + std::to_string(worst));
        }
        return;
    }
    // CMYK and the spaces that end in inks or are calibrated: our rule is
    // not poppler's; near is what can be asked.
    const bool ok = psnrOf(mine, theirs) >= 20;
    ++t.counts[ok ? "colour rule, near" : "colour rule, apart"];
    t.agreed += ok;
    if (!ok)
        t.note(file, p, "largest difference " + std::to_string(worst) + " (our colour rule)");
}

void sweep(int shard, int shards)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfimages");
    const QStringList files = corpusSweepPaths();
    // pdfimages writes fax pages of 5100 x 6600 pixels; Qt reads no more than
    // 128 MB a picture unless told.
    QImageReader::setAllocationLimit(0);
    // Damaged files are read differently by every reader: only files qpdf
    // checks cleanly have one right answer and count against the bounds;
    // the images of the others are compared and their outcomes printed.
    Tally clean, damaged;
    int filesJudged = 0;
    std::map<std::string, int> passed, imagesPassed;
    for (int i = shard; i < files.size(); i += shards) {
        const QString& file = files[i];
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        if (popplerNeverEnds(name)) {
            ++passed["poppler never ends"];
            continue;
        }
        const QString password = corpusPassword(name);
        const bool isDamaged = qpdfCheckOfCorpusFile(file, password).exitCode != 0;
        Tally& t = isDamaged ? damaged : clean;
        QStringList pw;
        if (!password.isEmpty())
            pw << "-upw" << password;
        const ProcessResult list = oracleAnswer("pdfimages", QStringList{"-list"} + pw + QStringList{file}, file, 30000);
        if (list.exitCode != 0) {
            ++passed["pdfimages refuses"];
            continue;
        }
        std::vector<PopplerImage> drawn;
        std::set<int> seen;
        for (const PopplerImage& p : parsePopplerList(list.out))
            if (p.Object > 0 && seen.insert(p.Object).second)
                drawn.push_back(p);
        if (drawn.empty())
            continue;
        std::unique_ptr<tessivo::imaging::TImagesDecoder> made =
            tessivo::imaging::CreateImagesDecoder(file, QString(), false, false);
        auto* ours = dynamic_cast<tessivo::imaging::TPDFGetImages*>(made.get());
        bool unsupported = false;
        if (!ours || !ours->Ready || !ours->CanExtract(password, unsupported)) {
            ++passed["not opened by us"];
            t.notes.push_back(name.toStdString() + ": not opened");
            t.notDecoded += int(drawn.size());
            t.compared += int(drawn.size());
            continue;
        }
        const QString dir = testTempDir() + "/" + QString::number(i);
        QDir().mkpath(dir);
        const ProcessResult png = runProcess("pdfimages", QStringList{"-png"} + pw + QStringList{file, dir + "/p"}, 120000);
        if (png.exitCode != 0) {
            ++passed["pdfimages -png fails"];
            continue;
        }
        ++filesJudged;
        // The everyday run takes a spread of a file's images when it has
        // many (one page of 415 strips) and one of its huge ones (fax pages
        // of 5100 x 6600 pixels); a full run takes them all.
        const bool everyday = !fullCorpusRun();
        const size_t step = everyday && drawn.size() > 40 ? (drawn.size() + 39) / 40 : 1;
        int huge = 0;
        for (size_t k = 0; k < drawn.size(); ++k) {
            const PopplerImage& p = drawn[k];
            if (k % step != 0) {
                ++imagesPassed["everyday run: a spread of 40 images of a file"];
                continue;
            }
            if (everyday && qint64(p.Width) * p.Height > 10'000'000 && huge++ > 0) {
                ++imagesPassed["everyday run: one image over 10 million pixels a file"];
                continue;
            }
            const Decoded d = decodeObject(*ours, p.Object, false);
            QByteArray nosmooth;
            QString stored = dir + QStringLiteral("/stored-%1").arg(p.Object);
            if (p.Enc == "jpeg" && haveTool("djpeg") &&
                ours->SaveImage(stored, p.Object, tessivo::imaging::isfPNG, true, 90, 300, false, {}))
                nosmooth = runProcess("djpeg", {"-nosmooth", "-dct", "int", "-pnm", stored}).out;
            judgeImage(file, p, d, dir + QStringLiteral("/p-%1.png").arg(p.Num, 3, 10, QLatin1Char('0')), nosmooth, t);
        }
        ours->Release();
        QDir(dir).removeRecursively();
    }
    const auto summaryOf = [](const char* what, const Tally& t) {
        std::string summary = std::string(what) + ": " + std::to_string(t.compared) + " images, " +
                              std::to_string(t.agreed) + " agree;";
        for (const auto& [outcome, n] : t.counts)
            summary += " " + outcome + ": " + std::to_string(n) + ";";
        return summary;
    };
    std::string summary = std::to_string(filesJudged) + " files; " + summaryOf("clean files", clean);
    for (const auto& [why, n] : passed)
        summary += " files passed by (" + why + "): " + std::to_string(n) + ";";
    for (const auto& [why, n] : imagesPassed)
        summary += " images passed by (" + why + "): " + std::to_string(n) + ";";
    GTEST_LOG_(INFO) << summary;
    for (const std::string& n : clean.notes)
        GTEST_LOG_(INFO) << n;
    GTEST_LOG_(INFO) << summaryOf("damaged files (qpdf --check)", damaged);
    for (const std::string& n : damaged.notes)
        GTEST_LOG_(INFO) << "damaged: " << n;
    // Real files: every image pdfimages draws is decoded but for a few,
    // and the images of device spaces and masks are equal but for a few.
    EXPECT_GE(clean.compared, corpusSweepFloor(200, 60) / (2 * shards));
    EXPECT_LE(clean.notDecoded * 50, clean.compared) << summary;
    EXPECT_LE(clean.exactDiffering * 50, std::max(1, clean.exactCompared)) << summary;
}

} // namespace

TEST(PdfImagesCorpus, EveryDrawnImageAsPdfimagesShard1) { sweep(0, 4); }

TEST(PdfImagesCorpus, EveryDrawnImageAsPdfimagesShard2) { sweep(1, 4); }

TEST(PdfImagesCorpus, EveryDrawnImageAsPdfimagesShard3) { sweep(2, 4); }

TEST(PdfImagesCorpus, EveryDrawnImageAsPdfimagesShard4) { sweep(3, 4); }
