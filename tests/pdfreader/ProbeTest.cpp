// The probe's xref, npages, stream and pages subcommands, run as processes.

#include "PdfBuilder.h"
#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace tessivo::test;

namespace {

QString corpusFile(const QString& name) { return qpdfCorpusDir() + "/" + name; }

// Compares the probe with qpdf byte for byte. One qpdf output holds both answers, so it is cut in
// two and matched against separate xref and npages runs of the probe.
TEST(ProbeReader, XrefAndNpagesMatchQpdfOnTheNamedFiles)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    for (const char* name : {"hybrid-xref.pdf", "good8.pdf", "good17.pdf", "good18.pdf", "incremental-3.pdf",
                             "gen1.pdf", "delete-and-reuse.pdf", "indirect-filter.pdf", "lin0.pdf"}) {
        const QString path = corpusFile(name);
        // One qpdf run: the page count's line, then the listing.
        const ProcessResult theirs = runProcess("qpdf", {"--show-npages", "--show-xref", path});
        // Ends the whole test on failure, because the slices below mean nothing without a good
        // reference output.
        ASSERT_EQ(theirs.exitCode, 0) << name << theirs.err.constData();
        // Index just behind the first line end. For output starting "12\n" it is 3, so left(3) is
        // the page count with its line end, as npages prints it, and mid(3) is the listing.
        const qsizetype firstLine = theirs.out.indexOf('\n') + 1;
        const ProcessResult ours = runProbe({"xref", path});
        EXPECT_EQ(ours.exitCode, 0) << name << ours.err.constData();
        EXPECT_EQ(ours.out.toStdString(), theirs.out.mid(firstLine).toStdString()) << name;
        const ProcessResult np = runProbe({"npages", path});
        EXPECT_EQ(np.exitCode, 0) << name;
        EXPECT_EQ(np.out, theirs.out.left(firstLine)) << name;
    }
}

TEST(ProbeReader, StreamWritesDecodedDataOrRefuses)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString path = corpusFile("indirect-filter.pdf");
    const ProcessResult ok = runProbe({"stream", path, "6"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, runProcess("qpdf", {"--show-object=6", "--filtered-stream-data", path}).out);
    // Two empty outputs would also compare equal, so the data must not be empty.
    EXPECT_FALSE(ok.out.isEmpty());
    // Object 7's filter (given by reference) is an image codec.
    const ProcessResult image = runProbe({"stream", path, "7"});
    // Exit code 4 means that the filter cannot be decoded to plain data; standard output must then
    // stay empty, so that no caller takes encoded bytes for the result.
    EXPECT_EQ(image.exitCode, 4);
    EXPECT_TRUE(image.out.isEmpty());
    // Object 11 names a filter nobody knows.
    EXPECT_EQ(runProbe({"stream", path, "11"}).exitCode, 4);
    // Not a stream.
    const ProcessResult notStream = runProbe({"stream", path, "1"});
    EXPECT_EQ(notStream.exitCode, 1);
    EXPECT_TRUE(notStream.out.isEmpty());
}

TEST(ProbeReader, DamagedStreamGivesItsPrefixAndExit3)
{
    QByteArray plain;
    // A repeating alphabet makes every position predictable, so wrong output from the damaged
    // stream shows up in the prefix check below.
    for (int i = 0; i < 50000; ++i)
        plain.append(char('a' + i % 26));
    // On entry to compress, len must hold the buffer's capacity, here the worst case from
    // compressBound; on return it holds the size really used, which is why z is resized
    // afterwards.
    uLongf len = compressBound(uLong(plain.size()));
    QByteArray z(int(len), '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(plain.constData()),
             uLong(plain.size()));
    z.resize(int(len));
    // Cuts off the last third, and with it the end of the deflate data and the checksum. This
    // comes before b.stream, so /Length matches the shortened data and the damage lies in the
    // compressed data alone.
    z.chop(z.size() / 3);
    PdfBuilder b;
    b.obj(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.obj(2, "<</Type /Pages /Kids [] /Count 0>>");
    b.stream(3, "/Filter /FlateDecode", z);
    // The objects must be written first, since allInUse takes their recorded offsets: allInUse(4)
    // lists object 0 as free and objects 1 to 3 as in use, in line with /Size 4.
    b.classic(b.allInUse(4), "/Size 4 /Root 1 0 R");
    const QString file = testTempDir() + "/damaged.pdf";
    ASSERT_TRUE(writeFileBytes(file, b.bytes()));
    const ProcessResult r = runProbe({"stream", file, "3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.out.isEmpty());
    // What was decoded before the damage must be exact. An empty output would pass this check too,
    // hence the one above it.
    EXPECT_TRUE(plain.startsWith(r.out));
    EXPECT_TRUE(r.err.contains("damaged")) << r.err.constData();
    // One line end means a single message line, without a second report of the same damage.
    EXPECT_EQ(r.err.count('\n'), 1);
}

TEST(ProbeReader, FilesThatCannotBeOpened)
{
    const ProcessResult missing = runProbe({"xref", testTempDir() + "/absent.pdf"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err.count('\n'), 1);
    const QString notPdf = testTempDir() + "/note.pdf";
    ASSERT_TRUE(writeFileBytes(notPdf, "just text\n"));
    EXPECT_EQ(runProbe({"npages", notPdf}).exitCode, 2);
    // The checks above need no corpus, so the requirement stands here and not at the top.
    TESSIVO_REQUIRE_CORPUS();
    // Encrypted, its password unknown: refused whether or not a security
    // handler is built in.
    const ProcessResult enc = runProbe({"npages", corpusFile("enc-long-password.pdf")});
    EXPECT_EQ(enc.exitCode, 2);
    EXPECT_TRUE(enc.err.contains("encrypted") || enc.err.contains("password")) << enc.err.constData();
    EXPECT_TRUE(enc.out.isEmpty());
}

// pdfinfo -box prints each page's MediaBox and rotation after inheritance.
TEST(ProbeReader, PagesMatchPdfinfo)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    for (const char* name : {"11-pages.pdf", "good17.pdf", "inherited-rotate.pdf", "hybrid-xref.pdf",
                             "annotations-rotated-90.pdf"}) {
        const QString path = corpusFile(name);
        // A file that is absent is passed over, and the others are still compared.
        if (!QFileInfo::exists(path))
            continue;
        const ProcessResult ours = runProbe({"pages", path});
        ASSERT_EQ(ours.exitCode, 0) << name;
        // With a page range pdfinfo prints numbered lines for each page, not just the first page's
        // data; a last page beyond the end is cut to the page count.
        const ProcessResult info = runProcess("pdfinfo", {"-f", "1", "-l", "100000", "-box", path});
        QStringList want;
        QRegularExpression boxRe("^Page\\s+(\\d+) MediaBox:\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)");
        QRegularExpression rotRe("^Page\\s+(\\d+) rot:\\s+(-?\\d+)");
        QStringList boxes, rots;
        for (const QString& line : QString::fromUtf8(info.out).split('\n')) {
            auto m = boxRe.match(line);
            // Going through double removes differences in spelling: "612.00" from pdfinfo and
            // "612" from the probe both become "612".
            if (m.hasMatch())
                boxes << QString("%1 %2 %3 %4").arg(m.captured(2).toDouble()).arg(m.captured(3).toDouble())
                             .arg(m.captured(4).toDouble()).arg(m.captured(5).toDouble());
            auto r = rotRe.match(line);
            if (r.hasMatch())
                rots << r.captured(2);
        }
        const QStringList lines = QString::fromUtf8(ours.out).split('\n', Qt::SkipEmptyParts);
        // Must hold before the loop, which uses the probe's line number as index into boxes.
        ASSERT_EQ(lines.size(), boxes.size()) << name;
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m =
                QRegularExpression("^(\\d+) (\\d+) (\\d+) \\[(\\S+) (\\S+) (\\S+) (\\S+)\\] (-?\\d+)$").match(lines[i]);
            ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
            // The probe counts pages from 0 while pdfinfo counts from 1, so line i belongs to
            // pdfinfo's page i + 1.
            EXPECT_EQ(m.captured(1).toInt(), i);
            const QString box = QString("%1 %2 %3 %4").arg(m.captured(4).toDouble()).arg(m.captured(5).toDouble())
                                    .arg(m.captured(6).toDouble()).arg(m.captured(7).toDouble());
            EXPECT_EQ(box, boxes[i]) << name << " page " << i;
            // Brings the probe's rotation into 0 to 359 before comparing. The remainder of a
            // negative number is negative in C++, so 360 is added: -90 becomes 270, and 450
            // becomes 90.
            EXPECT_EQ(((m.captured(8).toInt() % 360) + 360) % 360, rots[i].toInt()) << name << " page " << i;
        }
    }
}

// Box numbers with fractions keep their '.' form when the user's locale
// writes a decimal comma.
TEST(ProbeReader, PagesWriteTheSameNumbersUnderADecimalCommaLocale)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString path = corpusFile("form-empty-from-odt.pdf"); // MediaBox [0 0 611.972 791.972]
    // The reference run has its locale fixed to C, so it does not depend on the environment the
    // tests run in.
    const ProcessResult plain = runProcess(probePath(), {"pages", path}, 120000, {}, {"LC_ALL=C"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.constData();
    // Makes sure that the reference contains a fraction; with whole numbers alone the comparison
    // below could not show a changed decimal sign.
    ASSERT_TRUE(plain.out.contains("611.97")) << plain.out.constData();
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const ProcessResult comma = runProbe({"pages", path});
    EXPECT_EQ(comma.exitCode, 0) << comma.err.constData();
    // The whole output must be identical, so a single "611,97" would fail.
    EXPECT_EQ(comma.out.toStdString(), plain.out.toStdString());
}

} // namespace
