// Text pages of the engine: the flat text with its generated line ends,
// windows of it, boxes against poppler's pdftotext, the hit test, fonts and
// search, on pages made here (a standard font, a ToUnicode map to a
// character above U+FFFF, /Rotate 90, a crop box away from the origin) and
// on real pages of the corpus; handle lifetimes; threads; damaged files.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/CorpusPasswords.h"
#include "tests/support/CorpusSweep.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <latch>
#include <map>
#include <thread>
#include <vector>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// A document opened through the binding from bytes in memory.
class EngineDoc {
public:
    // The engine reads the file through a callback for as long as the document is open, so the
    // bytes are moved into the object and live as long as it does. The callback gets this object's
    // address, so the object must stay where it is while the document is open.
    explicit EngineDoc(QByteArray bytes, const QString& password = {}) : m_bytes(std::move(bytes))
    {
        // Has to come first: the entry points reached through Pdfium can be called only once the
        // library is loaded.
        EnsurePdfiumLoaded(false);
        m_access.m_FileLen = static_cast<unsigned long>(m_bytes.size());
        m_access.m_GetBlock = &EngineDoc::read;
        m_access.m_Param = this;
        // The UTF-8 copy of the password is a temporary that lives until this call returns. A
        // refused file leaves m_doc null, which the tests check through doc().
        m_doc = Pdfium.FPDF_LoadCustomDocument(&m_access, password.toUtf8().constData());
    }
    // Members are destroyed after this body has run, so the bytes are still there if closing the
    // document reads from them.
    ~EngineDoc() { close(); }
    // May be called early and more than once: the handle is cleared after closing, so the
    // destructor that follows finds nothing left to close.
    void close()
    {
        if (m_doc)
            Pdfium.FPDF_CloseDocument(m_doc);
        m_doc = nullptr;
    }
    FPDF_DOCUMENT doc() const { return m_doc; }

private:
    // Copies the whole block and returns 1, or copies nothing and returns 0; there is no partial
    // read.
    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
    {
        const auto* self = static_cast<EngineDoc*>(param);
        // The position is checked first so that the subtraction cannot wrap below zero, and pos +
        // size, which could overflow, is never formed. With 100 bytes, position 90 and size 20
        // fail because 20 exceeds the 10 left; position 100 with size 0 passes.
        if (pos > static_cast<unsigned long>(self->m_bytes.size()) ||
            size > static_cast<unsigned long>(self->m_bytes.size()) - pos)
            return 0;
        std::memcpy(buf, self->m_bytes.constData() + pos, size);
        return 1;
    }
    QByteArray m_bytes;
    FPDF_FILEACCESS m_access{};
    FPDF_DOCUMENT m_doc = nullptr;
};

// A page and its text page.
struct PageText {
    FPDF_PAGE page = nullptr;
    FPDF_TEXTPAGE text = nullptr;
    // A page that does not load leaves both handles null, and a page without a readable text layer
    // leaves only text null. Callers must therefore check text, and page too where the two cases
    // differ.
    PageText(FPDF_DOCUMENT doc, int index)
    {
        page = Pdfium.FPDF_LoadPage(doc, index);
        text = page ? Pdfium.FPDFText_LoadPage(page) : nullptr;
    }
    // Closes in the reverse order of opening. The text handle may be null here, which its close
    // call accepts, as the handle test below confirms; the page is tested first.
    ~PageText()
    {
        Pdfium.FPDFText_ClosePage(text);
        if (page)
            Pdfium.FPDF_ClosePage(page);
    }
};

// Reads the whole text in one call and checks the length and terminator on the way. A count of 0
// or the -1 of a null handle gives an empty string.
QString flatText(FPDF_TEXTPAGE text)
{
    const int n = Pdfium.FPDFText_CountChars(text);
    if (n <= 0)
        return {};
    // One unit more than the text holds the terminator. The fill value is not zero, so the check
    // of the last unit passes only if the engine wrote it.
    std::vector<unsigned short> buf(size_t(n) + 1, 0xFFFF);
    const int written = Pdfium.FPDFText_GetText(text, 0, n, buf.data());
    // The return value counts the terminator too: a page reading "Inside" has 6 units and answers
    // 7.
    EXPECT_EQ(written, n + 1);
    EXPECT_EQ(buf[size_t(n)], 0);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buf.data()), n);
}

QByteArray stream(const QByteArray& data)
{
    // The length covers the data alone, not the line break added before endstream. "/X1 Do" is
    // written with /Length 6.
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The text of the made pages, as the engine must give it: CR LF between
// lines, U+1D400 (two units) where the mapped font shows "A".
const QString MathA = QString::fromUtf16(u"\U0001D400");
// The tests use fixed positions in this text, so a change here moves them. It has 83 UTF-16 units:
// the first line fills 0 to 15, its CR LF sits at 16 and 17, the later lines start at 18, 41, 58,
// 71 and 79, and no line end follows "Bold".
const QString ExpectedText = QStringLiteral("Total of the day\r\n"
                                            "totals: Totals total.\r\n"
                                            "first line ends\r\n"
                                            "second line\r\n") +
                             "x" + MathA + " " + MathA + "\r\nBold";

// Lines in Helvetica (12 points), a line in a Helvetica whose ToUnicode maps
// "A" to U+1D400 (16 points) and a line in Helvetica-Bold. extra goes into
// the page dictionary (/Rotate, /CropBox).
QByteArray textFixture(const QByteArray& extra = {}, const QByteArray& content = {})
{
    // Empty content selects the default lines, so a page without text has to be asked for with
    // some drawing operator, as the blank page below does with a filled rectangle.
    const QByteArray body = !content.isEmpty() ? content
                                               : "BT /F1 12 Tf 50 250 Td (Total of the day) Tj ET\n"
                                                 "BT /F1 12 Tf 50 230 Td (totals: Totals total.) Tj ET\n"
                                                 "BT /F1 12 Tf 50 210 Td (first line ends) Tj ET\n"
                                                 "BT /F1 12 Tf 50 190 Td (second line) Tj ET\n"
                                                 "BT /F2 16 Tf 50 150 Td (xA A) Tj ET\n"
                                                 "BT /F3 12 Tf 50 120 Td (Bold) Tj ET\n";
    // The single mapping sends code 41 to the surrogate pair D835 DC00, so one glyph on the page
    // becomes two units of text. The x and the space of the same line have no entry and are still
    // expected as themselves.
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                            "/CMapName /MathA def /CMapType 2 def\n"
                            "1 begincodespacerange <00> <FF> endcodespacerange\n"
                            "1 beginbfchar <41> <D835DC00> endbfchar\n"
                            "endcmap CMapName currentdict /CMap defineresource pop end end";
    // References go by position in this list, the first entry being object 1: the page is 3, its
    // content 4, the fonts 5, 6 and 8 and the map 7. Inserting an entry means renumbering them.
    return pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] " + extra +
            " /Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R >> >> /Contents 4 0 R >>",
        stream(body),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        "/ToUnicode 7 0 R >>",
        stream(cmap),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    });
}

struct Variant {
    const char* name;
    QByteArray extra;
    // Must agree with the /Rotate in extra: the engine reads the page dictionary, while the
    // conversion of poppler's boxes goes by this number.
    int rotate;
};

const std::vector<Variant>& variants()
{
    // The crop box encloses the fixture's text, which starts at x 50 and runs from about y 120 to
    // 263. That is why the same ExpectedText holds for each variant.
    static const std::vector<Variant> list{
        {"plain", "", 0},
        {"rotate90", "/Rotate 90", 90},
        {"cropbox", "/CropBox [30 40 380 280]", 0},
    };
    return list;
}

struct RectD {
    // In user space y grows upward, so top is the larger of the two y values.
    double left, top, right, bottom;
};

// A point of pdftotext's page space (the media box's top left as origin,
// as pdftotext lays out the media box, /Rotate applied) back in PDF user
// space.
void deviceToUser(double dx, double dy, double x0, double y0, double x1, double y1, int rotate,
                  double& ux, double& uy)
{
    // Brings the angle into 0 to 359 first, so -90 is handled as 270. On a 400 by 300 page, user
    // point (50, 250) is device point (50, 50) unrotated and (250, 50) at 90 degrees, and both
    // come back to it. An angle that is no quarter turn is treated as unrotated.
    switch (((rotate % 360) + 360) % 360) {
    case 90: ux = x0 + dy; uy = y0 + dx; break;
    case 180: ux = x1 - dx; uy = y0 + dy; break;
    case 270: ux = x1 - dy; uy = y1 - dx; break;
    default: ux = x0 + dx; uy = y1 - dy; break;
    }
}

struct PopplerWord {
    QString text;
    RectD box; // user space
};

// pdftotext -bbox's words of a page, their boxes in user space; x0 .. y1
// the page's media box.
bool popplerWords(const QString& file, int page, double x0, double y0, double x1, double y1,
                  int rotate, std::vector<PopplerWord>& words)
{
    // First and last page are the same number, so the words belong to that one page; the dash
    // sends the result to standard output.
    const ProcessResult r = runProcess("pdftotext", {"-bbox", "-f", QString::number(page), "-l",
                                                     QString::number(page), file, "-"});
    // The caller gets false for a failed run and leaves words unused; a page without words is a
    // success with an empty list.
    if (r.exitCode != 0)
        return false;
    // Coordinates may be negative, for text beyond the page's edge. The word ends at the next
    // angle bracket, since one inside the text is written as an entity.
    static const QRegularExpression re(
        R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
    for (auto it = re.globalMatch(QString::fromUtf8(r.out)); it.hasNext();) {
        const auto m = it.next();
        double ax, ay, bx, by;
        // Only two opposite corners are converted. A quarter turn swaps the axes and the flip of y
        // turns the order around, so which corner is the smaller is settled below.
        deviceToUser(m.captured(1).toDouble(), m.captured(2).toDouble(), x0, y0, x1, y1, rotate, ax, ay);
        deviceToUser(m.captured(3).toDouble(), m.captured(4).toDouble(), x0, y0, x1, y1, rotate, bx, by);
        QString text = m.captured(5);
        text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"")
            .replace("&apos;", "'");
        // Sorts the corners back into a proper box. On an unrotated page 300 high, yMin 40 and
        // yMax 52 become 260 and 248, so top is 260 and bottom 248.
        words.push_back({text, {std::min(ax, bx), std::max(ay, by), std::max(ax, bx), std::min(ay, by)}});
    }
    return true;
}

// The one rectangle of count positions from first, or false.
bool oneRect(FPDF_TEXTPAGE text, int first, int count, RectD& box)
{
    // The count has to come first: it builds the list of rectangles that the second call indexes.
    // Text that breaks over two lines gives two rectangles and so false, and box is then not
    // filled.
    return Pdfium.FPDFText_CountRects(text, first, count) == 1 &&
           Pdfium.FPDFText_GetRect(text, 0, &box.left, &box.top, &box.right, &box.bottom);
}

// Along the text within 1 point; across it, the two boxes overlap by most
// of poppler's height (the engines take a font's height differently).
void expectSameWordBox(const RectD& ours, const RectD& theirs, bool vertical, const QString& what)
{
    SCOPED_TRACE(what.toStdString());
    // The axis along the text is x for horizontal and y for vertical text. The first pair of
    // values is ours, the second poppler's, both running from low to high.
    const double a0 = vertical ? ours.bottom : ours.left, a1 = vertical ? ours.top : ours.right;
    const double b0 = vertical ? theirs.bottom : theirs.left, b1 = vertical ? theirs.top : theirs.right;
    EXPECT_NEAR(a0, b0, 1.0);
    EXPECT_NEAR(a1, b1, 1.0);
    const double c0 = vertical ? ours.left : ours.bottom, c1 = vertical ? ours.right : ours.top;
    const double d0 = vertical ? theirs.left : theirs.bottom, d1 = vertical ? theirs.right : theirs.top;
    // Negative when the two boxes do not meet at all, which fails the check below for a box of any
    // height.
    const double overlap = std::min(c1, d1) - std::max(c0, d0);
    // Measured against poppler's height alone: if its box runs from 246 to 262, at least 9.6 of
    // those 16 points must be shared. A box of ours that is taller does not fail for that.
    EXPECT_GE(overlap, 0.6 * (d1 - d0)) << "across: ours " << c0 << ".." << c1 << ", poppler's " << d0
                                        << ".." << d1;
}

// Words of a flat text: runs of characters other than space, CR and LF.
struct Span {
    // Both count UTF-16 units, as the engine's positions do, so a character above U+FFFF adds two.
    int first, count;
};
// Walks the text once and remembers where the current word began, with -1 for none. The loop goes
// one step past the end, so a word that ends the text is closed too: "ab cd" gives {0, 2} and {3,
// 2}.
std::vector<Span> wordSpans(const QString& text)
{
    std::vector<Span> spans;
    int start = -1;
    for (int i = 0; i <= text.size(); ++i) {
        // The end test stands first, so the character after the last one is never read.
        const bool sep = i == text.size() || text[i] == ' ' || text[i] == '\r' || text[i] == '\n';
        if (sep && start >= 0) {
            spans.push_back({start, i - start});
            start = -1;
        } else if (!sep && start < 0) {
            start = i;
        }
    }
    return spans;
}

// An empty path tells the caller that the file could not be written.
QString writeFixture(const QString& name, const QByteArray& bytes)
{
    const QString path = tempPath(name + ".pdf");
    return writeFileBytes(path, bytes) ? path : QString();
}

} // namespace

TEST(TextPage, FlatTextAndEveryWindow)
{
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        // Rotation and crop box sit in the page dictionary only; the content stream is the same
        // each time, so the text must be too.
        EngineDoc doc(textFixture(v.extra));
        ASSERT_NE(doc.doc(), nullptr);
        PageText page(doc.doc(), 0);
        ASSERT_NE(page.text, nullptr);
        const QString text = flatText(page.text);
        EXPECT_EQ(text, ExpectedText);
        const int n = Pdfium.FPDFText_CountChars(page.text);
        ASSERT_EQ(n, ExpectedText.size());
        // Every window equals the units one by one; count + 1 units suffice.
        for (int i = 0; i < n; ++i)
            for (int count = 0; count <= n - i + 1; ++count) {
                // The last unit, at count + 1, is a guard that must keep its fill value. Counts
                // run to one more than is left, to show the clipping: with 83 units, start 80 and
                // count 4 give 3 units, a return of 4, a zero at 3 and the guard at 5.
                std::vector<unsigned short> buf(size_t(count) + 2, 0xBEEF);
                const int written = Pdfium.FPDFText_GetText(page.text, i, count, buf.data());
                const int expect = std::min(count, n - i);
                ASSERT_EQ(written, expect + 1) << i << "+" << count;
                // Single positions answer UTF-16 units, not characters, so a surrogate pair is
                // compared as its two halves.
                for (int k = 0; k < expect; ++k)
                    ASSERT_EQ(buf[size_t(k)], Pdfium.FPDFText_GetUnicode(page.text, i + k)) << i + k;
                ASSERT_EQ(buf[size_t(expect)], 0);
                ASSERT_EQ(buf[size_t(count) + 1], 0xBEEF) << "written past count + 1 units";
            }
        unsigned short buf[4] = {1, 1, 1, 1};
        // A start outside the text writes nothing and returns 0. That differs from a count of 0
        // inside the text, which the loop above expects to return 1 for the terminator.
        EXPECT_EQ(Pdfium.FPDFText_GetText(page.text, n, 1, buf), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetText(page.text, -1, 1, buf), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetText(page.text, 0, -1, buf), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetUnicode(page.text, n), 0u);
        EXPECT_EQ(Pdfium.FPDFText_GetUnicode(page.text, -1), 0u);
    }
}

TEST(TextPage, BoxesMatchPdftotextOnEveryVariant)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    std::vector<std::vector<RectD>> perVariant;
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        // The same bytes go to pdftotext as a file and to the engine from memory, so a difference
        // can come only from the readers.
        const QByteArray bytes = textFixture(v.extra);
        const QString file = writeFixture(QStringLiteral("boxes-%1").arg(v.name), bytes);
        std::vector<PopplerWord> theirs;
        // The media box is passed for the cropped variant as well, because pdftotext's coordinates
        // start from it.
        ASSERT_TRUE(popplerWords(file, 1, 0, 0, 400, 300, v.rotate, theirs));
        EngineDoc doc(bytes);
        PageText page(doc.doc(), 0);
        ASSERT_NE(page.text, nullptr);
        const QString text = flatText(page.text);
        const std::vector<Span> ours = wordSpans(text);
        // Words are paired by index from here on, so both lists must have the same length and the
        // same order.
        ASSERT_EQ(ours.size(), theirs.size());
        std::vector<RectD> boxes;
        for (size_t w = 0; w < ours.size(); ++w) {
            const QString word = text.mid(ours[w].first, ours[w].count);
            EXPECT_EQ(word, theirs[w].text);
            RectD box{};
            ASSERT_TRUE(oneRect(page.text, ours[w].first, ours[w].count, box)) << word.toStdString();
            // Compared as horizontal text even on the turned page: both boxes are in user space,
            // where the line still runs along x.
            expectSameWordBox(box, theirs[w].box, false, word);
            // The word's rectangle is the union of its characters' boxes.
            RectD u{1e9, -1e9, -1e9, 1e9};
            // The union starts inside out, with left far to the right and so on, so the first
            // character's box replaces all four sides.
            for (int i = ours[w].first; i < ours[w].first + ours[w].count; ++i) {
                FS_RECTF r{};
                ASSERT_TRUE(Pdfium.FPDFText_GetLooseCharBox(page.text, i, &r));
                EXPECT_GE(r.top, r.bottom);
                EXPECT_GE(r.right, r.left);
                u = {std::min(u.left, double(r.left)), std::max(u.top, double(r.top)),
                     std::max(u.right, double(r.right)), std::min(u.bottom, double(r.bottom))};
            }
            // The engine gives character boxes as floats and rectangles as doubles, so the sides
            // are compared with a small tolerance.
            EXPECT_NEAR(u.left, box.left, 1e-3);
            EXPECT_NEAR(u.right, box.right, 1e-3);
            EXPECT_NEAR(u.top, box.top, 1e-3);
            EXPECT_NEAR(u.bottom, box.bottom, 1e-3);
            boxes.push_back(box);
        }
        perVariant.push_back(boxes);
        // Generated line ends have no box and no font.
        FS_RECTF r{};
        // "Total of the day" fills positions 0 to 15, so 16 is the CR the engine put in, and a
        // count of 2 from there covers the CR LF pair.
        EXPECT_FALSE(Pdfium.FPDFText_GetLooseCharBox(page.text, 16, &r));
        EXPECT_EQ(Pdfium.FPDFText_CountRects(page.text, 16, 2), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetFontSize(page.text, 16), 0.0);
    }
    // Page space is user space: rotation and crop box change no box.
    for (size_t v = 1; v < perVariant.size(); ++v)
        for (size_t w = 0; w < perVariant[0].size(); ++w) {
            EXPECT_NEAR(perVariant[v][w].left, perVariant[0][w].left, 1e-3);
            EXPECT_NEAR(perVariant[v][w].top, perVariant[0][w].top, 1e-3);
        }
}

TEST(TextPage, RectanglesOnePerLine)
{
    EngineDoc doc(textFixture());
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    // "ends\r\nsecond": two lines, two rectangles; the whole page: six.
    const int first = int(ExpectedText.indexOf("ends"));
    // Twelve units: four of "ends", the CR LF, and six of "second".
    ASSERT_EQ(Pdfium.FPDFText_CountRects(page.text, first, 12), 2);
    double l, t, r, b, l2, t2, r2, b2;
    ASSERT_TRUE(Pdfium.FPDFText_GetRect(page.text, 0, &l, &t, &r, &b));
    ASSERT_TRUE(Pdfium.FPDFText_GetRect(page.text, 1, &l2, &t2, &r2, &b2));
    // With y growing upward, the first bottom lies above the next top. The baselines are 210 and
    // 190, so the values are about 206.4 and 202.9; the 1 allows for a slight overlap of the
    // lines.
    EXPECT_GT(b, t2 - 1) << "the second rectangle lies on the next line down";
    EXPECT_NEAR(l2, 50.0, 0.01);
    EXPECT_FALSE(Pdfium.FPDFText_GetRect(page.text, 2, &l, &t, &r, &b));
    // A count of -1 means to the end of the text, and one that is too large is clipped to it. Both
    // cover the six lines, and the line ends add no rectangle.
    EXPECT_EQ(Pdfium.FPDFText_CountRects(page.text, 0, -1), 6);
    EXPECT_EQ(Pdfium.FPDFText_CountRects(page.text, 0, 100000), 6);
    EXPECT_EQ(Pdfium.FPDFText_CountRects(page.text, -1, 3), 0);
    EXPECT_EQ(Pdfium.FPDFText_CountRects(page.text, int(ExpectedText.size()), 1), 0);
    // The count just above found nothing and so replaced the earlier list with an empty one. A
    // caller has to fetch its rectangles before it counts again.
    EXPECT_FALSE(Pdfium.FPDFText_GetRect(page.text, 0, &l, &t, &r, &b)) << "reads the last count";
}

TEST(TextPage, HitTestAtCentresAndWithTolerances)
{
    for (const Variant& v : variants()) {
        SCOPED_TRACE(v.name);
        EngineDoc doc(textFixture(v.extra));
        PageText page(doc.doc(), 0);
        ASSERT_NE(page.text, nullptr);
        const int n = Pdfium.FPDFText_CountChars(page.text);
        int boxes = 0;
        for (int i = 0; i < n; ++i) {
            FS_RECTF r{};
            // Leaves out the generated line ends, which have no box and so no centre to point at.
            if (!Pdfium.FPDFText_GetLooseCharBox(page.text, i, &r))
                continue;
            // Both halves of a pair share one glyph. U+1D400 stands at 72 and 73, and pointing at
            // the box of 73 must answer 72, so a selection never begins inside a character.
            const bool trail = QChar::isLowSurrogate(Pdfium.FPDFText_GetUnicode(page.text, i));
            const int expect = trail ? i - 1 : i; // a pair answers its first unit
            const double cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
            EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, cx, cy, 0, 0), expect) << i;
            ++boxes;
        }
        // Keeps the loop from passing on skipped positions alone: of the 83 units, 10 belong to
        // line ends.
        EXPECT_GT(boxes, 60);
        // Left of "Total": found within a 5-point tolerance, not within 1.
        FS_RECTF t{};
        ASSERT_TRUE(Pdfium.FPDFText_GetLooseCharBox(page.text, 0, &t));
        const double y = (t.top + t.bottom) / 2;
        // The point lies 3 units left of the box, inside a tolerance of 5 and outside one of 1.
        // The tolerance is a reach in each direction from the point.
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, t.left - 3, y, 5, 5), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, t.left - 3, y, 1, 5), -1);
        // Right of "day": its last letter; far along the line with a wide
        // x tolerance (dragging): still that line's nearest character.
        const int day = int(ExpectedText.indexOf("day")) + 2;
        FS_RECTF d{};
        ASSERT_TRUE(Pdfium.FPDFText_GetLooseCharBox(page.text, day, &d));
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, d.right + 2, y, 5, 5), day);
        // The wide x tolerance alone must not pull in another line. The first line's middle is
        // near y 254.7 and the next line's top near 242.9, about 11.8 away and beyond the y
        // tolerance of 5.
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, d.right + 200, y, 1500, 5), day);
        // Above the first line by more than the tolerance: nothing.
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, t.left + 1, t.top + 8, 5, 5), -1);
        // Four points above the box are within the y tolerance of 5, where the eight points above
        // were not.
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, t.left + 1, t.top + 4, 5, 5), 0);
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, 5000, 5000, 5, 5), -1);
        // Comparisons with NaN are false, so a distance test alone might let it through; the
        // expected answer is that nothing is there.
        EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(page.text, NAN, y, 5, 5), -1);
    }
}

TEST(TextPage, FontsSizesAndWeights)
{
    EngineDoc doc(textFixture());
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    // Positions are looked up rather than written out, here 72 for the mapped character and 79 for
    // "Bold".
    const int math = int(ExpectedText.indexOf(MathA));
    const int bold = int(ExpectedText.indexOf("Bold"));
    EXPECT_DOUBLE_EQ(Pdfium.FPDFText_GetCharFontSize(page.text, 0), 12.0);
    EXPECT_DOUBLE_EQ(Pdfium.FPDFText_GetFontSize(page.text, 3), 12.0);
    EXPECT_DOUBLE_EQ(Pdfium.FPDFText_GetCharFontSize(page.text, math), 16.0);
    // The second half of the pair reports the size of the glyph it belongs to.
    EXPECT_DOUBLE_EQ(Pdfium.FPDFText_GetCharFontSize(page.text, math + 1), 16.0);
    EXPECT_EQ(Pdfium.FPDFText_GetFontWeight(page.text, 0), 400);
    EXPECT_EQ(Pdfium.FPDFText_GetFontWeight(page.text, bold), 700);
    // Position 16 is a generated CR, which was shown in no font, so it has no weight.
    EXPECT_EQ(Pdfium.FPDFText_GetFontWeight(page.text, 16), -1);

    char name[64] = {};
    int flags = -1;
    // The first call passes no buffer, to learn the size. The length includes the terminating
    // zero, as sizeof of a literal does: 10 for "Helvetica".
    const unsigned long needed = Pdfium.FPDFText_GetFontInfo(page.text, 0, nullptr, 0, &flags);
    EXPECT_EQ(needed, sizeof "Helvetica");
    // Four bytes are too few for 10. The call still answers the length needed, so a caller
    // compares the result with its buffer size before using the name.
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(page.text, 0, name, 4, nullptr), needed);
    EXPECT_EQ(name[0], 0) << "a short buffer is left alone";
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(page.text, 0, name, sizeof name, &flags), needed);
    EXPECT_STREQ(name, "Helvetica");
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(page.text, bold, name, sizeof name, nullptr),
              sizeof "Helvetica-Bold");
    EXPECT_STREQ(name, "Helvetica-Bold");
    // Zero tells a position without a font from any real name, which needs at least its
    // terminator.
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(page.text, 16, name, sizeof name, &flags), 0u);
}

TEST(TextPage, FontNameLosesSubsetPrefixAndKeepsDescriptorFlags)
{
    // An embedded-looking name with a descriptor (the font itself is not
    // embedded, so MuPDF substitutes; the name and flags stay the file's).
    const QByteArray bytes = pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /XObject << /X1 6 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("/X1 Do"),
        "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Frutiger-Light /FirstChar 32 /LastChar 122 "
        "/Widths [" + QByteArray("500 ").repeated(91) + "] /Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F9 5 0 R >> >> "
        "/Length 40 >>\nstream\nBT /F9 10 Tf 20 100 Td (Inside) Tj ET    \nendstream",
        "<< /Type /FontDescriptor /FontName /ABCDEF+Frutiger-Light /Flags 262178 /FontBBox [0 -200 1000 900] "
        "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
    });
    EngineDoc doc(bytes);
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    // The page's own content only draws the form, so this text shows that the reading goes into
    // form XObjects and uses their fonts.
    EXPECT_EQ(flatText(page.text), "Inside");
    char name[64] = {};
    int flags = 0;
    // The six letters and the plus sign of the subset tag are dropped from the name, leaving 14
    // characters and the terminator.
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(page.text, 0, name, sizeof name, &flags),
              sizeof "Frutiger-Light");
    EXPECT_STREQ(name, "Frutiger-Light");
    // The value is 262144 + 32 + 2, where 262144 is the ForceBold bit that the weight check below
    // relies on.
    EXPECT_EQ(flags, 262178);
    // The flag decides over the name: the font is called Light and still answers 700.
    EXPECT_EQ(Pdfium.FPDFText_GetFontWeight(page.text, 0), 700) << "ForceBold in the flags";
}

namespace {

struct Hit {
    // Both in UTF-16 units of the flat text, as the engine reports them.
    int index, count;
    bool operator==(const Hit& o) const { return index == o.index && count == o.count; }
};

// Runs a search from start to its end and returns the hits in the order found. It also checks, on
// each use, how a search behaves before the first hit and after the last.
std::vector<Hit> findAll(FPDF_TEXTPAGE text, const QString& query, unsigned long flags, int start = 0)
{
    std::vector<Hit> hits;
    // The engine gets a pointer into query, which the caller keeps alive for the whole function.
    FPDF_SCHHANDLE s =
        Pdfium.FPDFText_FindStart(text, reinterpret_cast<FPDF_WIDESTRING>(query.utf16()), flags, start);
    EXPECT_NE(s, nullptr);
    if (!s)
        return hits;
    // There is no current hit until the first successful step, and -1 says so, since 0 is a real
    // position.
    EXPECT_EQ(Pdfium.FPDFText_GetSchResultIndex(s), -1);
    // The cap keeps a search that never ends from looping for ever; the check that follows then
    // reports it. Index and length belong to the current hit, so they are read before the next
    // step.
    while (Pdfium.FPDFText_FindNext(s) && hits.size() < 100)
        hits.push_back({Pdfium.FPDFText_GetSchResultIndex(s), Pdfium.FPDFText_GetSchCount(s)});
    EXPECT_FALSE(Pdfium.FPDFText_FindNext(s)) << "an ended search stays ended";
    EXPECT_EQ(Pdfium.FPDFText_GetSchCount(s), 0);
    Pdfium.FPDFText_FindClose(s);
    return hits;
}

} // namespace

TEST(TextSearch, TableOfQueriesForEveryFlagCombination)
{
    EngineDoc doc(textFixture());
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    ASSERT_EQ(flatText(page.text), ExpectedText);
    // Positions in ExpectedText: "Total" 0, "totals" 18, "Totals" 26,
    // "total." 33, "ends" 52, x 71, U+1D400 at 72 and 75 (two units each).
    struct Row {
        QString query;
        // The flags value itself is the index: bit 0 is match case and bit 1 whole word, so the
        // loop below can run from 0 to 3.
        std::vector<Hit> hits[4]; // flags 0, match case, whole word, both
    };
    // "Total" shows the whole-word rule: 18 and 26 drop out because an s follows, while 33 stays
    // because a full stop does. U+1D400 counts as a letter, so the one at 72, right after x, is no
    // whole word and the one at 75 is. A line end matches CR LF but not a space.
    const std::vector<Row> table{
        {"Total", {{{0, 5}, {18, 5}, {26, 5}, {33, 5}}, {{0, 5}, {26, 5}}, {{0, 5}, {33, 5}}, {{0, 5}}}},
        {"total", {{{0, 5}, {18, 5}, {26, 5}, {33, 5}}, {{18, 5}, {33, 5}}, {{0, 5}, {33, 5}}, {{33, 5}}}},
        {"TOTAL", {{{0, 5}, {18, 5}, {26, 5}, {33, 5}}, {}, {{0, 5}, {33, 5}}, {}}},
        {"Totals", {{{18, 6}, {26, 6}}, {{26, 6}}, {{18, 6}, {26, 6}}, {{26, 6}}}},
        {"ends\r\nsecond", {{{52, 12}}, {{52, 12}}, {{52, 12}}, {{52, 12}}}},
        {"ENDS\r\nsecond", {{{52, 12}}, {}, {{52, 12}}, {}}},
        {"ends second", {{}, {}, {}, {}}},
        {MathA, {{{72, 2}, {75, 2}}, {{72, 2}, {75, 2}}, {{75, 2}}, {{75, 2}}}},
        {"x" + MathA, {{{71, 3}}, {{71, 3}}, {{71, 3}}, {{71, 3}}}},
        {"o", {{{1, 1}, {6, 1}, {19, 1}, {27, 1}, {34, 1}, {61, 1}, {80, 1}}, {{1, 1}, {6, 1}, {19, 1}, {27, 1}, {34, 1}, {61, 1}, {80, 1}}, {}, {}}},
    };
    for (const Row& row : table)
        for (unsigned long flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(QStringLiteral("%1 flags %2").arg(row.query).arg(flags).toStdString());
            EXPECT_EQ(findAll(page.text, row.query, flags), row.hits[flags]);
        }
    // Hits found later start from the start index; hits never overlap.
    EXPECT_EQ(findAll(page.text, "total", 0, 20), (std::vector<Hit>{{26, 5}, {33, 5}}));
    // A start beyond the text still gives a search handle, one that ends at once; findAll would
    // report a null one.
    EXPECT_EQ(findAll(page.text, "total", 0, 100000), std::vector<Hit>{});
    // The second unit of a pair is never where a hit starts.
    const QString low = QString(MathA[1]);
    // The unit DC00 does occur in the text, at 73 and 76, but as the second half of a character.
    EXPECT_EQ(findAll(page.text, low, 0), std::vector<Hit>{});
}

TEST(TextSearch, EmptyQueryFindsNothingAndEndsAtOnce)
{
    EngineDoc doc(textFixture());
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    // An empty query is a valid search without hits, while a null pointer, tested below the loop,
    // gives no search at all.
    for (unsigned long flags = 0; flags < 4; ++flags)
        EXPECT_EQ(findAll(page.text, QString(), flags), std::vector<Hit>{});
    EXPECT_EQ(Pdfium.FPDFText_FindStart(page.text, nullptr, 0, 0), nullptr);
}

TEST(TextSearch, CaseFoldingBeyondAscii)
{
    // WinAnsi: 0xC4 Ä, 0xE4 ä, 0xDF ß.
    EngineDoc doc(textFixture({}, "BT /F1 12 Tf 20 100 Td (\xC4rger \xE4RGER Stra\xDF" "e) Tj ET\n"));
    PageText page(doc.doc(), 0);
    ASSERT_NE(page.text, nullptr);
    ASSERT_EQ(flatText(page.text), QString::fromUtf8("Ärger äRGER Straße"));
    EXPECT_EQ(findAll(page.text, QString::fromUtf8("ärger"), 0), (std::vector<Hit>{{0, 5}, {6, 5}}));
    // The text has "Ärger" and "äRGER"; neither is spelled exactly like the query.
    EXPECT_EQ(findAll(page.text, QString::fromUtf8("ärger"), FPDF_MATCHCASE), std::vector<Hit>{});
    // The capital sharp s folds to the small one, one unit to one unit, so the hit keeps the
    // length 6. Folding to "ss" would shift the positions.
    EXPECT_EQ(findAll(page.text, QString::fromUtf8("STRAẞE"), 0), (std::vector<Hit>{{12, 6}}));
    // A letter outside ASCII is part of a word.
    EXPECT_EQ(findAll(page.text, "rger", FPDF_MATCHWHOLEWORD), std::vector<Hit>{});
}

TEST(TextPage, UnreadableContentGivesNoTextPage)
{
    // Flate-compressed content that is not Flate data: nothing of the page
    // can be read, which must not pass for a page without text.
    const QByteArray broken = pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length 24 /Filter /FlateDecode >>\nstream\nthis is not flate data!!\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
    EngineDoc doc(broken);
    ASSERT_NE(doc.doc(), nullptr);
    // Opened step by step, because the page itself must load: the damaged content shows only when
    // the text is asked for.
    FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc.doc(), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pdfium.FPDFText_LoadPage(page), nullptr);
    // Read right after the failing call, since a later successful one sets the code back, as the
    // second half of this test checks.
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_PAGE));
    Pdfium.FPDF_ClosePage(page);

    // A page that really has no text is a text page with no characters.
    EngineDoc empty(textFixture({}, "0 0 1 rg 10 10 50 50 re f\n"));
    PageText blank(empty.doc(), 0);
    ASSERT_NE(blank.text, nullptr);
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_SUCCESS));
    // Zero characters, against the -1 of a null handle: a caller can tell a blank page from one
    // that could not be read.
    EXPECT_EQ(Pdfium.FPDFText_CountChars(blank.text), 0);
    EXPECT_EQ(Pdfium.FPDFText_CountRects(blank.text, 0, -1), 0);
    EXPECT_EQ(findAll(blank.text, "a", 0), std::vector<Hit>{});
}

TEST(TextPage, PagesWhoseContentReadsAreTextPagesWhateverTheEngineWarns)
{
    // MuPDF warns on each of these pages (an empty Flate stream, a missing
    // content object, a damaged inline image, an unknown operator), yet
    // their content reads to its end: pages without text, not failures.
    // Only content that cannot be decoded, in a content stream or in a form
    // the page uses, fails the page.
    const QByteArray font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    // Objects 1 to 4 are fixed, so the first entry of more becomes object 5 and the second 6.
    // Contents naming 9 0 R therefore point at nothing, on purpose.
    auto onePage = [&](const QByteArray& contents, const QList<QByteArray>& more,
                       const QByteArray& xobjects = {}) {
        QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << "
                                  "/F1 4 0 R >> " + xobjects + " >> /Contents " + contents + " >>",
                                  font};
        return pdfFromObjects(objects + more);
    };
    // The length is the true size of the data, so a case is damaged in its data or its filter and
    // not in its framing.
    auto streamWith = [](const QByteArray& dict, const QByteArray& data) {
        return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // The size is given because the data holds a zero byte, at which a plain literal would be cut
    // off.
    const QByteArray garbage("\x13\x87\xfe\x01not flate data\x00\xff", 20);
    struct Case {
        const char* name;
        QByteArray pdf;
        bool textPage;
        // Empty for the failing cases as well, where it is not looked at.
        QString text;
    } cases[] = {
        {"an empty Flate content stream", onePage("5 0 R", {streamWith("/Filter /FlateDecode", {})}), true, {}},
        {"a content object that does not exist", onePage("9 0 R", {}), true, {}},
        {"content parts of which one does not exist",
         onePage("[9 0 R 5 0 R]", {streamWith({}, "BT /F1 12 Tf 10 100 Td (Kept) Tj ET")}), true, "Kept"},
        {"an inline image with damaged Flate data",
         onePage("5 0 R", {streamWith({}, "q 10 0 0 10 10 10 cm BI /W 4 /H 4 /BPC 8 /CS /G /F /Fl ID " +
                                              QByteArray("\x78\x9c\xff\xff\xfe\x00\x01\x02", 8) + " EI Q")}),
         true, {}},
        {"an unknown operator", onePage("5 0 R", {streamWith({}, "1 0 0 rg quack 10 10 50 50 re f")}), true, {}},
        {"content under a filter that does not exist",
         onePage("5 0 R", {streamWith("/Filter /PlateDecode", garbage)}), false, {}},
        {"content Flate data that does not inflate",
         onePage("5 0 R", {streamWith("/Filter /FlateDecode", garbage)}), false, {}},
        {"a form whose Flate data does not inflate",
         onePage("5 0 R",
                 {streamWith({}, "/Fm0 Do"),
                  streamWith("/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Filter /FlateDecode", garbage)},
                 "/XObject << /Fm0 6 0 R >>"),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineDoc doc(c.pdf);
        ASSERT_NE(doc.doc(), nullptr);
        PageText page(doc.doc(), 0);
        // Even the pages that fail as text must load as pages; the difference lies in the text
        // page alone.
        ASSERT_NE(page.page, nullptr);
        // A refused page must also say why: null without an error code would look like an
        // unexplained failure.
        if (!c.textPage) {
            EXPECT_EQ(page.text, nullptr);
            EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_PAGE));
            continue;
        }
        ASSERT_NE(page.text, nullptr) << "refused as unreadable";
        EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_SUCCESS));
        // Compared as std::string, which GoogleTest prints as text when the two differ.
        EXPECT_EQ(flatText(page.text).toStdString(), c.text.toStdString());
    }
}

TEST(TextPageCorpus, PagesOnWhichMuPdfOnlyWarnsAreTextPages)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("mutool");
    // Real pages on which `mutool draw -F text` warns (a repaired file whose
    // content object is gone, an empty compressed stream, a transfer
    // function, a content reference deleted by an update, a damaged inline
    // image) and succeeds; and pages whose content streams do not decode,
    // which fail.
    const QDir dir(qpdfCorpusDir());
    struct Case {
        const char* file;
        // Counted from 1, as mutool takes it; the engine counts from 0, hence the subtraction
        // below.
        int page;
        bool textPage;
    } cases[] = {
        {"bad25.pdf", 1, true},
        {"bad26.pdf", 1, true},
        {"bad27.pdf", 1, true},
        {"bad32.pdf", 1, true},
        {"empty-stream-compressed.pdf", 1, true},
        {"i3.pdf", 1, true},
        {"incremental-3.pdf", 1, true},
        {"damaged-inline-image.pdf", 1, true},
        {"bad-data.pdf", 1, false},
        {"broken-lzw.pdf", 1, false},
        {"shared-images-errors.pdf", 2, false},
        {"split-content-stream-errors.pdf", 1, false},
        {"unfilterable.pdf", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        if (c.textPage) {
            // Confirms for the readable pages that mutool itself succeeds, so a failure below lies
            // in the text page and not in the file. The drawn text is thrown away.
            const ProcessResult m = runProcess(
                "mutool", {"draw", "-F", "text", "-o", "/dev/null", file, QString::number(c.page)});
            EXPECT_EQ(m.exitCode, 0) << "mutool reads the page";
        }
        EngineDoc doc(readFileBytes(file));
        ASSERT_NE(doc.doc(), nullptr);
        PageText page(doc.doc(), c.page - 1);
        ASSERT_NE(page.page, nullptr);
        EXPECT_EQ(page.text != nullptr, c.textPage);
        // The readable pages listed here show no text, so the count must be exactly 0; a null text
        // page was already judged by the line above.
        if (page.text) {
            EXPECT_EQ(Pdfium.FPDFText_CountChars(page.text), 0);
        }
    }
}

TEST(TextPage, CharactersOutsideThePageBoxAreLeftOutAsPdftotextDoes)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    // Two pages share one content stream: page 1 shows its left half, page 2
    // its right half.
    {
        const QString file = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/imaging/regressions/text-outside-box.pdf");
        EngineDoc doc(readFileBytes(file));
        ASSERT_NE(doc.doc(), nullptr);
        // Both pages are open at once, so neither may take over the other's text although they
        // share the content stream.
        PageText left(doc.doc(), 0), right(doc.doc(), 1);
        ASSERT_NE(left.text, nullptr);
        ASSERT_NE(right.text, nullptr);
        EXPECT_EQ(flatText(left.text), "LEFT");
        EXPECT_EQ(flatText(right.text), "RIGHT");
        // Text left out of the page must be out of the search as well, or a hit would have no
        // place to be shown.
        EXPECT_EQ(findAll(left.text, "RIGHT", 0), std::vector<Hit>{});
        EXPECT_EQ(findAll(right.text, "LEFT", 0), std::vector<Hit>{});
    }
    // One content stream under boxes that cut it differently: boxes away
    // from the origin, turned pages, crop boxes, and a word the box's edge
    // cuts (a character stays when any of its box lies on the page).
    // Helvetica 24: E 270-286, D 286-303.3, G 303.3-322, E 322-338.
    // pdftotext judges pages by their media box, which it lays out also when
    // asked for the crop box; pages with a crop box are judged by mutool.
    const QByteArray content = "BT /F1 24 Tf 50 100 Td (LEFT) Tj ET\n"
                               "BT /F1 24 Tf 270 100 Td (EDGE) Tj ET\n"
                               "BT /F1 24 Tf 400 100 Td (RIGHT) Tj ET\n"
                               "BT /F1 24 Tf 100 300 Td (HIGH) Tj ET\n";
    struct Box {
        QByteArray entries;
        // Written by hand and checked against the outside tool first, so a wrong expectation is
        // told apart from a wrong engine.
        QStringList words;
        bool cropped; // judged by mutool, else by pdftotext
    };
    const Box boxes[] = {
        {"/MediaBox [0 0 300 200]", {"LEFT", "ED"}, false},
        {"/MediaBox [300 0 600 200]", {"DGE", "RIGHT"}, false},
        {"/MediaBox [300 0 600 200] /Rotate 90", {"DGE", "RIGHT"}, false},
        {"/MediaBox [0 250 300 400] /Rotate 180", {"HIGH"}, false},
        {"/MediaBox [0 0 600 400]", {"HIGH", "LEFT", "EDGE", "RIGHT"}, false},
        {"/MediaBox [0 0 600 400] /CropBox [300 0 600 200]", {"DGE", "RIGHT"}, true},
        {"/MediaBox [0 0 600 400] /CropBox [0 0 300 200] /Rotate 270", {"LEFT", "ED"}, true},
    };
    // The second entry is a placeholder for the page tree, which can be written only when the page
    // numbers are known. Font and content are objects 3 and 4, so the pages start at 5.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {},
                              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", stream(content)};
    QByteArray kids;
    for (const Box& b : boxes) {
        // The list's size plus one is the number the next appended object will get.
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R " + b.entries + " /Contents 4 0 R >>";
    }
    // The font stands in the page tree's resources, which pages without their own inherit, so the
    // page dictionaries need only their boxes.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(std::size(boxes)) +
                 " /Resources << /Font << /F1 3 0 R >> >> >>";
    const QByteArray bytes = pdfFromObjects(objects);
    const QString file = writeFixture("outside-box", bytes);
    EngineDoc doc(bytes);
    ASSERT_NE(doc.doc(), nullptr);
    // Splits at white space and sorts, so the order no longer matters while a missing, extra or
    // doubled word still shows.
    auto words = [](const QByteArray& text) {
        QStringList list = QString::fromUtf8(text).split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts);
        list.sort();
        return list.join(' ').toStdString();
    };
    for (int i = 0; i < int(std::size(boxes)); ++i) {
        SCOPED_TRACE(boxes[i].entries.constData());
        PageText page(doc.doc(), i);
        ASSERT_NE(page.text, nullptr);
        const QString text = flatText(page.text);
        const QString n = QString::number(i + 1);
        // Both tools count pages from 1, the engine from 0.
        const ProcessResult r =
            boxes[i].cropped ? runProcess("mutool", {"draw", "-F", "text", file, n})
                             : runProcess("pdftotext", {"-f", n, "-l", n, file, "-"});
        ASSERT_EQ(r.exitCode, 0);
        QStringList expected = boxes[i].words;
        expected.sort();
        // The first comparison holds the tool against the list above, the next one holds the
        // engine against the tool.
        EXPECT_EQ(words(r.out), expected.join(' ').toStdString()) << "the oracle";
        // Word order across lines is each engine's own: the same words.
        EXPECT_EQ(words(text.toUtf8()), words(r.out)) << "ours: " << text.toStdString();
        // No line starts or ends with the space that led off the page.
        for (const QString& line : text.split("\r\n"))
            EXPECT_EQ(line.toStdString(), line.trimmed().toStdString());
    }
}

TEST(TextPage, HandlesClosedInEveryOrder)
{
    const QByteArray bytes = textFixture();
    // Close order of document (D), page (P), text page (T) and search (S).
    const std::vector<std::string> orders{"DPTS", "DPST", "DTPS", "DTSP", "DSPT", "DSTP",
                                          "PDTS", "PTDS", "PSTD", "TDPS", "TSPD", "TPSD",
                                          "SDPT", "STPD", "SPTD", "TSDP"};
    const QString query = "Totals";
    for (const std::string& order : orders) {
        SCOPED_TRACE(order);
        // Step D closes only the document. The object, and with it the bytes the read callback
        // serves, stays until doc.reset() at the end of the round.
        auto doc = std::make_unique<EngineDoc>(bytes);
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc->doc(), 0);
        FPDF_TEXTPAGE text = Pdfium.FPDFText_LoadPage(page);
        ASSERT_NE(text, nullptr);
        FPDF_SCHHANDLE search = Pdfium.FPDFText_FindStart(
            text, reinterpret_cast<FPDF_WIDESTRING>(query.utf16()), 0, 0);
        ASSERT_NE(search, nullptr);
        bool textOpen = true, searchOpen = true;
        std::vector<Hit> hits;
        // Before each close, the handles still open are used once and the search moves on by one
        // step. In "DPTS" the search is asked four times, in "SDPT" once.
        for (char c : order) {
            // Whatever is still open answers as before.
            if (textOpen) {
                EXPECT_EQ(flatText(text), ExpectedText);
                // The point lies in the box of the first T, which spans x 50 to 57.33 and y 246.41
                // to 262.90.
                EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(text, 52, 255, 0, 0), 0);
            }
            // Also runs when the text page is already closed, as in "TDPS", so a search has to
            // keep the text it works on.
            if (searchOpen && Pdfium.FPDFText_FindNext(search))
                hits.push_back({Pdfium.FPDFText_GetSchResultIndex(search), Pdfium.FPDFText_GetSchCount(search)});
            switch (c) {
            case 'D': doc->close(); break;
            case 'P': Pdfium.FPDF_ClosePage(page); break;
            case 'T':
                Pdfium.FPDFText_ClosePage(text);
                Pdfium.FPDFText_ClosePage(text); // twice: harmless
                textOpen = false;
                break;
            case 'S':
                Pdfium.FPDFText_FindClose(search);
                Pdfium.FPDFText_FindClose(search);
                searchOpen = false;
                break;
            }
            // The old handle value is passed in again after closing, so the engine must recognise
            // it as closed and not follow it.
            if (!textOpen) {
                // A closed text page answers like a null one.
                EXPECT_EQ(Pdfium.FPDFText_CountChars(text), -1);
                EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(text, 52, 255, 0, 0), -3);
            }
        }
        const std::vector<Hit> expected{{18, 6}, {26, 6}};
        // How many hits were collected depends on when the search was closed: one if it went
        // first, both otherwise. The hits are therefore compared with the beginning of the
        // expected list.
        EXPECT_EQ(hits, std::vector<Hit>(expected.begin(), expected.begin() + std::min<size_t>(hits.size(), 2)));
        doc.reset();
    }
    // Null handles are harmless everywhere.
    Pdfium.FPDFText_ClosePage(nullptr);
    Pdfium.FPDFText_FindClose(nullptr);
    EXPECT_EQ(Pdfium.FPDFText_LoadPage(nullptr), nullptr);
    // A null page is reported with the same code as a page whose content cannot be read.
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_PAGE));
    EXPECT_EQ(Pdfium.FPDFText_CountChars(nullptr), -1);
    EXPECT_EQ(Pdfium.FPDFText_GetUnicode(nullptr, 0), 0u);
    unsigned short buf[2];
    EXPECT_EQ(Pdfium.FPDFText_GetText(nullptr, 0, 1, buf), 0);
    EXPECT_EQ(Pdfium.FPDFText_GetCharIndexAtPos(nullptr, 0, 0, 5, 5), -3);
    EXPECT_EQ(Pdfium.FPDFText_CountRects(nullptr, 0, -1), 0);
    // One variable serves for the four sides, since the call is expected to fail and the values
    // are not looked at.
    double d;
    EXPECT_FALSE(Pdfium.FPDFText_GetRect(nullptr, 0, &d, &d, &d, &d));
    EXPECT_EQ(Pdfium.FPDFText_GetFontInfo(nullptr, 0, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(Pdfium.FPDFText_GetFontWeight(nullptr, 0), -1);
    EXPECT_EQ(Pdfium.FPDFText_GetFontSize(nullptr, 0), 0.0);
    FS_RECTF r;
    EXPECT_FALSE(Pdfium.FPDFText_GetLooseCharBox(nullptr, 0, &r));
    const unsigned short q[] = {'a', 0};
    EXPECT_EQ(Pdfium.FPDFText_FindStart(nullptr, q, 0, 0), nullptr);
    EXPECT_FALSE(Pdfium.FPDFText_FindNext(nullptr));
    EXPECT_EQ(Pdfium.FPDFText_GetSchResultIndex(nullptr), -1);
    EXPECT_EQ(Pdfium.FPDFText_GetSchCount(nullptr), 0);
}

TEST(TextPage, ProbeSubcommands)
{
    const QString file = writeFixture("probe-text", textFixture());
    ProcessResult r = runProbeServed({"text", file, "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The output is the flat text byte for byte: CR LF is kept and no final line break is added.
    EXPECT_EQ(QString::fromUtf8(r.out), ExpectedText);
    // Four threads must still give the text once and unchanged.
    r = runProbeServed({"text", file, "1", "--threads", "4"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(r.out), ExpectedText);

    r = runProbeServed({"chars", file, "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.split('\n');
    // One line for each of the 83 units, each ended by a line break; splitting leaves one empty
    // piece after the last, which makes 84.
    ASSERT_EQ(lines.size(), ExpectedText.size() + 1);
    // The fields are position, unit in hexadecimal, font size, and the box as left, top, right and
    // bottom.
    EXPECT_EQ(lines[0], "0 0054 12 [50.00 262.90 57.33 246.41]");
    EXPECT_EQ(lines[16], "16 000D 0 []");
    EXPECT_EQ(lines[17], "17 000A 0 []");
    // The pair is printed as its two halves, each with the size and box of the glyph.
    EXPECT_TRUE(lines[72].startsWith("72 D835 16 [")) << lines[72].constData();
    EXPECT_TRUE(lines[73].startsWith("73 DC00 16 [")) << lines[73].constData();

    r = runProbeServed({"find", file, "1", "total", "--word"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The same two whole words as in the table test. The second line's baseline is 20 points
    // lower, so its top is 242.90 against 262.90.
    EXPECT_EQ(r.out, "0 5 [50.00 262.90 76.68 246.41]\n33 5 [121.36 242.90 144.04 226.41]\n");
    r = runProbeServed({"find", file, "1", "ends\r\nsecond", "--case"});
    EXPECT_TRUE(r.out.startsWith("52 12 [")) << r.out.constData();
    // One hit across a line end prints two boxes, one for each line.
    EXPECT_EQ(r.out.count('['), 2);

    r = runProbeServed({"char-at", file, "1", "52", "255"});
    EXPECT_EQ(r.out, "0\n");
    // The text starts at x 50, so 47 is 3 points away, beyond the tolerance of 1 given here.
    r = runProbeServed({"char-at", file, "1", "47", "255", "1", "1"});
    EXPECT_EQ(r.out, "-1\n");

    // A page the document does not have and a file that does not exist both end with 2; page
    // number 0 ends with 1, since pages are counted from 1.
    EXPECT_EQ(runProbeServed({"text", file, "2"}).exitCode, 2);
    EXPECT_EQ(runProbeServed({"text", tempPath("missing.pdf"), "1"}).exitCode, 2);
    EXPECT_EQ(runProbeServed({"chars", file, "0"}).exitCode, 1);
    // Without the engine library: exit 2 and one line.
    r = runProcess(probePath(), {"find", file, "1", "total"}, 120000, {},
                   {"TESSIVO_PDFENGINE=" + tempPath("no-engine.so")});
    // The environment variable names a library that is not there. The probe must report that and
    // end by itself rather than crash at the first engine call.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
}

TEST(TextPage, EightThreadsSearchAndRenderOneDocument)
{
    // One document shared by eight threads, each loading pages, their text
    // pages and searches and drawing pages in turn; every answer must equal
    // the one found alone. Also run under ThreadSanitizer.
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    const int pages = 8;
    for (int p = 0; p < pages; ++p) {
        // Each page adds three objects: itself, its content and its font. Page p is therefore
        // object 3 + 3p, with the other two right after it.
        const int obj = int(objects.size()) + 1;
        kids += QByteArray::number(obj) + " 0 R ";
        // The rotations go through 0, 90, 180 and 270 twice. The page number and the growing run
        // of x make each text different, so an answer from the wrong page is noticed.
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Rotate " +
                       QByteArray::number(90 * (p % 4)) + " /Resources << /Font << /F1 " +
                       QByteArray::number(obj + 2) + " 0 R >> >> /Contents " +
                       QByteArray::number(obj + 1) + " 0 R >>"
                << stream("BT /F1 14 Tf 20 150 Td (Page " + QByteArray::number(p) +
                          " total Total) Tj 0 -30 Td (totals " + QByteArray(p + 1, 'x') + ") Tj ET")
                << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    EngineDoc doc(pdfFromObjects(objects));
    ASSERT_NE(doc.doc(), nullptr);

    // The reference answers are collected on one thread before the others start, and are only read
    // afterwards, so they need no lock.
    std::vector<QString> texts;
    std::vector<std::vector<Hit>> hits;
    for (int p = 0; p < pages; ++p) {
        PageText page(doc.doc(), p);
        ASSERT_NE(page.text, nullptr);
        texts.push_back(flatText(page.text));
        hits.push_back(findAll(page.text, "total", FPDF_MATCHWHOLEWORD));
        // "total" and "Total" are whole words; "totals" on the second line is not.
        ASSERT_EQ(hits.back().size(), 2u);
    }
    // Threads count their failures here and the main thread judges the sum once they have ended.
    std::atomic<int> wrong{0};
    // The number must equal that of the threads started below; with fewer threads, those that
    // arrive would wait for ever. It lets them begin together, so that their calls overlap.
    std::latch start(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 6; ++round) {
                // Within a round the eight threads take eight different pages, and each moves on
                // by one. Threads running at different speeds thus meet on the same page.
                const int p = (t + round) % pages;
                PageText page(doc.doc(), p);
                if (!page.text || flatText(page.text) != texts[size_t(p)] ||
                    findAll(page.text, "total", FPDF_MATCHWHOLEWORD) != hits[size_t(p)]) {
                    ++wrong;
                    continue;
                }
                // Without memory of the caller's, given as null and stride 0, the bitmap brings
                // its own, so no buffer is shared between threads.
                FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_CreateEx(150, 100, FPDFBitmap_BGRA, nullptr, 0);
                Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, 150, 100, 0xFFFFFFFF);
                Pdfium.FPDF_RenderPageBitmap(bitmap, page.page, 0, 0, 150, 100, 0, 0);
                // Drawing returns nothing, so the error code read right after it on the same
                // thread is the only sign of failure.
                if (Pdfium.FPDF_GetLastError() != FPDF_ERR_SUCCESS)
                    ++wrong;
                Pdfium.FPDFBitmap_Destroy(bitmap);
            }
        });
    // The threads use the document and the reference lists by reference, so they must have ended
    // before this function goes on to its end.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// Fills box with the media box as left, bottom, right and top, and rotate with the page's turn,
// the two things popplerWords needs. On false, neither is set.
bool mediaAndRotation(const QString& file, int page, double box[4], int& rotate)
{
    const ProcessResult r = runProcess("pdfinfo", {"-box", "-f", QString::number(page), "-l",
                                                   QString::number(page), file});
    // Matches the MediaBox line, whose numbers may be negative when the page lies away from the
    // origin.
    static const QRegularExpression crop(
        R"(MediaBox:\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+))");
    static const QRegularExpression rot(R"(rot:\s+(-?\d+))");
    const QString text = QString::fromUtf8(r.out);
    const auto m = crop.match(text);
    if (r.exitCode != 0 || !m.hasMatch())
        return false;
    for (int i = 0; i < 4; ++i)
        box[i] = m.captured(i + 1).toDouble();
    const auto mr = rot.match(text);
    // Output without a rotation line is taken as unrotated.
    rotate = mr.hasMatch() ? mr.captured(1).toInt() : 0;
    return true;
}

// How many annotations the first page of each file has (-1: unreadable),
// by one run of mutool's script engine over all of them.
std::map<QString, int> firstPageAnnotations(const QStringList& files)
{
    const QString script = tempPath("annots.js");
    // The script prints the count and then the path, one file to a line. The count starts at -1
    // and an exception is swallowed, so a damaged file keeps -1 and does not stop the run for the
    // others.
    writeFileBytes(script, "for (var i = 0; i < scriptArgs.length; ++i) {\n"
                           "  var n = -1;\n"
                           "  try { var a = new PDFDocument(scriptArgs[i]).findPage(0).get('Annots');\n"
                           "        n = a && a.length ? a.length : 0; } catch (e) {}\n"
                           "  print(n + ' ' + scriptArgs[i]);\n"
                           "}\n");
    std::map<QString, int> counts;
    const ProcessResult r = runProcess("mutool", QStringList{"run", script} + files);
    for (const QByteArray& line : r.out.split('\n')) {
        // Cuts at the first space only, so a path that holds spaces stays whole: "2 /a b.pdf"
        // gives 2 for "/a b.pdf". Lines without a leading number, such as the empty last one, are
        // passed over.
        const qsizetype space = line.indexOf(' ');
        if (space > 0)
            counts[QString::fromUtf8(line.mid(space + 1))] = line.left(space).toInt();
    }
    return counts;
}

} // namespace

TEST(TextPageCorpus, WordsInOrderAndHitRectanglesMatchPoppler)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QDir dir(qpdfCorpusDir());
    // First pages with text per pdftotext. Pages with annotations are left
    // out and counted: each engine makes the appearances of form fields and
    // rotated annotations its own way, so their text differs by design.
    QStringList withText;
    std::map<QString, QStringList> popplerText;
    // poppler reads a first page in well under a second: a file it never
    // ends is left out, and so is any other whose run has not ended in 30 s.
    for (const QString& name : corpusSweepFiles()) {
        if (popplerNeverEnds(name))
            continue;
        const QString file = dir.filePath(name);
        const ProcessResult raw = runProcess("pdftotext", {"-q", "-raw", "-l", "1", file, "-"}, 30000);
        const QStringList words =
            QString::fromUtf8(raw.out).split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts);
        // Pages with fewer than three words are left out: there, a single word read differently
        // would already break the 90 percent rule below.
        if (raw.exitCode == 0 && words.size() >= 3) {
            withText << file;
            popplerText[file] = words;
        }
    }
    const std::map<QString, int> annotations = firstPageAnnotations(withText);
    int compared = 0, hitsCompared = 0, annotated = 0;
    for (const QString& file : withText) {
        const auto a = annotations.find(file);
        // Each file asked about must have an answer. A missing one means the script run broke off,
        // and the files after it would otherwise go uncompared in silence.
        ASSERT_NE(a, annotations.end()) << file.toStdString();
        // Not zero also covers -1, so a file whose annotations could not be read is left out and
        // counted with the others.
        if (a->second != 0) {
            ++annotated;
            continue;
        }
        // Form XObjects without their own /Resources, drawing with a base-14
        // font that has no /Widths: MuPDF leaves out the form that names a
        // font of the page only, and measures the font by its substitute's
        // glyphs where poppler takes the standard metrics (1.3 points apart
        // at 24 points).
        static const QStringList knownDifferences{
            "form-xobjects-some-resources1.pdf", "form-xobjects-some-resources1-out.pdf",
            "form-xobjects-some-resources2.pdf", "form-xobjects-some-resources2-out.pdf"};
        if (knownDifferences.contains(QFileInfo(file).fileName())) {
            // Counted with the annotated pages, as the line printed at the end says.
            ++annotated;
            continue;
        }
        SCOPED_TRACE(file.toStdString());
        EngineDoc doc(readFileBytes(file));
        if (namesAPageTwice(QFileInfo(file).fileName())) {
            // Refused at once, as every reader of the program refuses it.
            EXPECT_EQ(doc.doc(), nullptr);
            continue;
        }
        ASSERT_NE(doc.doc(), nullptr) << "poppler reads it";
        PageText page(doc.doc(), 0);
        ASSERT_NE(page.text, nullptr);
        const QString text = flatText(page.text);
        const QStringList ours = text.split(QRegularExpression(R"(\s+)"), Qt::SkipEmptyParts);
        const QStringList& theirs = popplerText[file];
        const size_t common = commonWordCount(ours, theirs);
        // Measured against the longer list, so missing words and extra words both count: with 100
        // words here and 95 from poppler, 90 must be common.
        EXPECT_GE(double(common), 0.9 * double(std::max(ours.size(), theirs.size())))
            << "ours: " << text.left(300).toStdString();
        ++compared;

        // Words poppler finds once on the page: our whole-word, match-case
        // hit has its box.
        double box[4];
        int rotate = 0;
        std::vector<PopplerWord> words;
        ASSERT_TRUE(mediaAndRotation(file, 1, box, rotate));
        // The media box and rotation read just before turn pdftotext's coordinates into user
        // space; without them a turned or shifted page would not line up.
        ASSERT_TRUE(popplerWords(file, 1, box[0], box[1], box[2], box[3], rotate, words));
        for (const PopplerWord& w : words) {
            static const QRegularExpression plain(R"(^\w{3,}$)");
            // A word that occurs twice could be matched with the wrong box, so only words that
            // stand once on the page and have at least three word characters are used.
            if (!plain.match(w.text).hasMatch() ||
                std::count_if(words.begin(), words.end(), [&](const PopplerWord& o) { return o.text == w.text; }) != 1)
                continue;
            const std::vector<Hit> found = findAll(page.text, w.text, FPDF_MATCHCASE | FPDF_MATCHWHOLEWORD);
            if (found.size() != 1)
                continue; // split or joined differently by the two engines
            RectD ours{};
            ASSERT_TRUE(oneRect(page.text, found[0].index, found[0].count, ours));
            // Rotated text runs along y: told by where its last letter lies.
            FS_RECTF first{}, last{};
            ASSERT_TRUE(Pdfium.FPDFText_GetLooseCharBox(page.text, found[0].index, &first));
            ASSERT_TRUE(Pdfium.FPDFText_GetLooseCharBox(page.text, found[0].index + found[0].count - 1, &last));
            // Compares how far the centre moves from first to last letter along each axis. The
            // sums are twice the centres, which does not matter since both sides are doubled: a
            // move of 40 along x and 0 along y compares 0 with 80, so horizontal.
            const bool vertical = std::abs((last.top + last.bottom) - (first.top + first.bottom)) >
                                  std::abs((last.left + last.right) - (first.left + first.right));
            expectSameWordBox(ours, w.box, vertical, w.text);
            ++hitsCompared;
        }
    }
    // The two floors keep the sweep from passing when nearly all files or words were skipped on
    // the way.
    EXPECT_GT(compared, corpusSweepFloor(50, 9));
    EXPECT_GT(hitsCompared, corpusSweepFloor(200, 30));
    std::printf("compared %d first pages and %d hits; %d pages with annotations or known differences left out\n", compared,
                hitsCompared, annotated);
}

TEST(TextPageCorpus, FuzzFilesGiveTextAndSearchCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    const QDir dir(corpusDir() + "/fuzz/pdf");
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // An empty directory would let the loop below pass without testing anything.
    ASSERT_FALSE(files.isEmpty()) << "no fuzz inputs in " << dir.path().toStdString();
    int texts = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        EngineDoc doc(readFileBytes(dir.filePath(name)));
        if (!doc.doc())
            continue; // refused cleanly
        FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc.doc(), 0);
        if (!page)
            continue;
        FPDF_TEXTPAGE text = Pdfium.FPDFText_LoadPage(page);
        if (text) {
            ++texts;
            const int n = Pdfium.FPDFText_CountChars(text);
            // A text page that was handed out must give a real count; -1 is the answer for a null
            // or closed handle.
            EXPECT_GE(n, 0);
            const QString flat = flatText(text);
            EXPECT_EQ(flat.size(), n);
            (void)findAll(text, "the", 0);
            // The results of these calls are not compared with anything: for damaged input the
            // test asks that they return.
            Pdfium.FPDFText_CountRects(text, 0, -1);
            Pdfium.FPDFText_GetCharIndexAtPos(text, 100, 100, 5, 5);
            char name8[256];
            // The first 50 positions at most, which bounds the work on files with very long text.
            for (int i = 0; i < std::min(n, 50); ++i)
                Pdfium.FPDFText_GetFontInfo(text, i, name8, sizeof name8, nullptr);
        } else {
            // Without a text page the reason must be set, the same code as for a well-formed file
            // with unreadable content.
            EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_PAGE));
        }
        // Reached with a null text handle as well, which the close call accepts.
        Pdfium.FPDFText_ClosePage(text);
        Pdfium.FPDF_ClosePage(page);
    }
    std::printf("%d of %d fuzz files gave a text page\n", texts, int(files.size()));
}
