// tessivo-probe outline FILE [--password P]: the document's outline as one
// JSON object {"items":[...]}, each item {"object","title","page","fit",
// "left","top","zoom","bottom","right","open","bold","italic","color",
// "kids":[...]}: object "N G" ("0 0" for a direct item), page from 0 (-1
// none), fit the view's name without slash ("" none), coordinates as read
// (-101010 when absent), color "#rrggbb" or "default".
//
// tessivo-probe dest FILE NAME... [--password P]: per NAME one line
// "NAME<TAB>PAGE<TAB>FIT" for the named destination (page from 0, -1 when it
// names no page; a dictionary's /D), or "NAME<TAB>none".
//
// tessivo-probe annots FILE [PAGE] [--filter LIST] [--password P]: one JSON
// object per line and annotation, in order: {"page","markup","subtype",
// "rect","contents","name","author","moddate"}, page from 1; without PAGE
// every page. LIST: subtypes separated by commas, any case.
//
// Each opens the file without a prompt; exit 2 when it cannot be opened.

#include "ProbePdf.h"

#include "pdf/engine/outline/PdfAnnotations.h"
#include "pdf/engine/outline/PdfOutline.h"

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using tessivo::probe::NumberText;

namespace {

QByteArray jsonString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out = "\"";
    for (const char c : utf8) {
        const auto u = uint8_t(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

QByteArray jsonBool(bool v) { return v ? "true" : "false"; }

QByteArray colorText(TPDFColor c)
{
    if (c == TPDFBookmark::DefaultColor)
        return "default";
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(c & 0xFFFFFF));
    return buf;
}

void writeItems(TPDFBookmarks& items, QByteArray& out)
{
    out += '[';
    for (int32_t i = 0; i < items.Count(); ++i) {
        TPDFBookmark& b = *items.GetItem(i);
        const TPDFDestination& d = b.GetDestinationInfo();
        if (i)
            out += ',';
        out += "{\"object\":\"" + QByteArray::number(b.Item->Number) + ' ' + QByteArray::number(b.Item->Generation) +
               "\",\"title\":" + jsonString(b.GetTitle()) + ",\"page\":" + QByteArray::number(d.PageIndex) +
               ",\"fit\":\"" + PDFFitTypeName(d.FitType) + "\",\"left\":" + NumberText(d.Left) +
               ",\"top\":" + NumberText(d.Top) + ",\"zoom\":" + NumberText(d.Zoom) +
               ",\"bottom\":" + NumberText(d.Bottom) + ",\"right\":" + NumberText(d.Right) +
               ",\"open\":" + jsonBool(b.Open) + ",\"bold\":" + jsonBool(b.Style & TPDFBookmark::StyleBold) +
               ",\"italic\":" + jsonBool(b.Style & TPDFBookmark::StyleItalic) + ",\"color\":\"" +
               colorText(b.Color) + "\",\"kids\":";
        writeItems(*b.GetChildren(), out);
        out += '}';
    }
    out += ']';
}

int runOutline(const tessivo::probe::Args& args)
{
    TPDFDocument doc;
    if (const int code = tessivo::probe::openDocument(doc, args.positional[0], args.password());
        code != tessivo::probe::Ok)
        return code;
    QByteArray out = "{\"items\":";
    writeItems(*GetDocumentOutlineRoot(doc)->GetChildren(), out);
    out += "}\n";
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

int runDest(const tessivo::probe::Args& args)
{
    TPDFDocument doc;
    if (const int code = tessivo::probe::openDocument(doc, args.positional[0], args.password());
        code != tessivo::probe::Ok)
        return code;
    QByteArray out;
    for (int i = 1; i < args.positional.size(); ++i) {
        const QString& name = args.positional[i];
        auto found = FindNamedDestination(doc, name);
        if (!found) {
            out += name.toUtf8() + "\tnone\n";
            continue;
        }
        if (found->Kind == vtDictionary)
            found = found->GetKeyObject("/D");
        const TPDFDestination d = ReadPDFDestination(doc, found.get());
        out += name.toUtf8() + '\t' + QByteArray::number(d.PageIndex) + '\t' + PDFFitTypeName(d.FitType) + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

int runAnnots(const tessivo::probe::Args& args)
{
    int page = 0;
    if (args.positional.size() > 1) {
        bool ok = false;
        page = args.positional[1].toInt(&ok);
        if (!ok || page < 1)
            return tessivo::probe::fail(QStringLiteral("not a page number from 1: %1").arg(args.positional[1]));
    }
    TPDFDocument doc;
    if (const int code = tessivo::probe::openDocument(doc, args.positional[0], args.password());
        code != tessivo::probe::Ok)
        return code;
    const QString filter = args.value("filter").value_or(QString());
    const int32_t first = page ? page - 1 : 0;
    const int32_t last = page ? page - 1 : doc.GetPageCount() - 1;
    QByteArray out;
    for (int32_t p = first; p <= last; ++p) {
        const auto list = GetDocumentAnnotations(doc, p, filter);
        for (int32_t i = 0; i < list->Count(); ++i) {
            const TPDFCustomAnnotation& a = *list->GetItem(i);
            const TPDFRectRec r = a.GetRect();
            out += "{\"page\":" + QByteArray::number(p + 1) +
                   ",\"markup\":" + jsonBool(dynamic_cast<const TPDFMarkupAnnotation*>(&a) != nullptr) +
                   ",\"subtype\":" + jsonString(a.GetSubtype()) + ",\"rect\":[" + NumberText(r.Left) + ',' +
                   NumberText(r.Bottom) + ',' + NumberText(r.Right) + ',' + NumberText(r.Top) +
                   "],\"contents\":" + jsonString(a.GetContents()) + ",\"name\":" + jsonString(a.GetName()) +
                   ",\"author\":" + jsonString(a.GetAuthor()) + ",\"moddate\":" + jsonString(a.GetModDate()) + "}\n";
        }
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"outline", "outline FILE [--password P]", runOutline, 1, 1});
TESSIVO_PROBE_COMMAND({"dest", "dest FILE NAME... [--password P]", runDest, 2, -1});
TESSIVO_PROBE_COMMAND({"annots", "annots FILE [PAGE] [--filter LIST] [--password P]", runAnnots, 1, 2, {"filter"}});
