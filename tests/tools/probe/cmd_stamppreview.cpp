// tessivo-probe stamppreview MODEL OUT.png [--scale S] [--page-size WxH]
//   [--checkerboard] [--selected N] [--page N] [--file F] [--placeholders]
//   [--repaint K] [--move N:DX,DY]
// Paints a stamp model on the designer canvas as the stamp window does: a
// page of W x H points (595 x 842) at S pixels a point (1) inside a frame of
// one pixel, each object by its kind's preview painter, PDF pages rendered
// (--placeholders: as placeholder sheets), K times (1). --move shifts
// object N's offsets by DX, DY points before the last repaint. Writes the
// canvas as PNG and prints {"page":[l,t,r,b],"scaleX","scaleY"}, then one
// {"index","kind","rect":[l,t,r,b],"usable","rebuilds"} per object (rect as
// last placed; rebuilds over all repaints; "problem" when the preview could
// not be drawn).

#include "Probe.h"

#include "pdf/engine/stamp/StampObject.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/text/StampTextObject.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>
#include <vector>

namespace tessivo::probe {

bool LoadStampModel(const QString& file, pdf::engine::TStampObjectList& model, int& code, int* version);

namespace {

int runStampPreview(const Args& args)
{
    using pdf::engine::TStampDesignerPainter;
    using pdf::engine::TStampObject;
    stamps::RegisterTextStampKind();
    stamps::RegisterStampObjectKinds();
    stamps::RegisterStampMultimediaKind();

    double scale = 1;
    if (const auto s = args.value("scale")) {
        bool ok = false;
        scale = s->toDouble(&ok);
        if (!ok || !(scale > 0) || scale > 20)
            return fail(QStringLiteral("--scale must be a number above 0 and at most 20"));
    }
    double pageW = 595, pageH = 842;
    if (const auto s = args.value("page-size")) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+(?:\\.\\d+)?)x(\\d+(?:\\.\\d+)?)$")).match(*s);
        if (!m.hasMatch())
            return fail(QStringLiteral("--page-size must be WxH in points"));
        pageW = m.captured(1).toDouble();
        pageH = m.captured(2).toDouble();
        if (!(pageW >= 1 && pageH >= 1 && pageW * scale <= 10000 && pageH * scale <= 10000))
            return fail(QStringLiteral("the canvas must be 1 to 10000 pixels a side"));
    }
    const auto intOption = [&args](const char* name, int low, int high, int fallback, int& out) {
        out = fallback;
        const auto s = args.value(QLatin1String(name));
        if (!s)
            return true;
        bool ok = false;
        out = s->toInt(&ok);
        return ok && out >= low && out <= high;
    };
    int selected = -1, page = 1, repaints = 1;
    if (!intOption("selected", -1, 1 << 20, -1, selected) || !intOption("page", 1, 1 << 30, 1, page) ||
        !intOption("repaint", 1, 1000, 1, repaints))
        return fail(QStringLiteral("--selected, --page and --repaint must be whole numbers in range"));
    int moved = -1, dx = 0, dy = 0;
    if (const auto s = args.value("move")) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+):(-?\\d+),(-?\\d+)$")).match(*s);
        if (!m.hasMatch())
            return fail(QStringLiteral("--move must be N:DX,DY"));
        moved = m.captured(1).toInt();
        dx = m.captured(2).toInt();
        dy = m.captured(3).toInt();
    }

    pdf::engine::TStampObjectList model;
    int code = Ok;
    if (!LoadStampModel(args.positional[0], model, code, nullptr))
        return code;
    if (moved >= model.Count())
        return fail(QStringLiteral("--move names no object %1").arg(moved));
    model.UseCheckerboard = args.has("checkerboard") ? 1 : 0;
    stamps::AssignStampPreviewPainters(model, !args.has("placeholders"));
    // A rebuild is a paint of an object marked changed.
    std::vector<int> rebuilds(size_t(model.Count()), 0);
    for (int i = 0; i < model.Count(); ++i) {
        TStampObject* object = model.GetItem(i);
        auto paint = object->OnDraw;
        if (!paint)
            continue;
        object->OnDraw = [paint, &rebuilds, i](TStampObject& o, TStampDesignerPainter& p, bool sel) {
            if (o.Changed)
                ++rebuilds[size_t(i)];
            paint(o, p, sel);
        };
    }

    const int w = int(std::lround(pageW * scale)) + 2, h = int(std::lround(pageH * scale)) + 2;
    TStampDesignerPainter painter(w, h, 72, 96);
    painter.SetSize(w, h, 72, 96, pageW, pageH);
    painter.PageNumber = page;
    painter.DynamicVars.FileName = args.value("file").value_or(QString());
    painter.DynamicVars.PageNumber = page;
    for (int r = 0; r < repaints; ++r) {
        if (r == repaints - 1 && moved >= 0) {
            model.GetItem(moved)->OffsetX += dx;
            model.GetItem(moved)->OffsetY += dy;
        }
        model.PaintDesigner(selected, painter);
    }
    if (!painter.Bitmap.save(args.positional[1], "PNG"))
        return fail(args.positional[1] + ": cannot be written");

    printJson({{"page", QJsonArray{1, 1, 1 + painter.DrawWidth, 1 + painter.DrawHeight}},
               {"scaleX", painter.ScaleX},
               {"scaleY", painter.ScaleY}});
    for (int i = 0; i < model.Count(); ++i) {
        TStampObject* o = model.GetItem(i);
        bool usable = !o->Preview.isNull() && o->PreviewProblem.isEmpty();
        if (auto* image = dynamic_cast<stamps::TStampImageObject*>(o))
            usable = usable && image->PreviewUsable;
        QJsonObject line{{"index", i},
                         {"kind", int(o->Kind)},
                         {"rect", QJsonArray{o->DesignRect[0], o->DesignRect[1], o->DesignRect[2], o->DesignRect[3]}},
                         {"usable", usable},
                         {"rebuilds", rebuilds[size_t(i)]}};
        if (!o->PreviewProblem.isEmpty())
            line["problem"] = o->PreviewProblem;
        printJson(line);
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"stamppreview",
                       "stamppreview MODEL OUT.png [--scale S] [--page-size WxH] [--checkerboard] [--selected N]"
                       " [--page N] [--file F] [--placeholders] [--repaint K] [--move N:DX,DY]",
                       runStampPreview, 2, 2, {"scale", "page-size", "selected", "page", "file", "repaint", "move"},
                       true});

} // namespace tessivo::probe
