// The image objects of files the tests write, one row of filters, colour
// space, bits, /Decode and soft mask a file, judged by pdfimages (its list,
// its PNG files and the data it stores), MuPDF's ink values, qpdf's object
// list, libtiff's tiffinfo and ImageMagick; and the same images from an
// object-stream copy and from copies encrypted three ways.

#include "OracleCompare.h"
#include "OracleFixtures.h"
#include "PdfFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <tiffio.h>

using namespace tessivo::test;
using namespace tessivo::test::pdfimages;
using tessivo::imaging::TPDFGetImages;

namespace {

#define REQUIRE_ROWS()                                                                   \
    QString why_;                                                                        \
    const std::vector<ImageRow>& rows = imageRows(&why_);                                \
    if (rows.empty())                                                                    \
        GTEST_SKIP() << why_.toStdString() << "; test skipped";

void requireOracles()
{
    for (const char* tool : {"pdfimages", "qpdf", "mutool", "tiffinfo", "convert"})
        if (!haveTool(tool))
            GTEST_SKIP() << "tool " << tool << " is not installed; test skipped";
}

QString writeRow(const ImageRow& row, int index)
{
    const QString pdf = testTempDir() + QStringLiteral("/row-%1.pdf").arg(index);
    EXPECT_TRUE(writeFileBytes(pdf, rowPdf(row)));
    return pdf;
}

// Our colour kind of a row: none without /ColorSpace (JPX), an ICC-based
// space's alternate (the device space of its component count), else the
// kind of what pdfimages names.
int expectedColourKind(const ImageRow& row, const QByteArray& popplerColor)
{
    if (row.Space.isEmpty())
        return 0;
    if (row.Space.contains("{icc1}"))
        return 1;
    if (row.Space.contains("{icc3}"))
        return 3;
    if (row.Space.contains("{icc4}"))
        return 5;
    return colourKindOf(popplerColor);
}

QString filterText(const QByteArray& filter) { return QString::fromLatin1(filter); }

// One row: pdfimages' list and pixels, our kinds and pixels, and the data as
// stored.
void judgeRow(const ImageRow& row, int index)
{
    SCOPED_TRACE(row.Name.toStdString());
    const QString pdf = writeRow(row, index);
    const ProcessResult check = runProcess("qpdf", {"--check", pdf});
    ASSERT_EQ(check.exitCode, 0) << check.out.toStdString();
    const QString dir = testTempDir() + QStringLiteral("/row-%1").arg(index);
    QDir().mkpath(dir);

    // pdfimages: the image (and its soft mask) drawn on the page.
    const ProcessResult list = runProcess("pdfimages", {"-list", pdf});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const std::vector<PopplerImage> drawn = parsePopplerList(list.out);
    ASSERT_EQ(drawn.size(), row.SMask ? 2u : 1u) << list.out.toStdString();
    // pdfimages lists and numbers the soft mask of some images first.
    const size_t imageAt = drawn[0].Type == "smask" ? 1 : 0, maskAt = 1 - imageAt;
    ASSERT_EQ(runProcess("pdfimages", {"-png", pdf, dir + "/p"}).exitCode, 0);

    auto source = openImages(pdf);
    ASSERT_TRUE(source);
    const Decoded ours = decodeObject(*source, kRowImage);
    ASSERT_EQ(ours.Select, 1) << ours.Reason.toStdString();
    ASSERT_EQ(ours.Decode, 1) << ours.Reason.toStdString();
    // Every column is kept, whatever the width and depth.
    EXPECT_EQ(ours.Bitmap.size(), QSize(row.Width, row.Height));
    EXPECT_EQ(ours.Kind, row.Kind);
    EXPECT_EQ(ours.Mask, row.Mask);
    EXPECT_EQ(drawn[imageAt].Object, kRowImage);
    EXPECT_EQ(QSize(drawn[imageAt].Width, drawn[imageAt].Height), QSize(row.Width, row.Height));
    EXPECT_EQ(drawn[imageAt].Color, row.PopplerColor);
    EXPECT_EQ(ours.Bpc, drawn[imageAt].Bpc);
    EXPECT_EQ(ours.ColorKind, expectedColourKind(row, drawn[imageAt].Color));
    EXPECT_EQ(ours.Description, QStringLiteral("(%1x%2) %3 objNum:%4")
                                    .arg(row.Width)
                                    .arg(row.Height)
                                    .arg(filterText(row.Filter))
                                    .arg(kRowImage));
    ASSERT_TRUE(severalColours(ours.Rgb));

    const QImage poppler(dir + QStringLiteral("/p-%1.png").arg(drawn[imageAt].Num, 3, 10, QLatin1Char('0')));
    const QByteArray theirs = rgbBytes(poppler);
    switch (row.How) {
    case Judge::Poppler:
        EXPECT_LE(maxChannelDifference(ours.Rgb, theirs), row.Tolerance) << "pdfimages -png";
        EXPECT_GE(maxChannelDifference(ours.Rgb, theirs), 0);
        break;
    case Judge::PopplerPsnr:
        EXPECT_GE(psnrOf(ours.Rgb, theirs), 40.0) << "pdfimages -png";
        break;
    case Judge::Stencil: {
        // pdfimages writes a mask's bits (1 black) whatever its /Decode; we
        // show the painted pixels black.
        const bool paintedIsOne = row.Decode.startsWith("[1");
        EXPECT_EQ(ours.Rgb, paintedIsOne ? theirs : inverted(theirs)) << "pdfimages -png";
        break;
    }
    case Judge::MuPdfRgb: {
        const ProcessResult mu =
            runProcess("mutool", {"draw", "-q", "-N", "-c", "rgb", "-r", "360", "-o", dir + "/mu.ppm", pdf, "1"});
        ASSERT_EQ(mu.exitCode, 0) << mu.err.toStdString();
        const QImage page(dir + "/mu.ppm");
        ASSERT_EQ(page.size(), QSize(5 * row.Width, 5 * row.Height));
        QImage centres(row.Width, row.Height, QImage::Format_RGB32);
        for (int y = 0; y < row.Height; ++y)
            for (int x = 0; x < row.Width; ++x)
                centres.setPixel(x, y, page.pixel(5 * x + 2, 5 * y + 2));
        EXPECT_LE(maxChannelDifference(ours.Rgb, rgbBytes(centres)), row.Tolerance) << "mutool draw";
        EXPECT_GE(maxChannelDifference(ours.Rgb, rgbBytes(centres)), 0);
        break;
    }
    case Judge::Inks:
    case Judge::InksDctPsnr: {
        const ProcessResult mu =
            runProcess("mutool", {"draw", "-q", "-N", "-O", "0", "-c", "cmyk", "-r", "360", "-o", dir + "/mu.pam", pdf, "1"});
        ASSERT_EQ(mu.exitCode, 0) << mu.err.toStdString();
        const QByteArray inks = centreInks(dir + "/mu.pam", row.Width, row.Height);
        ASSERT_FALSE(inks.isEmpty());
        const QByteArray expected = inkRuleRgb(inks, row.How == Judge::InksDctPsnr);
        if (row.How == Judge::Inks)
            EXPECT_LE(maxChannelDifference(ours.Rgb, expected), row.Tolerance) << "mutool inks";
        else
            EXPECT_GE(psnrOf(ours.Rgb, expected), 40.0) << "mutool inks";
        EXPECT_GE(maxChannelDifference(ours.Rgb, expected), 0);
        break;
    }
    }

    if (row.SMask) {
        EXPECT_EQ(drawn[maskAt].Type, "smask");
        const Decoded mask = decodeObject(*source, kRowSMask);
        ASSERT_EQ(mask.Decode, 1) << mask.Reason.toStdString();
        EXPECT_EQ(maxChannelDifference(mask.Rgb, rgbBytes(QImage(dir + QStringLiteral("/p-%1.png").arg(drawn[maskAt].Num, 3, 10, QLatin1Char('0'))))), 0) << "soft mask";
    }

    if (row.StoredAs.isEmpty())
        return;
    // As stored: the bytes pdfimages -all writes.
    ASSERT_EQ(runProcess("pdfimages", {"-all", pdf, dir + "/a"}).exitCode, 0);
    QString name = dir + "/stored";
    ASSERT_TRUE(source->SaveImage(name, kRowImage, tessivo::imaging::isfPNG, true, 90, 300, false, {}));
    if (row.StoredAs != "ccitt") {
        EXPECT_EQ(name, dir + "/stored." + row.StoredAs);
        const QByteArray stored = readFileBytes(name);
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_EQ(stored, readFileBytes(dir + QStringLiteral("/a-%1.").arg(drawn[imageAt].Num, 3, 10, QLatin1Char('0')) + row.StoredAs)) << "pdfimages -all";
        return;
    }
    EXPECT_EQ(name, dir + "/stored.tif");
    const ProcessResult info = runProcess("tiffinfo", {name});
    ASSERT_EQ(info.exitCode, 0) << info.err.toStdString();
    if (row.CcittK < 0)
        EXPECT_TRUE(info.out.contains("Compression Scheme: CCITT Group 4")) << info.out.toStdString();
    else
        EXPECT_TRUE(info.out.contains("Compression Scheme: CCITT Group 3")) << info.out.toStdString();
    uint16_t compression = 0;
    EXPECT_EQ(tiffStrip(name, compression), readFileBytes(dir + QStringLiteral("/a-%1.ccitt").arg(drawn[imageAt].Num, 3, 10, QLatin1Char('0')))) << "pdfimages -all";
    EXPECT_EQ(compression, row.CcittK < 0 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    ASSERT_EQ(runProcess("convert", {name, dir + "/stored-decoded.png"}).exitCode, 0);
    const QByteArray decoded = rgbBytes(QImage(dir + "/stored-decoded.png"));
    EXPECT_EQ(decoded, row.Mask ? ours.Rgb : theirs) << "convert of the TIFF";
}

void judgeShard(int shard, int shards)
{
    const std::vector<ImageRow>& rows = imageRows();
    int judged = 0;
    for (size_t i = size_t(shard); i < rows.size(); i += size_t(shards)) {
        judgeRow(rows[i], int(i));
        ++judged;
    }
    EXPECT_GT(judged, 10);
}

} // namespace

// Each shard takes every fourth row, so that the rows of one kind spread
// over the shards that run side by side.
TEST(PdfImagesOracle, PixelsShard1)
{
    requireOracles();
    REQUIRE_ROWS();
    judgeShard(0, 4);
}

TEST(PdfImagesOracle, PixelsShard2)
{
    requireOracles();
    REQUIRE_ROWS();
    judgeShard(1, 4);
}

TEST(PdfImagesOracle, PixelsShard3)
{
    requireOracles();
    REQUIRE_ROWS();
    judgeShard(2, 4);
}

TEST(PdfImagesOracle, PixelsShard4)
{
    requireOracles();
    REQUIRE_ROWS();
    judgeShard(3, 4);
}

// The table covers each value of each of its dimensions.
TEST(PdfImagesOracle, TheTableCoversEveryFilterSpaceAndDepth)
{
    REQUIRE_ROWS();
    QSet<QByteArray> seen;
    for (const ImageRow& r : rows) {
        seen << "bits " + QByteArray::number(r.Bits) << r.PopplerColor;
        for (const char* f : {"AHx", "A85", "LZW", "Fl", "RL", "CCITT", "DCT", "JPX", "JBIG2"})
            if (r.Filter.contains(f) || r.Filter.contains(QByteArray(f) == "Fl" ? "Flate" : f))
                seen << f;
        if (r.Filter.isEmpty())
            seen << "none";
        if (r.Parms.contains("Predictor ")) {
            QByteArray predictor;
            for (const char c : r.Parms.mid(r.Parms.indexOf("Predictor ") + 10))
                if (c >= '0' && c <= '9')
                    predictor += c;
                else
                    break;
            seen << "predictor " + predictor;
        }
        if (!r.Decode.isEmpty())
            seen << "decode";
        if (r.SMask)
            seen << "smask";
        if (r.Parms.contains("JBIG2Globals"))
            seen << "globals";
    }
    for (const char* want : {"none", "AHx", "A85", "LZW", "Fl", "RL", "CCITT", "DCT", "JPX", "JBIG2", "globals",
                             "bits 1", "bits 2", "bits 4", "bits 8", "bits 16", "gray", "rgb", "cmyk", "index",
                             "lab", "icc", "sep", "devn", "-", "decode", "smask", "predictor 2", "predictor 10",
                             "predictor 11", "predictor 12", "predictor 13", "predictor 14", "predictor 15"})
        EXPECT_TRUE(seen.contains(want)) << want;
}

// The candidates of the file of every row: the image objects qpdf lists
// (those more than one pixel high), and of them the ones drawn as pdfimages
// lists them, through the probe.
TEST(PdfImagesOracle, CandidatesAsQpdfAndPdfimagesListThem)
{
    requireOracles();
    REQUIRE_ROWS();
    const QString pdf = testTempDir() + "/all.pdf";
    // With an image one pixel high, drawn: no candidate.
    std::vector<ImageRow> all = rows;
    ImageRow thin;
    thin.Name = "a line";
    thin.Space = "/DeviceGray";
    thin.Width = 40;
    thin.Height = 1;
    thin.Data = QByteArray(40, '\x80');
    thin.PopplerColor = "gray";
    all.push_back(thin);
    std::vector<int> imageObjects;
    ASSERT_TRUE(writeFileBytes(pdf, combinedPdf(all, &imageObjects)));
    std::map<int, const ImageRow*> rowOf;
    for (size_t i = 0; i < all.size(); ++i)
        rowOf[imageObjects[i]] = &all[i];
    const ProcessResult json = runProcess("qpdf", {"--json=2", "--json-key=qpdf", pdf});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    const QJsonObject objects = QJsonDocument::fromJson(json.out).object()["qpdf"].toArray().at(1).toObject();
    QSet<int> images;
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject dict = it.value().toObject()["stream"].toObject()["dict"].toObject();
        if (dict["/Subtype"].toString() == "/Image" && dict["/Height"].toInt() > 1)
            images << it.key().section(' ', 0, 0).mid(4).toInt();
    }
    ASSERT_EQ(images.size(), int(rows.size()) + 3); // three soft masks

    const ProcessResult listed = runProbe({"images", "list", pdf, "--full"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    QSet<int> candidates;
    std::map<int, QJsonObject> byObject;
    for (const QJsonObject& line : probeJsonLines(listed.out)) {
        if (line["select"].toInt() != -1)
            candidates << line["index"].toInt();
        byObject[line["index"].toInt()] = line;
    }
    EXPECT_EQ(candidates, images);

    const ProcessResult list = runProcess("pdfimages", {"-list", pdf});
    ASSERT_EQ(list.exitCode, 0);
    const std::vector<PopplerImage> drawn = parsePopplerList(list.out);
    ASSERT_EQ(drawn.size(), size_t(images.size()) + 1); // the line too
    for (const PopplerImage& p : drawn) {
        SCOPED_TRACE(p.Object);
        // pdfimages names a soft mask by the object of its image.
        if (p.Type == "smask")
            continue;
        const QJsonObject line = byObject[p.Object];
        if (p.Height <= 1) {
            EXPECT_EQ(line["select"].toInt(), -1);
            continue;
        }
        EXPECT_EQ(line["select"].toInt(), 1);
        EXPECT_EQ(line["decode"].toInt(), 1) << line["reason"].toString().toStdString();
        EXPECT_EQ(line["width"].toInt(), p.Width);
        EXPECT_EQ(line["height"].toInt(), p.Height);
        EXPECT_EQ(line["bpc"].toInt(), p.Bpc);
        EXPECT_EQ(line["mask"].toBool(), p.Type == "stencil");
        EXPECT_EQ(line["kind"].toInt(), p.Enc == "jpeg" ? 0 : p.Enc == "jpx" ? 1 : 2);
        ASSERT_TRUE(rowOf.count(p.Object));
        EXPECT_EQ(line["colorKind"].toInt(), expectedColourKind(*rowOf[p.Object], p.Color));
        EXPECT_TRUE(line["description"].toString().endsWith(" objNum:" + QString::number(p.Object)));
    }
}

namespace {

// What every candidate of a file decodes to, in a form that does not
// depend on object numbers: size, kinds and a digest of the pixels.
QStringList decodedSignatures(const QString& pdf, const QString& password)
{
    QStringList out;
    auto source = openImages(pdf, password);
    if (!source)
        return out;
    const int count = source->GetCount();
    for (int i = 0; i < count; ++i) {
        const Decoded d = decodeObject(*source, i);
        if (d.Select == -1)
            continue;
        out << QStringLiteral("%1x%2 kind %3 bpc %4 colour %5 mask %6 decode %7 %8")
                   .arg(d.Bitmap.width())
                   .arg(d.Bitmap.height())
                   .arg(d.Kind)
                   .arg(d.Bpc)
                   .arg(d.ColorKind)
                   .arg(d.Mask)
                   .arg(d.Decode)
                   .arg(QString::fromLatin1(QCryptographicHash::hash(d.Rgb, QCryptographicHash::Md5).toHex()));
    }
    out.sort();
    return out;
}

} // namespace

// An object-stream copy (the colour spaces, tint functions' dictionaries and
// parameters inside object streams) and copies encrypted with AES-256,
// AES-128 and RC4 give the plain file's images; without the password the
// encrypted ones are refused, through the probe with exit code 3.
TEST(PdfImagesOracle, ObjectStreamAndEncryptedCopiesGiveTheSameImages)
{
    requireOracles();
    REQUIRE_ROWS();
    const QString dir = testTempDir();
    const QString plain = dir + "/all.pdf";
    ASSERT_TRUE(writeFileBytes(plain, combinedPdf(rows)));
    const QStringList expected = decodedSignatures(plain, {});
    ASSERT_EQ(expected.size(), int(rows.size()) + 3);

    const QString packed = dir + "/objstm.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--object-streams=generate", plain, packed}).exitCode, 0);
    // The colour-space arrays now live in object streams.
    const ProcessResult xref = runProcess("qpdf", {"--show-xref", packed});
    ASSERT_EQ(xref.exitCode, 0);
    EXPECT_GT(xref.out.count("compressed"), int(rows.size()) / 2) << xref.out.toStdString();
    EXPECT_EQ(decodedSignatures(packed, {}), expected) << "object streams";

    const struct {
        const char* name;
        QStringList how;
    } locks[] = {{"AES-256", {"256"}}, {"AES-128", {"128", "--use-aes=y"}}, {"RC4", {"128", "--use-aes=n"}}};
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.name);
        const QString locked = dir + "/locked-" + lock.name + ".pdf";
        ASSERT_EQ(runProcess("qpdf", QStringList{"--allow-weak-crypto", "--encrypt", "user", "owner"} + lock.how +
                                         QStringList{"--", packed, locked})
                      .exitCode,
                  0);
        EXPECT_EQ(decodedSignatures(locked, "user"), expected);
        // Without the password, or with a wrong one, nothing is extracted.
        const auto closed = tessivo::imaging::CreateImagesDecoder(locked, QString(), true, false);
        ASSERT_TRUE(closed && closed->Ready);
        bool unsupported = true;
        EXPECT_FALSE(closed->CanExtract(QString(), unsupported));
        EXPECT_FALSE(unsupported);
        EXPECT_FALSE(closed->CanExtract(QStringLiteral("wrong"), unsupported));
        const ProcessResult refused = runProbe({"images", "list", locked});
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_TRUE(refused.out.isEmpty());
        // One line (Qt's own notes about the session aside).
        QByteArrayList lines = refused.err.trimmed().split('\n');
        lines.removeIf([](const QByteArray& l) { return l.startsWith("QStandardPaths:"); });
        EXPECT_EQ(lines.size(), 1) << refused.err.toStdString();
        const ProcessResult wrong = runProbe({"images", "save", locked, "3", dir + "/x", "--password", "wrong"});
        EXPECT_EQ(wrong.exitCode, 3);
    }
    // The as-stored bytes of an encrypted copy are the plain ones.
    std::vector<int> imageObjects;
    (void)combinedPdf(rows, &imageObjects);
    const QString aes = dir + "/aes-plain-numbers.pdf";
    ASSERT_EQ(runProcess("qpdf", {"--encrypt", "user", "owner", "256", "--", plain, aes}).exitCode, 0);
    auto ours = openImages(aes, "user");
    ASSERT_TRUE(ours);
    int storedChecked = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Filter != "/DCTDecode" && rows[i].Filter != "/JPXDecode")
            continue;
        // qpdf numbers objects anew; the image is found by its stored bytes.
        bool found = false;
        for (int obj = 0; obj < ours->GetCount() && !found; ++obj) {
            if (ours->Select(obj, true) != 1)
                continue;
            QString name = dir + QStringLiteral("/enc-%1-%2").arg(i).arg(obj);
            if (!ours->SaveImage(name, obj, tessivo::imaging::isfPNG, true, 90, 300, false, {}))
                continue;
            const QByteArray stored = readFileBytes(name);
            found = stored == rows[i].Data;
        }
        EXPECT_TRUE(found) << rows[i].Name.toStdString();
        ++storedChecked;
    }
    EXPECT_GE(storedChecked, 8);
}
