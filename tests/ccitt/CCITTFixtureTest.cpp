// The fax decoder on data made by libtiff's encoder (CCITTFixtures.h): the
// decoded pixels must equal the page, mutool's decoding of the same object
// and the probe's PBM.

#include "CCITTFixtures.h"

#include <QImage>

#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfFile.h"

using namespace tessivo::pdf;
using namespace tessivo::test;
using namespace tessivo::test::fax;

namespace {

// Each entry of kCases takes the same route: tiffcp codes the page, the strip is wrapped as a PDF,
// the reader hands the strip back, and the decoder turns it into rows. The buffer data therefore
// holds fax codes up to the CCITTFaxDecodeData call and pixels after it, so the order of the
// checks matters.
TEST_F(CCITTFixtures, EveryCodingEqualsThePageMutoolAndTheProbe)
{
    makePage();
    // A failed ASSERT or a skip inside makePage only leaves makePage, so the test has to stop
    // itself here before it uses an empty page.
    if (HasFatalFailure() || IsSkipped())
        return;
    const Bitmap& page = *page_;
    int n = 0;
    for (const FixtureCase& c : kCases) {
        // The replacement hits each capital H in the string, so a key containing that letter could
        // not be used in kCases.
        const QByteArray parms = QByteArray(c.parms).replace("H", QByteArray::number(page.Height));
        SCOPED_TRACE(std::string(c.scheme) + " " + parms.toStdString());
        // Cases that share a scheme share one coded TIFF, because encode runs tiffcp only when the
        // output file does not exist yet.
        const Strip s = encode(QString::fromLatin1(c.scheme));
        ASSERT_FALSE(s.Data.isEmpty());
        ASSERT_EQ(s.FillOrder, FILLORDER_MSB2LSB);
        const bool fill = QByteArray(c.scheme).contains("fill");
        // T4Options is read for Group 3 strips only and stays 0 for g4. The check proves that the
        // fill bits the case relies on are really in the data.
        if (s.Compression == COMPRESSION_CCITTFAX3) {
            ASSERT_EQ(bool(s.T4Options & GROUP3OPT_FILLBITS), fill);
        }

        const QByteArray pdf = wrapAsPdf(s.Data, page.Width, page.Height, "/CCITTFaxDecode", "<<" + parms + ">>");
        const QString path = *dir_ + QStringLiteral("/case-%1.pdf").arg(n++);
        ASSERT_TRUE(writeFileBytes(path, pdf));

        // The reader hands out the strip and the parameters.
        TPDFFile file;
        ASSERT_EQ(file.OpenBytes(pdf), TPDFOpenStatus::Ok);
        TBigByteArray data;
        TCCITTParams p;
        ASSERT_EQ(ReadCCITTStreamData(file.Document(), kImage, data, p), TCCITTStreamStatus::Ok);
        // This must come before decoding, which replaces the contents of data.
        EXPECT_EQ(data, s.Data);
        EXPECT_EQ(p.Columns, 301);
        EXPECT_EQ(p.BlackIs1, c.blackIs1);

        TCCITTDecodeReport report;
        ASSERT_TRUE(CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                       p.EncodedByteAlign, &report));
        // Some cases give no /Rows, so there the decoder has to find the height from the coded
        // data alone.
        EXPECT_EQ(report.Rows, page.Height);
        EXPECT_EQ(report.DamagedRows, 0);
        // A wrong buffer size gives -1, so comparing with 0 checks the size as well as the pixels.
        EXPECT_EQ(differingFromPage(data, page, c.blackIs1), 0);

        if (!c.mutoolMisreads) {
            const ProcessResult m = runProcess("mutool", {"show", "-b", path, QString::number(kImage)});
            ASSERT_EQ(m.exitCode, 0) << m.err.constData();
            EXPECT_EQ(differingSamples(data, m.out, page.Width, page.Height), 0);
        } else {
            const ProcessResult pi = runProcess("pdfimages", {"-png", path, path});
            ASSERT_EQ(pi.exitCode, 0) << pi.err.constData();
            // pdfimages adds its suffix to the whole root name, so case-6.pdf yields
            // case-6.pdf-000.png.
            const QImage png = QImage(path + "-000.png").convertToFormat(QImage::Format_Grayscale8);
            ASSERT_EQ(png.width(), page.Width);
            ASSERT_EQ(png.height(), page.Height);
            const int rb = (page.Width + 7) / 8;
            int64_t bad = 0;
            // A 1 sample is white in DeviceGray, hence the match with grey levels from 128 up. For
            // x = 9 the sample is in the row's second byte, shifted right by 6.
            for (int y = 0; y < page.Height; ++y)
                for (int x = 0; x < page.Width; ++x)
                    bad += bool((uint8_t(data[y * rb + x / 8]) >> (7 - x % 8)) & 1) != (png.constScanLine(y)[x] >= 128);
            EXPECT_EQ(bad, 0);
        }

        const QString pbm = path + ".pbm";
        const ProcessResult pr = runProbe({"ccitt", path, QString::number(kImage), pbm});
        EXPECT_EQ(pr.exitCode, 0) << pr.err.constData();
        // The probe prints the decoded rows and the damaged rows, separated by a space.
        EXPECT_EQ(pr.out, QByteArray::number(page.Height) + " 0\n");
        Bitmap out;
        ASSERT_TRUE(readPbm(pbm, out));
        ASSERT_EQ(out.Width, page.Width);
        ASSERT_EQ(out.Height, page.Height);
        // The probe's PBM is the DeviceGray reading: black where the sample
        // is 0, so BlackIs1 shows the page's negative.
        int64_t bad = 0;
        // For a black page pixel (1), the PBM must hold 1 without BlackIs1 and 0 with it.
        for (int y = 0; y < page.Height; ++y)
            for (int x = 0; x < page.Width; ++x)
                bad += out.bit(x, y) != (page.bit(x, y) != c.blackIs1);
        EXPECT_EQ(bad, 0);
    }
}

// Filters before CCITTFaxDecode run first; a filter after it, or none at
// all, is not fax-coded data; damaged data still gives its rows.
TEST_F(CCITTFixtures, FilterChainsDamageAndProbeExitCodes)
{
    makePage();
    if (HasFatalFailure() || IsSkipped())
        return;
    const Bitmap& page = *page_;
    const Strip s = encode("g4");
    ASSERT_FALSE(s.Data.isEmpty());
    const QByteArray parms = "<< /K -1 /Columns 301 /Rows " + QByteArray::number(page.Height) + " >>";

    // The null keeps the two arrays in step: FlateDecode has no parameters and the dictionary
    // belongs to CCITTFaxDecode.
    const QByteArray flate = wrapAsPdf(zlibCompress(s.Data), page.Width, page.Height,
                                       "[/FlateDecode /CCITTFaxDecode]", "[null " + parms + "]");
    TPDFFile file;
    ASSERT_EQ(file.OpenBytes(flate), TPDFOpenStatus::Ok);
    TBigByteArray data;
    TCCITTParams p;
    ASSERT_EQ(ReadCCITTStreamData(file.Document(), kImage, data, p), TCCITTStreamStatus::Ok);
    // Only the Flate layer is undone at this point; the fax codes are still intact.
    EXPECT_EQ(data, s.Data);
    EXPECT_EQ(p.K, -1);
    EXPECT_EQ(p.Rows, page.Height);
    const QString flatePath = *dir_ + "/flate.pdf";
    ASSERT_TRUE(writeFileBytes(flatePath, flate));
    ProcessResult r = runProbe({"ccitt", flatePath, QString::number(kImage), *dir_ + "/flate.pbm"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    Bitmap out;
    ASSERT_TRUE(readPbm(*dir_ + "/flate.pbm", out));
    int64_t bad = 0;
    for (int y = 0; y < page.Height; ++y)
        for (int x = 0; x < page.Width; ++x)
            bad += out.bit(x, y) != page.bit(x, y);
    EXPECT_EQ(bad, 0);

    // Not fax-coded: the content stream, and a filter after the decoder.
    for (const auto& [pdf, number] :
         {std::pair{flate, 5},
          std::pair{wrapAsPdf(s.Data, page.Width, page.Height, "[/CCITTFaxDecode /FlateDecode]", "[" + parms + " null]"),
                    kImage}}) {
        const QString path = *dir_ + "/not-ccitt.pdf";
        ASSERT_TRUE(writeFileBytes(path, pdf));
        r = runProbe({"ccitt", path, QString::number(number), *dir_ + "/not.pbm"});
        // Exit code 4 marks an object that is not fax data, and no output file may be left behind.
        EXPECT_EQ(r.exitCode, 4) << r.err.constData();
        EXPECT_FALSE(QFile::exists(*dir_ + "/not.pbm"));
    }

    // Cut in half: the rows decoded are written, the rest counted damaged.
    const QString cut = *dir_ + "/cut.pdf";
    ASSERT_TRUE(writeFileBytes(cut, wrapAsPdf(s.Data.left(s.Data.size() / 2), page.Width, page.Height,
                                              "/CCITTFaxDecode", parms)));
    r = runProbe({"ccitt", cut, QString::number(kImage), *dir_ + "/cut.pbm"});
    // Exit code 3 reports damage, yet the PBM is still written and is read below.
    EXPECT_EQ(r.exitCode, 3) << r.err.constData();
    const QList<QByteArray> fields = r.out.trimmed().split(' ');
    ASSERT_EQ(fields.size(), 2);
    const int rows = fields[0].toInt(), damaged = fields[1].toInt();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, page.Height);
    // The missing rows, and the row the end of the data cut (when it did).
    EXPECT_GE(damaged, page.Height - rows);
    // With 400 page rows and 200 decoded, the damaged count may be 200 or 201.
    EXPECT_LE(damaged, page.Height - rows + 1);
    ASSERT_TRUE(readPbm(*dir_ + "/cut.pbm", out));
    EXPECT_EQ(out.Height, rows);
    // The rows before the cut are the page's.
    bad = 0;
    // The last decoded row is left out, since the cut may have fallen inside it.
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x < page.Width; ++x)
            bad += out.bit(x, y) != page.bit(x, y);
    EXPECT_EQ(bad, 0);

    r = runProbe({"ccitt", *dir_ + "/no-such-file.pdf", "4", *dir_ + "/x.pbm"});
    // An input file that does not exist has its own exit code, 2.
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace
