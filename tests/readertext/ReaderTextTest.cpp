// Selecting, copying and searching the text of PDF documents in the reader:
// the mouse's click sequence and drags against pdftotext's word boxes on
// turned and cropped pages, select all and copy, page text raw and
// reflowed, and the search thread against pdftotext and grep, its restart,
// its stop and its contexts.

#include "CorpusSweep.h"
#include "ReaderSession.h"
#include "PdfFixtures.h"
#include "TestSupport.h"
#include "PopplerWords.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <map>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// The clipboard and the event loop need an application object. Qt keeps references to argc and
// argv for as long as the application lives, so they are static, and the object itself is left
// alive until the process ends because later tests share it.
void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tessivo_tests_readertext";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
}

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

// Stops at the first absent tool. The caller does the skipping: GTEST_SKIP returns from the
// function it stands in, so from here it would not leave the test body.
bool needTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!test::haveTool(QString::fromLatin1(tool))) {
            GTEST_LOG_(INFO) << tool << " is not installed";
            return false;
        }
    return true;
}

// One page's content and its extra page entries.
struct FixturePage {
    QByteArray content;
    // Goes into the page dictionary as it stands, for example "/Rotate 90".
    QByteArray extra;
};

// Pages over one Helvetica (F1) and one Times (F2) font, written and
// checked by qpdf.
QString writePdf(const QString& name, const std::vector<FixturePage>& pages, int width = 300, int height = 400)
{
    QList<QByteArray> objects;
    // Objects 1 to 4 are the catalog, the page tree and the two fonts. Page i is then object 5 +
    // 2i and its content 6 + 2i: three pages are 5, 7 and 9 with contents 6, 8 and 10. The
    // references are written from this rule, so the order of the appends below must follow it.
    const int firstPage = 5;
    QByteArray kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(firstPage + int(2 * i)) + " 0 R ";
    // Page size and fonts stand on the page tree node and are inherited, so a page needs no more
    // than its content and its extra entries.
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) +
                   " /MediaBox [0 0 " + QByteArray::number(width) + " " + QByteArray::number(height) +
                   "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>"
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
    for (size_t i = 0; i < pages.size(); ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(firstPage + int(2 * i) + 1) +
                       " 0 R " + pages[i].extra + " >>";
        objects << test::StreamObject(pages[i].content);
    }
    const QString file = tempPath(name + QStringLiteral(".pdf"));
    // The function returns a value, which rules out ASSERT here. After a failure the path is still
    // returned, and the test goes on to fail at opening the file.
    EXPECT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    const test::ProcessResult check = test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    return file;
}

// The text is put into the PDF string unescaped, so parentheses in it must be balanced and a
// backslash would start an escape.
QByteArray line(int size, int x, int y, const QByteArray& text, const char* font = "F1")
{
    return "BT /" + QByteArray(font) + " " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " +
           QByteArray::number(y) + " Td (" + text + ") Tj ET\n";
}

// Page n (from 1) of the paged fixture: three lines of words that name the
// page, so that a selection shows where it begins and ends.
QByteArray wordsOfPage(int n)
{
    const QByteArray p = QByteArray::number(n);
    // The spaces after the last word are deliberate: they give the page an end without a word,
    // which the trailing-spaces case clicks on.
    return line(12, 40, 340, "alpha" + p + " bravo" + p + " charlie" + p) +
           line(12, 40, 310, "delta" + p + " echo" + p + " foxtrot" + p) +
           line(12, 40, 280, "golf" + p + " hotel" + p + "   ");
}

// A reader session with one PDF open, and short forms of the handler calls the tests make. The
// handler pointer comes from the session and is not deleted here. Page indexes count from 0.
struct Opened {
    probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;
    bool open(const QString& file)
    {
        ensureApplication();
        QString error;
        if (!session.Open(file, {}, false, false, error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        // A handler of another kind leaves the pointer null and gives false without a message of
        // its own; the caller's ASSERT reports it.
        handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
        return handler != nullptr;
    }
    TPDFDocPage* page(int index) { return static_cast<TPDFDocPage*>(handler->GetPage(index)->GetObject()); }
    // The page drawn at size, ready for the mouse.
    QRect ready(int index, double scale)
    {
        // The page's rectangle starts at 0,0, so a point on the page times the scale is already
        // the mouse position. The wait comes after the prefetch and lasts until the render has
        // left its state and the handler's work has settled; mouse calls made earlier could meet a
        // page still being worked on.
        TPDFDocPage* p = page(index);
        const QRect rect(0, 0, int(std::lround(p->GetWidth() * scale)), int(std::lround(p->GetHeight() * scale)));
        p->Prefetch(rect);
        EXPECT_TRUE(probe::TReaderSession::ServeUntil(
            [&] { return p->GetRenderState() != 1 && handler->WorkSettled(); }, 60000));
        return rect;
    }
    bool mouse(int index, const QRect& rect, QPoint at, TMousePhase phase, Qt::KeyboardModifiers extra = {})
    {
        // The result is the handler's "changed" flag, which the tests read as "this event altered
        // something to be shown". The left button is added to each event, moves and releases
        // included; extra carries Shift or the double-click mark.
        bool changed = false, over = false;
        handler->MouseDown(nullptr, at.x(), at.y(), kLeftButtonShift | extra, phase, index, rect, changed, over);
        return changed;
    }
    // A max of 0 sets no limit, and a larger one cuts the text to that many characters. Mode 0
    // gives the raw text with its line breaks, mode 1 the text reflowed for speech.
    QString selected(int max = 0, int mode = 0)
    {
        QString text;
        handler->GetSelectedText(max, mode, text);
        return text;
    }
    QString pageText(int index, int mode = 0)
    {
        QString text;
        handler->GetPageText(index, mode, text);
        return text;
    }
};

// The centre of the character range's bounds on the page drawn at scale.
QPoint charCentre(TPDFDocPage& page, int first, int count, double scale)
{
    const QRect r = page.GetCharRangeBounds(first, count);
    return QPoint(int(std::lround(r.center().x() * scale)), int(std::lround(r.center().y() * scale)));
}

// Comparing word lists leaves out how words are parted, so a line break on one side equals a space
// or several on the other.
QStringList words(const QString& text) { return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts); }

} // namespace

// The click sequence, drags and Shift+clicks on a six-page document of
// known words, each case from a fresh selection.
TEST(ReaderTextSelection, MouseCasesOnPagesOfKnownWords)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    std::vector<FixturePage> pages;
    for (int n = 1; n <= 6; ++n)
        pages.push_back({wordsOfPage(n), {}});
    Opened doc;
    ASSERT_TRUE(doc.open(writePdf(QStringLiteral("words"), pages)));
    // The handler takes its click times from this variable, so time passes only where a case adds
    // to it and the result does not depend on how fast the machine runs. The cases rely on 100
    // lying within the double-click time and 5000 beyond it.
    qint64 clock = 1000000;
    doc.handler->ClickTicks = [&clock] { return clock; };
    std::vector<QRect> rects;
    for (int p = 0; p < 6; ++p)
        rects.push_back(doc.ready(p, 1.0));
    const QString text0 = doc.pageText(0);
    ASSERT_TRUE(text0.startsWith(QStringLiteral("alpha1 bravo1 charlie1"))) << text0.toStdString();
    // The centre of one character of a word, offset counting from 0: at(4, "bravo5", 2) points at
    // the "a" on the fifth page.
    const auto at = [&](int p, const QString& word, int offset = 0) {
        const int index = int(doc.pageText(p).indexOf(word)) + offset;
        EXPECT_GE(index, 0) << word.toStdString();
        return charCentre(*doc.page(p), index, 1, 1.0);
    };
    // Clears everything a former case can leave behind: the selection, the armed click sequence
    // and the current hit. The jump of the clock keeps the next press from being taken for a
    // continued click.
    const auto reset = [&] {
        doc.handler->Selection = TTextSelection();
        doc.handler->DoubleClickArmed = doc.handler->TripleClickArmed = false;
        doc.handler->CurrentSearchResult = TPDFSearchResult();
        clock += 10000;
    };

    {
        SCOPED_TRACE("drag upwards from page 5 to page 3");
        reset();
        // Pages are passed by index, so this presses on the "a" of "bravo5" on page 5 and ends on
        // the first "o" of "hotel3" on page 3. Dragging backwards takes in the characters at both
        // ends, hence "otel3" at the start and "bra" at the end, with all of page 4 between.
        doc.mouse(4, rects[4], at(4, QStringLiteral("bravo5"), 2), mpPress);
        doc.mouse(3, rects[3], at(3, QStringLiteral("echo4")), mpMove);
        EXPECT_TRUE(doc.mouse(2, rects[2], at(2, QStringLiteral("hotel3"), 1), mpMove));
        doc.mouse(2, rects[2], at(2, QStringLiteral("hotel3"), 1), mpRelease);
        EXPECT_EQ(words(doc.selected()),
                  words(QStringLiteral("otel3 ") + doc.pageText(3) + QStringLiteral(" alpha5 bra")));
        doc.handler->CopySelection();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), doc.selected());
    }
    {
        SCOPED_TRACE("double click on a space selects the next word; a third press the line; a fourth the page");
        reset();
        // Position 6, between "alpha1" and "bravo1". There is no word under the click, so the word
        // after it is taken.
        const int space = int(text0.indexOf(QLatin1Char(' ')));
        const QPoint spacePoint = charCentre(*doc.page(0), space, 1, 1.0);
        doc.mouse(0, rects[0], spacePoint, mpPress);
        // The second press carries the double-click mark. The third and fourth below come as plain
        // presses and are known by the armed state and the clock alone.
        EXPECT_TRUE(doc.mouse(0, rects[0], spacePoint, mpPress, kDoubleClickShift));
        EXPECT_EQ(doc.selected(), QStringLiteral("bravo1"));
        doc.mouse(0, rects[0], spacePoint, mpRelease);
        EXPECT_EQ(doc.selected(), QStringLiteral("bravo1")) << "the release after a word keeps it";
        clock += 100;
        EXPECT_TRUE(doc.mouse(0, rects[0], spacePoint, mpPress));
        EXPECT_EQ(doc.selected(), QStringLiteral("alpha1 bravo1 charlie1"));
        clock += 100;
        EXPECT_TRUE(doc.mouse(0, rects[0], spacePoint, mpPress));
        EXPECT_EQ(doc.selected(), text0);
        clock += 100;
        // A fifth press finds nothing left to widen to; both flags must be off afterwards, or
        // further clicks would go on changing the selection.
        doc.mouse(0, rects[0], spacePoint, mpPress);
        EXPECT_FALSE(doc.handler->TripleClickArmed || doc.handler->DoubleClickArmed) << "the sequence ends";
    }
    {
        SCOPED_TRACE("a third press after the double-click time starts over");
        reset();
        const QPoint p = at(0, QStringLiteral("echo1"), 1);
        doc.mouse(0, rects[0], p, mpPress, kDoubleClickShift);
        EXPECT_EQ(doc.selected(), QStringLiteral("echo1"));
        clock += 5000;
        // 5000 after the double click this is an ordinary first press, and its release at the same
        // point leaves no selection.
        doc.mouse(0, rects[0], p, mpPress);
        doc.mouse(0, rects[0], p, mpRelease);
        EXPECT_FALSE(doc.handler->Selection.Active);
    }
    {
        SCOPED_TRACE("double click on trailing spaces at the end of a page selects nothing");
        reset();
        // The last character of the page is one of the trailing spaces and no word follows it, so
        // SelectWord answers false and leaves the selection inactive.
        EXPECT_FALSE(doc.page(5)->SelectWord(int(doc.pageText(5).size()) - 1));
        EXPECT_FALSE(doc.handler->Selection.Active);
        EXPECT_TRUE(doc.page(5)->SelectWord(0));
        EXPECT_EQ(doc.selected(), QStringLiteral("alpha6"));
        // Positions outside the text, one before the start and one just past the end, are answered
        // with false.
        EXPECT_FALSE(doc.page(5)->SelectWord(-1));
        EXPECT_FALSE(doc.page(5)->SelectLine(int(doc.pageText(5).size())));
    }
    {
        SCOPED_TRACE("Shift+click without a selection selects from the start of the document");
        reset();
        // The clicked character is included, so offset 2 in "charlie2" ends the selection with
        // "cha". The texts of the pages follow each other with no separator added between them.
        doc.mouse(1, rects[1], at(1, QStringLiteral("charlie2"), 2), mpPress, Qt::ShiftModifier);
        EXPECT_EQ(doc.selected(), doc.pageText(0) + QStringLiteral("alpha2 bravo2 cha"));
        // A Shift+click after the anchor on its page ends the selection there.
        doc.mouse(0, rects[0], at(0, QStringLiteral("golf1"), 1), mpPress, Qt::ShiftModifier);
        // The anchor is still the start of the document. The click on the "o" of "golf1" ends the
        // selection after "go", which is the word's position plus 2 characters.
        EXPECT_EQ(doc.selected(), text0.left(text0.indexOf(QStringLiteral("golf1")) + 2));
    }
    {
        SCOPED_TRACE("Shift+click on a page before the selection takes the selection's start as its end");
        reset();
        // With "delta3" selected, a Shift+click on the "c" of "echo2" one page earlier gives a
        // selection from "cho2" up to the start of "delta3". The word selected before is itself no
        // longer part of it.
        ASSERT_TRUE(doc.page(2)->SelectWord(int(doc.pageText(2).indexOf(QStringLiteral("delta3")))));
        doc.mouse(1, rects[1], at(1, QStringLiteral("echo2"), 1), mpPress, Qt::ShiftModifier);
        const QString page2 = doc.pageText(1), page3 = doc.pageText(2);
        EXPECT_EQ(doc.selected(), page2.mid(page2.indexOf(QStringLiteral("cho2"))) +
                                      page3.left(page3.indexOf(QStringLiteral("delta3"))));
    }
    {
        SCOPED_TRACE("a click without movement removes the selection; a press off text anchors nothing");
        reset();
        doc.handler->SelectAll();
        const QPoint p = at(2, QStringLiteral("delta3"));
        EXPECT_TRUE(doc.mouse(2, rects[2], p, mpPress)) << "the press on text anchors anew";
        doc.mouse(2, rects[2], p, mpRelease);
        EXPECT_FALSE(doc.handler->HasSelection());
        EXPECT_TRUE(doc.selected().isEmpty());
        // Off the text the press keeps the selection; its release removes it.
        doc.handler->SelectAll();
        EXPECT_TRUE(doc.mouse(2, rects[2], QPoint(5, 5), mpPress));
        EXPECT_TRUE(doc.handler->HasSelection());
        EXPECT_TRUE(doc.mouse(2, rects[2], QPoint(5, 5), mpRelease));
        EXPECT_FALSE(doc.handler->HasSelection());
        reset();
        // With nothing selected the same press changes nothing, and since it set no anchor the
        // move after it cannot begin a selection.
        EXPECT_FALSE(doc.mouse(2, rects[2], QPoint(5, 5), mpPress));
        doc.mouse(2, rects[2], QPoint(6, 6), mpMove);
        EXPECT_FALSE(doc.handler->HasSelection());
    }
    {
        SCOPED_TRACE("a click on the orange hit removes it");
        reset();
        const int hit = int(doc.pageText(3).indexOf(QStringLiteral("foxtrot4")));
        // Page index 3, the word's position and its 8 characters, set by hand so that no search
        // has to run. A PageIndex of -1 stands for no current hit.
        doc.handler->CurrentSearchResult = {3, hit, 8, {}, {}, 0};
        const QPoint p = charCentre(*doc.page(3), hit + 2, 1, 1.0);
        EXPECT_TRUE(doc.mouse(3, rects[3], p, mpPress));
        EXPECT_EQ(doc.handler->CurrentSearchResult.PageIndex, -1);
        EXPECT_TRUE(doc.page(3)->GetSearchResultBounds().isEmpty());
    }
    {
        SCOPED_TRACE("select all of three pages is their texts joined; a cut at max characters");
        std::vector<FixturePage> three(pages.begin(), pages.begin() + 3);
        Opened small;
        ASSERT_TRUE(small.open(writePdf(QStringLiteral("three"), three)));
        small.handler->SelectAll();
        EXPECT_EQ(small.selected(), small.pageText(0) + small.pageText(1) + small.pageText(2));
        // 16 characters end within the first line, so the cut is tested inside a page and not at
        // its edge.
        EXPECT_EQ(small.selected(16), small.pageText(0).left(16));
        small.handler->ClearSelection();
        EXPECT_TRUE(small.selected().isEmpty());
        // Copying with nothing selected leaves the clipboard as it was.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        small.handler->CopySelection();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }
}

// The reflow rules one by one, then on a page: a full stop, another font,
// another size and a wide gap end sentences; lines of one font close
// together are joined.
TEST(ReaderTextSelection, ReflowForSpeech)
{
    struct Case {
        // The raw page text, with CR LF between its lines.
        const char* text;
        std::vector<int> sentenceEnds;  // CR positions answered as ends
        const char* want;
    };
    // A CR LF named as a sentence end becomes ". ", any other becomes a space and a bell
    // character: "ab\r\ncd" has its CR at 2 and gives "ab. cd" with {2}, or "ab", space, bell,
    // "cd" without. The stop is added even after an existing one, so "a." turns into "a..". A CR
    // or LF on its own stays as it is.
    const Case cases[] = {
        {"\r\nab", {}, " \aab"},
        {"ab\r\ncd", {2}, "ab. cd"},
        {"ab\r\ncd", {}, "ab \acd"},
        {"a.\r\nb\r\nc", {2}, "a.. b \ac"},
        {"no breaks", {}, "no breaks"},
        {"a\rb\nc", {}, "a\rb\nc"},
    };
    for (const Case& c : cases) {
        // The callback gets the position of the CR in the raw text, not the number of the line, so
        // the rule for sentence ends can be tested here without a page.
        const QString got = ReflowPageText(QString::fromLatin1(c.text), [&](int cr) {
            return std::find(c.sentenceEnds.begin(), c.sentenceEnds.end(), cr) != c.sentenceEnds.end();
        });
        EXPECT_EQ(got, QString::fromLatin1(c.want)) << c.text;
    }
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    // The first three lines share font, size and a 12 point step. "then" changes the font,
    // "bigger" the font and size, and "far below" keeps both but lies 200 points lower. Each of
    // the three rules thus has a line break that triggers it.
    const QByteArray content = line(10, 40, 360, "Soft one") + line(10, 40, 348, "soft two.") +
                               line(10, 40, 336, "after stop") + line(10, 40, 324, "then", "F2") +
                               line(14, 40, 300, "bigger") + line(14, 40, 100, "far below");
    Opened doc;
    ASSERT_TRUE(doc.open(writePdf(QStringLiteral("reflow"), {{content, {}}})));
    const QString raw = doc.pageText(0);
    // Six lines have five breaks between them; a different count would mean that the layout was
    // read in another way and the expected text below would not apply.
    ASSERT_EQ(raw.count(QStringLiteral("\r\n")), 5) << raw.toStdString();
    EXPECT_EQ(doc.pageText(0, 1),
              QString::fromLatin1("Soft one \asoft two.. after stop. then. bigger. far below"));
    doc.handler->SelectAll();
    EXPECT_EQ(doc.selected(0, 1), doc.pageText(0, 1));
}

namespace {

using test::BoxedWord;
using test::popplerWords;

// A point inside a word's first (or last) character in pdftotext's box, a
// point in from the word's end (the narrowest letters are over two points
// wide), the text running as the page's rotation turns it.
QPointF charPoint(const BoxedWord& w, int rotate, bool last)
{
    const QRectF& b = w.box;
    const double in = 1.0;
    switch (rotate) {
    case 90: return {b.center().x(), last ? b.bottom() - in : b.top() + in};
    case 180: return {last ? b.left() + in : b.right() - in, b.center().y()};
    case 270: return {b.center().x(), last ? b.top() + in : b.bottom() - in};
    default: return {last ? b.right() - in : b.left() + in, b.center().y()};
    }
}

} // namespace

// A drag from one word's first character to another's last selects and
// copies exactly the words between, on every turn of the page and a
// cropped one, at 100 % and 200 %.
TEST(ReaderTextSelection, DragsAsPdftotextBoxesTheWords)
{
    if (!needTools({"qpdf", "pdftotext"}))
        GTEST_SKIP() << "qpdf checks the fixture, pdftotext boxes its words";
    // No word comes twice, as the boxes are looked up by their text below.
    const QByteArray content = line(14, 40, 330, "Quick brown foxes") + line(12, 40, 300, "jump over lazy dogs") +
                               line(18, 60, 200, "Highlight me", "F2");
    const std::vector<FixturePage> pages{{content, {}},
                                         {content, "/Rotate 90"},
                                         {content, "/Rotate 180"},
                                         {content, "/Rotate 270"},
                                         {content, "/CropBox [20 30 280 380]"}};
    // Runs parallel to the pages above. The cropped page is not turned, so its entry is 0.
    const int rotations[] = {0, 90, 180, 270, 0};
    const QString file = writePdf(QStringLiteral("turned"), pages);
    const auto theirs = popplerWords(file);
    ASSERT_EQ(theirs.size(), 5u);
    const QStringList order = words(QStringLiteral("Quick brown foxes jump over lazy dogs Highlight me"));
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    int checked = 0;
    for (double scale : {1.0, 2.0}) {
        for (int p = 0; p < 5; ++p) {
            const QRect rect = doc.ready(p, scale);
            // Has to come before the lookups: operator[] on the map would quietly make an empty
            // box for a word that pdftotext did not give.
            ASSERT_EQ(theirs[size_t(p)].size(), size_t(order.size()));
            std::map<QString, BoxedWord> byText;
            for (const BoxedWord& w : theirs[size_t(p)])
                byText[w.text] = w;
            for (qsizetype i = 0; i < order.size(); ++i)
                for (qsizetype j = i; j < order.size(); ++j) {
                    SCOPED_TRACE(QStringLiteral("page %1 at %2: %3 .. %4")
                                     .arg(p + 1).arg(scale).arg(order[i], order[j]).toStdString());
                    // The point is chosen in page points and scaled afterwards, so its one-point
                    // inset grows with the scale. At 100 % rounding moves it by up to half a
                    // pixel, which still leaves it inside the box.
                    const QPoint from = (charPoint(byText[order[i]], rotations[p], false) * scale).toPoint();
                    const QPoint to = (charPoint(byText[order[j]], rotations[p], true) * scale).toPoint();
                    doc.handler->Selection = TTextSelection();
                    doc.mouse(p, rect, from, mpPress);
                    doc.mouse(p, rect, to, mpMove);
                    doc.mouse(p, rect, to, mpRelease);
                    EXPECT_EQ(words(doc.selected()), order.mid(i, j - i + 1));
                    ++checked;
                }
        }
    }
    EXPECT_EQ(checked, 2 * 5 * 45);
    // The loops end with the last word dragged over itself, on the cropped page at 200 %, so "me"
    // is what remains selected.
    doc.handler->CopySelection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("me"));
}

// ---- Search ---------------------------------------------------------------------------------------

namespace {

// grep's count of a word in pdftotext's text of the file.
int grepCount(const QString& file, const QString& word, bool ignoreCase, bool wholeWord)
{
    const test::ProcessResult text = test::runProcess(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    EXPECT_EQ(text.exitCode, 0);
    QStringList args{QStringLiteral("-o")};
    if (ignoreCase)
        args << QStringLiteral("-i");
    if (wholeWord)
        args << QStringLiteral("-w");
    args << QStringLiteral("--") << word;
    const test::ProcessResult r = test::runProcess(QStringLiteral("grep"), args, 120000, text.out);
    return int(r.out.count('\n'));
}

bool waitFinished(TPDFDocumentHandler& h)
{
    return probe::TReaderSession::ServeUntil([&] { return h.SearchFinished(); }, 120000);
}

// The count is read once at the start, so the search should have finished before; hits added later
// would be left out.
std::vector<TPDFSearchResult> hits(TPDFDocumentHandler& h)
{
    std::vector<TPDFSearchResult> all(size_t(h.SearchResultCount()));
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(h.GetSearchResult(int(i), all[i]));
    return all;
}

} // namespace

TEST(ReaderTextSearch, CountsOfCaseAndWholeWordsAsGrepFindsThem)
{
    if (!needTools({"qpdf", "pdftotext", "grep"}))
        GTEST_SKIP() << "qpdf checks the fixture, pdftotext and grep count";
    // Words inside others, at the start and end of longer words, beside punctuation and in three
    // spellings, on an upright and a turned page. For "cat" this makes 11 hits with neither
    // option, 8 with case, 7 as whole words and 5 with both.
    const std::vector<FixturePage> pages{
        {line(12, 30, 350, "Cat cat CAT category concat") + line(12, 30, 320, "the cat sat; scatter cat.") +
             line(12, 30, 290, "dog Dog dogma", "F2"),
         {}},
        {line(12, 30, 350, "cat at the end") + line(12, 30, 320, "nothing here"), "/Rotate 90"},
        {line(12, 30, 350, "Category of DOG and cat"), {}}};
    const QString file = writePdf(QStringLiteral("counts"), pages);
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    struct Case {
        const char* word;
        bool matchCase, wholeWords;
    };
    const Case cases[] = {{"cat", false, false}, {"cat", true, false}, {"cat", false, true}, {"cat", true, true},
                          {"Cat", true, false},  {"dog", false, true}, {"DOG", true, true},  {"at", false, false},
                          {"at", false, true},   {"zebra", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.matchCase ? " case" : "") + (c.wholeWords ? " word" : ""));
        const QString word = QString::fromLatin1(c.word);
        // Nothing is cleared between the cases: starting a search must itself drop the former
        // results, or the counts would add up.
        doc.handler->StartSearch(word, c.matchCase, c.wholeWords);
        ASSERT_TRUE(waitFinished(*doc.handler));
        const int expected = grepCount(file, word, !c.matchCase, c.wholeWords);
        EXPECT_EQ(doc.handler->SearchResultCount(), expected);
        // Pages without a hit count as searched, so this is 3 for "zebra" as well.
        EXPECT_EQ(doc.handler->SearchedPages(), 3);
        for (const TPDFSearchResult& hit : hits(*doc.handler)) {
            // A hit's CharIndex is a position in the raw page text, so cutting that text there
            // must give the word back. This also holds the turned page to the same indexes.
            const QString matched = doc.pageText(hit.PageIndex).mid(hit.CharIndex, hit.CharCount);
            EXPECT_EQ(c.matchCase ? matched : matched.toLower(), c.matchCase ? word : word.toLower());
        }
    }
}

TEST(ReaderTextSearch, ContextsEmptyQueryRestartAndGoTo)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    const std::vector<FixturePage> pages{
        {line(12, 30, 350, "needle starts this line") + line(12, 30, 320, "one two three needle four five") +
             line(12, 30, 290, "the page ends with needle"),
         {}},
        {line(12, 30, 350, "haystack haystack needle"), {}}};
    Opened doc;
    ASSERT_TRUE(doc.open(writePdf(QStringLiteral("contexts"), pages)));
    TPDFDocumentHandler& h = *doc.handler;

    // An empty query has no hits but still reaches the finished state, so a caller waiting for it
    // does not hang.
    h.StartSearch(QString(), false, false);
    ASSERT_TRUE(waitFinished(h));
    EXPECT_EQ(h.SearchResultCount(), 0);

    h.StartSearch(QStringLiteral("needle"), false, false);
    ASSERT_TRUE(waitFinished(h));
    const auto all = hits(h);
    ASSERT_EQ(all.size(), 4u);
    // The text before a hit goes back one word, the text after it runs to the end of the line.
    // "one two three needle four five" therefore gives "three " and " four five". A hit at the
    // start or end of its line has an empty context on that side and takes nothing from the
    // neighbouring line.
    const std::pair<const char*, const char*> contexts[] = {
        {"", " starts this line"}, {"three ", " four five"}, {"with ", ""}, {"haystack ", ""}};
    for (size_t i = 0; i < all.size(); ++i) {
        QString before, after;
        ASSERT_TRUE(h.GetSearchResultText(int(i), before, after));
        EXPECT_EQ(before, QString::fromLatin1(contexts[i].first)) << i;
        EXPECT_EQ(after, QString::fromLatin1(contexts[i].second)) << i;
    }
    QString before, after;
    // Four hits have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_FALSE(h.GetSearchResultText(4, before, after));

    // Going to a hit makes it current; past the end clears it.
    h.GoToSearchResult(3, nullptr);
    EXPECT_EQ(h.CurrentSearchResult.PageIndex, 1);
    EXPECT_FALSE(doc.page(1)->GetSearchResultBounds().isEmpty());
    h.GoToSearchResult(9, nullptr);
    EXPECT_EQ(h.CurrentSearchResult.PageIndex, -1);

    // A restart after the first hit shows no hit of the old query.
    h.StartSearch(QStringLiteral("needle"), false, false);
    // Two short pages can be searched before the wait looks, so a finished search is accepted too.
    // The restart then falls either into the running search or just after it, and must give the
    // same result.
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return h.SearchResultCount() >= 1 || h.SearchFinished(); },
                                                  60000));
    h.StartSearch(QStringLiteral("haystack"), false, false);
    ASSERT_TRUE(waitFinished(h));
    const auto restarted = hits(h);
    ASSERT_EQ(restarted.size(), 2u);
    for (const TPDFSearchResult& hit : restarted) {
        EXPECT_EQ(doc.pageText(hit.PageIndex).mid(hit.CharIndex, hit.CharCount), QStringLiteral("haystack"));
        EXPECT_EQ(hit.PageIndex, 1);
    }
    // Clearing goes back to the state before a first search: no hits, and not finished either.
    h.ClearSearchResults();
    EXPECT_EQ(h.SearchResultCount(), 0);
    EXPECT_FALSE(h.SearchFinished());
}

// A page of one 200,000-character line: every hit keeps at most 100
// characters of context on either side, not the rest of the line.
TEST(ReaderTextSearch, LongLineContextsAreBounded)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    QByteArray text;
    int needles = 0;
    while (text.size() < 200000) {
        text += "lorem ipsum dolor sit amet consectetur adipiscing elit ";
        // The sentence has 55 characters, so each time the length passes a multiple of 10,000 the
        // remainder is under 55 and a needle is added. With its 7 characters and the next sentence
        // the remainder is at least 62, so no multiple gets two. The first sentence, at 55, gets
        // one as well, which makes 21 in all.
        if (text.size() % 10000 < 60) {
            text += "needle ";
            ++needles;
        }
    }
    // Narrowed glyphs on the widest page keep the line on the page.
    Opened doc;
    // At 2 points and 2 % width a glyph of half an em takes 0.02 points, so 200,000 of them need
    // about 4,000 of the page's 14,400 points.
    ASSERT_TRUE(doc.open(writePdf(QStringLiteral("longline"),
                                  {{"BT /F1 2 Tf 2 Tz 10 200 Td (" + text + ") Tj ET\n", {}}}, 14400, 400)));
    ASSERT_GE(doc.pageText(0).size(), 200000);
    doc.handler->StartSearch(QStringLiteral("needle"), false, true);
    ASSERT_TRUE(waitFinished(*doc.handler));
    const auto all = hits(*doc.handler);
    EXPECT_EQ(int(all.size()), needles);
    ASSERT_FALSE(all.empty());
    // The first needle stands near the start with nearly the whole line after it, so its context
    // must fill the limit exactly. The others are held to the limit alone, since the last one has
    // almost nothing after it.
    EXPECT_EQ(all.front().TextAfter.size(), TPDFSearchHandler::kContextChars);
    for (const TPDFSearchResult& hit : all) {
        EXPECT_LE(hit.TextBefore.size(), TPDFSearchHandler::kContextChars);
        EXPECT_LE(hit.TextAfter.size(), TPDFSearchHandler::kContextChars);
    }
}

// Stopping a search of 2,000 pages of many hits, and closing its
// document, end the walk without waiting for it.
TEST(ReaderTextSearch, StopAndCloseDuringALongSearch)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    QByteArray content;
    // y goes from 380 down to 32 in steps of 12, which is 30 lines of ten words, or 600 hits on a
    // page and 600,000 in the document.
    for (int y = 380; y > 20; y -= 12)
        content += line(10, 10, y, "word word word word word word word word word word");
    std::vector<FixturePage> pages(2000, FixturePage{content, {}});
    Opened doc;
    ASSERT_TRUE(doc.open(writePdf(QStringLiteral("long"), pages)));
    TPDFDocumentHandler& h = *doc.handler;
    const int total = 2000 * 30 * 10;
    h.StartSearch(QStringLiteral("word"), false, false);
    // The stop has to meet a search that has begun to deliver, so the first hit is awaited, and
    // not the end.
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return h.SearchResultCount() >= 1; }, 60000));
    h.StopSearch();
    // A stopped search is neither running nor finished, which lets a caller tell it from one that
    // went through all pages.
    EXPECT_FALSE(h.SearchRunning());
    EXPECT_FALSE(h.SearchFinished());
    const int stoppedAt = h.SearchResultCount();
    // Fewer hits than the document holds show that the walk was cut short and not merely waited
    // for.
    EXPECT_LT(stoppedAt, total);
    EXPECT_EQ(h.SearchResultCount(), stoppedAt) << "nothing is appended after the stop";
    // A new search starts over and Close ends it.
    h.StartSearch(QStringLiteral("word"), false, false);
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return h.SearchResultCount() >= 1; }, 60000));
    // Close has to end the search by itself, with no StopSearch before it. The hits found so far
    // can still be counted afterwards.
    h.Close();
    EXPECT_FALSE(h.SearchRunning());
    EXPECT_LT(h.SearchResultCount(), total);
}

// ---- Page text against pdftotext on real files ------------------------------------------------------

// Every corpus page (the first three of each file) on which pdftotext -raw
// and mutool's text agree word for word: our raw page text has the same
// words. Files that do not open without a password, and pages where the
// two tools differ, are counted and told.
TEST(ReaderTextCorpus, RawPageTextAsPdftotextAndMutoolAgreeOnIt)
{
    if (!needTools({"pdftotext", "mutool"}))
        GTEST_SKIP() << "pdftotext and mutool judge the text";
    const QStringList files = test::corpusSweepPaths();
    if (files.isEmpty())
        GTEST_SKIP() << "the corpus is absent";
    ensureApplication();
    int compared = 0, disagreeing = 0, notOpened = 0, noText = 0;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        // The session is opened directly because Opened::open records a failure for a file that
        // does not open, and here such files are just counted. Each file has a session of its own.
        probe::TReaderSession session;
        QString error;
        auto* handler = session.Open(file, {}, false, false, error)
                            ? dynamic_cast<TPDFDocumentHandler*>(session.Handler())
                            : nullptr;
        if (!handler || !handler->Loaded) {
            ++notOpened;
            continue;
        }
        for (int p = 0; p < std::min(3, handler->GetPageCount()); ++p) {
            // Both tools count pages from 1, the handler from 0.
            const QString number = QString::number(p + 1);
            const test::ProcessResult poppler = test::oracleAnswer(
                QStringLiteral("pdftotext"),
                {QStringLiteral("-raw"), QStringLiteral("-f"), number, QStringLiteral("-l"), number, file,
                 QStringLiteral("-")},
                file, 60000);
            const test::ProcessResult mupdf = test::oracleAnswer(
                QStringLiteral("mutool"),
                {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("text"),
                 QStringLiteral("-o"), QStringLiteral("-"), file, number},
                file, 60000);
            const QStringList theirs = words(QString::fromUtf8(poppler.out));
            if (poppler.exitCode != 0 || mupdf.exitCode != 0 || theirs.isEmpty()) {
                ++noText;
                continue;
            }
            // Our text is judged on the pages where two independent engines agree; elsewhere a
            // difference would not show who is right.
            if (theirs != words(QString::fromUtf8(mupdf.out))) {
                ++disagreeing;
                continue;
            }
            QString ours;
            handler->GetPageText(p, 0, ours);
            EXPECT_EQ(words(ours), theirs) << "page " << p + 1;
            ++compared;
        }
    }
    GTEST_LOG_(INFO) << compared << " pages compared; " << disagreeing << " where the tools differ, " << noText
                     << " without text or read by neither; " << notOpened << " files not opened without a password";
    // Without a least number of compared pages the test would pass even if no file opened or the
    // tools agreed on nothing.
    EXPECT_GE(compared, test::corpusSweepFloor(500, 150));
}

// ---- The probe's reader commands --------------------------------------------------------------------

// What outside checks read from the probe: the hits with their contexts, a
// restart that shows no hit of the first query, the hit shown, and the
// selection made by word, line, the mouse and select all.
TEST(ReaderTextProbe, SearchAndSelectionLines)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf checks the fixture";
    const QString file = writePdf(QStringLiteral("probe"), {{line(14, 40, 330, "alpha bravo needle charlie") +
                                                                 line(14, 40, 300, "delta needle echo.") +
                                                                 line(14, 40, 200, "golf hotel Needle"),
                                                             {}}});
    // Runs the probe and gives its output as one JSON object per line. A bad exit code is recorded
    // but does not stop the test; the size checks after each call guard the indexing.
    const auto lines = [](const QStringList& args) {
        const test::ProcessResult r = test::runProbe(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return test::probeJsonLines(r.out);
    };
    auto hits = lines({QStringLiteral("reader-search"), file, QStringLiteral("needle"), QStringLiteral("--goto"),
                       QStringLiteral("1")});
    // Three hits, one line for the hit gone to and one closing line with the totals.
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0].value(QLatin1String("before")).toString(), QStringLiteral("bravo "));
    EXPECT_EQ(hits[0].value(QLatin1String("after")).toString(), QStringLiteral(" charlie"));
    EXPECT_EQ(hits[2].value(QLatin1String("matched")).toString(), QStringLiteral("Needle"));
    EXPECT_EQ(hits[2].value(QLatin1String("after")).toString(), QString());
    EXPECT_EQ(hits[3].value(QLatin1String("goto")).toInt(), 1);
    EXPECT_EQ(hits[3].value(QLatin1String("page")).toInt(), 1);
    EXPECT_GT(hits[3].value(QLatin1String("rect")).toArray().at(2).toDouble(), 20);
    EXPECT_EQ(hits[4].value(QLatin1String("count")).toInt(), 3);
    EXPECT_TRUE(hits[4].value(QLatin1String("finished")).toBool());
    EXPECT_EQ(hits[4].value(QLatin1String("searched")).toInt(), 1);

    hits = lines({QStringLiteral("reader-search"), file, QStringLiteral("needle"), QStringLiteral("--case"),
                  QStringLiteral("--word"), QStringLiteral("--restart"), QStringLiteral("echo"), QStringLiteral("--after"),
                  QStringLiteral("1")});
    // One hit of the second query and the closing line. Any hit of "needle" left over from the
    // first query would make the list longer.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].value(QLatin1String("matched")).toString(), QStringLiteral("echo"));
    // The full stop ends the word for a whole-word search and belongs to the context, not to the
    // match.
    EXPECT_EQ(hits[0].value(QLatin1String("after")).toString(), QStringLiteral("."));

    struct Case {
        QStringList args;
        const char* text;
        // Whether the probe reports a selection; reading a page's text makes none.
        bool active;
    };
    const Case cases[] = {
        {{QStringLiteral("--word"), QStringLiteral("1:5")}, "bravo", true},
        {{QStringLiteral("--line"), QStringLiteral("1:30")}, "delta needle echo.", true},
        {{QStringLiteral("--all"), QStringLiteral("--max"), QStringLiteral("5")}, "alpha", true},
        {{QStringLiteral("--page"), QStringLiteral("1"), QStringLiteral("--mode"), QStringLiteral("reflow")},
         "alpha bravo needle charlie \adelta needle echo.. golf hotel Needle", false},
    };
    for (const Case& c : cases) {
        const auto got = lines(QStringList{QStringLiteral("reader-text"), file} + c.args);
        ASSERT_EQ(got.size(), 1u) << c.args.join(' ').toStdString();
        EXPECT_EQ(got[0].value(QLatin1String("text")).toString(), QString::fromLatin1(c.text));
        EXPECT_EQ(got[0].value(QLatin1String("active")).toBool(), c.active);
    }
    // A drag at 144 dpi from inside "bravo" to inside "echo".
    Opened doc;
    // Opened in the test itself just to find where the letters lie; the drag is made by the probe
    // in its own process.
    ASSERT_TRUE(doc.open(file));
    const QString text = doc.pageText(0);
    // 144 dpi is twice the 72 points of an inch, hence the scale of 2. Offset 1 is the "r" of
    // "bravo" and offset 2 the "h" of "echo", so the selection runs from "ravo" to "ech" with both
    // letters included.
    const QPoint from = charCentre(*doc.page(0), int(text.indexOf(QStringLiteral("bravo"))) + 1, 1, 2.0);
    const QPoint to = charCentre(*doc.page(0), int(text.indexOf(QStringLiteral("echo"))) + 2, 1, 2.0);
    const auto drag = lines({QStringLiteral("reader-text"), file, QStringLiteral("--dpi"), QStringLiteral("144"),
                             QStringLiteral("--mouse"),
                             QStringLiteral("1:press:%1,%2;1:move:%3,%4;1:release:%3,%4")
                                 .arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y())});
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(words(drag[0].value(QLatin1String("text")).toString()),
              words(QStringLiteral("ravo needle charlie delta needle ech")));
}
