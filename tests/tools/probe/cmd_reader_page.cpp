// Pages of PDF documents as the reader's page view asks them (one JSON line
// per record; exit 0, 1 bad arguments, 2 a failure named on standard
// error). Points are pixels of the page drawn at --dpi (default 72) with its
// effective rotation, origin top-left; PAGE counts from 1.
//   page-objects FILE PAGE [--password P] [--deep]
//     {"index","type","bounds":[l,b,r,t]} per object the page's content
//     draws (type: text, path, image, shading, form, unknown), images adding
//     "width","height","bpc" (bits per colour component, as pdfimages -list
//     gives them; null for a DeviceN image) and "colorspace". A form XObject
//     is one object; --deep follows each form's line with the images inside
//     it, indexed "FORM/INDEX" (deeper forms adding "/INDEX").
//   link-at FILE PAGE X Y [--dpi D] [--rotate D] [--alt] [--rendering pending|kept] [--password P]
//     {"hit":0|1|2,"text","action":{"kind","page","uri","file","name"}} for
//     the hit test at the point (--rotate turns the document's view first;
//     --rendering pending asks for another size just before), then
//     {"posted":bool} for a click there.
//   page-draw FILE PAGE W OUT1.png [--then W2 OUT2.png] [--rotate-then D] [--password P]
//     Draws the page W pixels wide until its rendering is kept (OUT1), then
//     once more at once, W2 wide or after the document's view turned by D
//     (OUT2): {"pending","requests"} for each draw written, requests being
//     the renderings that draw asked for.
//   save-image FILE PAGE X Y OUT.png [--dpi D] [--password P]
//     The image under the point saved with the strips stacked with it:
//     {"object","saved":bool,"width","height","message"}.

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <cmath>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

QString typeName(int type)
{
    switch (type) {
    case FPDF_PAGEOBJ_TEXT: return QStringLiteral("text");
    case FPDF_PAGEOBJ_PATH: return QStringLiteral("path");
    case FPDF_PAGEOBJ_IMAGE: return QStringLiteral("image");
    case FPDF_PAGEOBJ_SHADING: return QStringLiteral("shading");
    case FPDF_PAGEOBJ_FORM: return QStringLiteral("form");
    default: return QStringLiteral("unknown");
    }
}

QString colorSpaceName(int code)
{
    switch (code) {
    case FPDF_COLORSPACE_DEVICEGRAY: return QStringLiteral("gray");
    case FPDF_COLORSPACE_DEVICERGB: return QStringLiteral("rgb");
    case FPDF_COLORSPACE_DEVICECMYK: return QStringLiteral("cmyk");
    case FPDF_COLORSPACE_LAB: return QStringLiteral("lab");
    case FPDF_COLORSPACE_SEPARATION: return QStringLiteral("separation");
    case FPDF_COLORSPACE_DEVICEN: return QStringLiteral("devicen");
    case FPDF_COLORSPACE_INDEXED: return QStringLiteral("index");
    default: return QStringLiteral("unknown");
    }
}

// Components per pixel of an image in the colour space; an image mask has
// no colour space and one component; 0 where the code does not tell.
int colorComponents(int code)
{
    switch (code) {
    case FPDF_COLORSPACE_UNKNOWN:
    case FPDF_COLORSPACE_DEVICEGRAY:
    case FPDF_COLORSPACE_INDEXED:
    case FPDF_COLORSPACE_SEPARATION: return 1;
    case FPDF_COLORSPACE_DEVICERGB:
    case FPDF_COLORSPACE_LAB: return 3;
    case FPDF_COLORSPACE_DEVICECMYK: return 4;
    default: return 0;
    }
}

QString actionKind(int type)
{
    switch (type) {
    case 1: return QStringLiteral("GoTo");
    case 2: return QStringLiteral("GoToR");
    case 5: return QStringLiteral("Launch");
    case 7: return QStringLiteral("URI");
    case 11: return QStringLiteral("Named");
    default: return QString();
    }
}

// The document open and its page ready for the pointer: rendered at the
// size of --dpi with the view turned by --rotate.
struct PageAtHand {
    probe::TReaderSession session;
    TPDFDocumentHandler* handler = nullptr;
    TPDFDocPage* page = nullptr;
    QRect rect;

    int open(const probe::Args& args)
    {
        bool ok = false;
        const int number = args.positional[1].toInt(&ok);
        const double dpi = args.value(QStringLiteral("dpi")).value_or(QStringLiteral("72")).toDouble();
        const int rotate = args.value(QStringLiteral("rotate")).value_or(QStringLiteral("0")).toInt();
        if (!ok || number < 1 || !(dpi > 0 && dpi <= 2400) || rotate % 90 != 0)
            return probe::fail(QStringLiteral("Bad page, --dpi or --rotate"), 1);
        QString error;
        const QStringList passwords = args.values(QStringLiteral("password"));
        if (!session.Open(args.positional[0], passwords, false, false, error))
            return probe::fail(error, 2);
        handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
        if (!handler || !handler->Loaded)
            return probe::fail(QStringLiteral("%1 is not an open PDF document").arg(args.positional[0]), 2);
        if (number > handler->GetPageCount())
            return probe::fail(QStringLiteral("The document has no page %1").arg(number), 2);
        handler->SetRotation(-1, rotate);
        page = static_cast<TPDFDocPage*>(handler->GetPage(number - 1)->GetObject());
        rect = QRect(0, 0, std::max(1, int(std::lround(page->GetWidth() * dpi / 72.0))),
                     std::max(1, int(std::lround(page->GetHeight() * dpi / 72.0))));
        page->Prefetch(rect);
        if (!session.ServeUntil([&] { return page->GetRenderState() != 1 && handler->WorkSettled(); }, 600000))
            return probe::fail(QStringLiteral("The rendering did not finish"), 2);
        return probe::Ok;
    }
};

// One object's line; index is its place in the page's list, or the form's
// place and the object's place within it ("3/0").
QJsonObject objectLine(const TPDFPageObject& o, const QJsonValue& index)
{
    QJsonObject line{{"index", index}, {"type", typeName(o.Type)}};
    // Thousandths of a point, as a PDF writer would round them.
    const auto round = [](float v) { return std::round(double(v) * 1000) / 1000; };
    line.insert(QStringLiteral("bounds"),
                o.HasBounds ? QJsonValue(QJsonArray{round(o.Left), round(o.Bottom), round(o.Right), round(o.Top)})
                            : QJsonValue());
    if (o.Type == FPDF_PAGEOBJ_IMAGE) {
        line.insert(QStringLiteral("width"), int(o.Width));
        line.insert(QStringLiteral("height"), int(o.Height));
        const int components = colorComponents(o.ColorSpace);
        line.insert(QStringLiteral("bpc"), components > 0 ? QJsonValue(int(o.BitsPerPixel) / components)
                                                          : QJsonValue());
        line.insert(QStringLiteral("colorspace"), colorSpaceName(o.ColorSpace));
    }
    return line;
}

// The images inside a form, forms inside it searched too.
void printFormImages(const TPDFPageObject& form, const QString& path)
{
    for (size_t i = 0; i < form.Children.size(); ++i) {
        const TPDFPageObject& o = form.Children[i];
        const QString index = path + QLatin1Char('/') + QString::number(i);
        if (o.Type == FPDF_PAGEOBJ_IMAGE)
            probe::printJson(objectLine(o, index));
        else if (o.Type == FPDF_PAGEOBJ_FORM)
            printFormImages(o, index);
    }
}

int runPageObjects(const probe::Args& args)
{
    PageAtHand at;
    if (const int rc = at.open(args); rc != probe::Ok)
        return rc;
    std::vector<TPDFPageObject> objects;
    if (!at.page->GetObjects(objects))
        return probe::fail(QStringLiteral("The page's content cannot be read"), 2);
    const bool deep = args.has(QStringLiteral("deep"));
    for (size_t i = 0; i < objects.size(); ++i) {
        probe::printJson(objectLine(objects[i], int(i)));
        if (deep && objects[i].Type == FPDF_PAGEOBJ_FORM)
            printFormImages(objects[i], QString::number(i));
    }
    return probe::Ok;
}

int runLinkAt(const probe::Args& args)
{
    PageAtHand at;
    if (const int rc = at.open(args); rc != probe::Ok)
        return rc;
    const int x = args.positional[2].toInt(), y = args.positional[3].toInt();
    if (args.value(QStringLiteral("rendering")) == QStringLiteral("pending"))
        at.page->Prefetch(QRect(0, 0, at.rect.width() * 2, at.rect.height() * 2));
    QString text;
    const Qt::KeyboardModifiers shift = args.has(QStringLiteral("alt")) ? Qt::AltModifier : Qt::NoModifier;
    const int hit = at.page->HitTest(at.rect, x, y, shift, text, 6);
    QJsonObject line{{"hit", hit}, {"text", text}};
    if (hit == 1) {
        double pageX = 0, pageY = 0;
        {
            std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
            imaging::Pdfium.FPDF_DeviceToPage(at.page->LoadedPage(), 0, 0, at.rect.width(), at.rect.height(),
                                              RotationToCode(at.page->EffectiveRotation()), x, y, &pageX, &pageY);
        }
        const TPDFiumAction action = at.page->GetLinkAction(pageX, pageY);
        line.insert(QStringLiteral("action"), QJsonObject{{"kind", actionKind(action.Type)},
                                                          {"page", action.PageIndex},
                                                          {"uri", action.Uri},
                                                          {"file", action.File},
                                                          {"name", action.Name}});
    }
    probe::printJson(line);
    bool posted = false;
    QObject::connect(at.handler, &TDocumentRenderHandler::readerNotify, &at.session.Window,
                     [&](int kind, const QVariant&) { posted |= kind == 3; });
    at.page->Click(at.rect, x, y);
    QCoreApplication::sendPostedEvents();
    probe::printJson({{"posted", posted}});
    at.session.ServeUntil([&] { return at.handler->WorkSettled(); }, 60000);
    return probe::Ok;
}

int runPageDraw(const probe::Args& args)
{
    bool ok = false;
    const int number = args.positional[1].toInt(&ok);
    const int width = args.positional[2].toInt();
    const QString then = args.value(QStringLiteral("then")).value_or(QString());
    const int thenWidth = then.isEmpty() ? width : then.toInt();
    const int rotateThen = args.value(QStringLiteral("rotate-then")).value_or(QStringLiteral("0")).toInt();
    const QString secondOut = args.positional.value(4);
    if (!ok || number < 1 || width < 1 || width > 20000 || thenWidth < 1 || thenWidth > 20000 ||
        rotateThen % 90 != 0 || (!then.isEmpty() || rotateThen != 0) != !secondOut.isEmpty())
        return probe::fail(QStringLiteral("Bad page, width, --then or --rotate-then"), 1);
    probe::TReaderSession session;
    QString error;
    if (!session.Open(args.positional[0], args.values(QStringLiteral("password")), false, false, error))
        return probe::fail(error, 2);
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(session.Handler());
    if (!handler || !handler->Loaded || number > handler->GetPageCount())
        return probe::fail(QStringLiteral("No page %1 of an open PDF document").arg(number), 2);
    auto* page = static_cast<TPDFDocPage*>(handler->GetPage(number - 1)->GetObject());
    // One draw into a picture of the width asked, the height following the
    // page; the record says what the draw showed and asked for.
    const auto draw = [&](int w, const QString& out) {
        const int h = std::max(1, int(std::lround(double(w) * page->GetHeight() / std::max(1, page->GetWidth()))));
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::white);
        const TWorkTaskPtr before = page->PendingTask;
        int pending = 0;
        {
            QPainter painter(&image);
            page->Draw(painter, image.rect(), pending);
        }
        const int requests = page->PendingTask && page->PendingTask != before ? 1 : 0;
        if (!out.isEmpty() && !image.save(out, "PNG"))
            return false;
        probe::printJson({{"pending", pending}, {"requests", requests}});
        return true;
    };
    if (!draw(width, QString()))
        return probe::fail(QStringLiteral("The picture cannot be written"), 2);
    if (!session.ServeUntil([&] { return page->GetRenderState() != 1 && handler->WorkSettled(); }, 600000))
        return probe::fail(QStringLiteral("The rendering did not finish"), 2);
    if (!draw(width, args.positional[3]))
        return probe::fail(QStringLiteral("%1 cannot be written").arg(args.positional[3]), 2);
    if (!secondOut.isEmpty()) {
        if (rotateThen != 0)
            handler->SetRotation(-1, rotateThen);
        if (!draw(thenWidth, secondOut))
            return probe::fail(QStringLiteral("%1 cannot be written").arg(secondOut), 2);
    }
    session.ServeUntil([&] { return handler->WorkSettled(); }, 600000);
    return probe::Ok;
}

int runSaveImage(const probe::Args& args)
{
    PageAtHand at;
    if (const int rc = at.open(args); rc != probe::Ok)
        return rc;
    int index = -1;
    QJsonObject line;
    if (!at.page->FindImageObjectAt(at.rect, args.positional[2].toInt(), args.positional[3].toInt(),
                                    FPDF_PAGEOBJ_IMAGE, index)) {
        line = {{"object", -1}, {"saved", false}};
    } else {
        QString error;
        QSize size;
        const bool saved = at.handler->SaveImageObject(at.page->Index, index, args.positional[4], error, &size);
        line = {{"object", index}, {"saved", saved}, {"width", size.width()}, {"height", size.height()},
                {"message", error}};
    }
    probe::printJson(line);
    return probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"page-objects", "page-objects FILE PAGE [--password P] [--deep]", runPageObjects, 2, 2, {},
                       true});
TESSIVO_PROBE_COMMAND({"link-at",
                       "link-at FILE PAGE X Y [--dpi D] [--rotate D] [--alt] [--rendering pending|kept] "
                       "[--password P]",
                       runLinkAt, 4, 4, {"dpi", "rotate", "rendering"}, true});
TESSIVO_PROBE_COMMAND({"page-draw",
                       "page-draw FILE PAGE W OUT1.png [--then W2 OUT2.png] [--rotate-then D] [--password P]",
                       runPageDraw, 4, 5, {"then", "rotate-then"}, true});
TESSIVO_PROBE_COMMAND({"save-image", "save-image FILE PAGE X Y OUT.png [--dpi D] [--password P]", runSaveImage, 5,
                       5, {"dpi"}, true});
