// tessivo-probe stampmodel dump FILE [--bare-kinds]: the stamp model as JSON
// {"version","objects":[{"kind","anchor","rotation","offsetX","offsetY",
// "designRect":[l,t,r,b],"layer","opacity","annotationKind","actions":[{"class",
// "trigger","uri","script","title","sound"}], and the fields of its kind}],
// "margins":[l,t,r,b],"marginUnit","marginMode","options":[5 bytes],"pagesRange"}.
// A shape adds "shapeKind","width","height","radiusX","radiusY","lineColor",
// "lineWidth","fillColor","filled"; a picture "file","widthPercent",
// "heightPercent","keepAspectRatio","frameIndex"; a PDF page "file",
// "widthPercent","heightPercent","keepAspectRatio","sourcePage",
// "pagesSequence". Colours are "RRGGBB". A carried file's "file" is the file
// it was read into, with "storedFile" the name the model holds. A
// multimedia stamp adds its settings under their own names (enumerations by
// identifier, "PlayerExOptions" an array of identifiers, "Resources",
// "PlayListFiles" and "Events" arrays of "name=value" lines) and
// "PosterFilename".
// tessivo-probe stampmodel build SPEC.json OUT [--embed]: a model from JSON
// with the keys of dump (absent keys take a new model's or object's values;
// a PDF page given neither "pagesSequence" nor "sourcePage" shows page 1),
// saved as version 8; with --embed it carries its files. A text takes
// "text", "font" (a standard font's name), "size", "color", "outlined",
// "dynamic", "textKind", "externalApps" (an array of program entries),
// "barcode" (its settings block in hex) and "dynTextCfg" ({"timeFormat",
// "dateFormat","batesStart","batesDigits","batesExpression","batesLog",
// "batesLogFolder","batesLogAppend"}); dump prints the same keys.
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
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampImageObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "stamps/objects/StampShapeObject.h"
#include "stamps/preview/StampPreview.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/text/StampTextObject.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaProperty>
#include <cstring>
#include <QSaveFile>
#include <cmath>

#include "core/text/Encodings.h"

using namespace tessivo;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace tessivo::probe {

namespace {

// Converts stamp models to JSON and back, saves them again and paints them. runStampModel
// registers the stamp kinds before it calls the verb's function, because a model can only create
// objects of registered kinds. Dump loads with LoadStampModel and gathers the JSON in
// StampModelJson, StampObjectJson and addKindFields. Build goes the other way through buildObject
// and its helpers, which return an error text that is empty on success, and ends in saveModel like
// resave. Both directions rely on the same key names, so a key renamed on one side has to be
// renamed on the other.
class TBareStampKind : public TStampObject {
public:
    TBareStampKind(TStampObjectList* owner, int32_t version, uint8_t kind) : TStampObject(owner, version)
    {
        Kind = kind;
    }
};

} // namespace

// Objects made by these factories match none of the casts in addKindFields, so dump prints just
// the fields common to all kinds for them.
void RegisterBareStampKinds()
{
    // k is captured by value, so each factory keeps its own kind number after the loop has ended.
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
        // code is set only on failure, so callers start it at Ok. The error line has been printed
        // when this returns false.
        code = cannotOpen(file);
        return false;
    }
    // The ninth byte of the file is the version digit: '8' gives 8, and a shorter file or another
    // character gives 0. peek leaves the position at the start, so the load below still reads the
    // whole header.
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

// Widening a float shows its exact value, so a margin of 0.1 prints as 0.10000000149011612.
QJsonArray numbers(const float* v, int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(double(v[i]));
    return a;
}

// Every action gets all the text keys; those its class does not have stay empty.
QJsonObject actionJson(const TStampObjectOnClickCustomAction& a)
{
    QJsonObject o;
    QByteArray cls = a.metaObject()->className();
    // Cuts the namespaces off, so "a::b::C" becomes "C". Without "::" the offset is -1, for which
    // mid returns the whole name.
    cls = cls.mid(cls.lastIndexOf("::") + (cls.contains("::") ? 2 : 0));
    o["class"] = QString::fromLatin1(cls);
    const QMetaEnum e = QMetaEnum::fromType<TStampObjectOnClickCustomAction::TPDFActionTriggerType>();
    // valueToKey gives null for a value outside the enumeration; the number is then printed as
    // text, so dump can still show such a model.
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

// The Windows colour value (0x00BBGGRR) as "RRGGBB"; a value with a high
// byte keeps it in front.
QString colorText(int32_t value)
{
    // Unsigned, so that the shifts below bring in zeros and not copies of the sign bit.
    const uint32_t c = uint32_t(value);
    // Red and blue change places and green stays: 0x00FF8000 becomes 0x0080FF. The padding in the
    // next step keeps the leading zeros, which would otherwise leave "80FF".
    const uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    QString text = QString::number(rgb, 16).toUpper().rightJustified(6, QLatin1Char('0'));
    // For example 0x02000000 prints as "02000000", eight digits, which parseColor reads back to
    // the same value.
    if (c >> 24)
        text.prepend(QString::number(c >> 24, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    return text;
}

// The reverse of colorText. A missing key or a value that is no string reads as empty text and
// fails, and out keeps its old value on failure.
bool parseColor(const QJsonValue& value, int32_t& out)
{
    const QString text = value.toString();
    bool ok = false;
    const uint32_t v = text.toUInt(&ok, 16);
    if (!ok || (text.size() != 6 && text.size() != 8))
        return false;
    // Swaps red and blue back and keeps the high byte: "0080FF" becomes 0x00FF8000.
    out = int32_t((v & 0xFF000000u) | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF));
    return true;
}

// The multi-line settings of a multimedia stamp, shown as arrays of their
// "name=value" lines.
bool isLinesProperty(const char* name)
{
    // The names must match the property names of the multimedia object. A property left out here
    // is treated as one plain text by both dump and build.
    return !qstrcmp(name, "Resources") || !qstrcmp(name, "PlayListFiles") || !qstrcmp(name, "Events");
}

// Takes the fields from the class's meta-object, so a property added there appears in the JSON
// without a change here. Starting at propertyOffset leaves out inherited properties.
void addMultimediaFields(const TStampMultimediaObject& m, QJsonObject& o)
{
    const QMetaObject& meta = TStampMultimediaObject::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        const QVariant v = p.readOnGadget(&m);
        QJsonValue out;
        // Must be tested before isEnumType, which is true for flag types as well and would look
        // for one identifier for the whole combination.
        if (p.isFlagType()) {
            QJsonArray members;
            // Lists each identifier that shares a bit with the value: with members 1, 2 and 4 a
            // value of 5 lists the first and the third. An identifier of value 0 is never listed.
            for (int k = 0; k < p.enumerator().keyCount(); ++k)
                if (v.toInt() & p.enumerator().value(k))
                    members.append(QString::fromLatin1(p.enumerator().key(k)));
            out = members;
        } else if (p.isEnumType()) {
            // A value without an identifier gives a null key and so an empty text.
            out = QString::fromLatin1(p.enumerator().valueToKey(v.toInt()));
        } else if (isLinesProperty(p.name())) {
            QJsonArray lines;
            for (const TMMLine& l : SplitMMLines(v.toString()))
                lines.append(l.Name + QLatin1Char('=') + l.Value);
            out = lines;
        } else if (p.metaType().id() == QMetaType::QByteArray) {
            out = CodePageToWideStr(v.toByteArray(), kAnsiCodePage);
        } else if (p.metaType().id() == QMetaType::Float) {
            out = double(v.toFloat());
        } else {
            // Takes what the branches above leave over, such as booleans, integers and ordinary
            // strings.
            out = QJsonValue::fromVariant(v);
        }
        o[QString::fromLatin1(p.name())] = out;
    }
    // Handled outside the loop on both sides, since build sets it through SetPosterFile.
    o["PosterFilename"] = m.PosterFilename;
}

// Sets the multimedia settings the JSON names; an error names the key.
QString buildMultimedia(const QJsonObject& json, const QString& where, TStampMultimediaObject& m)
{
    // Walks the same properties as addMultimediaFields. A key that is absent leaves the property
    // at its value, and a failure returns at once with the properties before it already set.
    const QMetaObject& meta = TStampMultimediaObject::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        const QString key = QString::fromLatin1(p.name());
        if (!json.contains(key))
            continue;
        const QJsonValue v = json[key];
        const QString bad = where + QStringLiteral(": \"%1\" ").arg(key);
        QVariant value;
        if (p.isFlagType()) {
            if (!v.isArray())
                return bad + QStringLiteral("must be an array of identifiers");
            // Starts from no flags, so the array replaces the old value as a whole and an empty
            // array clears it.
            int bits = 0;
            for (const QJsonValue& member : v.toArray()) {
                bool ok = false;
                bits |= p.enumerator().keyToValue(member.toString().toLatin1().constData(), &ok);
                if (!ok)
                    return bad + QStringLiteral("holds an unknown identifier \"%1\"").arg(member.toString());
            }
            // The variant is made with the property's own type and the bits are copied into it,
            // because a variant holding a plain int would be of another type than the property.
            // This relies on the type being as large as an int.
            value = QVariant(p.metaType());
            std::memcpy(value.data(), &bits, sizeof bits);
        } else if (p.isEnumType()) {
            bool ok = false;
            const int e = p.enumerator().keyToValue(v.toString().toLatin1().constData(), &ok);
            if (!ok)
                return bad + QStringLiteral("is not an identifier of %1").arg(QString::fromLatin1(p.enumerator().name()));
            // The same construction as for flags, with the same need for an enumeration the size
            // of an int.
            value = QVariant(p.metaType());
            std::memcpy(value.data(), &e, sizeof e);
        } else if (isLinesProperty(p.name())) {
            if (!v.isArray())
                return bad + QStringLiteral("must be an array of \"name=value\" lines");
            QStringList lines;
            for (const QJsonValue& line : v.toArray())
                lines << line.toString();
            // Joins the lines into the one text that the property holds; dump takes it apart again
            // with SplitMMLines.
            value = lines.join(QStringLiteral("\r\n"));
        } else if (p.metaType().id() == QMetaType::Bool) {
            if (!v.isBool())
                return bad + QStringLiteral("must be true or false");
            value = v.toBool();
        } else if (p.metaType().id() == QMetaType::Int || p.metaType().id() == QMetaType::Float) {
            // JSON has one number type, so the check is the same for both and the property's type
            // decides the conversion.
            if (!v.isDouble())
                return bad + QStringLiteral("must be a number");
            value = p.metaType().id() == QMetaType::Int ? QVariant(v.toInt()) : QVariant(float(v.toDouble()));
        } else {
            if (!v.isString())
                return bad + QStringLiteral("must be a text");
            value = p.metaType().id() == QMetaType::QByteArray ? QVariant(WideToAnsiStr(v.toString()))
                                                                : QVariant(v.toString());
        }
        p.writeOnGadget(&m, value);
    }
    if (json.contains("PosterFilename"))
        m.SetPosterFile(json["PosterFilename"].toString(), false);
    return {};
}

// Its keys are the ones that side in readBarcodeJson reads back.
QJsonObject boxJson(const TZintBox& b)
{
    return QJsonObject{{"top", double(b.Top)},       {"bottom", double(b.Bottom)}, {"left", double(b.Left)},
                       {"right", double(b.Right)},   {"allEqual", b.AllEqual},     {"unit", b.Unit}};
}

// The barcode block by field; "known": libzint has the symbology and no
// older model marked it unknown.
QJsonObject barcodeJson(const TStampBarcodeSettings& s)
{
    // Empty when libzint does not have the symbology; "known" below needs both a name and a number
    // that is not marked unknown.
    const QString name = BarcodeSymbologyName(s.SymbologyNumber());
    return QJsonObject{{"symbology", s.SymbologyNumber()},
                       {"name", name},
                       {"known", !s.SymbologyUnknown() && !name.isEmpty()},
                       {"barHeight", double(s.BarHeight)},
                       {"minModuleWidth", double(s.MinModuleWidth)},
                       {"showText", s.ShowText},
                       {"foreColor", colorText(s.ForeColor)},
                       {"backColor", colorText(s.BackColor)},
                       {"transparent", s.Transparent},
                       {"option1", s.Option1},
                       {"option2", s.Option2},
                       {"option3", s.Option3},
                       {"margin", boxJson(s.Margin)},
                       {"padding", boxJson(s.Padding)},
                       {"border", boxJson(s.Border)},
                       {"textSpacing", boxJson(s.TextSpacing)},
                       {"whitespace", boxJson(s.Whitespace)}};
}

// Fields of "barcode" change the block; the others stay.
QString readBarcodeJson(const QJsonObject& j, TStampBarcodeSettings& s)
{
    // Converts to whatever type the field has, so one lambda serves bytes, integers and floats. An
    // absent key changes nothing, and a value that is not a number reads as 0.
    auto number = [&j](const char* key, auto& field) {
        if (j.contains(QLatin1String(key)))
            field = static_cast<std::remove_reference_t<decltype(field)>>(j[QLatin1String(key)].toDouble());
    };
    // The comparison ignores case. A name that is given but not found is an error, so a misspelt
    // one cannot leave the old symbology in place unnoticed.
    if (j.contains("name")) {
        const QString name = j["name"].toString();
        bool found = false;
        for (const TBarcodeSymbology& sym : BarcodeSymbologies())
            if (sym.Name.compare(name, Qt::CaseInsensitive) == 0) {
                s.Symbology = sym.Number;
                found = true;
            }
        if (!found)
            return QStringLiteral("\"barcode\" names no symbology: ") + name;
    }
    // Read after the name, so the number wins when both are given, as they are in the output of
    // dump.
    number("symbology", s.Symbology);
    // Bit 8 above the low byte marks the symbology as unknown: 58 becomes 58 + 256 = 314. This has
    // to follow both ways of setting the symbology, which would wipe the mark out.
    if (j.contains("known") && !j["known"].toBool())
        s.Symbology = (s.Symbology & 0xFF) | 1 << 8;
    number("barHeight", s.BarHeight);
    number("minModuleWidth", s.MinModuleWidth);
    number("showText", s.ShowText);
    number("transparent", s.Transparent);
    number("option1", s.Option1);
    number("option2", s.Option2);
    number("option3", s.Option3);
    // The block stores colours with red in the low byte, so "FF8000" becomes 0x000080FF. Anything
    // above the six digits is masked off, unlike in parseColor.
    for (auto [key, field] : {std::pair{"foreColor", &s.ForeColor}, std::pair{"backColor", &s.BackColor}})
        if (j.contains(QLatin1String(key))) {
            bool ok = false;
            const uint32_t rgb = j[QLatin1String(key)].toString().toUInt(&ok, 16);
            if (!ok)
                return QStringLiteral("\"barcode\" %1 must be RRGGBB").arg(QLatin1String(key));
            *field = int32_t(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
        }
    const std::pair<const char*, TZintBox*> boxes[] = {{"margin", &s.Margin},
                                                       {"padding", &s.Padding},
                                                       {"border", &s.Border},
                                                       {"textSpacing", &s.TextSpacing},
                                                       {"whitespace", &s.Whitespace}};
    for (const auto& [key, box] : boxes) {
        // A box that is absent gives an empty object, in which side finds no key, so the box stays
        // as it was.
        const QJsonObject b = j[QLatin1String(key)].toObject();
        auto side = [&b](const char* k, auto& field) {
            if (b.contains(QLatin1String(k)))
                field = static_cast<std::remove_reference_t<decltype(field)>>(b[QLatin1String(k)].toDouble());
        };
        side("top", box->Top);
        side("bottom", box->Bottom);
        side("left", box->Left);
        side("right", box->Right);
        side("allEqual", box->AllEqual);
        side("unit", box->Unit);
    }
    return {};
}

// Chooses by the object's class and not by its Kind number, so a bare object adds nothing even
// though it carries the number of a real kind.
void addKindFields(const TStampObject& object, QJsonObject& o)
{
    if (const auto* m = dynamic_cast<const TStampMultimediaObject*>(&object)) {
        addMultimediaFields(*m, o);
        return;
    }
    if (const auto* text = dynamic_cast<const TStampTextObject*>(&object)) {
        o["text"] = CodePageToWideStr(text->Text, kAnsiCodePage);
        o["font"] = QString::fromLatin1(text->Font.PDFName);
        o["size"] = text->Font.Size;
        o["color"] = colorText(text->Font.Color);
        o["outlined"] = text->Outlined;
        o["dynamic"] = text->Dynamic;
        o["textKind"] = text->TextKind;
        o["barcode"] = barcodeJson(text->BarcodeSettings());
        // The raw block is printed next to the decoded fields. Build takes the block first and
        // then lays the fields over it.
        o["barcodeBlock"] = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(text->Barcode.data()), int(text->Barcode.size())).toHex());
        const auto& d = text->DynTextCfg;
        // These texts are held as UTF-8, whereas the stamp's own text above is in the ANSI code
        // page; build converts each back the same way.
        o["dynTextCfg"] = QJsonObject{{"timeFormat", QString::fromUtf8(d.TimeFormat)},
                                      {"dateFormat", QString::fromUtf8(d.DateFormat)},
                                      {"batesStart", d.BatesStartNum},
                                      {"batesDigits", d.BatesNumDigits},
                                      {"batesExpression", QString::fromUtf8(d.BatesExpression)},
                                      {"batesLog", d.BatesLogToFile},
                                      {"batesLogFolder", QString::fromUtf8(d.BatesLogToFileFolder)},
                                      {"batesLogAppend", d.BatesLogToFileAppend}};
        // The list is optional and its pointer may be null; the key is then left out.
        if (d.ExtApps)
            o["externalApps"] = QJsonArray::fromStringList(*d.ExtApps);
        return;
    }
    if (const auto* shape = dynamic_cast<const TStampShapeObject*>(&object)) {
        o["shapeKind"] = shape->ShapeKind;
        o["width"] = shape->Width;
        o["height"] = shape->Height;
        o["radiusX"] = shape->RadiusX;
        o["radiusY"] = shape->RadiusY;
        o["lineColor"] = colorText(shape->LineColor);
        o["lineWidth"] = shape->LineWidth;
        o["fillColor"] = colorText(shape->FillColor);
        o["filled"] = shape->Filled;
    } else if (const auto* image = dynamic_cast<const TStampImageObject*>(&object)) {
        o["file"] = image->ImageFileName;
        // Printed only when the two names differ, as for a picture carried in the model and read
        // into another file. Build takes an absent key to mean that they are the same.
        if (image->StoredFileName != image->ImageFileName)
            o["storedFile"] = image->StoredFileName;
        o["widthPercent"] = image->WidthPercent;
        o["heightPercent"] = image->HeightPercent;
        o["keepAspectRatio"] = image->KeepAspectRatio;
        o["frameIndex"] = image->FrameIndex;
    } else if (const auto* page = dynamic_cast<const TStampPDFPageObject*>(&object)) {
        // The file actually read, which may differ from the name the model holds in
        // SourceFileName.
        const QString file = page->WorkingFileName();
        o["file"] = file;
        if (page->SourceFileName != file)
            o["storedFile"] = page->SourceFileName;
        o["widthPercent"] = page->WidthPercent;
        o["heightPercent"] = page->HeightPercent;
        o["keepAspectRatio"] = page->KeepAspectRatio;
        o["sourcePage"] = page->SourcePage;
        o["pagesSequence"] = page->PagesSequence;
    }
}

} // namespace

// One object of the model as dump prints it.
QJsonObject StampObjectJson(const TStampObject& object)
{
    const TStampObject* s = &object;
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
    // Comes after the common fields, so a kind's field with the same key would replace the common
    // one.
    addKindFields(*s, o);
    return o;
}

// The version is the caller's to supply: dump passes the digit that LoadStampModel found in the
// file, which is 0 if there was none.
QJsonObject StampModelJson(const TStampObjectList& model, int version)
{
    QJsonObject root;
    root["version"] = version;
    QJsonArray objects;
    for (int i = 0; i < model.Count(); ++i)
        objects.append(StampObjectJson(*model.GetItem(i)));
    root["objects"] = objects;
    root["margins"] = numbers(model.Margins.data(), 4);
    root["marginUnit"] = model.MarginUnit;
    root["marginMode"] = model.MarginMode;
    const TStampJobExtraOptions& x = model.ExtraOptions;
    // The five bytes have no names in the JSON, only places, so the order must stay the same as in
    // runBuild.
    root["options"] = QJsonArray{x.EmbedExternalResources, x.StampModeOverride, x.FitToPage, x.MaintainAspectRatio,
                                 x.FileSaveMode};
    root["pagesRange"] = CodePageToWideStr(x.StampPagesRange, kAnsiCodePage);
    return root;
}

namespace {

int runDump(const Args& args)
{
    TStampObjectList model;
    int code = Ok, version = 0;
    if (!LoadStampModel(args.positional[1], model, code, &version))
        return code;
    printJson(StampModelJson(model, version));
    return Ok;
}

// Saves the model as OUT (the third argument), carrying its files with --embed.
int saveModel(const Args& args, TStampObjectList& model)
{
    // Only ever switches embedding on. Without --embed the model keeps its own setting, so a model
    // that already carries its files goes on doing so.
    if (args.has("embed"))
        model.ExtraOptions.EmbedExternalResources = 1;
    // QSaveFile writes beside the target and replaces it at commit. Each early return below
    // therefore leaves an existing OUT as it was, and resave may name the same file for IN and
    // OUT.
    QSaveFile out(args.positional[2]);
    if (!out.open(QIODevice::WriteOnly))
        return fail(args.positional[2] + ": cannot be created");
    if (!model.SaveToStream(out))
        return fail(args.positional[2] + ": " + model.LastError);
    if (!out.commit())
        return fail(args.positional[2] + ": cannot be written");
    return Ok;
}

int runResave(const Args& args)
{
    // The verb is the first positional argument, so IN and OUT make three. The command's
    // registration only limits the count to 2 to 5, which leaves the exact check to each verb.
    if (args.positional.size() != 3)
        return fail(QStringLiteral("usage: stampmodel resave IN OUT [--bare-kinds] [--embed]"));
    TStampObjectList model;
    int code = Ok;
    if (!LoadStampModel(args.positional[1], model, code, nullptr))
        return code;
    return saveModel(args, model);
}

// Checks the size before loading the model, so a wrong W or H is reported even if FILE cannot be
// read.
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
    // Works on the objects already in the model, so it belongs after the load, and before
    // PaintDesigner so that the painters are there when it draws.
    AssignStampPreviewPainters(model, true);
    TStampDesignerPainter painter(w, h, 72, 96);
    model.PaintDesigner(-1, painter);
    if (!painter.Bitmap.save(args.positional[2], "PNG"))
        return fail(args.positional[2] + ": cannot be written");
    return Ok;
}


// ---- build -------------------------------------------------------------------------

// Reads key into out when present; false (with what) when it is there but
// of another type or out of range.
struct TJsonReader {
    // Held by reference, so the object must outlive the reader; callers therefore pass named
    // objects and not the temporary result of toObject().
    const QJsonObject& json;
    // Put in front of each message, for example "object 2", so the user can tell which part of the
    // JSON is meant.
    QString where;
    // Keeps the first error. While it is set, further reads do nothing, so a caller can make a row
    // of reads and test once at the end.
    QString error;

    bool has(const char* key) const { return json.contains(QLatin1String(key)); }
    template <typename T>
    void integer(const char* key, T& out, int64_t low, int64_t high)
    {
        if (!has(key) || !error.isEmpty())
            return;
        const QJsonValue v = json[QLatin1String(key)];
        // The default of NaN stands for a value of another type. The checks below let through
        // whole numbers within the limits: for a byte 255 passes, while 256 and 2.5 are refused,
        // and out then keeps its value.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::floor(d) || d < double(low) || d > double(high)) {
            error = where + QStringLiteral(": \"%1\" must be a whole number from %2 to %3").arg(key).arg(low).arg(high);
            return;
        }
        out = T(int64_t(d));
    }
    void byte(const char* key, uint8_t& out) { integer(key, out, 0, 255); }
    // A double holds every 32-bit integer exactly, so the comparison with the limits loses
    // nothing.
    void int32(const char* key, int32_t& out) { integer(key, out, INT32_MIN, INT32_MAX); }
    void text(const char* key, QString& out)
    {
        if (!has(key) || !error.isEmpty())
            return;
        if (!json[QLatin1String(key)].isString())
            error = where + QStringLiteral(": \"%1\" must be a text").arg(key);
        else
            out = json[QLatin1String(key)].toString();
    }
    void color(const char* key, int32_t& out)
    {
        if (has(key) && error.isEmpty() && !parseColor(json[QLatin1String(key)], out))
            error = where + QStringLiteral(": \"%1\" must be RRGGBB").arg(key);
    }
};

// The action is built on its own and joins the object only at the end, so an error leaves the
// object's list unchanged.
QString buildAction(const QJsonObject& json, const QString& where, TStampObject& object)
{
    // The position in this list is the number passed to NewOnClickAction (0 URI, 1 JavaScript, 2
    // sound), so the order must not change.
    static const QStringList classes = {"TStampObjectURIOnClickAction", "TStampObjectJavaScriptOnClickAction",
                                        "TStampObjectPlaySoundOnClickAction"};
    // A missing "class" reads as empty text, which is not in the list, and is refused like an
    // unknown one.
    const int kind = classes.indexOf(json["class"].toString());
    if (kind < 0)
        return where + QStringLiteral(": unknown action class \"%1\"").arg(json["class"].toString());
    auto action = NewOnClickAction(uint8_t(kind));
    // Without the key the action keeps the trigger it was created with.
    if (json.contains("trigger")) {
        const QMetaEnum e = QMetaEnum::fromType<TStampObjectOnClickCustomAction::TPDFActionTriggerType>();
        bool ok = false;
        const int value = e.keyToValue(json["trigger"].toString().toLatin1().constData(), &ok);
        if (!ok)
            return where + QStringLiteral(": unknown trigger \"%1\"").arg(json["trigger"].toString());
        action->ActionTriggerType = TStampObjectOnClickCustomAction::TPDFActionTriggerType(value);
    }
    // Only the keys of the action's own class are used. One that is absent sets an empty text, so
    // the blank keys that dump prints for the other classes do no harm.
    if (auto* u = dynamic_cast<TStampObjectURIOnClickAction*>(action.get()))
        u->URI = json["uri"].toString();
    if (auto* j = dynamic_cast<TStampObjectJavaScriptOnClickAction*>(action.get())) {
        j->Script = json["script"].toString();
        j->Title = WideToAnsiStr(json["title"].toString());
    }
    if (auto* p = dynamic_cast<TStampObjectPlaySoundOnClickAction*>(action.get()))
        p->SoundFilename = json["sound"].toString();
    object.OnClickActions.Add(std::move(action));
    return {};
}

// Creates the object in the model and fills it in place. After an error the half-filled object
// remains there, so the caller has to give up the model, as runBuild does.
QString buildObject(const QJsonObject& json, int index, TStampObjectList& model)
{
    const QString where = QStringLiteral("object %1").arg(index);
    TJsonReader r{json, where, {}};
    uint8_t kind = 0;
    // An absent "kind" means kind 0. The error is tested at once, because the number decides which
    // object is created.
    r.byte("kind", kind);
    if (!r.error.isEmpty())
        return r.error;
    // The model owns the new object and o only points to it. The result is null when no factory is
    // registered for the kind.
    TStampObject* o = model.AddNewObject(kind, kStampModelVersion);
    if (!o)
        return where + QStringLiteral(": kind %1 is not known").arg(kind);
    r.byte("anchor", o->Anchor);
    if (json.contains("rotation")) {
        if (!json["rotation"].isDouble())
            return where + QStringLiteral(": \"rotation\" must be a number");
        o->Rotation = float(json["rotation"].toDouble());
    }
    r.int32("offsetX", o->OffsetX);
    r.int32("offsetY", o->OffsetY);
    if (json.contains("designRect")) {
        // A value that is not an array reads as an empty one, so it fails the size test too.
        const QJsonArray rect = json["designRect"].toArray();
        if (rect.size() != 4)
            return where + QStringLiteral(": \"designRect\" must hold four numbers");
        for (int i = 0; i < 4; ++i)
            o->DesignRect[size_t(i)] = rect[i].toInt();
    }
    r.byte("layer", o->Layer);
    r.int32("opacity", o->Opacity);
    r.byte("annotationKind", o->AnnotationKind);
    // The common fields read so far may have left an error in r. It is not lost: the text and page
    // branches test it themselves, and the check after the branches catches it for the rest.
    if (auto* m = dynamic_cast<TStampMultimediaObject*>(o)) {
        const QString error = buildMultimedia(json, where, *m);
        if (!error.isEmpty())
            return error;
    } else if (auto* text = dynamic_cast<TStampTextObject*>(o)) {
        QString line, font;
        QStringList apps;
        // Read into a local because the setting is applied through SetDynamic at the end of this
        // branch. An absent key therefore means not dynamic.
        uint8_t dynamic = 0;
        r.text("text", line);
        r.text("font", font);
        r.byte("dynamic", dynamic);
        r.int32("size", text->Font.Size);
        r.color("color", text->Font.Color);
        r.byte("outlined", text->Outlined);
        r.byte("textKind", text->TextKind);
        // Tested before the locals are used, so a font of the wrong type is reported as such and
        // not as an unknown font name.
        if (!r.error.isEmpty())
            return r.error;
        // Only a font that is given is looked up; otherwise the new object's font stays.
        if (r.has("font")) {
            const int index = StandardFontIndex(font.toLatin1());
            if (index < 0)
                return where + QStringLiteral(": \"font\" must name a standard font");
            text->SetStandardFont(index);
        }
        for (const QJsonValue& app : json["externalApps"].toArray())
            apps << app.toString();
        // An absent or empty array creates no list, so the pointer stays as it was, and dump
        // leaves the key out when it is null.
        if (!apps.isEmpty())
            text->DynTextCfg.ExtApps = std::make_unique<QStringList>(apps);
        if (json.contains("barcodeBlock")) {
            const QByteArray block = QByteArray::fromHex(json["barcodeBlock"].toString().toLatin1());
            // The block has a fixed size and the copy below fills it completely, so a longer input
            // would run past its end and a shorter one would leave old bytes behind.
            if (block.size() != int(text->Barcode.size()))
                return where +
                       QStringLiteral(": \"barcodeBlock\" must hold %1 bytes in hex").arg(text->Barcode.size());
            std::copy(block.begin(), block.end(), text->Barcode.begin());
        }
        // Follows the raw block on purpose: the single fields then change what the block set, and
        // not the other way round.
        if (json.contains("barcode")) {
            // Starts from the present settings, so fields that the JSON does not name survive when
            // the block is set again.
            TStampBarcodeSettings s = text->BarcodeSettings();
            if (const QString why = readBarcodeJson(json["barcode"].toObject(), s); !why.isEmpty())
                return where + QStringLiteral(": ") + why;
            text->SetBarcodeSettings(s);
        }
        if (json.contains("dynTextCfg")) {
            const QJsonObject cfgJson = json["dynTextCfg"].toObject();
            // Has its own object and its own error, which must be tested separately; its messages
            // begin like "object 0 dynTextCfg".
            TJsonReader d{cfgJson, where + QStringLiteral(" dynTextCfg"), {}};
            auto& c = text->DynTextCfg;
            // The reader fills QString values but the settings hold UTF-8, so the texts go through
            // locals. They start with the current values, so an absent key writes back what was
            // there.
            QString timeFormat = QString::fromUtf8(c.TimeFormat), dateFormat = QString::fromUtf8(c.DateFormat),
                    expression = QString::fromUtf8(c.BatesExpression),
                    folder = QString::fromUtf8(c.BatesLogToFileFolder);
            d.text("timeFormat", timeFormat);
            d.text("dateFormat", dateFormat);
            d.text("batesExpression", expression);
            d.text("batesLogFolder", folder);
            d.int32("batesStart", c.BatesStartNum);
            d.int32("batesDigits", c.BatesNumDigits);
            d.byte("batesLog", c.BatesLogToFile);
            d.byte("batesLogAppend", c.BatesLogToFileAppend);
            if (!d.error.isEmpty())
                return d.error;
            c.TimeFormat = timeFormat.toUtf8();
            c.DateFormat = dateFormat.toUtf8();
            c.BatesExpression = expression.toUtf8();
            c.BatesLogToFileFolder = folder.toUtf8();
        }
        if (r.has("text"))
            text->SetText(WideToAnsiStr(line));
        text->SetDynamic(dynamic != 0);
    } else if (auto* shape = dynamic_cast<TStampShapeObject*>(o)) {
        // The errors of this branch, like those of the picture branch, are picked up by the common
        // check after the branches.
        r.byte("shapeKind", shape->ShapeKind);
        r.int32("width", shape->Width);
        r.int32("height", shape->Height);
        r.int32("radiusX", shape->RadiusX);
        r.int32("radiusY", shape->RadiusY);
        r.color("lineColor", shape->LineColor);
        r.int32("lineWidth", shape->LineWidth);
        r.color("fillColor", shape->FillColor);
        r.byte("filled", shape->Filled);
    } else if (auto* image = dynamic_cast<TStampImageObject*>(o)) {
        QString file, stored;
        r.text("file", file);
        r.text("storedFile", stored);
        image->SetImageFileName(file);
        // Set after SetImageFileName, so that the stored name given in the JSON is the one that
        // remains.
        if (r.has("storedFile"))
            image->StoredFileName = stored;
        r.int32("widthPercent", image->WidthPercent);
        r.int32("heightPercent", image->HeightPercent);
        r.byte("keepAspectRatio", image->KeepAspectRatio);
        r.int32("frameIndex", image->FrameIndex);
    } else if (auto* page = dynamic_cast<TStampPDFPageObject*>(o)) {
        QString file, stored, rule;
        // The -1 is never passed on: the value is used only when the key is present, and a key
        // that cannot be read ends the function below.
        int32_t sourcePage = -1;
        r.text("file", file);
        r.text("storedFile", stored);
        r.int32("widthPercent", page->WidthPercent);
        r.int32("heightPercent", page->HeightPercent);
        r.byte("keepAspectRatio", page->KeepAspectRatio);
        r.int32("sourcePage", sourcePage);
        r.text("pagesSequence", rule);
        // Tested before the source is opened, so wrong values are reported without touching the
        // PDF.
        if (!r.error.isEmpty())
            return r.error;
        // Without "storedFile" the model holds the same name as the file that is opened.
        page->SourceFileName = r.has("storedFile") ? stored : file;
        // A source that does not open is kept by name, as a model that names
        // it loads; stamping it then fails naming it.
        page->OpenSourceFile(file);
        // Follows the opening of the source, since the rule chooses one of its pages. An empty
        // rule leaves the choice to the steps below.
        page->SetPagesSequence(rule);
        // Without a rule the page given is the one shown; with one, the
        // page the rule chose unless another is given.
        if (r.has("sourcePage"))
            page->SelectSourcePage(sourcePage);
        else if (rule.isEmpty())
            page->SelectSourcePage(1);
    }
    // Catches the reads that no branch has tested yet: the common fields, and those of shapes and
    // pictures.
    if (!r.error.isEmpty())
        return r.error;
    // An absent key gives an empty array and so no actions. Actions are added in the order of the
    // array, and errors name them from 0, as in "object 2 action 0".
    const QJsonArray actions = json["actions"].toArray();
    for (int i = 0; i < actions.size(); ++i) {
        const QString error = buildAction(actions[i].toObject(), where + QStringLiteral(" action %1").arg(i), *o);
        if (!error.isEmpty())
            return error;
    }
    return {};
}

// Builds the whole model in memory and opens OUT only in saveModel, so an error in the JSON leaves
// no output behind.
int runBuild(const Args& args)
{
    if (args.positional.size() != 3)
        return fail(QStringLiteral("usage: stampmodel build SPEC.json OUT [--embed]"));
    QFile in(args.positional[1]);
    if (!in.open(QIODevice::ReadOnly))
        return cannotOpen(args.positional[1]);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    // Refuses both text that is not JSON and JSON whose top level is an array or a single value.
    if (!doc.isObject())
        return fail(args.positional[1] + QStringLiteral(": not a JSON object (") + parseError.errorString() + ")");
    const QJsonObject root = doc.object();
    TStampObjectList model;
    // Without "objects" the model is empty but still saved, with its margins and options.
    const QJsonArray objects = root["objects"].toArray();
    for (int i = 0; i < objects.size(); ++i) {
        const QString error = buildObject(objects[i].toObject(), i, model);
        if (!error.isEmpty())
            return fail(args.positional[1] + ": " + error);
    }
    if (root.contains("margins")) {
        const QJsonArray m = root["margins"].toArray();
        if (m.size() != 4)
            return fail(args.positional[1] + QStringLiteral(": \"margins\" must hold four numbers"));
        for (int i = 0; i < 4; ++i)
            model.Margins[size_t(i)] = float(m[i].toDouble());
    }
    // Serves the two margin bytes only; an absent key keeps the new model's value.
    TJsonReader r{root, QStringLiteral("model"), {}};
    r.byte("marginUnit", model.MarginUnit);
    r.byte("marginMode", model.MarginMode);
    if (!r.error.isEmpty())
        return fail(args.positional[1] + ": " + r.error);
    TStampJobExtraOptions& x = model.ExtraOptions;
    if (root.contains("options")) {
        const QJsonArray o = root["options"].toArray();
        // The options cannot be given in part: all five places are needed, since the place alone
        // says which option a number is for.
        if (o.size() != 5)
            return fail(args.positional[1] + QStringLiteral(": \"options\" must hold five numbers"));
        // The same order as in StampModelJson, so the array that dump prints can be given back
        // unchanged.
        uint8_t* bytes[5] = {&x.EmbedExternalResources, &x.StampModeOverride, &x.FitToPage, &x.MaintainAspectRatio,
                             &x.FileSaveMode};
        for (int i = 0; i < 5; ++i)
            *bytes[i] = uint8_t(o[i].toInt());
    }
    if (root.contains("pagesRange"))
        x.StampPagesRange = WideToAnsiStr(root["pagesRange"].toString());
    // Comes after the options have been read, so --embed wins over a 0 in the first place of
    // "options".
    return saveModel(args, model);
}

int runStampModel(const Args& args)
{
    // Bare and real kinds claim the same numbers, so one set or the other is registered, before
    // any verb creates or loads an object.
    if (args.has("bare-kinds")) {
        RegisterBareStampKinds();
    } else {
        RegisterTextStampKind();
        RegisterStampObjectKinds();
        RegisterStampMultimediaKind();
        InstallBarcodeRenderer();
    }
    const QString verb = args.positional[0];
    // The usage line is printed for a wrong count only; the other verbs test their counts inside
    // their own functions.
    if (verb == "dump")
        return args.positional.size() == 2 ? runDump(args)
                                           : fail(QStringLiteral("usage: stampmodel dump FILE [--bare-kinds]"));
    if (verb == "resave")
        return runResave(args);
    if (verb == "paint")
        return runPaint(args);
    if (verb == "build")
        return runBuild(args);
    return fail("unknown stampmodel command: " + verb);
}

} // namespace

// The limits of 2 and 5 count the verb: "dump FILE" is the shortest form and "paint FILE OUT.png W
// H" the longest.
TESSIVO_PROBE_COMMAND({"stampmodel",
                       "stampmodel dump FILE | resave IN OUT [--embed] | paint FILE OUT.png W H [--checkerboard]"
                       " | build SPEC.json OUT [--embed] [--bare-kinds]",
                       runStampModel, 2, 5, {}, true});

} // namespace tessivo::probe
