// The reader's PDF page as the page view uses it: links found under the
// pointer on turned and cropped pages with their hints and the actions a
// click posts, the kept rendering stretched or turned while a sharp one is
// made, placeholders, and direct drawing that never waits for the worker.

#include "CorpusSweep.h"
#include "ReaderSession.h"
#include "PixelCompare.h"
#include "TestSupport.h"

#include "reader/pdf/PdfDocumentHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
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
        for (const QJsonValue& annot : dict["/Annots"].toArray())
            g.links.push_back(rectOf(value(annot.toString())["/Rect"].toArray()));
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
    std::vector<TPDFiumAction> takePosted()
    {
        QCoreApplication::sendPostedEvents();
        std::vector<TPDFiumAction> actions;
        for (const auto& [kind, payload] : notices)
            if (kind == 3)
                actions.push_back(payload.value<TPDFiumAction>());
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
            const std::vector<TPDFiumAction> posted = doc.takePosted();
            if (c.type == 0) {
                EXPECT_TRUE(posted.empty());
            } else {
                ASSERT_EQ(posted.size(), 1u);
                EXPECT_EQ(posted[0].Type, c.type);
                if (c.page >= 0) {
                    EXPECT_EQ(posted[0].PageIndex, c.page);
                }
                EXPECT_EQ(c.type == 7 ? posted[0].Uri : c.type == 11 ? posted[0].Name : posted[0].File, c.target);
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

} // namespace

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
            std::vector<QSize> images;
            for (const TPDFPageObject& o : objects)
                if (o.Type == FPDF_PAGEOBJ_IMAGE)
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
