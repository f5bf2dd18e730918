// tessivo-probe sigtemplate build SPEC.json OUT.sig [--cert FILE.pfx --password P]
//                                   [--appearance FILE] [--embed]
//   A signature template from SPEC, a JSON object of property names and
//   values (texts, numbers, true/false; TRectPosition, Tunits and named
//   colours as identifiers, other colours as numbers). --cert opens the ID
//   (its password --password), --appearance makes the appearance object of
//   the file (a PDF page for a name ending in ".pdf", else a picture; the
//   graphic's file name becomes FILE unless SPEC names one; a PDF shows page
//   GraphicPageIndex), --embed sets
//   EmbedResources.
// tessivo-probe sigtemplate dump FILE.sig
//   {"properties":{...},"cert":{"issuer","subject","serial","pfx","temporary",
//   "mode","sha256"}|null,"appearance":{...as stampmodel dump, "class"}|null}.
//   The unpacked PKCS#12 file is examined before the template is freed
//   ("mode" its permission bits in octal, "sha256" in hex; both null when
//   the file does not exist).
// tessivo-probe sigtemplate dump --last-used
//   The same of the add-signature window's remembered settings ("LastUsed"
//   in the settings store).
// tessivo-probe sigtemplate transparent IN COLOR TOL OUT.png [--preview P.png]
//   The picture IN with COLOR ("#rrggbb") made transparent at tolerance
//   TOL as a signing run writes it (OUT.png); --preview: the preview of the
//   picture at its own size made transparent as the window shows it.
// Exit 1 with one line naming what failed.

#include "Probe.h"

#include "core/text/Encodings.h"
#include "stamps/objects/StampPDFPageObject.h"
#include "tools/signing/SignTemplate.h"
#include "core/config/IniCfgHelper.h"
#include "tools/signing/SignStampImageObject.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <QCryptographicHash>
#include <algorithm>
#include <QFile>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QMetaProperty>
#include <sys/stat.h>

using namespace tessivo;
using namespace tessivo::signing;

namespace tessivo::probe {

// Turns a signature template into JSON and back, and runs the transparent-colour step on its own
// for one picture. The template's properties are reached through Qt's meta-object system, so
// setProperty and propertyJson handle them by type, without naming each one, and must stay mirror
// images of each other. A build applies the spec first, then the switches, the certificate and the
// appearance object, since the later steps read what the spec has set. Both ways of dumping load a
// template and end in dumpTemplate, which reads it while it is still alive. runSigTemplate picks
// the runner by the first word and the number of positional arguments.
QJsonObject StampObjectJson(const pdf::engine::TStampObject& object);

namespace {

// Sets one property from JSON; an error names it.
QString setProperty(TSignTemplate& t, const QMetaProperty& p, const QJsonValue& v)
{
    const QString bad = QStringLiteral("property \"%1\" ").arg(QString::fromLatin1(p.name()));
    QVariant value;
    // Enums are tested first and matched by key name, so a bare number is refused even when it
    // equals a valid enum value.
    if (p.isEnumType()) {
        bool ok = false;
        const int e = p.enumerator().keyToValue(v.toString().toLatin1().constData(), &ok);
        if (!v.isString() || !ok)
            return bad + QStringLiteral("needs an identifier of %1").arg(QString::fromLatin1(p.enumerator().name()));
        // The variant is made with the property's own enum type from the bytes of e, so the write
        // below gets a value of exactly that type.
        value = QVariant(p.metaType(), &e);
    } else if (p.metaType() == QMetaType::fromType<TColor>()) {
        int32_t c = 0;
        // A text must be a known identifier, and IdentToColor then fills c. A value that is not a
        // text must be a number, which is read just below. So true, null, lists and objects all
        // end here.
        if (v.isString() ? !IdentToColor(v.toString().toLatin1(), c) : !v.isDouble())
            return bad + QStringLiteral("needs a colour identifier or a number");
        if (v.isDouble())
            c = int32_t(v.toInteger());
        value = QVariant::fromValue(TColor{c});
    } else if (p.metaType().id() == QMetaType::Bool) {
        if (!v.isBool())
            return bad + QStringLiteral("needs true or false");
        value = v.toBool();
    } else if (p.metaType().id() == QMetaType::Int) {
        if (!v.isDouble())
            return bad + QStringLiteral("needs a number");
        value = int(v.toInteger());
    } else {
        if (!v.isString())
            return bad + QStringLiteral("needs a text");
        // Byte-array properties hold text in the ANSI code page, so the JSON text is encoded
        // first; propertyJson decodes with the same code page. Any other remaining type is handed
        // a QString.
        value = p.metaType().id() == QMetaType::QByteArray ? QVariant(WideToAnsiStr(v.toString())) : QVariant(v.toString());
    }
    p.write(&t, value);
    return {};
}

// Reverses setProperty, testing the types in the same order, so that what a dump prints has the
// form a spec takes. An enum value without a key comes out as an empty text, because valueToKey
// then returns null.
QJsonValue propertyJson(const TSignTemplate& t, const QMetaProperty& p)
{
    const QVariant v = p.read(&t);
    if (p.isEnumType())
        return QString::fromLatin1(p.enumerator().valueToKey(v.toInt()));
    if (p.metaType() == QMetaType::fromType<TColor>()) {
        QByteArray ident;
        const int32_t c = v.value<TColor>().Value;
        // The identifier is preferred; a colour that has none is written as its plain number,
        // which setProperty also accepts.
        return ColorToIdent(c, ident) ? QJsonValue(QString::fromLatin1(ident)) : QJsonValue(c);
    }
    if (p.metaType().id() == QMetaType::Bool)
        return v.toBool();
    if (p.metaType().id() == QMetaType::Int)
        return v.toInt();
    if (p.metaType().id() == QMetaType::QByteArray)
        return CodePageToWideStr(v.toByteArray(), kAnsiCodePage);
    return v.toString();
}

int runSigTemplateBuild(const Args& a)
{
    QFile specFile(a.positional[1]);
    if (!specFile.open(QIODevice::ReadOnly))
        return cannotOpen(a.positional[1], specFile.errorString());
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(specFile.readAll(), &err);
    // Catches text that does not parse as well as valid JSON whose top level is an array.
    if (!doc.isObject())
        return fail(a.positional[1] + ": not a JSON object: " + err.errorString());
    const QJsonObject spec = doc.object();
    TSignTemplate t;
    const QMetaObject* mo = t.metaObject();
    // QJsonObject hands out its keys sorted, so properties are set in that order and not in the
    // order of the spec file. The first error ends the run before anything is saved.
    for (auto it = spec.begin(); it != spec.end(); ++it) {
        const int i = mo->indexOfProperty(it.key().toLatin1().constData());
        // One comparison refuses two cases: an unknown name, for which indexOfProperty gives -1,
        // and a property inherited from a base class, such as QObject's objectName at index 0.
        if (i < mo->propertyOffset())
            return fail(QStringLiteral("unknown property \"%1\"").arg(it.key()));
        const QString error = setProperty(t, mo->property(i), it.value());
        if (!error.isEmpty())
            return fail(error);
    }
    // Runs after the spec, so the switch wins over an EmbedResources of false there; without the
    // switch the spec's value stands.
    if (a.has("embed"))
        t.EmbedResources = true;
    if (const auto cert = a.value("cert")) {
        auto id = std::make_unique<pdf::TCertificate>();
        try {
            // Loading can fail by returning false or by throwing, and both ways end in a message
            // that names the file. A missing password is passed as an empty text.
            if (!id->LoadFromPFXFile(*cert, a.password().value_or(QString())))
                return fail(*cert + ": no certificate with its private key");
        } catch (const std::exception& e) {
            return fail(*cert + ": " + QString::fromStdString(e.what()));
        }
        // release() ends the unique_ptr's hold, so nothing in this function frees the certificate
        // from here on. The early returns above still free it.
        t.SetCertificate(id.release(), true);
    }
    if (const auto graphic = a.value("appearance")) {
        // The test is whether the key is present, so even an empty name in the spec is kept.
        if (!spec.contains("AppearanceGraphicFilename"))
            t.AppearanceGraphicFilename = *graphic;
        QString error;
        // The page index comes from the template, so the spec has to be applied before this call
        // for its GraphicPageIndex to count.
        auto object = TSignTemplate::LoadAppearanceObject(*graphic, t.GraphicPageIndex, error);
        if (!object)
            return fail(error);
        t.SetAppearanceObject(object.release(), true);
    }
    try {
        t.SaveToFile(a.positional[2]);
    } catch (const std::exception& e) {
        return fail(a.positional[2] + ": " + QString::fromStdString(e.what()));
    }
    return Ok;
}

int dumpTemplate(TSignTemplate& t);

int runSigTemplateDump(const Args& a)
{
    TSignTemplate t;
    if (a.has("last-used")) {
        const QString key = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\AddSignature");
        QByteArray bytes;
        try {
            auto store = TINIRegistry::CreateDefault();
            if (!store->OpenKeyReadOnly(key))
                return fail("no remembered settings");
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            store->ReadBinaryStream(QStringLiteral("LastUsed"), buffer);
            store->CloseKey();
            // A second buffer over the same bytes starts reading at position 0, whereas the first
            // one stands at the end of what was written.
            QBuffer in(&bytes);
            in.open(QIODevice::ReadOnly);
            t.LoadFromStream(in);
        } catch (const std::exception& e) {
            return fail("LastUsed: " + QString::fromStdString(e.what()));
        }
        return dumpTemplate(t);
    }
    try {
        t.LoadFromFile(a.positional[1]);
    } catch (const std::exception& e) {
        return fail(a.positional[1] + ": " + QString::fromStdString(e.what()));
    }
    return dumpTemplate(t);
}

int runSigTemplateTransparent(const Args& a)
{
    const QString in = a.positional[1], out = a.positional[4];
    const QColor color(a.positional[2]);
    bool ok = false;
    const int tolerance = a.positional[3].toInt(&ok);
    if (!color.isValid() || !ok)
        return fail("COLOR is \"#rrggbb\" and TOL a number");
    const TColor c = RgbToColor(color.rgb());
    TSignStampImageObject object(nullptr, pdf::engine::kStampModelVersion);
    object.SetImageFileName(in);
    // The preview is handled first, on the same object that the signing run uses below. Preview is
    // filled by hand with the whole picture, so that the result keeps the picture's own size.
    if (const auto preview = a.value("preview")) {
        QImage shown(in);
        if (shown.isNull())
            return fail(in + ": the picture cannot be read");
        object.Preview = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QString why;
        if (!ApplyTransparentColor(object, c, tolerance, true, &why))
            return fail(why);
        // The preview is held with premultiplied alpha; it is converted to straight alpha before
        // it is saved.
        if (!object.Preview.convertToFormat(QImage::Format_ARGB32).save(*preview, "PNG"))
            return fail(*preview + ": cannot be written");
    }
    QString why;
    // With false in place of true this takes the signing path, whose result is the file named by
    // FTempPNGFile, copied below while the object still exists.
    if (!ApplyTransparentColor(object, c, tolerance, false, &why))
        return fail(why);
    // QFile::copy never overwrites, so an earlier output has to go first. The result is not
    // checked: a missing file is fine, and one that could not be removed makes the copy fail.
    QFile::remove(out);
    if (!QFile::copy(object.FTempPNGFile, out))
        return fail(out + ": cannot be written");
    QJsonObject root;
    root["temporary"] = object.FTempPNGFile;
    root["imageFile"] = object.ImageFileName;
    root["original"] = object.FOriginalImageFile;
    struct stat st {};
    // The mask drops the file-type bits: a regular file with st_mode 0100600 leaves 0600, printed
    // in base 8 and padded to four digits as "0600". If stat fails, the key is left out, while
    // dumpTemplate writes null.
    if (::stat(QFile::encodeName(object.FTempPNGFile).constData(), &st) == 0)
        root["mode"] = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    printJson(root);
    return Ok;
}

int dumpTemplate(TSignTemplate& t)
{
    QJsonObject root, props;
    const QMetaObject* mo = t.metaObject();
    // Starting at propertyOffset leaves out inherited properties, the same ones a build refuses as
    // unknown.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
        props[QString::fromLatin1(mo->property(i).name())] = propertyJson(t, mo->property(i));
    root["properties"] = props;
    if (const pdf::TCertificate* c = t.Certificate()) {
        QJsonObject cert;
        cert["issuer"] = c->IssuerName;
        cert["subject"] = c->SubjectName;
        cert["serial"] = c->SerialNumber;
        cert["pfx"] = c->PFXFileName;
        cert["temporary"] = c->DeletePFXFile;
        struct stat st {};
        QFile pfx(c->PFXFileName);
        // Both values need the file to be found and opened, so a file that exists but cannot be
        // read also gives null for the two. The empty name is ruled out before the file system is
        // asked.
        if (!c->PFXFileName.isEmpty() && ::stat(QFile::encodeName(c->PFXFileName).constData(), &st) == 0
            && pfx.open(QIODevice::ReadOnly)) {
            cert["mode"] = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
            cert["sha256"] = QString::fromLatin1(QCryptographicHash::hash(pfx.readAll(), QCryptographicHash::Sha256).toHex());
        } else {
            cert["mode"] = QJsonValue::Null;
            cert["sha256"] = QJsonValue::Null;
        }
        root["cert"] = cert;
    } else {
        root["cert"] = QJsonValue::Null;
    }
    if (const pdf::engine::TStampObject* o = t.AppearanceObject()) {
        QJsonObject appearance = StampObjectJson(*o);
        // Only the picture class is tested for; an appearance object of any other class is
        // reported under the PDF page name.
        appearance["class"] = dynamic_cast<const TSignStampImageObject*>(o) ? QStringLiteral("TSignStampImageObject")
                                                                             : QStringLiteral("TStampPDFPageObject");
        root["appearance"] = appearance;
    } else {
        root["appearance"] = QJsonValue::Null;
    }
    printJson(root);
    return Ok;
}

int runSigTemplate(const Args& a)
{
    if (a.positional[0] == "build" && a.positional.size() == 3)
        return runSigTemplateBuild(a);
    // With --last-used the file name may be left out; if one is given as well, the remembered
    // settings are still what is dumped. A bare "dump" falls through to the usage line.
    if (a.positional[0] == "dump" && (a.positional.size() == 2 || (a.positional.size() == 1 && a.has("last-used"))))
        return runSigTemplateDump(a);
    if (a.positional[0] == "transparent" && a.positional.size() == 5)
        return runSigTemplateTransparent(a);
    return fail("usage: sigtemplate build SPEC.json OUT.sig [--cert FILE.pfx --password P] [--appearance FILE] "
                "[--embed] | sigtemplate dump FILE.sig | sigtemplate dump --last-used | "
                "sigtemplate transparent IN COLOR TOL OUT.png [--preview P.png]");
}

} // namespace

// The bounds 1 and 5 fit the subcommands: the first word is there for runSigTemplate to read, and
// "transparent" with its four arguments makes five. The list holds options that carry a value, so
// a new one belongs there; plain switches such as --embed and --last-used do not.
TESSIVO_PROBE_COMMAND({"sigtemplate",
                       "sigtemplate build SPEC.json OUT.sig [--cert FILE.pfx --password P] [--appearance FILE] "
                       "[--embed] | sigtemplate dump FILE.sig | sigtemplate dump --last-used | "
                       "sigtemplate transparent IN COLOR TOL OUT.png [--preview P.png]",
                       runSigTemplate, 1, 5, {"cert", "appearance", "preview"}, true});

} // namespace tessivo::probe
