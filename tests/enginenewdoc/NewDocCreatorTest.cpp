// Creator pages: a copied page placed on a paper of its own (sizes and
// orientations, its text where it was), turned, timed and given a
// transition; pages built from elements with their graphics states; the
// page model's copy.

#include "FinishTestUtil.h"

#include "core/graphics/GraphicsUtils.h"

#include <QFile>
#include <cmath>

using namespace tessivo::test;
using namespace tessivo::test::finish;

namespace {

// Every page of source copied with its creator page, finished into out.
bool copyWith(const QString& out, TPDFDocument& source, const std::vector<std::pair<int, TPDFCreatorPage*>>& pages,
              int version = 17, int32_t* lastVersion = nullptr)
{
    // The creator pages are borrowed raw pointers, so the caller keeps them alive until this
    // returns. Pages come out in the order of the list, and one source index may be named many
    // times, each time with another creator page.
    TNewPDFDocument w;
    if (!w.BeginFile(out, version, false))
        return false;
    w.BeginSource(&source, nullptr);
    for (const auto& [index, creator] : pages)
        if (!w.CopyPage(index, creator)) {
            ADD_FAILURE() << w.LastError.toStdString();
            return false;
        }
    // Read after the last copy, because a page's transition can raise the version above the one
    // asked for. FinishDocument still gets the version asked for, not the raised one.
    if (lastVersion)
        *lastVersion = w.Version;
    if (!w.FinishDocument(TTrailer{}, version, false, nullptr, false)) {
        ADD_FAILURE() << w.LastError.toStdString();
        return false;
    }
    return true;
}

// Coordinates are points with y growing downwards, so yMin is the upper edge of the word.
struct Word {
    QString text;
    double xMin, yMin, xMax, yMax;
};

// pdftotext -bbox: the words of each page with their boxes (top-left origin).
std::vector<std::vector<Word>> wordBoxes(const QString& path)
{
    const auto r = runProcess("pdftotext", {"-bbox", path, "-"});
    std::vector<std::vector<Word>> pages;
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (const QByteArray& line : r.out.split('\n')) {
        // A page opens its entry before any word is seen, so a page without words keeps an empty
        // entry and the outer index stays the page index.
        if (line.contains("<page "))
            pages.emplace_back();
        // The text is taken as it stands in the markup; entities are not decoded.
        const auto m = word.match(QString::fromUtf8(line));
        if (m.hasMatch() && !pages.empty())
            pages.back().push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(),
                                    m.captured(3).toDouble(), m.captured(4).toDouble()});
    }
    return pages;
}

// pdfinfo -box: each page's media box as four numbers.
std::vector<QString> mediaBoxes(const QString& path)
{
    // The page range makes pdfinfo print one line per page, with the page number in front, which
    // is what the pattern below matches. The high last page is cut down to the real page count.
    const auto r = runProcess("pdfinfo", {"-box", "-f", "1", "-l", "100000", path});
    std::vector<QString> boxes;
    static const QRegularExpression line(R"(^Page\s+\d+\s+MediaBox:\s*(.*)$)");
    for (const QByteArray& l : r.out.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            boxes.push_back(m.captured(1).simplified());
    }
    return boxes;
}

// Gives the two-decimal form that mediaBoxes returns, so boxes can be compared as strings: 300 by
// 400 becomes "0.00 0.00 300.00 400.00".
QString boxText(double w, double h)
{
    return QString::asprintf("0.00 0.00 %.2f %.2f", w, h);
}

} // namespace

// Every paper size in every orientation: the page is the paper, turned as
// asked, and shows the copied page's text.
TEST(NewDocCreator, PaperSizesAndOrientations)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("qpdf");
    Fixture f;
    const QString src = work("paper-src.pdf"), out = work("paper.pdf");
    ASSERT_TRUE(writeFixture(src, f));
    auto doc = openPath(src);
    std::vector<std::unique_ptr<TPDFCreatorPage>> creators;
    std::vector<std::pair<int, TPDFCreatorPage*>> pages;
    std::vector<QString> expected;
    // The loop below takes entries 1 to 20 and leaves out entry 0. The size is pinned because page
    // positions further down (59 and 60) are counted from it.
    ASSERT_EQ(PDFPaperSizes().size(), 21u);
    for (int size = 1; size <= 20; ++size) {
        const TPDFPaperSize& paper = PDFPaperSizes()[size_t(size)];
        // At 72 dots to the inch a dot is one PDF point, the unit of the media box.
        const double w = tessivo::MMToDots(paper.WidthMM, 72), h = tessivo::MMToDots(paper.HeightMM, 72);
        // Three pages per paper, in this order: paper n starts at output page 3 * (n - 1), so the
        // first three pages are size 1 and the twenty papers fill pages 0 to 59.
        for (uint8_t orientation : {poPortrait, poLandscape, poAutomatic}) {
            auto c = std::make_unique<TPDFCreatorPage>();
            c->PageSize = uint8_t(size);
            c->Orientation = orientation;
            // The raw pointer is taken before the owner moves into creators. The page itself stays
            // where it is on the heap, so the pointer holds while the vector grows.
            pages.push_back({0, c.get()});
            creators.push_back(std::move(c));
            // Only landscape swaps the sides; automatic is expected to give the same paper as
            // portrait here.
            expected.push_back(orientation == poLandscape ? boxText(h, w) : boxText(w, h));
        }
    }
    // No paper, a free angle: the page's own size.
    auto turned = std::make_unique<TPDFCreatorPage>();
    // PageSize keeps its default, so the turning is not accompanied by a new paper and the box
    // stays 300 by 400.
    turned->RotationAngle = 30;
    pages.push_back({0, turned.get()});
    expected.push_back(boxText(300, 400));
    // A size outside the table is none: the page is copied, not placed.
    auto none = std::make_unique<TPDFCreatorPage>();
    // 21 is one past the last index of the table, the nearest value that has no entry.
    none->PageSize = 21;
    pages.push_back({0, none.get()});
    expected.push_back(boxText(300, 400));
    ASSERT_TRUE(copyWith(out, *doc, pages));
    expectClean(out);
    EXPECT_EQ(mediaBoxes(out), expected);
    QStringList texts = pageTexts(out, {});
    // There are 62 texts: 60 placed pages, the turned one and the one without a paper. The count
    // must hold before an entry is removed by position.
    ASSERT_EQ(texts.size(), int(expected.size()));
    // Index 60 is the page turned by 30 degrees, right after 20 sizes times 3 orientations. Adding
    // a size or an orientation above moves it.
    texts.removeAt(60); // at 30 degrees poppler reads the letters apart
    for (const QString& t : texts)
        EXPECT_EQ(t, "Page 1");
    // A4 in its three orientations: the form of the page once, the text
    // centred on each paper as the page showed it.
    const auto words = wordBoxes(out);
    const auto source = wordBoxes(src);
    ASSERT_EQ(source.size(), 1u);
    // The two words are those of "Page 1". The left and top edges are checked on the first and the
    // right edge on the second, which would also show a change of scale.
    ASSERT_EQ(source[0].size(), 2u);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        const double paperW = p == 1 ? 842 : 595, paperH = p == 1 ? 595 : 842;
        // The page is centred without scaling. Upright, dx is (595 - 300) / 2 = 147.5 and dy is
        // (842 - 400) / 2 = 221; for the landscape paper, p = 1, they are 271 and 97.5. Equal
        // margins above and below let dy serve with a top-left origin.
        const double dx = (paperW - 300) / 2, dy = (paperH - 400) / 2;
        ASSERT_EQ(words[size_t(p)].size(), 2u);
        EXPECT_NEAR(words[size_t(p)][0].xMin, source[0][0].xMin + dx, 0.5);
        EXPECT_NEAR(words[size_t(p)][0].yMin, source[0][0].yMin + dy, 0.5);
        EXPECT_NEAR(words[size_t(p)][1].xMax, source[0][1].xMax + dx, 0.5);
    }
    const QJsonObject objects = qpdfObjects(out, {});
    const QStringList refs = pageRefs(objects);
    // The form is held as a reference string, so the comparison with page 59, the last placed one,
    // asks for the same object number and not merely for equal content.
    const QString form = dictAt(objects, dictAt(objects, refs[0]).value("/Resources")).value("/XObject").toObject().value("/Frm0").toString();
    EXPECT_EQ(dictAt(objects, dictAt(objects, refs[59]).value("/Resources")).value("/XObject").toObject().value("/Frm0").toString(), form);
}

// A page shown turned by /Rotate 90 is placed as it shows.
TEST(NewDocCreator, ATurnedPageIsPlacedAsItShows)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        Fixture f;
        f.PageExtra[0] = "/Rotate " + num(rotate);
        const QString src = work("turned-src.pdf"), out = work("turned.pdf");
        ASSERT_TRUE(writeFixture(src, f));
        auto doc = openPath(src);
        TPDFCreatorPage c;
        c.PageSize = 1;
        c.Orientation = poAutomatic;
        ASSERT_TRUE(copyWith(out, *doc, {{0, &c}}));
        // pdftotext reports boxes on the page as shown, with /Rotate applied. Source and result
        // can therefore be compared directly, although only the source is turned by that key.
        const auto source = wordBoxes(src), placed = wordBoxes(out);
        ASSERT_EQ(source.size(), 1u);
        ASSERT_EQ(placed.size(), 1u);
        ASSERT_EQ(placed[0].size(), source[0].size());
        // The page shows 400 x 300 (or 300 x 400) points, centred on A4.
        const bool across = rotate != 180;
        // At 90 or 270 the shown page is 400 wide, so dx is 97.5 and dy is 271. At 180 it is still
        // 300 wide, giving 147.5 and 221.
        const double dx = (595 - (across ? 400 : 300)) / 2.0, dy = (842 - (across ? 300 : 400)) / 2.0;
        for (size_t i = 0; i < source[0].size(); ++i) {
            EXPECT_EQ(placed[0][i].text, source[0][i].text);
            EXPECT_NEAR(placed[0][i].xMin, source[0][i].xMin + dx, 0.5);
            EXPECT_NEAR(placed[0][i].yMin, source[0][i].yMin + dy, 0.5);
            EXPECT_NEAR(placed[0][i].xMax, source[0][i].xMax + dx, 0.5);
            EXPECT_NEAR(placed[0][i].yMax, source[0][i].yMax + dy, 0.5);
        }
    }
}

// /Rotate after turning a copied page to the orientation asked.
TEST(NewDocCreator, RotateAfterTurning)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // One row is one source page together with the settings of its creator page and the /Rotate
    // wanted in the output.
    struct Case {
        const char* box; // the page's media box
        int rotate;      // its /Rotate, -1: none
        uint8_t orientation;
        uint8_t code;
        int expected; // -1: as the page had it
    };
    // With code 0 a page is turned by 270 only if its shown shape differs from the orientation:
    // /Rotate 90 asked for portrait gives 90 + 270 = 360, written as 0. Square pages and automatic
    // leave it alone. The rows with codes 1, 2 and 3 fit added turns of 270, 180 and 90 with the
    // orientation ignored. A value of 450 counts as 90, but is rewritten only when the page is
    // turned: it stays 450 for landscape and becomes 0 for portrait.
    const Case cases[] = {
        {"0 0 300 400", -1, poPortrait, 0, -1},  {"0 0 300 400", -1, poLandscape, 0, 270},
        {"0 0 300 400", 0, poLandscape, 0, 270}, {"0 0 300 400", 90, poLandscape, 0, 90},
        {"0 0 300 400", 90, poPortrait, 0, 0},   {"0 0 400 300", -1, poLandscape, 0, -1},
        {"0 0 400 300", 180, poPortrait, 0, 90}, {"0 0 300 400", -1, poAutomatic, 0, -1},
        {"0 0 300 400", -1, poAutomatic, 1, 270}, {"0 0 300 400", 90, poAutomatic, 1, 0},
        {"0 0 300 400", -1, poLandscape, 2, 180}, {"0 0 300 400", 270, poPortrait, 3, 0},
        {"0 0 300 300", -1, poLandscape, 0, -1},  {"0 0 300 400", 450, poLandscape, 0, -1}, {"0 0 300 400", 450, poPortrait, 0, 0},
    };
    Fixture f;
    f.Pages = int(std::size(cases));
    // A rotation of -1 leaves the key out, which keeps "no /Rotate" and "/Rotate 0" apart as
    // separate cases.
    for (int i = 0; i < f.Pages; ++i)
        f.PageExtra[i] = "/MediaBox[" + QByteArray(cases[i].box) + "]" +
                         (cases[i].rotate >= 0 ? "/Rotate " + num(cases[i].rotate) : QByteArray());
    const QString src = work("turning-src.pdf"), out = work("turning.pdf");
    ASSERT_TRUE(writeFixture(src, f));
    auto doc = openPath(src);
    std::vector<std::unique_ptr<TPDFCreatorPage>> creators;
    std::vector<std::pair<int, TPDFCreatorPage*>> pages;
    for (int i = 0; i < f.Pages; ++i) {
        auto c = std::make_unique<TPDFCreatorPage>();
        c->Orientation = cases[i].orientation;
        c->RotationCode = cases[i].code;
        pages.push_back({i, c.get()});
        creators.push_back(std::move(c));
    }
    ASSERT_TRUE(copyWith(out, *doc, pages));
    expectClean(out);
    const QJsonObject objects = qpdfObjects(out, {});
    const QStringList refs = pageRefs(objects);
    ASSERT_EQ(refs.size(), f.Pages);
    for (int i = 0; i < f.Pages; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject page = dictAt(objects, refs[i]);
        // toInt(-1) yields -1 for a missing key, the table's own mark for none. An untouched page
        // must thus keep the absence of /Rotate too, not gain a /Rotate 0.
        if (cases[i].expected < 0)
            EXPECT_EQ(page.value("/Rotate").toInt(-1), cases[i].rotate);
        else
            EXPECT_EQ(page.value("/Rotate").toInt(-1), cases[i].expected);
    }
}

// Each transition style with each direction of its table (and one past
// it), its durations and flags; the version rises to the styles' highest.
TEST(NewDocCreator, TransitionsAndDurations)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const auto& styles = PDFTransitionStyles();
    struct Expect {
        QJsonObject trans; // empty: none
        double duration;   // -1: no /Dur
    };
    std::vector<std::unique_ptr<TPDFCreatorPage>> creators;
    std::vector<Expect> expected;
    // The count runs one past the table. Style 0 and the style past the end must both leave the
    // page without /Trans; the latter has no entry to read, hence the fixed tdNone.
    for (uint8_t style = 0; style < styles.size() + 1; ++style) {
        const uint8_t directions = style < styles.size() ? styles[style].Directions : uint8_t(tdNone);
        const std::vector<int> angles = PDFTransitionAngles(directions);
        // d runs through the indexes of the angles and one beyond them, where no /Di is expected.
        for (size_t d = 0; d <= angles.size(); ++d) {
            auto c = std::make_unique<TPDFCreatorPage>();
            TPageTransitionOpt& t = c->Transition;
            t.Style = style;
            // All three direction fields get the same value, so the expected angle does not depend
            // on which of them a style reads.
            t.Direction = t.FlyDirection = t.GlitterDirection = uint8_t(d);
            // Dimension and Motion alternate against each other: d = 0 sets only Motion, d = 1
            // only Dimension. Each key is thus expected without the other.
            t.Dimension = d % 2;
            t.Motion = (d + 1) % 2;
            // One second is the PDF default for /D, so it is expected to be left out. The other
            // values, 0.25 and the halves below, are exact in binary and survive the way from
            // float to text and back.
            t.TransitionDuration = d == 0 ? 1.0f : 0.25f;
            t.Duration = d == 1 ? -1.0f : float(d) + 0.5f;
            QJsonObject trans;
            if (style > 0 && style < styles.size()) {
                trans.insert("/S", QString::fromLatin1(styles[style].Name));
                if (d != 0)
                    trans.insert("/D", 0.25);
                // Only the values that differ from the PDF defaults, /H for /Dm and /I for /M, are
                // written, and only for styles whose table entry takes the key.
                if (styles[style].Dimension && t.Dimension)
                    trans.insert("/Dm", "/V");
                if (styles[style].Motion && t.Motion)
                    trans.insert("/M", "/O");
                if (d < angles.size())
                    trans.insert("/Di", angles[d]);
            }
            // /Dur belongs to the page and not to its /Trans, so it is expected even where there
            // is no transition. A negative duration, used at d = 1, drops the key.
            expected.push_back({trans, d == 1 ? -1.0 : double(d) + 0.5});
            creators.push_back(std::move(c));
        }
    }
    Fixture f;
    const QString src = work("transitions-src.pdf"), out = work("transitions.pdf");
    ASSERT_TRUE(writeFixture(src, f));
    auto doc = openPath(src);
    std::vector<std::pair<int, TPDFCreatorPage*>> pages;
    for (const auto& c : creators)
        pages.push_back({0, c.get()});
    int32_t version = 0;
    // Starting at 1.2 leaves room for the styles to raise the version.
    ASSERT_TRUE(copyWith(out, *doc, pages, 12, &version));
    EXPECT_EQ(version, 17);
    // The header must carry the raised version although copyWith passed 12 both when beginning and
    // when finishing the file.
    EXPECT_TRUE(readFileBytes(out).startsWith("%PDF-1.7\r\n"));
    expectClean(out);
    const QJsonObject objects = qpdfObjects(out, {});
    const QStringList refs = pageRefs(objects);
    ASSERT_EQ(refs.size(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject page = dictAt(objects, refs[int(i)]);
        // Compared as whole dictionaries, so an unexpected key fails as well. A missing /Trans
        // reads as an empty object, which equals the expectation for no transition.
        EXPECT_EQ(page.value("/Trans").toObject(), expected[i].trans);
        if (expected[i].duration < 0)
            EXPECT_FALSE(page.contains("/Dur"));
        else
            EXPECT_DOUBLE_EQ(page.value("/Dur").toDouble(), expected[i].duration);
    }
    // The versions the styles need, each alone.
    for (uint8_t style = 1; style < styles.size(); ++style) {
        // A fresh option and a minimum of 0 for each style keep one style's need from hiding that
        // of another.
        TPageTransitionOpt t;
        t.Style = style;
        int32_t minimum = 0;
        EXPECT_FALSE(t.TransitionText(&minimum).isEmpty());
        EXPECT_EQ(minimum, styles[style].MinVersion);
    }
}

namespace {

// An element of a kind of its own: draws a filled square.
class SquareElement : public TPDFCreatorPageCustomElement {
public:
    using TPDFCreatorPageCustomElement::TPDFCreatorPageCustomElement;
    // Makes an element of the same class, bound to the page given. Cloning a page depends on this:
    // the copy is expected to hold SquareElement objects and not plain base elements.
    std::unique_ptr<TPDFCreatorPageCustomElement> Create(TPDFCreatorPage* page) const override
    {
        return std::make_unique<SquareElement>(page);
    }
    void Assign(const TPDFCreatorPageCustomElement& source) override
    {
        // The base copies the shared settings; the gray is added only if the source is a square
        // too. Any other kind leaves Gray as it was.
        TPDFCreatorPageCustomElement::Assign(source);
        if (const auto* square = dynamic_cast<const SquareElement*>(&source))
            Gray = square->Gray;
    }
    bool WriteContent(TPDFCreatorPageContents& contents) override
    {
        // The state operator is left out when no state was assigned, since "gs" needs a name. The
        // trailing space separates these operators from whatever follows directly in the stream,
        // the next element or the closing Q.
        QByteArray ops = (GState.Name.isEmpty() ? QByteArray() : "/" + GState.Name + " gs ") +
                         FormatPDFReal(Gray) + " g " + FormatPDFReal(Left) + ' ' + FormatPDFReal(Bottom) + ' ' +
                         FormatPDFReal(Width) + ' ' + FormatPDFReal(Height) + " re f ";
        // A short or failed write gives a different count and is reported as false.
        return contents.Stream->write(ops) == ops.size();
    }
    double Gray = 0.5;
};

} // namespace

// Two elements on each of two pages, the first half transparent: states a0
// and a1 on each page, written once and shared by the second page, with
// numbers in '.' whatever the locale; the page is the elements' box.
TEST(NewDocCreator, ElementsAndTheirGraphicsStates)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Set before anything is written, so every number of this file is formatted under it. An empty
    // result means that such a locale is in use; otherwise the text is printed and the test goes
    // on.
    const QString locale = useDecimalCommaLocale(); // numbers never follow it
    if (!locale.isEmpty())
        std::cout << "no decimal-comma locale (" << locale.toStdString() << "): checked in the C locale\n";
    TPDFCreatorDocument creator;
    for (int p = 0; p < 2; ++p) {
        TPDFCreatorPage* page = creator.Add();
        // The page takes the element over and hands back a base pointer, which stays usable for
        // setting the fields while the page lives.
        auto* first = static_cast<SquareElement*>(page->Elements.Add(std::make_unique<SquareElement>(page)));
        first->Left = 10;
        first->Bottom = 20;
        first->Width = 100;
        first->Height = 50;
        // Opacities are percentages: 50 becomes /ca 0.5. The stroke opacity is untouched and gives
        // /CA 1.0.
        first->FillOpacity = 50;
        // This element is opaque, yet needs a state of its own: both share one content stream, and
        // without a1 the half opacity of a0 would still apply to it.
        auto* second = static_cast<SquareElement*>(page->Elements.Add(std::make_unique<SquareElement>(page)));
        second->Width = 30;
        second->Height = 30;
        second->Gray = 0.25;
    }
    // A page whose elements are opaque needs no state.
    TPDFCreatorPage* plain = creator.Add();
    auto* only = static_cast<SquareElement*>(plain->Elements.Add(std::make_unique<SquareElement>(plain)));
    only->Width = only->Height = 40;
    const QString out = work("elements.pdf");
    TNewPDFDocument w;
    ASSERT_TRUE(w.BeginFile(out, 17, false));
    w.BeginSource(&creator, nullptr);
    for (int p = 0; p < 3; ++p)
        ASSERT_TRUE(w.AddCreatorPage(*creator.Page(p))) << w.LastError.toStdString();
    EXPECT_EQ(creator.FirstOutputPage, w.Kids.front());
    ASSERT_TRUE(w.FinishDocument(TTrailer{}, 17, false, nullptr, false)) << w.LastError.toStdString();
    expectClean(out);
    const QByteArray bytes = readFileBytes(out);
    // Counted over the whole file, where two pages use each state: one occurrence shows that the
    // second page reuses the object.
    EXPECT_EQ(bytes.count("<</CA 1.0/ca 0.5>>"), 1);
    EXPECT_EQ(bytes.count("<</CA 1.0/ca 1.0>>"), 1);
    const QJsonObject objects = qpdfObjects(out, {});
    const QStringList pages = pageRefs(objects);
    ASSERT_EQ(pages.size(), 3);
    QJsonObject firstStates;
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        const QJsonObject page = dictAt(objects, pages[p]);
        // The box is the union of both elements. The first reaches 10 + 100 = 110 and 20 + 50 =
        // 70, the second starts at 0, 0.
        EXPECT_EQ(page.value("/MediaBox").toArray(), (QJsonArray{0, 0, 110, 70}));
        const QJsonObject states = page.value("/Resources").toObject().value("/ExtGState").toObject();
        EXPECT_EQ(QStringList(states.keys()), (QStringList{"/a0", "/a1"}));
        EXPECT_EQ(dictAt(objects, states.value("/a0")), (QJsonObject{{"/CA", 1.0}, {"/ca", 0.5}}));
        EXPECT_EQ(dictAt(objects, states.value("/a1")), (QJsonObject{{"/CA", 1.0}, {"/ca", 1.0}}));
        // The values are reference strings, so equality means the same object numbers on both
        // pages.
        if (p == 0)
            firstStates = states;
        else
            EXPECT_EQ(states, firstStates);
        // The reference has the form "12 0 R"; qpdf is given just the number before the first
        // space.
        const auto content = runProcess("qpdf", {"--show-object=" + page.value("/Contents").toString().section(' ', 0, 0),
                                                 "--filtered-stream-data", out});
        // The matrix maps y to 70 - y, 70 being the page height, so the elements' y runs down from
        // the top edge. The first square, from 20 to 70, lands between 50 and 0 on the page.
        EXPECT_EQ(content.out, "q 1 0 0 -1 0 70 cm /a0 gs 0.5 g 10 20 100 50 re f /a1 gs 0.25 g 0 0 30 30 re f Q");
    }
    const QJsonObject third = dictAt(objects, pages[2]);
    EXPECT_FALSE(third.value("/Resources").toObject().contains("/ExtGState"));
    EXPECT_EQ(third.value("/MediaBox").toArray(), (QJsonArray{0, 0, 40, 40}));
    // A page without a size or elements is refused.
    TPDFCreatorPage empty;
    TNewPDFDocument w2;
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    ASSERT_TRUE(w2.BeginFileOn(&sink, 17, false));
    EXPECT_FALSE(w2.AddCreatorPage(empty));
    // A refused page must not be counted.
    EXPECT_EQ(w2.PageCount, 0);
}

// Assign copies the page's settings and clones its elements with their own
// class; the boxes of the page configuration and the elements' states stay.
TEST(NewDocCreator, AssignClonesThePage)
{
    TPDFCreatorDocument document;
    TPDFCreatorPage* source = document.Add();
    // Values unlike the defaults are set throughout, so that a setting missed by the copy shows
    // up.
    source->PageSize = 7;
    source->Orientation = poLandscape;
    source->RotationCode = 3;
    source->RotationAngle = 12.5f;
    source->PageFlag = 0;
    source->Transition.Style = 9;
    source->Transition.Direction = 4;
    source->Transition.Duration = 3;
    // This box and PageRotate are set only to prove that Assign leaves them behind.
    source->Boxes[pbCropBox] = TPDFRectRec{1, 2, 3, 4};
    source->PageRotate = 90;
    auto* square = static_cast<SquareElement*>(source->Elements.Add(std::make_unique<SquareElement>(source)));
    square->Left = 5;
    square->Width = 6;
    square->ScaleX = 2;
    square->StrokeOpacity = 40;
    square->Gray = 0.75;
    // Stands for a state left from writing the source page. A clone must start without it, with an
    // empty name and number 0.
    square->GState = TResObjRef{"a0", 9};
    // A plain base element beside the square shows that each clone follows its own source's class
    // and not that of its neighbour.
    source->Elements.Add(std::make_unique<TPDFCreatorPageCustomElement>(source));

    TPDFCreatorPage copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.PageSize, 7);
    EXPECT_EQ(copy.Orientation, poLandscape);
    EXPECT_EQ(copy.RotationCode, 3);
    EXPECT_FLOAT_EQ(copy.RotationAngle, 12.5f);
    EXPECT_EQ(copy.PageFlag, 0);
    EXPECT_EQ(copy.Transition.TransitionText(), source->Transition.TransitionText());
    EXPECT_FLOAT_EQ(copy.Transition.Duration, 3);
    EXPECT_FALSE(copy.Boxes[pbCropBox].has_value());
    EXPECT_FALSE(copy.PageRotate.has_value());
    // Copying from a page in a document does not put the copy into that document.
    EXPECT_EQ(copy.GetDocument(), nullptr);
    ASSERT_EQ(copy.Elements.Count(), 2);
    auto* cloned = dynamic_cast<SquareElement*>(copy.Elements.Item(0));
    ASSERT_NE(cloned, nullptr);
    EXPECT_NE(cloned, square);
    // The clone must point back to the page that now owns it; still pointing to the source would
    // tie it to another page's lifetime.
    EXPECT_EQ(cloned->Page, &copy);
    EXPECT_EQ(cloned->Left, 5);
    EXPECT_EQ(cloned->Width, 6);
    EXPECT_EQ(cloned->ScaleX, 2);
    EXPECT_EQ(cloned->StrokeOpacity, 40);
    EXPECT_EQ(cloned->Gray, 0.75);
    EXPECT_TRUE(cloned->GState.Name.isEmpty());
    EXPECT_EQ(cloned->GState.Number, 0);
    EXPECT_EQ(dynamic_cast<SquareElement*>(copy.Elements.Item(1)), nullptr);
    // The elements' box: each divided by its scale unless unscaled.
    const TPDFRectRec scaled = cloned->GetBox(false), unscaled = cloned->GetBox(true);
    // ScaleX is 2, so the scaled edges are 5 / 2 = 2.5 and (5 + 6) / 2 = 5.5, while the unscaled
    // right edge is 5 + 6 = 11.
    EXPECT_EQ(scaled.Left, 2.5);
    EXPECT_EQ(scaled.Right, 5.5);
    EXPECT_EQ(unscaled.Right, 11);
    // Assigned again, the earlier elements go.
    copy.Assign(*source);
    // Two and not four: the elements are replaced, not appended.
    EXPECT_EQ(copy.Elements.Count(), 2);
    // The page's place in its document.
    EXPECT_EQ(source->Index(), 0);
    // Add appends, so the second page gets index 1. The copy below belongs to no document and
    // reports -1.
    EXPECT_EQ(document.Add()->Index(), 1);
    EXPECT_EQ(copy.Index(), -1);
}

// A temporary source file of an element goes with its last reference.
TEST(NewDocCreator, ElementSourceFiles)
{
    const QString kept = work("kept.png"), temporary = work("temporary.png");
    ASSERT_TRUE(writeFileBytes(kept, "x"));
    ASSERT_TRUE(writeFileBytes(temporary, "x"));
    {
        // The flag tells whether the file is temporary. Both references end with this block, and
        // only the file marked true may disappear.
        std::shared_ptr<IElementSrcFilename> a = std::make_shared<TElementSrcFilename>(kept, false);
        std::shared_ptr<IElementSrcFilename> b = std::make_shared<TElementSrcFilename>(temporary, true);
        auto other = b;
        // Dropping one of two references must leave the file in place, since other still needs it.
        b.reset();
        EXPECT_TRUE(QFile::exists(temporary));
        EXPECT_EQ(other->GetFileName(), temporary);
    }
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_FALSE(QFile::exists(temporary));
}
