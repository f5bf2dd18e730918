// The engine's document opened over a file, and the search of a whole word
// with its case that answers with the word's rectangle, against pdftotext
// -bbox.

#include "DeskewFixtures.h"

#include "imaging/pdfium/PdfiumPageRender.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::test::deskew;

namespace {

// Three lines: the word looked for among its near relatives, then a line
// that ends with the first word of a two-line phrase.
QByteArray wordsPdf(int rotate)
{
    const QByteArray content = "BT /F1 12 Tf 72 700 Td (Totals total Total sum) Tj 0 -20 Td (net Grand) Tj "
                               "0 -20 Td (Total due) Tj ET";
    return pdfOfObjects({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                         "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Rotate " + QByteArray::number(rotate) +
                             "/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>",
                         "<</Length " + QByteArray::number(content.size()) + ">>stream\n" + content +
                             "\nendstream",
                         "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"});
}

struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The page-space rectangle (y upwards) of a word pdftotext places on the
// page as shown: turned by rotate, from the top-left corner, y downwards.
Rect pageRect(const OracleWord& w, int rotate, double pageHeight)
{
    if (rotate == 90)
        return Rect{w.yMin, w.xMax, w.yMax, w.xMin};
    return Rect{w.xMin, pageHeight - w.yMin, w.xMax, pageHeight - w.yMax};
}

Rect unite(const Rect& a, const Rect& b)
{
    return Rect{std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

} // namespace

TEST(PdfiumText, FindsAWholeWordWithItsCaseWherePdftotextPutsIt)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    for (const int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        const QString file = testTempDir() + QStringLiteral("/words%1.pdf").arg(rotate);
        ASSERT_TRUE(writeFileBytes(file, wordsPdf(rotate)));
        const std::vector<OraclePage> pages = oracleWords(file);
        ASSERT_EQ(pages.size(), 1u);
        const std::vector<OracleWord>& w = pages[0].words;
        ASSERT_EQ(w.size(), 8u);
        ASSERT_EQ(w[2].text, "Total");
        ASSERT_EQ(w[5].text, "Grand");
        ASSERT_EQ(w[6].text, "Total");
        struct Case {
            QString text;
            bool found;
            Rect expected;
        };
        const Case cases[] = {
            {"Total", true, pageRect(w[2], rotate, 792)},
            {"Tota", false, {}},
            {"TOTAL", false, {}},
            {"Totals", true, pageRect(w[0], rotate, 792)},
            // Over two lines: the rectangle that holds both parts.
            {"Grand\r\nTotal", true, unite(pageRect(w[5], rotate, 792), pageRect(w[6], rotate, 792))},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text.toStdString());
            const ProcessResult r = runProbe({"textutils", "find", file, "1", c.text});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QJsonObject o = QJsonDocument::fromJson(r.out).object();
            ASSERT_EQ(o.value("found").toBool(), c.found) << r.out.toStdString();
            if (!c.found)
                continue;
            // In page space the line runs along x on both pages: there the
            // engine and pdftotext agree within a point; across it the
            // engine's box takes the font's ascent and descent.
            EXPECT_NEAR(o.value("left").toDouble(), c.expected.left, 1);
            EXPECT_NEAR(o.value("right").toDouble(), c.expected.right, 1);
            EXPECT_NEAR(o.value("top").toDouble(), c.expected.top, 6);
            EXPECT_NEAR(o.value("bottom").toDouble(), c.expected.bottom, 6);
            EXPECT_GT(o.value("top").toDouble(), o.value("bottom").toDouble());
            EXPECT_GT(o.value("right").toDouble(), o.value("left").toDouble());
        }
    }
}

// The page count through the engine's document, also for a file of more
// than 4 GB whose objects lie past the 4 GB mark.
TEST(PdfiumText, DocumentsOpenAtEverySize)
{
    const QString small = testTempDir() + "/small.pdf";
    ASSERT_TRUE(writeFileBytes(small, wordsPdf(0)));
    const QString large = testTempDir() + "/large.pdf";
    {
        // A hole of zero bytes, which a PDF file reads as white space, takes
        // no room on the disk. An object before it ends the engine's look
        // for a linearization dictionary there, which would otherwise read
        // through the hole.
        const qint64 at = (qint64(1) << 32) + 64;
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n4 0 obj\n<<>>\nendobj\n");
        if (!f.resize(at) || !f.seek(at))
            GTEST_SKIP() << "no file of more than 4 GB can be made here";
        const QByteArray objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"};
        QByteArray body, xref = "xref\n0 5\n0000000000 65535 f \n";
        for (int i = 0; i < 3; ++i) {
            xref += QByteArray::number(at + body.size()).rightJustified(10, '0') + " 00000 n \n";
            body += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        xref += "0000000009 00000 n \n";
        const qint64 xrefAt = at + body.size();
        body += xref + "trailer\n<</Size 5/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
        ASSERT_EQ(f.write(body), body.size());
    }
    for (const QString& file : {small, large}) {
        SCOPED_TRACE(file.toStdString());
        const ProcessResult r = runProbe({"textutils", "pages", file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(r.out).object().value("pages").toInt(), 1) << r.out.toStdString();
    }
    QFile::remove(large);
    const ProcessResult missing = runProbe({"textutils", "pages", testTempDir() + "/none.pdf"});
    EXPECT_EQ(missing.exitCode, 2);
}

// The engine reads blocks of the file whole or not at all.
TEST(PdfiumText, BlocksAreReadWholeOrNotAtAll)
{
    const QString file = testTempDir() + "/ten.bin";
    ASSERT_TRUE(writeFileBytes(file, "0123456789"));
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char buffer[16] = {};
    EXPECT_TRUE(tessivo::imaging::ReadFileBlock(fd, 2, buffer, 8));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 8), "23456789");
    EXPECT_FALSE(tessivo::imaging::ReadFileBlock(fd, 2, buffer, 9)) << "a short read";
    EXPECT_FALSE(tessivo::imaging::ReadFileBlock(fd, 10, buffer, 1));
    EXPECT_TRUE(tessivo::imaging::ReadFileBlock(fd, 0, nullptr, 0));
    EXPECT_FALSE(tessivo::imaging::ReadFileBlock(fd, 0, nullptr, 1));
    EXPECT_FALSE(tessivo::imaging::ReadFileBlock(-1, 0, buffer, 1));
    ::close(fd);
}
