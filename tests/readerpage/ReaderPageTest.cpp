// The reader's PDF page as the page view uses it: links found under the
// pointer on turned and cropped pages with their hints and the actions a
// click posts, the kept rendering stretched or turned while a sharp one is
// made, placeholders, and direct drawing that never waits for the worker.

#include "CorpusSweep.h"
#include "ReaderSession.h"
#include "PixelCompare.h"
#include "TestSupport.h"
#include "PopplerWords.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

void ensureApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tessivo_tests_readerpage";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
}

QString tempPath(const QString& name) { return QDir(test::testTempDir()).filePath(name); }

bool needTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools)
        if (!test::haveTool(QString::fromLatin1(tool))) {
            GTEST_LOG_(INFO) << tool << " is not installed";
            return false;
        }
    return true;
}

// Writes raw and has qpdf tidy it into name.pdf (the cross-reference table
// made for us); qpdf --check must pass the result, with only the warning
// given for a fixture that is damaged on purpose.
QString tidyPdf(const QString& name, const QByteArray& raw, const char* checkWarning = nullptr)
{
    const QString rawFile = tempPath(name + QStringLiteral(".raw.pdf"));
    EXPECT_TRUE(test::writeFileBytes(rawFile, raw));
    const QString file = tempPath(name + QStringLiteral(".pdf"));
    const test::ProcessResult r = test::runProcess(QStringLiteral("qpdf"), {rawFile, file});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    const test::ProcessResult check = test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    EXPECT_EQ(check.exitCode, checkWarning ? 3 : 0) << check.err.toStdString();
    if (checkWarning) {
        EXPECT_TRUE(check.err.contains(checkWarning)) << check.err.toStdString();
        EXPECT_EQ(check.err.count("WARNING"), 2) << check.err.toStdString();
    }
    return file;
}

// A link of each kind the page follows, with the hint it shows and the
// action a click posts (type 0: nothing posted).
struct LinkCase {
    const char* what;
    const char* annot;  // the annotation's entries after /Rect
    QString hint;
    int type;
    int page;
    QString target;
};

std::vector<LinkCase> linkCases()
{
    return {
        {"GoTo action to a page object", "/A << /S /GoTo /D [PAGE3 /XYZ 0 0 0] >>", QStringLiteral("Go to page 3"),
         1, 2, QString()},
        {"destination without action", "/Dest [PAGE2 /Fit]", QStringLiteral("Go to page 2"), 1, 1, QString()},
        {"named destination", "/Dest (chapter)", QStringLiteral("Go to page 5"), 1, 4, QString()},
        {"URI", "/A << /S /URI /URI (https://example.org/a?b=1) >>", QStringLiteral("https://example.org/a?b=1"), 7,
         -1, QStringLiteral("https://example.org/a?b=1")},
        {"GoToR with a page number", "/A << /S /GoToR /F (other.pdf) /D [1 /Fit] >>",
         QStringLiteral("Open other.pdf at page 2"), 2, 1, QStringLiteral("other.pdf")},
        {"Launch of a /Filespec dictionary", "/A << /S /Launch /F << /Type /Filespec /F (run.pdf) /UF (r\\351sum\\351.pdf) >> >>",
         QString::fromUtf8("résumé.pdf"), 5, -1, QString::fromUtf8("résumé.pdf")},
        {"Named action", "/A << /S /Named /N /NextPage >>", QStringLiteral("NextPage"), 11, -1,
         QStringLiteral("NextPage")},
        {"GoTo to a page outside the document", "/A << /S /GoTo /D [99 /Fit] >>", QStringLiteral("Go to page"), 0,
         -1, QString()},
    };
}

// Five pages, /Rotate 0, 90, 180, 270 and a cropped upright one, each with
// one link of every case in a column of rows; no text anywhere.
QString makeLinkPdf()
{
    const std::vector<LinkCase> cases = linkCases();
    const int pages = 5, firstPage = 3, firstAnnot = 3 + pages;
    const char* const extras[] = {"", "/Rotate 90", "/Rotate 180", "/Rotate 270", "/CropBox [50 20 260 380]"};
    QByteArray raw = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(chapter) "
                     "[7 0 R /Fit]] >> >> >> endobj\n";
    raw += "2 0 obj << /Type /Pages /Count 5 /MediaBox [0 0 300 400] /Kids [";
    for (int p = 0; p < pages; ++p)
        raw += QByteArray::number(firstPage + p) + " 0 R ";
    raw += "] >> endobj\n";
    int object = firstAnnot;
    for (int p = 0; p < pages; ++p) {
        raw += QByteArray::number(firstPage + p) + " 0 obj << /Type /Page /Parent 2 0 R " + extras[p] + " /Annots [";
        for (size_t i = 0; i < cases.size(); ++i)
            raw += QByteArray::number(object + int(i)) + " 0 R ";
        raw += "] >> endobj\n";
        for (size_t i = 0; i < cases.size(); ++i) {
            const int bottom = 30 + int(i) * 42;
            QByteArray annot = cases[i].annot;
            annot.replace("PAGE3", "5 0 R").replace("PAGE2", "4 0 R");
            raw += QByteArray::number(object++) + " 0 obj << /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [70 " +
                   QByteArray::number(bottom) + " 190 " + QByteArray::number(bottom + 30) + "] " + annot +
                   " >> endobj\n";
        }
    }
    raw += "trailer << /Root 1 0 R /Size " + QByteArray::number(object) + " >>\n%%EOF\n";
    return tidyPdf(QStringLiteral("links"), raw);
}

// The page's rotation, visible box and its links' rectangles as qpdf reads
// them, one entry per page in page order.
struct PageGeometry {
    int rotate = 0;
    QRectF box;  // x0, y0 as left, top; in user space
    std::vector<QRectF> links;
    std::vector<QJsonArray> quadPoints;  // of each link; empty when it has none
};

QRectF rectOf(const QJsonArray& a)
{
    const double x0 = a[0].toDouble(), y0 = a[1].toDouble(), x1 = a[2].toDouble(), y1 = a[3].toDouble();
    return QRectF(QPointF(std::min(x0, x1), std::min(y0, y1)), QPointF(std::max(x0, x1), std::max(y0, y1)));
}

std::vector<PageGeometry> qpdfGeometry(const QString& file)
{
    const test::ProcessResult r =
        test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=pages"),
                                                  QStringLiteral("--json-key=qpdf"), file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    const QJsonObject objects = root["qpdf"].toArray()[1].toObject();
    const auto value = [&](const QString& ref) {
        return objects[QStringLiteral("obj:") + ref].toObject()["value"].toObject();
    };
    std::vector<PageGeometry> pages;
    for (const QJsonValue& page : root["pages"].toArray()) {
        const QJsonObject dict = value(page.toObject()["object"].toString());
        PageGeometry g;
        g.rotate = dict["/Rotate"].toInt();
        const QJsonArray crop = dict["/CropBox"].toArray();
        g.box = crop.isEmpty() ? QRectF(0, 0, 300, 400) : rectOf(crop);  // the tree's /MediaBox
        for (const QJsonValue& annot : dict["/Annots"].toArray()) {
            g.links.push_back(rectOf(value(annot.toString())["/Rect"].toArray()));
            g.quadPoints.push_back(value(annot.toString())["/QuadPoints"].toArray());
        }
        pages.push_back(g);
    }
    return pages;
}

// A point of user space on the page drawn at 72 dpi with its /Rotate, origin
// top-left.
QPoint toDevice(const PageGeometry& g, QPointF p)
{
    const QRectF& b = g.box;
    double x = 0, y = 0;
    switch (g.rotate) {
    case 90: x = p.y() - b.top(); y = p.x() - b.left(); break;
    case 180: x = b.right() - p.x(); y = p.y() - b.top(); break;
    case 270: x = b.bottom() - p.y(); y = b.right() - p.x(); break;
    default: x = p.x() - b.left(); y = b.bottom() - p.y(); break;
    }
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}

struct Opened {
    probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;
    std::vector<std::pair<int, QVariant>> notices;

    bool open(const QString& file)
    {
        QString error;
        if (!session.Open(file, {}, false, false, error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
        if (!handler)
            return false;
        QObject::connect(handler, &TDocumentRenderHandler::readerNotify, &session.Window,
                         [this](int kind, const QVariant& payload) { notices.emplace_back(kind, payload); });
        return true;
    }
    TPDFDocPage* page(int index) { return static_cast<TPDFDocPage*>(handler->GetPage(index)->GetObject()); }
    // Renders the page at size and waits until the rendering is kept.
    TPDFDocPage* render(int index, QSize size)
    {
        TPDFDocPage* p = page(index);
        p->Prefetch(QRect(QPoint(0, 0), size));
        EXPECT_TRUE(probe::TReaderSession::ServeUntil(
            [&] { return p->GetRenderState() != 1 && handler->WorkSettled(); }, 60000));
        EXPECT_TRUE(p->HasRendering());
        return p;
    }
    // The actions clicks posted, delivered now.
    // The first link of each chain a click posted.
    std::vector<TPDFLink> takePosted()
    {
        QCoreApplication::sendPostedEvents();
        std::vector<TPDFLink> actions;
        for (const auto& [kind, payload] : notices)
            if (kind == 3 && !payload.value<TLinkChain>().Links.empty())
                actions.push_back(payload.value<TLinkChain>().Links.front());
        notices.clear();
        return actions;
    }
};

QImage drawn(TPDFDocPage& page, QSize size, int& pending)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    page.Draw(painter, QRect(QPoint(0, 0), size), pending);
    return image;
}

using test::differingShare;

// Blue pixels: the fixture's bar, so a blank or white drawing fails.
double blueShare(const QImage& image)
{
    qint64 blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > 200 && c.red() < 60 && c.green() < 60;
        }
    return double(blue) / (double(image.width()) * image.height());
}

void expectSame(const QImage& ours, const QString& expected, const char* what, double differingAtMost = 0.01)
{
    SCOPED_TRACE(what);
    const QString file = tempPath(QString::fromLatin1(what).replace(' ', '-') + QStringLiteral(".png"));
    ASSERT_TRUE(ours.save(file));
    const QImage reference(expected);
    ASSERT_FALSE(reference.isNull()) << expected.toStdString();
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_GT(blueShare(reference), 0.05) << "the reference must show the bar";
    EXPECT_NEAR(blueShare(ours), blueShare(reference), 0.01);
    EXPECT_LE(differingShare(file, expected), differingAtMost);
}

// Two pages of a blue bar and a red frame.
QString makeBarPdf()
{
    const QByteArray content = "0 0 1 rg 50 50 100 250 re f 1 0 0 RG 8 w 20 20 260 360 re S\n";
    return tidyPdf(QStringLiteral("bar"),
                   "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                   "2 0 obj << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 400] >> endobj\n"
                   "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R >> endobj\n"
                   "4 0 obj << /Length " + QByteArray::number(content.size()) + " >> stream\n" + content +
                   "endstream endobj\n"
                   "5 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R >> endobj\n"
                   "trailer << /Root 1 0 R /Size 6 >>\n%%EOF\n");
}

bool magick(const QStringList& args)
{
    return test::runProcess(QStringLiteral("convert"), args).exitCode == 0;
}

} // namespace

// ---- Links -------------------------------------------------------------------------------------

TEST(ReaderPageLinks, HintsAndClicksAtEachLinkOfTurnedAndCroppedPages)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf makes the fixture and reads its link rectangles";
    ensureApplication();
    const QString file = makeLinkPdf();
    const std::vector<PageGeometry> geometry = qpdfGeometry(file);
    const std::vector<LinkCase> cases = linkCases();
    ASSERT_EQ(geometry.size(), 5u);
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    for (int p = 0; p < 5; ++p) {
        const PageGeometry& g = geometry[size_t(p)];
        SCOPED_TRACE("page " + std::to_string(p + 1));
        ASSERT_EQ(g.links.size(), cases.size());
        TPDFDocPage* page = doc.page(p);
        const QSize size(page->GetWidth(), page->GetHeight());
        EXPECT_EQ(size, (g.rotate % 180 ? g.box.size().transposed() : g.box.size()).toSize());
        // The page view's rectangle of the page does not begin at 0, 0.
        const QRect pageRect(QPoint(40, 25), size);
        doc.render(p, size);
        for (size_t i = 0; i < cases.size(); ++i) {
            const LinkCase& c = cases[i];
            SCOPED_TRACE(c.what);
            const QPoint centre = toDevice(g, g.links[i].center()) + pageRect.topLeft();
            QString text;
            EXPECT_EQ(page->HitTest(pageRect, centre.x(), centre.y(), {}, text, 6), 1);
            EXPECT_EQ(text, c.hint);
            // Alt held looks through the link; the page has no text.
            EXPECT_EQ(page->HitTest(pageRect, centre.x(), centre.y(), Qt::AltModifier, text, 6), 0);
            EXPECT_TRUE(text.isEmpty());
            page->Click(pageRect, centre.x(), centre.y());
            const std::vector<TPDFLink> posted = doc.takePosted();
            // The chain's link kinds: 1 here, 2 elsewhere, 3 URI, 4 launch, 5 named.
            const int kind = c.type == 1 ? 1 : c.type == 2 ? 2 : c.type == 7 ? 3 : c.type == 5 ? 4 : c.type == 11 ? 5 : 0;
            if (c.type == 0) {
                // A page outside the document leads nowhere the form can go.
                for (const TPDFLink& l : posted)
                    EXPECT_TRUE(l.Kind != 1 || l.PageIndex < 0 || l.PageIndex >= 5) << l.PageIndex;
            } else {
                ASSERT_EQ(posted.size(), 1u);
                EXPECT_EQ(posted[0].Kind, kind);
                if (c.page >= 0) {
                    EXPECT_EQ(posted[0].PageIndex, c.page);
                }
                if (!c.target.isEmpty())
                    EXPECT_EQ(posted[0].Text, c.target);
            }
            // Just outside the link, two points left of it.
            const QPoint outside =
                toDevice(g, QPointF(g.links[i].left() - 2, g.links[i].center().y())) + pageRect.topLeft();
            EXPECT_EQ(page->HitTest(pageRect, outside.x(), outside.y(), {}, text, 6), 0);
            page->Click(pageRect, outside.x(), outside.y());
            EXPECT_TRUE(doc.takePosted().empty());
        }
    }

    // While a rendering is pending the page answers nothing and follows
    // nothing.
    TPDFDocPage* page = doc.page(0);
    const QRect pageRect(0, 0, page->GetWidth(), page->GetHeight());
    const QPoint centre = toDevice(geometry[0], geometry[0].links[0].center());
    page->Prefetch(QRect(0, 0, 2 * pageRect.width(), 2 * pageRect.height()));
    ASSERT_EQ(page->GetRenderState(), 1);
    QString text;
    EXPECT_EQ(page->HitTest(pageRect, centre.x(), centre.y(), {}, text, 6), 0);
    page->Click(pageRect, centre.x(), centre.y());
    EXPECT_TRUE(doc.takePosted().empty());
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
    EXPECT_EQ(page->HitTest(pageRect, centre.x(), centre.y(), {}, text, 6), 1);
}

TEST(ReaderPageLinks, QuadPointsNarrowALinkToItsQuadrilaterals)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf makes the fixture and reads its links";
    ensureApplication();
    // A link over two lines of text: its quadrilaterals, one corner order
    // each, are its area; quadrilaterals outside the rectangle or an array
    // that is not whole quadrilaterals leave the rectangle as the area.
    struct Case {
        const char* what;
        const char* rect;
        const char* quads;
        bool centreIsLink;  // the rectangle's centre, outside any quadrilateral
    };
    const std::vector<Case> cases = {
        {"two lines", "50 50 250 150", "[150 150 250 150 150 120 250 120 50 50 120 50 120 80 50 80]", false},
        {"outside the rectangle", "50 200 250 260", "[0 0 10 0 0 10 10 10]", true},
        {"not whole quadrilaterals", "50 300 250 360", "[60 310 100 310 60 350 100 350 1 2 3]", true},
    };
    QByteArray raw = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Count 2 /MediaBox [0 0 300 400] /Kids [3 0 R 4 0 R] >> endobj\n";
    for (int p = 0; p < 2; ++p) {
        raw += QByteArray::number(3 + p) + " 0 obj << /Type /Page /Parent 2 0 R " + (p ? "/Rotate 90 " : "") +
               "/Annots [";
        for (size_t i = 0; i < cases.size(); ++i)
            raw += QByteArray::number(5 + p * 10 + int(i)) + " 0 R ";
        raw += "] >> endobj\n";
        for (size_t i = 0; i < cases.size(); ++i)
            raw += QByteArray::number(5 + p * 10 + int(i)) + " 0 obj << /Type /Annot /Subtype /Link /Border [0 0 0] " +
                   "/Rect [" + cases[i].rect + "] /QuadPoints " + cases[i].quads +
                   " /A << /S /URI /URI (https://example.org/" + QByteArray::number(int(i)) + ") >> >> endobj\n";
    }
    raw += "trailer << /Root 1 0 R /Size 18 >>\n%%EOF\n";
    const QString file = tidyPdf(QStringLiteral("quadpoints"), raw);
    const std::vector<PageGeometry> geometry = qpdfGeometry(file);
    ASSERT_EQ(geometry.size(), 2u);
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    for (int p = 0; p < 2; ++p) {
        const PageGeometry& g = geometry[size_t(p)];
        SCOPED_TRACE("page " + std::to_string(p + 1));
        ASSERT_EQ(g.links.size(), cases.size());
        TPDFDocPage* page = doc.page(p);
        const QRect pageRect(QPoint(40, 25), QSize(page->GetWidth(), page->GetHeight()));
        doc.render(p, pageRect.size());
        const auto test = [&](QPointF user) {
            const QPoint at = toDevice(g, user) + pageRect.topLeft();
            QString text;
            const int hit = page->HitTest(pageRect, at.x(), at.y(), {}, text, 6);
            page->Click(pageRect, at.x(), at.y());
            const std::vector<TPDFLink> posted = doc.takePosted();
            EXPECT_EQ(posted.size(), hit == 1 ? 1u : 0u);
            return hit == 1 ? text : QString();
        };
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            const QString uri = QStringLiteral("https://example.org/%1").arg(i);
            const QJsonArray& quads = g.quadPoints[i];
            ASSERT_FALSE(quads.isEmpty());
            EXPECT_EQ(test(g.links[i].center()), cases[i].centreIsLink ? uri : QString());
            // Each whole quadrilateral's centre that lies within the
            // rectangle is part of the link.
            for (qsizetype q = 0; q + 8 <= quads.size(); q += 8) {
                QPointF centre;
                for (int k = 0; k < 8; k += 2)
                    centre += QPointF(quads[q + k].toDouble(), quads[q + k + 1].toDouble()) / 4;
                if (g.links[i].contains(centre)) {
                    EXPECT_EQ(test(centre), uri) << q / 8;
                }
            }
        }
        // Inside the first rectangle, right of the lower line's quadrilateral.
        EXPECT_EQ(test(QPointF(200, 65)), QString());
    }
}

// ---- Drawing -----------------------------------------------------------------------------------

TEST(ReaderPageDraw, KeptRenderingStretchedThenSharpThenTurned)
{
    if (!needTools({"qpdf", "mutool", "compare", "convert"}))
        GTEST_SKIP() << "qpdf makes the page; mutool, ImageMagick and compare judge it";
    ensureApplication();
    const QString file = makeBarPdf();
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    TPDFDocPage* page = doc.render(0, QSize(300, 400));
    const QString kept = tempPath(QStringLiteral("kept-100.png"));
    ASSERT_TRUE(page->Rendering.Image.save(kept));

    // At 200% the 100% rendering is drawn stretched at once; one rendering
    // is asked for, and drawing again asks for nothing more.
    int pending = -1;
    const QImage stretched = drawn(*page, QSize(600, 800), pending);
    EXPECT_EQ(pending, 0);
    const TWorkTaskPtr asked = page->PendingTask;
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->Rect.size(), QSize(600, 800));
    drawn(*page, QSize(600, 800), pending);
    EXPECT_EQ(page->PendingTask, asked);
    const QString resized = tempPath(QStringLiteral("kept-resized.png"));
    ASSERT_TRUE(magick({kept, QStringLiteral("-resize"), QStringLiteral("600x800!"), resized}));
    expectSame(stretched, resized, "stretched", 0.03);

    // Once it arrives the page is drawn sharp, as mutool draws it at 200%.
    ASSERT_TRUE(probe::TReaderSession::ServeUntil(
        [&] { return page->GetRenderState() != 1 && doc.handler->WorkSettled(); }, 60000));
    const QString mutool = tempPath(QStringLiteral("mutool-200.png"));
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                          QStringLiteral("-r"), QStringLiteral("144"),
                                                          QStringLiteral("-o"), mutool, file, QStringLiteral("1")})
                  .exitCode,
              0);
    const QImage sharp = drawn(*page, QSize(600, 800), pending);
    EXPECT_EQ(page->PendingTask, nullptr);
    expectSame(sharp, mutool, "sharp");
    const QString sharpFile = tempPath(QStringLiteral("sharp-200.png"));
    ASSERT_TRUE(page->Rendering.Image.save(sharpFile));

    // The document turned by 90: sides exchanged, the kept rendering drawn
    // turned until the new one arrives.
    doc.handler->SetRotation(-1, 90);
    EXPECT_EQ(page->GetWidth(), 400);
    EXPECT_EQ(page->GetHeight(), 300);
    const QImage turned = drawn(*page, QSize(800, 600), pending);
    EXPECT_EQ(pending, 0);
    ASSERT_NE(page->PendingTask, nullptr);
    const QString rotated = tempPath(QStringLiteral("sharp-rotated.png"));
    ASSERT_TRUE(magick({sharpFile, QStringLiteral("-rotate"), QStringLiteral("90"), rotated}));
    expectSame(turned, rotated, "turned");
    for (int degrees : {180, 270}) {
        SCOPED_TRACE(degrees);
        doc.handler->SetRotation(-1, degrees);
        const QSize size = degrees == 180 ? QSize(600, 800) : QSize(800, 600);
        const QImage image = drawn(*page, size, pending);
        const QString expected = tempPath(QStringLiteral("sharp-rotated-%1.png").arg(degrees));
        ASSERT_TRUE(magick({sharpFile, QStringLiteral("-rotate"), QString::number(degrees), expected}));
        expectSame(image, expected, "turned further");
    }
    doc.handler->SetRotation(-1, 0);
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
}

TEST(ReaderPageDraw, PlaceholdersWhileNothingIsKept)
{
    if (!needTools({"qpdf"}))
        GTEST_SKIP() << "qpdf makes the fixture";
    ensureApplication();
    Opened doc;
    ASSERT_TRUE(doc.open(makeBarPdf()));
    const QColor grey(239, 239, 239), white(Qt::white);
    int pending = -1;
    // The first page is white.
    const QImage first = drawn(*doc.page(0), QSize(95, 130), pending);
    EXPECT_EQ(pending, 2);
    for (QPoint p : {QPoint(0, 0), QPoint(10, 0), QPoint(94, 129)})
        EXPECT_EQ(first.pixelColor(p), white);
    // The others a checkerboard of cells a tenth of the width (at least 3).
    struct Case {
        QSize size;
        int cell;
    };
    for (const Case& c : {Case{QSize(95, 130), 9}, Case{QSize(20, 30), 3}}) {
        SCOPED_TRACE(c.cell);
        doc.page(1)->DropRendering(false);
        const QImage image = drawn(*doc.page(1), c.size, pending);
        EXPECT_EQ(pending, 2);
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                ASSERT_EQ(image.pixelColor(x, y), ((x / c.cell + y / c.cell) % 2 == 0) ? grey : white)
                    << x << "," << y;
    }
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
}

TEST(ReaderPageDraw, DrawScaledRendersDirectlyOrOnlyWhiteWhileTheEngineIsBusy)
{
    if (!needTools({"qpdf", "mutool", "compare"}))
        GTEST_SKIP() << "qpdf makes the page, mutool and compare judge it";
    ensureApplication();
    const QString file = makeBarPdf();
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    TPDFDocPage* page = doc.page(0);
    const auto scaled = [&](QRect clip) {
        QImage image(600, 800, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        painter.setClipRect(clip);
        page->DrawScaled(painter, QRectF(0, 0, 300, 400), 2.0);
        painter.end();
        return image;
    };
    // Another thread inside the engine: the clip is white, nothing waits.
    {
        std::atomic<bool> held{false}, release{false};
        std::thread holder([&] {
            std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
            held = true;
            while (!release)
                std::this_thread::yield();
        });
        while (!held)
            std::this_thread::yield();
        const QImage busy = scaled(QRect(0, 0, 300, 800));
        release = true;
        holder.join();
        for (QPoint p : {QPoint(0, 0), QPoint(150, 400), QPoint(299, 799)})
            EXPECT_EQ(busy.pixelColor(p), QColor(Qt::white));
        EXPECT_EQ(busy.pixelColor(300, 0), QColor(Qt::red)) << "only the clip is painted";
        EXPECT_EQ(blueShare(busy), 0.0);
    }
    const QString mutool = tempPath(QStringLiteral("scaled-mutool.png"));
    ASSERT_EQ(test::runProcess(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"),
                                                          QStringLiteral("-r"), QStringLiteral("144"),
                                                          QStringLiteral("-o"), mutool, file, QStringLiteral("1")})
                  .exitCode,
              0);
    expectSame(scaled(QRect(0, 0, 600, 800)), mutool, "scaled");
    // A clip away from the origin draws its own part of the page.
    const QImage part = scaled(QRect(100, 200, 200, 300));
    EXPECT_EQ(part.pixelColor(99, 250), QColor(Qt::red));
    EXPECT_EQ(part.pixelColor(150, 300), QImage(mutool).pixelColor(150, 300));
}

// ---- Highlights --------------------------------------------------------------------------------

namespace {

// Five pages of the same three lines of Helvetica: /Rotate 0, 90, 180, 270
// and a cropped upright one.
QString makeTextPdf()
{
    const QByteArray content = "BT /F1 14 Tf 40 300 Td (Quick brown foxes) Tj ET\n"
                               "BT /F1 12 Tf 40 270 Td (jump over lazy dogs) Tj ET\n"
                               "BT /F1 18 Tf 120 200 Td (Highlight me) Tj ET\n";
    const char* const extras[] = {"", "/Rotate 90", "/Rotate 180", "/Rotate 270", "/CropBox [20 30 280 380]"};
    QByteArray raw = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] /Count 5 "
                     "/MediaBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >> endobj\n"
                     "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
                     "endobj\n"
                     "4 0 obj << /Length " + QByteArray::number(content.size()) + " >> stream\n" + content +
                     "endstream endobj\n";
    for (int p = 0; p < 5; ++p)
        raw += QByteArray::number(10 + p) + " 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R " + extras[p] +
               " >> endobj\n";
    raw += "trailer << /Root 1 0 R /Size 15 >>\n%%EOF\n";
    return tidyPdf(QStringLiteral("text"), raw);
}

using test::BoxedWord;
using test::popplerWords;

// Poppler's box of a word; the fixture's words are all different, and the
// engines order the words of a turned page differently.
QRectF boxOf(const std::vector<BoxedWord>& words, const QString& text)
{
    for (const BoxedWord& word : words)
        if (word.text == text)
            return word.box;
    ADD_FAILURE() << "pdftotext has no word " << text.toStdString();
    return {};
}

// Our page's text as one string (the engine lock is re-entrant).
QString pageText(TPDFDocPage& page)
{
    std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
    const int n = page.TextPage ? imaging::Pdfium.FPDFText_CountChars(page.TextPage) : 0;
    if (n <= 0)
        return {};
    std::vector<unsigned short> units(size_t(n) + 1, 0);
    imaging::Pdfium.FPDFText_GetText(page.TextPage, 0, n, units.data());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(units.data()), n);
}

// The character range of each word of the text, in order.
std::vector<std::pair<int, int>> wordRanges(const QString& text)
{
    std::vector<std::pair<int, int>> ranges;
    static const QRegularExpression word(QStringLiteral("[^ \\r\\n]+"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        ranges.emplace_back(int(m.capturedStart()), int(m.capturedLength()));
    }
    return ranges;
}

// Along the line both engines agree within a point and a pixel of
// rounding; across it they take a font's height differently, so the boxes
// must overlap by most of poppler's height.
void expectSameBox(const QRect& ours, const QRectF& theirs, bool vertical, double scale, int inflate = 0)
{
    const QRectF want(theirs.left() * scale - inflate, theirs.top() * scale - inflate,
                      theirs.width() * scale + 2 * inflate, theirs.height() * scale + 2 * inflate);
    const double tolerance = 1.0 * scale + 1.5;
    const QRectF got(ours);
    SCOPED_TRACE(QStringLiteral("ours %1,%2 %3x%4; expected %5,%6 %7x%8")
                     .arg(got.left()).arg(got.top()).arg(got.width()).arg(got.height())
                     .arg(want.left()).arg(want.top()).arg(want.width()).arg(want.height())
                     .toStdString());
    if (vertical) {
        EXPECT_NEAR(got.top(), want.top(), tolerance);
        EXPECT_NEAR(got.bottom(), want.bottom(), tolerance);
    } else {
        EXPECT_NEAR(got.left(), want.left(), tolerance);
        EXPECT_NEAR(got.right(), want.right(), tolerance);
    }
    const double across = vertical ? std::min(got.right(), want.right()) - std::max(got.left(), want.left())
                                   : std::min(got.bottom(), want.bottom()) - std::max(got.top(), want.top());
    EXPECT_GE(across, 0.6 * (vertical ? want.width() : want.height()));
}

// The bounds of the pixels that differ between two drawings.
QRect changedArea(const QImage& before, const QImage& after)
{
    QRect area;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                area |= QRect(x, y, 1, 1);
    return area;
}

// The text pages opened, with pdftotext's boxes of their words.
class ReaderPageHighlights : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!needTools({"qpdf", "pdftotext"}))
            GTEST_SKIP() << "qpdf makes the pages, pdftotext boxes their words";
        ensureApplication();
        const QString file = makeTextPdf();
        theirs = popplerWords(file);
        ASSERT_EQ(theirs.size(), 5u);
        ASSERT_TRUE(doc.open(file));
    }
    std::vector<std::vector<BoxedWord>> theirs;
    Opened doc;
};

} // namespace

TEST_F(ReaderPageHighlights, CharRangeAndSearchResultBoundsAsPdftotextBoxesThem)
{
    std::vector<std::vector<QRect>> bounds(5);
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        // A search result on a page not shown yet is bounded at once; the
        // page keeps the text it read for it when its rendering arrives.
        const QRect early = doc.page(p)->GetCharRangeBounds(0, 5);
        const FPDF_TEXTPAGE earlyText = doc.page(p)->TextPage;
        ASSERT_NE(earlyText, nullptr);
        if (p != 4)
            doc.page(p)->ReleaseRendering();  // the text goes with it
        EXPECT_EQ(doc.page(p)->TextPage, p == 4 ? earlyText : nullptr);
        TPDFDocPage* page = doc.render(p, QSize(doc.page(p)->GetWidth(), doc.page(p)->GetHeight()));
        // Else the worker read the text after the rendering.
        ASSERT_NE(page->TextPage, nullptr);
        if (p == 4) {
            EXPECT_EQ(page->TextPage, earlyText);
        }
        EXPECT_FALSE(early.isEmpty());
        EXPECT_EQ(page->GetCharRangeBounds(0, 5), early);
        const QString text = pageText(*page);
        const auto ranges = wordRanges(text);
        ASSERT_EQ(ranges.size(), theirs[size_t(p)].size()) << text.toStdString();
        for (size_t w = 0; w < ranges.size(); ++w) {
            const QString word = text.mid(ranges[w].first, ranges[w].second);
            SCOPED_TRACE(word.toStdString());
            const QRect ours = page->GetCharRangeBounds(ranges[w].first, ranges[w].second);
            const QRectF box = boxOf(theirs[size_t(p)], word);
            expectSameBox(ours, box, p == 1 || p == 3, 1.0);
            // The pointer over the word finds text at once; two points
            // beside the line, nothing.
            QString hint;
            const QPoint centre = box.center().toPoint() + QPoint(30, 20);
            EXPECT_EQ(page->HitTest(QRect(QPoint(30, 20), QSize(page->GetWidth(), page->GetHeight())), centre.x(),
                                    centre.y(), {}, hint, 6),
                      2);
            bounds[size_t(p)].push_back(ours);
        }
        // The current search result's bounds on its own page only.
        doc.handler->CurrentSearchResult = {p, ranges[1].first, ranges[1].second, {}, {}};
        EXPECT_EQ(page->GetSearchResultBounds(), bounds[size_t(p)][1]);
        EXPECT_TRUE(doc.page((p + 1) % 5)->GetSearchResultBounds().isEmpty());
        doc.handler->ClearSearchResults();
        EXPECT_TRUE(page->GetSearchResultBounds().isEmpty());
        QString hint;
        EXPECT_EQ(page->HitTest(QRect(0, 0, page->GetWidth(), page->GetHeight()), 5, 5, {}, hint, 6), 0);
        // Past the text there is nothing to bound.
        EXPECT_TRUE(page->GetCharRangeBounds(int(text.size()), 3).isEmpty());
    }
    // The document turned by 90 bounds the upright page as the page that
    // turns itself by 90 is bounded: same content, same view.
    doc.handler->SetRotation(-1, 90);
    for (size_t w = 0; w < bounds[0].size(); ++w) {
        const QString text = pageText(*doc.page(0));
        const auto ranges = wordRanges(text);
        EXPECT_EQ(doc.page(0)->GetCharRangeBounds(ranges[w].first, ranges[w].second), bounds[1][w]) << w;
    }
    doc.handler->SetRotation(-1, 0);
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
}

TEST_F(ReaderPageHighlights, TextIsReadAfterTheRenderingIsHandedOverUnlessTheSelectionNeedsIt)
{
    // What each hand-over carried: the kind of every task and whether the
    // page had its text when its rendering arrived.
    struct Batch {
        std::vector<int> kinds;
        bool textWithRendering = false;
    };
    std::vector<Batch> batches;
    TPDFDocPage* watched = nullptr;
    bool releaseOnArrival = false;
    auto forward = doc.handler->OnTasksDone;
    doc.handler->OnTasksDone = [&](TTaskList& done) {
        Batch batch;
        for (const TWorkTaskPtr& task : done)
            if (task->Page == watched)
                batch.kinds.push_back(task->Kind);
        forward(done);
        batch.textWithRendering = watched->TextPage != nullptr;
        if (!batch.kinds.empty())
            batches.push_back(batch);
        if (releaseOnArrival && watched->HasRendering())
            watched->ReleaseRendering();
    };
    struct Case {
        const char* name;
        bool selected, released;
        std::vector<std::vector<int>> kinds;
        bool textWithRendering, textKept;
    };
    const Case cases[] = {
        // The page is on screen first; its text follows in a task of its own.
        {"plain", false, false, {{tkRender}, {tkLoadText}}, false, true},
        // A selected page is highlighted as it arrives: its text comes along.
        {"selected", true, false, {{tkRender}}, true, true},
        // A page that lets its rendering go before its text is read reads none.
        {"released", false, true, {{tkRender}}, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watched = doc.page(index++);
        watched->ReleaseRendering();
        ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
        ASSERT_EQ(watched->TextPage, nullptr);
        batches.clear();
        releaseOnArrival = c.released;
        doc.handler->Selection = TTextSelection();
        if (c.selected)
            doc.handler->Selection = {watched->Index, watched->Index, 0, 3, true};
        watched->Prefetch(QRect(0, 0, watched->GetWidth(), watched->GetHeight()));
        ASSERT_TRUE(probe::TReaderSession::ServeUntil(
            [&] { return watched->GetRenderState() != 1 && doc.handler->WorkSettled(); }, 60000));
        ASSERT_FALSE(batches.empty());
        std::vector<std::vector<int>> kinds;
        for (const Batch& b : batches)
            kinds.push_back(b.kinds);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(batches.front().textWithRendering, c.textWithRendering);
        EXPECT_EQ(watched->TextPage != nullptr, c.textKept);
        EXPECT_EQ(watched->PendingTextTask, nullptr);
        if (c.textKept) {
            // The hit test finds the text it never loads itself.
            const auto ranges = wordRanges(pageText(*watched));
            ASSERT_FALSE(ranges.empty());
            const QPoint centre = watched->GetCharRangeBounds(ranges[0].first, ranges[0].second).center();
            QString hint;
            EXPECT_EQ(watched->HitTest(QRect(0, 0, watched->GetWidth(), watched->GetHeight()), centre.x(), centre.y(),
                                       {}, hint, 6),
                      2);
        }
    }
    doc.handler->Selection = TTextSelection();
    doc.handler->OnTasksDone = forward;
}

TEST_F(ReaderPageHighlights, SelectionSearchResultAndSpokenWordPaintedOverTheRendering)
{
    const QColor palette = QGuiApplication::palette().color(QPalette::Highlight);
    const QColor orange(255, 165, 0);
    // Half the colour over white, as alpha 128 blends it.
    const auto overWhite = [](QColor c) {
        const auto mix = [](int v) { return (v * 128 + 255 * 127) / 255; };
        return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
    };
    TPDFDocumentHandler& handler = *doc.handler;
    struct Case {
        const char* what;
        int page, word;  // the highlighted word
        int kind;        // 0 selection, 1 search result, 2 spoken word
        QColor color;
        int inflate;
    };
    const std::vector<Case> cases = {
        {"selected word on the upright page", 0, 1, 0, palette, 0},
        {"selected word on the page turned by 90", 1, 4, 0, palette, 0},
        {"search result on the page turned by 180", 2, 6, 1, orange, 2},
        {"search result on the cropped page", 4, 0, 1, orange, 2},
        {"spoken word on the page turned by 270", 3, 7, 2, palette, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QSize size(2 * doc.page(c.page)->GetWidth(), 2 * doc.page(c.page)->GetHeight());
        TPDFDocPage* page = doc.render(c.page, size);
        const QString text = pageText(*page);
        const auto ranges = wordRanges(text);
        ASSERT_EQ(ranges.size(), theirs[size_t(c.page)].size());
        const auto [first, count] = ranges[size_t(c.word)];
        const QRectF box = boxOf(theirs[size_t(c.page)], text.mid(first, count));
        int pending = -1;
        const QImage plain = drawn(*page, size, pending);
        ASSERT_EQ(pending, 0);
        if (c.kind == 0)
            handler.Selection = {c.page, c.page, first + count - 1, first, true};  // dragged leftwards
        else if (c.kind == 1)
            handler.CurrentSearchResult = {c.page, first, count, {}, {}};
        else
            handler.ReadAloud = {c.page, first, count, 0, 0};
        EXPECT_EQ(handler.HasSelection(), c.kind == 0);
        const QImage lit = drawn(*page, size, pending);
        handler.Selection = TTextSelection();
        handler.ClearSearchResults();
        handler.ReadAloud = TReadAloudState();
        EXPECT_EQ(drawn(*page, size, pending), plain);

        const QRect area = changedArea(plain, lit);
        ASSERT_FALSE(area.isEmpty());
        expectSameBox(area, box, c.page == 1 || c.page == 3, 2.0, c.inflate);
        // Inside the outline, white paper shows the colour at half strength.
        int tinted = 0;
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            for (int x = area.left() + 1; x < area.right(); ++x)
                if (plain.pixelColor(x, y) == QColor(Qt::white)) {
                    const QColor got = lit.pixelColor(x, y), want = overWhite(c.color);
                    ASSERT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                                  std::abs(got.blue() - want.blue()),
                              6)
                        << x << "," << y;
                    ++tinted;
                }
        EXPECT_GT(tinted, area.width() * area.height() / 4);
    }

    // A selection dragged upwards from the third page to the first: the
    // first from its third word on, all of the second, the third up to the
    // end of its second word, nothing on the fourth.
    std::vector<QImage> plain;
    std::vector<QString> texts;
    std::vector<std::vector<std::pair<int, int>>> ranges;
    for (int p = 0; p < 4; ++p) {
        TPDFDocPage* page = doc.render(p, QSize(doc.page(p)->GetWidth(), doc.page(p)->GetHeight()));
        texts.push_back(pageText(*page));
        ranges.push_back(wordRanges(texts.back()));
        ASSERT_GE(ranges.back().size(), 3u);
        int pending = -1;
        plain.push_back(drawn(*page, page->Rendering.Image.size(), pending));
    }
    handler.Selection = {2, 0, ranges[2][1].first + ranges[2][1].second - 1, ranges[0][2].first, true};
    const auto unionOf = [&](int p, size_t from, size_t to) {
        QRectF box;
        for (size_t w = from; w < to; ++w)
            box |= boxOf(theirs[size_t(p)], texts[size_t(p)].mid(ranges[size_t(p)][w].first,
                                                                  ranges[size_t(p)][w].second));
        return box;
    };
    const QRectF expected[] = {unionOf(0, 2, ranges[0].size()), unionOf(1, 0, ranges[1].size()), unionOf(2, 0, 2)};
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        int pending = -1;
        const QImage image = drawn(*doc.page(p), plain[size_t(p)].size(), pending);
        const QRect area = changedArea(plain[size_t(p)], image);
        if (p == 3) {
            EXPECT_TRUE(area.isEmpty());
            continue;
        }
        ASSERT_FALSE(area.isEmpty());
        // Lines are boxed as a whole, so the union along the text is the
        // widest line's; across it, the first line's top to the last's bottom.
        expectSameBox(area, expected[p], p == 1, 1.0);
    }
    // The first page's first two words stay as they were.
    int pending = -1;
    const QImage first = drawn(*doc.page(0), plain[0].size(), pending);
    for (size_t w = 0; w < 2; ++w) {
        const QRect word = boxOf(theirs[0], texts[0].mid(ranges[0][w].first, ranges[0][w].second)).toAlignedRect();
        EXPECT_TRUE(changedArea(plain[0].copy(word), first.copy(word)).isEmpty()) << w;
    }

    // Opened again in the same handler: nothing of the former highlights.
    handler.CurrentSearchResult = {1, 0, 4, {}, {}};
    handler.ReadAloud = {2, 0, 4, 0, 10};
    auto reopen = handler.NewOpenTask(nullptr);
    reopen->FileName = handler.FileName;
    handler.QueueTask(reopen);
    ASSERT_TRUE(probe::TReaderSession::ServeUntil(
        [&] { return handler.WorkSettled() && handler.Loaded && handler.GetPageCount() == 5; }, 60000));
    EXPECT_FALSE(handler.HasSelection());
    EXPECT_EQ(handler.Selection.StartPage, -1);
    EXPECT_EQ(handler.CurrentSearchResult.PageIndex, -1);
    EXPECT_EQ(handler.ReadAloud.ReadingPage, -1);
}

// ---- Image objects -----------------------------------------------------------------------------

namespace {

// Two pages: three RGB strips of one 40-pixel-wide picture stacked from top
// to bottom (the middle one placed with a writer's rounding), a grey image
// of another width and a frame. On the second page the last strip's data
// cannot be decoded.
QString makeStripPdf()
{
    QByteArray raw = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 200 200] >> endobj\n"
                     "3 0 obj << /Type /Page /Parent 2 0 R /Contents 5 0 R /Resources << /XObject << /S1 7 0 R "
                     "/S2 8 0 R /S3 9 0 R /G 10 0 R >> >> >> endobj\n"
                     "4 0 obj << /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /XObject << /S1 7 0 R "
                     "/S2 8 0 R /S3 11 0 R /G 10 0 R >> >> >> endobj\n";
    const QByteArray content = "q 40 0 0 10 50 120 cm /S1 Do Q q 40 0 0 10 50 110.004 cm /S2 Do Q "
                               "q 40 0 0 10.004 50 100 cm /S3 Do Q q 20 0 0 5 120 40 cm /G Do Q "
                               "0 0 1 RG 2 w 10 10 180 180 re S\n";
    for (int contents : {5, 6})
        raw += QByteArray::number(contents) + " 0 obj << /Length " + QByteArray::number(content.size()) +
               " >> stream\n" + content + "endstream endobj\n";
    for (int strip = 0; strip < 3; ++strip) {
        QByteArray samples;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x)
                samples += char(x * 6) + QByteArray(1, char(y * 25)) + QByteArray(1, char(strip * 100 + 20));
        raw += QByteArray::number(7 + strip) +
               " 0 obj << /Type /XObject /Subtype /Image /Width 40 /Height 10 /ColorSpace /DeviceRGB "
               "/BitsPerComponent 8 /Length " +
               QByteArray::number(samples.size()) + " >> stream\n" + samples + "\nendstream endobj\n";
    }
    QByteArray grey;
    for (int i = 0; i < 100; ++i)
        grey += char(i * 2);
    raw += "10 0 obj << /Type /XObject /Subtype /Image /Width 20 /Height 5 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 /Length 100 >> stream\n" + grey + "\nendstream endobj\n";
    const QByteArray broken(64, 'x');
    raw += "11 0 obj << /Type /XObject /Subtype /Image /Width 40 /Height 10 /ColorSpace /DeviceRGB "
           "/BitsPerComponent 8 /Filter /DCTDecode /Length 64 >> stream\n" + broken + "\nendstream endobj\n";
    raw += "trailer << /Root 1 0 R /Size 12 >>\n%%EOF\n";
    return tidyPdf(QStringLiteral("strips"), raw, "Not a JPEG file");
}

struct ListedImage {
    int page, width, height, bpc;
    QString color;
};

// pdfimages -list: one row per image drawn, in drawing order.
std::vector<ListedImage> pdfimagesList(const QString& file)
{
    const test::ProcessResult r = test::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<ListedImage> images;
    const QList<QByteArray> lines = r.out.split('\n');
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() >= 8)
            images.push_back({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[7].toInt(), QString::fromLatin1(f[5])});
    }
    return images;
}

// The images of a list in drawing order, those inside forms in their place.
void collectImages(const std::vector<TPDFPageObject>& objects, std::vector<TPDFPageObject>& images)
{
    for (const TPDFPageObject& o : objects) {
        if (o.Type == FPDF_PAGEOBJ_IMAGE)
            images.push_back(o);
        collectImages(o.Children, images);
    }
}

// One page: an image; a form of an image and a form inside it with two more;
// the same form drawn again elsewhere, smaller; a form that draws nothing;
// a path.
QString makeFormPdf()
{
    QByteArray raw = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 400 400] >> endobj\n"
                     "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /A 5 0 R "
                     "/F 6 0 R /E 9 0 R >> >> >> endobj\n";
    const QByteArray content = "q 30 0 0 20 10 360 cm /A Do Q q 1 0 0 1 100 100 cm /F Do Q "
                               "q 0.5 0 0 0.5 250 20 cm /F Do Q /E Do 0 0 1 RG 2 w 5 5 390 390 re S\n";
    raw += "4 0 obj << /Length " + QByteArray::number(content.size()) + " >> stream\n" + content +
           "endstream endobj\n";
    const auto image = [](int object, int width, int height, const char* space, int components) {
        const QByteArray samples(width * height * components, char(0x80));
        return QByteArray::number(object) + " 0 obj << /Type /XObject /Subtype /Image /Width " +
               QByteArray::number(width) + " /Height " + QByteArray::number(height) + " /ColorSpace /" + space +
               " /BitsPerComponent 8 /Length " + QByteArray::number(samples.size()) + " >> stream\n" + samples +
               "\nendstream endobj\n";
    };
    raw += image(5, 6, 4, "DeviceRGB", 3);
    // The form: an image at (0, 0) 40 x 30, then the inner form moved by
    // (50, 60) drawing a grey image 20 x 10 and a CMYK one 10 x 10 above it.
    const QByteArray form = "q 40 0 0 30 0 0 cm /B Do Q q 1 0 0 1 50 60 cm /G Do Q\n";
    raw += "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /B 7 0 R "
           "/G 8 0 R >> >> /Length " + QByteArray::number(form.size()) + " >> stream\n" + form + "endstream endobj\n";
    raw += image(7, 8, 5, "DeviceGray", 1);
    const QByteArray inner = "q 20 0 0 10 0 0 cm /C Do Q q 10 0 0 10 0 20 cm /D Do Q\n";
    raw += "8 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /C 10 0 R "
           "/D 11 0 R >> >> /Length " + QByteArray::number(inner.size()) + " >> stream\n" + inner + "endstream endobj\n";
    raw += "9 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >> stream\n\nendstream endobj\n";
    raw += image(10, 3, 7, "DeviceGray", 1);
    raw += image(11, 2, 2, "DeviceCMYK", 4);
    raw += "trailer << /Root 1 0 R /Size 12 >>\n%%EOF\n";
    return tidyPdf(QStringLiteral("forms"), raw);
}

} // namespace

TEST(ReaderPageObjects, FormsListedAsOneObjectHoldingTheirOwn)
{
    if (!needTools({"qpdf", "pdfimages"}))
        GTEST_SKIP() << "qpdf makes the fixture, pdfimages lists its images";
    ensureApplication();
    const QString file = makeFormPdf();
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    std::vector<TPDFPageObject> objects;
    ASSERT_TRUE(doc.page(0)->GetObjects(objects));
    const auto types = [](const std::vector<TPDFPageObject>& list) {
        std::vector<int> t;
        for (const TPDFPageObject& o : list)
            t.push_back(o.Type);
        return t;
    };
    ASSERT_EQ(types(objects), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_FORM, FPDF_PAGEOBJ_FORM,
                                                FPDF_PAGEOBJ_FORM, FPDF_PAGEOBJ_PATH}));
    const TPDFPageObject& form = objects[1];
    ASSERT_EQ(types(form.Children), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_FORM}));
    EXPECT_EQ(types(form.Children[1].Children), (std::vector<int>{FPDF_PAGEOBJ_IMAGE, FPDF_PAGEOBJ_IMAGE}));
    // A form's bounds are what it draws together, in page space: from its
    // image at (100, 100) to the inner form's images, 20 x 10 at (150, 160)
    // and 10 x 10 at (150, 180).
    const auto bounds = [](const TPDFPageObject& o) { return std::vector<float>{o.Left, o.Bottom, o.Right, o.Top}; };
    EXPECT_TRUE(form.HasBounds);
    EXPECT_EQ(bounds(form), (std::vector<float>{100, 100, 170, 190}));
    EXPECT_EQ(bounds(form.Children[1]), (std::vector<float>{150, 160, 170, 190}));
    EXPECT_EQ(bounds(form.Children[1].Children[1]), (std::vector<float>{150, 180, 160, 190}));
    // The same form drawn again at half size from (250, 20).
    EXPECT_EQ(bounds(objects[2]), (std::vector<float>{250, 20, 285, 65}));
    EXPECT_EQ(objects[2].Children.size(), form.Children.size());
    // A form that draws nothing has no bounds.
    EXPECT_FALSE(objects[3].HasBounds);
    EXPECT_TRUE(objects[3].Children.empty());

    // Every image drawn, forms' own in their place, as pdfimages lists them.
    std::vector<TPDFPageObject> images;
    collectImages(objects, images);
    const std::vector<ListedImage> listed = pdfimagesList(file);
    ASSERT_EQ(images.size(), listed.size());
    ASSERT_EQ(images.size(), 7u);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(int(images[i].Width), listed[i].width);
        EXPECT_EQ(int(images[i].Height), listed[i].height);
        const int components = listed[i].color == "rgb" ? 3 : listed[i].color == "cmyk" ? 4 : 1;
        EXPECT_EQ(int(images[i].BitsPerPixel), listed[i].bpc * components);
    }
    // The view-image command takes images of the page's own list only.
    TPDFDocPage* page = doc.render(0, QSize(400, 400));
    int index = -1;
    EXPECT_TRUE(page->FindImageObjectAt(QRect(0, 0, 400, 400), 25, 30, FPDF_PAGEOBJ_IMAGE, index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(page->FindImageObjectAt(QRect(0, 0, 400, 400), 120, 285, FPDF_PAGEOBJ_IMAGE, index));
    ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
}

TEST(ReaderPageObjects, ImagesAsPdfimagesListsThemAndStripsSavedAsOnePicture)
{
    if (!needTools({"qpdf", "pdfimages", "convert", "compare"}))
        GTEST_SKIP() << "qpdf makes the fixture; pdfimages and ImageMagick judge it";
    ensureApplication();
    const QString file = makeStripPdf();
    Opened doc;
    ASSERT_TRUE(doc.open(file));
    const std::vector<ListedImage> listed = pdfimagesList(file);
    ASSERT_EQ(listed.size(), 8u);
    // Every image of every page, in order, with its size and depth.
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p + 1);
        std::vector<TPDFPageObject> objects;
        ASSERT_TRUE(doc.page(p)->GetObjects(objects));
        std::vector<TPDFPageObject> images;
        int paths = 0;
        for (const TPDFPageObject& o : objects) {
            if (o.Type == FPDF_PAGEOBJ_IMAGE)
                images.push_back(o);
            paths += o.Type == FPDF_PAGEOBJ_PATH;
        }
        EXPECT_EQ(paths, 1);
        std::vector<ListedImage> expected;
        for (const ListedImage& l : listed)
            if (l.page == p + 1)
                expected.push_back(l);
        ASSERT_EQ(images.size(), expected.size());
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(int(images[i].Width), expected[i].width) << i;
            EXPECT_EQ(int(images[i].Height), expected[i].height) << i;
            EXPECT_EQ(int(images[i].BitsPerPixel), expected[i].bpc * (expected[i].color == "rgb" ? 3 : 1)) << i;
            EXPECT_TRUE(images[i].HasBounds);
        }
    }

    // The middle strip under the pointer; the picture saved is the three
    // strips joined, as pdfimages gives them appended.
    TPDFDocPage* page = doc.render(0, QSize(200, 200));
    const QRect pageRect(10, 10, 200, 200);
    int index = -1;
    ASSERT_TRUE(page->FindImageObjectAt(pageRect, 10 + 70, 10 + 200 - 115, FPDF_PAGEOBJ_IMAGE, index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(page->FindImageObjectAt(pageRect, 10 + 30, 10 + 100, FPDF_PAGEOBJ_IMAGE, index));
    const QString saved = tempPath(QStringLiteral("strips-joined.png"));
    QString error;
    QSize size;
    ASSERT_TRUE(doc.handler->SaveImageObject(0, 1, saved, error, &size)) << error.toStdString();
    EXPECT_EQ(size, QSize(40, 30));
    const QString prefix = tempPath(QStringLiteral("pdfimages"));
    ASSERT_EQ(test::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-png"), QStringLiteral("-f"),
                                                             QStringLiteral("1"), QStringLiteral("-l"),
                                                             QStringLiteral("1"), file, prefix})
                  .exitCode,
              0);
    const QString appended = tempPath(QStringLiteral("strips-appended.png"));
    ASSERT_TRUE(magick({prefix + QStringLiteral("-000.png"), prefix + QStringLiteral("-001.png"),
                        prefix + QStringLiteral("-002.png"), QStringLiteral("-append"), appended}));
    EXPECT_EQ(QImage(appended).size(), QSize(40, 30));
    EXPECT_EQ(differingShare(saved, appended), 0.0);
    // The grey image alone is not a strip of the others.
    ASSERT_TRUE(doc.handler->SaveImageObject(0, 3, tempPath(QStringLiteral("grey.png")), error, &size));
    EXPECT_EQ(size, QSize(20, 5));
    EXPECT_EQ(differingShare(tempPath(QStringLiteral("grey.png")), prefix + QStringLiteral("-003.png")), 0.0);

    // A strip that cannot be decoded: no file, and an earlier one untouched.
    const QString earlier = tempPath(QStringLiteral("earlier.png"));
    ASSERT_TRUE(test::writeFileBytes(earlier, "earlier"));
    for (const QString& target : {earlier, tempPath(QStringLiteral("new.png"))}) {
        EXPECT_FALSE(doc.handler->SaveImageObject(1, 1, target, error));
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(test::readFileBytes(earlier), QByteArray("earlier"));
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("new.png"))));
    EXPECT_EQ(QDir(test::testTempDir()).entryList({QStringLiteral("*.tmp*"), QStringLiteral(".*new*")},
                                                  QDir::Files | QDir::Hidden),
              QStringList());
}

TEST(ReaderPageObjects, CorpusImagesAsPdfimagesListsThem)
{
    if (!needTools({"pdfimages", "mutool"}))
        GTEST_SKIP() << "pdfimages judges the images, mutool the pages without a list";
    ensureApplication();
    const QStringList files = test::corpusSweepPaths();
    if (files.isEmpty())
        GTEST_SKIP() << "the corpus is not here";
    // Forms without resources of their own whose images pdfimages finds in
    // the page's resources; the engine looks only in the form's.
    const QStringList formsWithoutResources{
        QStringLiteral("form-xobjects-some-resources1.pdf"), QStringLiteral("form-xobjects-some-resources1-out.pdf"),
        QStringLiteral("form-xobjects-some-resources2.pdf"), QStringLiteral("form-xobjects-some-resources2-out.pdf")};
    int pagesCompared = 0, imagesCompared = 0;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        // Damaged files are read differently by every reader: only files
        // qpdf checks cleanly have one right answer.
        if (test::qpdfCheckOfCorpusFile(file, QString()).exitCode != 0)
            continue;
        // pdfimages loops on a few files: no oracle for those either.
        const test::ProcessResult list =
            test::runProcess(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file}, 20000);
        if (list.exitCode != 0)
            continue;  // pdfimages cannot read it (a password, damage): no oracle
        std::map<int, std::vector<QSize>> expected;
        std::set<int> inlinePages;
        for (const QByteArray& line : list.out.split('\n').mid(2)) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 11)
                continue;
            // Soft masks go with their image, which the engine lists once.
            if (f[2] == "image" || f[2] == "stencil")
                expected[f[0].toInt()].push_back(QSize(f[3].toInt(), f[4].toInt()));
            if (f[9] == "[inline]")
                inlinePages.insert(f[0].toInt());
        }
        Opened doc;
        QString error;
        if (!doc.session.Open(file, {}, false, false, error))
            continue;
        doc.handler = dynamic_cast<TPDFDocumentHandler*>(doc.session.Handler());
        if (!doc.handler || !doc.handler->Loaded)
            continue;  // a password the sweep does not give
        for (int p = 0; p < doc.handler->GetPageCount() && p < 5; ++p) {
            if (formsWithoutResources.contains(name) || inlinePages.count(p + 1))
                continue;
            std::vector<TPDFPageObject> objects;
            if (!doc.page(p)->GetObjects(objects)) {
                // Only a page MuPDF itself cannot draw may have no list.
                EXPECT_NE(test::runProcess(QStringLiteral("mutool"),
                                           {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-o"),
                                            QStringLiteral("/dev/null"), file, QString::number(p + 1)})
                              .exitCode,
                          0)
                    << "page " << p + 1;
                continue;
            }
            std::vector<TPDFPageObject> drawn;
            collectImages(objects, drawn);
            std::vector<QSize> images;
            for (const TPDFPageObject& o : drawn)
                images.push_back(QSize(int(o.Width), int(o.Height)));
            EXPECT_EQ(images, expected[p + 1]) << "page " << p + 1;
            ++pagesCompared;
            imagesCompared += int(images.size());
        }
        ASSERT_TRUE(probe::TReaderSession::ServeUntil([&] { return doc.handler->WorkSettled(); }, 60000));
    }
    GTEST_LOG_(INFO) << pagesCompared << " pages, " << imagesCompared << " images compared";
    EXPECT_GE(pagesCompared, test::corpusSweepFloor(500, 150));
    EXPECT_GE(imagesCompared, test::corpusSweepFloor(1000, 500));
}

// ---- Probe -------------------------------------------------------------------------------------

TEST(ReaderPageProbe, LinkAtPageObjectsAndSaveImageFromTheCommandLine)
{
    if (!needTools({"qpdf", "pdfimages", "convert", "compare"}))
        GTEST_SKIP() << "qpdf makes the fixtures, pdfimages and ImageMagick judge the results";
    const auto lines = [](const QByteArray& out) {
        std::vector<QJsonObject> result;
        for (const QByteArray& line : out.trimmed().split('\n'))
            if (!line.isEmpty())
                result.push_back(QJsonDocument::fromJson(line).object());
        return result;
    };
    // The URI link of the page turned by 90, at 144 dpi: its centre in user
    // space is (130, 30 + 3 * 42 + 15); turned, x grows with y and y with x.
    const QString links = makeLinkPdf();
    const int x = (30 + 3 * 42 + 15) * 2, y = 130 * 2;
    const test::ProcessResult r = test::runProbe({QStringLiteral("link-at"), links, QStringLiteral("2"),
                                                  QString::number(x), QString::number(y), QStringLiteral("--dpi"),
                                                  QStringLiteral("144")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::vector<QJsonObject> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out.toStdString();
    EXPECT_EQ(out[0]["hit"].toInt(), 1);
    EXPECT_EQ(out[0]["action"].toObject()["kind"].toString(), QStringLiteral("URI"));
    EXPECT_EQ(out[0]["action"].toObject()["uri"].toString(), QStringLiteral("https://example.org/a?b=1"));
    EXPECT_TRUE(out[1]["posted"].toBool());
    // A pending rendering answers nothing and posts nothing.
    const test::ProcessResult pending = test::runProbe(
        {QStringLiteral("link-at"), links, QStringLiteral("2"), QString::number(x), QString::number(y),
         QStringLiteral("--dpi"), QStringLiteral("144"), QStringLiteral("--rendering"), QStringLiteral("pending")});
    out = lines(pending.out);
    ASSERT_EQ(out.size(), 2u) << pending.out.toStdString();
    EXPECT_EQ(out[0]["hit"].toInt(), 0);
    EXPECT_FALSE(out[1]["posted"].toBool());

    // Objects of the strips page: images as pdfimages lists them.
    const QString strips = makeStripPdf();
    const test::ProcessResult objects = test::runProbe({QStringLiteral("page-objects"), strips, QStringLiteral("1")});
    ASSERT_EQ(objects.exitCode, 0) << objects.err.toStdString();
    std::vector<QJsonObject> images;
    for (const QJsonObject& o : lines(objects.out))
        if (o["type"].toString() == QStringLiteral("image"))
            images.push_back(o);
    std::vector<ListedImage> listed;
    for (const ListedImage& l : pdfimagesList(strips))
        if (l.page == 1)
            listed.push_back(l);
    ASSERT_EQ(images.size(), listed.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i]["width"].toInt(), listed[i].width);
        EXPECT_EQ(images[i]["height"].toInt(), listed[i].height);
        EXPECT_EQ(images[i]["bpc"].toInt(), listed[i].bpc);
        EXPECT_EQ(images[i]["colorspace"].toString(), listed[i].color);
    }
    EXPECT_EQ(images[1]["bounds"].toArray(), (QJsonArray{50, 110.004, 90, 120.004}));

    // A page with forms: one line each, and with --deep the images inside
    // them after their form's line, all of them as pdfimages lists them.
    const QString forms = makeFormPdf();
    const std::vector<ListedImage> formImages = pdfimagesList(forms);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "top level");
        QStringList args{QStringLiteral("page-objects"), forms, QStringLiteral("1")};
        if (deep)
            args << QStringLiteral("--deep");
        const test::ProcessResult r = test::runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QStringList indexes, types;
        std::vector<QJsonObject> drawn;
        for (const QJsonObject& o : lines(r.out)) {
            indexes << o["index"].toVariant().toString();
            types << o["type"].toString();
            if (o["type"].toString() == QStringLiteral("image"))
                drawn.push_back(o);
        }
        EXPECT_EQ(indexes, deep ? QStringList({"0", "1", "1/0", "1/1/0", "1/1/1", "2", "2/0", "2/1/0", "2/1/1", "3",
                                               "4"})
                                : QStringList({"0", "1", "2", "3", "4"}));
        EXPECT_EQ(types.count(QStringLiteral("form")), 3);
        if (!deep)
            continue;
        ASSERT_EQ(drawn.size(), formImages.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i]["width"].toInt(), formImages[i].width) << i;
            EXPECT_EQ(drawn[i]["height"].toInt(), formImages[i].height) << i;
            EXPECT_EQ(drawn[i]["colorspace"].toString(), formImages[i].color) << i;
        }
    }

    // Drawn at once after a zoom and after a turn: the kept rendering
    // stretched or turned, one rendering asked for by each.
    const QString bar = makeBarPdf();
    const QString first = tempPath(QStringLiteral("draw-1.png")), zoomed = tempPath(QStringLiteral("draw-2.png")),
                  turned = tempPath(QStringLiteral("draw-3.png"));
    for (const auto& [extra, second] :
         {std::pair{QStringList{QStringLiteral("--then"), QStringLiteral("600"), zoomed}, zoomed},
          std::pair{QStringList{turned, QStringLiteral("--rotate-then"), QStringLiteral("90")}, turned}}) {
        const test::ProcessResult draw = test::runProbe(
            QStringList{QStringLiteral("page-draw"), bar, QStringLiteral("1"), QStringLiteral("300"), first} + extra);
        ASSERT_EQ(draw.exitCode, 0) << draw.err.toStdString();
        out = lines(draw.out);
        ASSERT_EQ(out.size(), 3u) << draw.out.toStdString();
        const int expected[3][2] = {{2, 1}, {0, 0}, {0, 1}};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out[size_t(k)]["pending"].toInt(), expected[k][0]) << k;
            EXPECT_EQ(out[size_t(k)]["requests"].toInt(), expected[k][1]) << k;
        }
        const QString reference = second + QStringLiteral(".expected.png");
        ASSERT_TRUE(magick(second == zoomed ? QStringList{first, QStringLiteral("-resize"), QStringLiteral("600x800!"),
                                                          reference}
                                            : QStringList{first, QStringLiteral("-rotate"), QStringLiteral("90"),
                                                          QStringLiteral("-resize"), QStringLiteral("300x225!"),
                                                          reference}));
        // Shrunk as well as turned: thin edges differ with the resampling,
        // a wrong turn moves the bar by a fifth of the picture.
        expectSame(QImage(second), reference, second == zoomed ? "probe zoomed" : "probe turned", 0.08);
    }

    // The middle strip saved joined; the broken page's saves nothing.
    const QString saved = tempPath(QStringLiteral("probe-strips.png"));
    const test::ProcessResult save = test::runProbe({QStringLiteral("save-image"), strips, QStringLiteral("1"),
                                                     QStringLiteral("70"), QStringLiteral("85"), saved});
    out = lines(save.out);
    ASSERT_EQ(out.size(), 1u) << save.out.toStdString() << save.err.toStdString();
    EXPECT_EQ(out[0]["object"].toInt(), 1);
    EXPECT_TRUE(out[0]["saved"].toBool());
    EXPECT_EQ(QImage(saved).size(), QSize(40, 30));
    const QString none = tempPath(QStringLiteral("probe-none.png"));
    out = lines(test::runProbe({QStringLiteral("save-image"), strips, QStringLiteral("2"), QStringLiteral("70"),
                                QStringLiteral("85"), none})
                    .out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0]["saved"].toBool());
    EXPECT_FALSE(out[0]["message"].toString().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(none));
}
