// tessivo-probe stampmodel dump FILE [--bare-kinds]: the stamp model as JSON
// {"version","objects":[{"kind","anchor","rotation","offsetX","offsetY",
// "designRect":[l,t,r,b],"layer","opacity","annotationKind","actions":[{"class",
// "trigger","uri","script","title","sound"}]}],"margins":[l,t,r,b],"marginUnit",
// "marginMode","options":[5 bytes],"pagesRange"}.
// tessivo-probe stampmodel resave IN OUT [--bare-kinds] [--embed]: loads and
// saves again (version 8), with --embed carrying the actions' files.
// tessivo-probe stampmodel paint FILE OUT.png W H [--checkerboard]: the
// designer canvas of W x H pixels as PNG.
// --bare-kinds registers, in the probe only, one kind for each of the kinds 0
// to 4 with no fields of its own. A model that does not load exits 1 with
// one line saying what failed and where.

#include "Probe.h"

#include "pdf/engine/stamp/StampObject.h"
#include "pdf/engine/stamp/StampStream.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSaveFile>

#include "core/text/Encodings.h"

using namespace tessivo;
using namespace tessivo::pdf::engine;

namespace tessivo::probe {

namespace {

class TBareStampKind : public TStampObject {
public:
    TBareStampKind(TStampObjectList* owner, int32_t version, uint8_t kind) : TStampObject(owner, version)
    {
        Kind = kind;
    }
};

} // namespace

void RegisterBareStampKinds()
{
    for (uint8_t k = 0; k < kStampObjectKindCount; ++k)
        RegisterStampObjectKind(k, [k](TStampObjectList* owner, int32_t version) {
            return std::make_unique<TBareStampKind>(owner, version, k);
        });
}

// Loads a model file; false with one line on standard error.
bool LoadStampModel(const QString& file, TStampObjectList& model, int& code, int* version)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        code = cannotOpen(file);
        return false;
    }
    if (version) {
        char head[9];
        *version = f.peek(head, 9) == 9 && head[8] >= '1' && head[8] <= '9' ? head[8] - '0' : 0;
    }
    if (!model.LoadFromStream(f)) {
        code = fail(file + ": " + model.LastError);
        return false;
    }
    return true;
}

namespace {

QJsonArray numbers(const float* v, int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(double(v[i]));
    return a;
}

QJsonObject actionJson(const TStampObjectOnClickCustomAction& a)
{
    QJsonObject o;
    QByteArray cls = a.metaObject()->className();
    cls = cls.mid(cls.lastIndexOf("::") + (cls.contains("::") ? 2 : 0));
    o["class"] = QString::fromLatin1(cls);
    const QMetaEnum e = QMetaEnum::fromType<TStampObjectOnClickCustomAction::TPDFActionTriggerType>();
    const char* key = e.valueToKey(int(a.ActionTriggerType));
    o["trigger"] = key ? QString::fromLatin1(key) : QString::number(int(a.ActionTriggerType));
    QString uri, script, sound;
    if (auto* u = dynamic_cast<const TStampObjectURIOnClickAction*>(&a))
        uri = u->URI;
    if (auto* j = dynamic_cast<const TStampObjectJavaScriptOnClickAction*>(&a))
        script = j->Script;
    if (auto* s = dynamic_cast<const TStampObjectPlaySoundOnClickAction*>(&a))
        sound = s->SoundFilename;
    o["uri"] = uri;
    o["script"] = script;
    o["title"] = CodePageToWideStr(a.GetTitle(), kAnsiCodePage);
    o["sound"] = sound;
    return o;
}

int runDump(const Args& args)
{
    TStampObjectList model;
    int code = Ok, version = 0;
    if (!LoadStampModel(args.positional[1], model, code, &version))
        return code;
    QJsonObject root;
    root["version"] = version;
    QJsonArray objects;
    for (int i = 0; i < model.Count(); ++i) {
        const TStampObject* s = model.GetItem(i);
        QJsonObject o;
        o["kind"] = s->Kind;
        o["anchor"] = s->Anchor;
        o["rotation"] = double(s->Rotation);
        o["offsetX"] = s->OffsetX;
        o["offsetY"] = s->OffsetY;
        o["designRect"] = QJsonArray{s->DesignRect[0], s->DesignRect[1], s->DesignRect[2], s->DesignRect[3]};
        o["layer"] = s->Layer;
        o["opacity"] = s->Opacity;
        o["annotationKind"] = s->AnnotationKind;
        QJsonArray actions;
        for (int k = 0; k < s->OnClickActions.Count(); ++k)
            actions.append(actionJson(*s->OnClickActions[k]));
        o["actions"] = actions;
        objects.append(o);
    }
    root["objects"] = objects;
    root["margins"] = numbers(model.Margins.data(), 4);
    root["marginUnit"] = model.MarginUnit;
    root["marginMode"] = model.MarginMode;
    const TStampJobExtraOptions& x = model.ExtraOptions;
    root["options"] = QJsonArray{x.EmbedExternalResources, x.StampModeOverride, x.FitToPage, x.MaintainAspectRatio,
                                 x.FileSaveMode};
    root["pagesRange"] = CodePageToWideStr(x.StampPagesRange, kAnsiCodePage);
    printJson(root);
    return Ok;
}

int runResave(const Args& args)
{
    if (args.positional.size() != 3)
        return fail(QStringLiteral("usage: stampmodel resave IN OUT [--bare-kinds] [--embed]"));
    TStampObjectList model;
    int code = Ok;
    if (!LoadStampModel(args.positional[1], model, code, nullptr))
        return code;
    if (args.has("embed"))
        model.ExtraOptions.EmbedExternalResources = 1;
    QSaveFile out(args.positional[2]);
    if (!out.open(QIODevice::WriteOnly))
        return fail(args.positional[2] + ": cannot be created");
    if (!model.SaveToStream(out))
        return fail(args.positional[2] + ": " + model.LastError);
    if (!out.commit())
        return fail(args.positional[2] + ": cannot be written");
    return Ok;
}

int runPaint(const Args& args)
{
    if (args.positional.size() != 5)
        return fail(QStringLiteral("usage: stampmodel paint FILE OUT.png W H [--checkerboard]"));
    bool okW = false, okH = false;
    const int w = args.positional[3].toInt(&okW), h = args.positional[4].toInt(&okH);
    if (!okW || !okH || w < 3 || h < 3 || w > 10000 || h > 10000)
        return fail(QStringLiteral("W and H must be numbers from 3 to 10000"));
    TStampObjectList model;
    int code = Ok;
    if (!LoadStampModel(args.positional[1], model, code, nullptr))
        return code;
    model.UseCheckerboard = args.has("checkerboard") ? 1 : 0;
    TStampDesignerPainter painter(w, h, 72, 96);
    model.PaintDesigner(-1, painter);
    if (!painter.Bitmap.save(args.positional[2], "PNG"))
        return fail(args.positional[2] + ": cannot be written");
    return Ok;
}

int runStampModel(const Args& args)
{
    if (args.has("bare-kinds"))
        RegisterBareStampKinds();
    const QString verb = args.positional[0];
    if (verb == "dump")
        return args.positional.size() == 2 ? runDump(args)
                                           : fail(QStringLiteral("usage: stampmodel dump FILE [--bare-kinds]"));
    if (verb == "resave")
        return runResave(args);
    if (verb == "paint")
        return runPaint(args);
    return fail("unknown stampmodel command: " + verb);
}

} // namespace

TESSIVO_PROBE_COMMAND({"stampmodel",
                       "stampmodel dump FILE | resave IN OUT [--embed] | paint FILE OUT.png W H [--checkerboard]"
                       " [--bare-kinds]",
                       runStampModel, 2, 5, {}, true});

} // namespace tessivo::probe
