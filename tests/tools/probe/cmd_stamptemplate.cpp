// tessivo-probe stamptemplate thumbnail T.stp OUT.png
//   The picture the open dialog shows for the template (232 x 326) as PNG.
// tessivo-probe stamptemplate open T.stp
//   The model as "stampmodel dump" prints it after the stamp window opened
//   the template (a template that does not open: its reason on standard
//   error, exit 1).

#include "Probe.h"

#include "imaging/pictures/Graphic.h"
#include "stamps/window/StampTemplates.h"
#include "stamps/window/StampWatermarkForm.h"

#include <QFile>

namespace tessivo::probe {

QJsonObject StampModelJson(const pdf::engine::TStampObjectList& model, int version);

namespace {

int runStampTemplate(const Args& args)
{
    const QString verb = args.positional[0];
    const QString file = args.positional[1];
    if (verb == QLatin1String("thumbnail")) {
        if (args.positional.size() != 3)
            return fail(QStringLiteral("usage: stamptemplate thumbnail T.stp OUT.png"));
        // Through the registry, as the open dialog finds it.
        stamps::TStampPaintboxRegistration registration;
        std::unique_ptr<imaging::TGraphic> picture = imaging::CreateGraphicForFile(file);
        if (!picture || !dynamic_cast<stamps::TStampPaintbox*>(picture.get()))
            return fail(QStringLiteral("no picture class takes .stp files"));
        if (!picture->LoadFromFile(file))
            return fail(file + ": " + static_cast<stamps::TStampPaintbox*>(picture.get())->LastError);
        const bool emptyBefore = picture->GetEmpty();
        const QImage image = picture->CurrentImage();
        if (!image.save(args.positional[2], "PNG"))
            return fail(args.positional[2] + ": cannot be written");
        printJson({{"width", picture->GetWidth()},
                   {"height", picture->GetHeight()},
                   {"emptyBeforeDrawing", emptyBefore},
                   {"emptyAfterDrawing", picture->GetEmpty()}});
        return Ok;
    }
    if (verb == QLatin1String("open")) {
        stamps::TStampWatermarkForm form;
        if (!form.TemplateOpenClick(file, true))
            return fail(file + QStringLiteral(": the template was not opened"));
        int version = 0;
        QFile f(file);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray head = f.read(9);
            version = head.size() == 9 && head[8] >= '1' && head[8] <= '9' ? head[8] - '0' : 0;
        }
        QJsonObject dump = StampModelJson(form.Model(), version);
        dump["rows"] = form.ObjectRows();
        printJson(dump);
        return Ok;
    }
    return fail("unknown stamptemplate command: " + verb);
}

} // namespace

TESSIVO_PROBE_COMMAND({"stamptemplate", "stamptemplate thumbnail T.stp OUT.png | open T.stp", runStampTemplate, 2, 3,
                       {}, false, true});

} // namespace tessivo::probe
