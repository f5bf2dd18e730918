// Signatures of PDF files. Digital IDs come from --store DIR (as the cert
// commands) or a PFX file; no command prints a password.
//
//   sign fields FILE [--name FULLNAME] [--password P]
//        one JSON line per empty signature field:
//        {"name","text","pageIndex","rect":[x1,y1,x2,y2]} (pageIndex from 0, -1 unknown)
//   sign file IN OUT --id SERIAL|FILE.pfx --password P [--hash 0..3]
//        [--field NAME | --at X,Y | --grid 0..8 | --keyword TEXT --pages RULE]
//        [--page N] [--offset DX,DY] [--size W,H] [--appearance MODEL]
//        [--tsa URL [--tsa-hash 0|1|2] [--ca-file F]]
//        [--signer-name S] [--location S] [--reason S] [--contact S]
//        [--doc-password P] [--backup] [--reserve BYTES]
//        signs IN into OUT (OUT equal to IN: in place) and prints
//        {"field","page","rect","byterange":[4 numbers],"reserved","used"}
//        (page from 1, 0 for an existing field of no known page). MODEL is a
//        stamp model whose first image or PDF-page object draws the
//        signature; without it the signature is invisible. --reserve sets
//        the bytes the placeholder holds (to try one that is too small).
// Exit codes: 0 done, 1 failure with one line on standard error, 2 the file
// cannot be opened.

#include "Probe.h"

#include "pdf/engine/sign/PdfSignDocument.h"
#include "pdf/engine/stamp/StampObject.h"
#include "pdf/reader/certs/CertSignData.h"
#include "pdf/reader/certs/Certificates.h"
#include "pdf/reader/certs/TimeStampClient.h"
#include "stamps/barcode/StampBarcode.h"
#include "stamps/multimedia/StampMultimediaObject.h"
#include "stamps/objects/StampObjectKinds.h"
#include "stamps/text/StampTextObject.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;
using namespace tessivo::stamps;

namespace tessivo::probe {
// The declaration must match the definition exactly. signFile returns code as its exit status when
// this answers false, and passes null for version because it has no use for it.
bool LoadStampModel(const QString& file, TStampObjectList& model, int& code, int* version);
}

using namespace tessivo::probe;

namespace {

// "A,B" as two numbers (C locale).
bool pairOption(const Args& a, const char* name, float& x, float& y)
{
    const auto text = a.value(QLatin1String(name));
    // An absent option counts as success and leaves x and y as they were, so the caller's defaults
    // stay. A caller that requires the option has to test has() first.
    if (!text)
        return true;
    const QStringList parts = text->split(QLatin1Char(','));
    bool ok1 = false, ok2 = false;
    // Any other number of parts leaves both flags false, so "12" and "1,2,3" fail without touching
    // x or y. "36, 700" gives 36 and 700. With "36,b" the call fails although x may already hold
    // 36, so the results count only when the answer is true.
    if (parts.size() == 2) {
        x = parts[0].trimmed().toFloat(&ok1);
        y = parts[1].trimmed().toFloat(&ok2);
    }
    return ok1 && ok2;
}

// Shared by both verbs, so rectangles print their four numbers in the same order.
QJsonArray rectJson(const std::array<double, 4>& r)
{
    return QJsonArray{r[0], r[1], r[2], r[3]};
}

int fields(const Args& a)
{
    const QString file = a.positional[1];
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSignDocument doc(params);
    // The password has to be in place before OpenDocument, which is the call that may need it.
    if (const auto password = a.password())
        doc.Password = *password;
    if (!doc.OpenDocument(file))
        return cannotOpen(file, doc.LastError);
    std::vector<std::unique_ptr<TSigFieldInfo>> list;
    doc.GetEmptySignatureFields(file, list, a.value("name").value_or(QString()));
    for (const auto& info : list) {
        printJson({{"name", info->FullName},
                   {"text", info->Text},
                   {"pageIndex", info->PageIndex},
                   {"rect", rectJson({info->Rect[0], info->Rect[1], info->Rect[2], info->Rect[3]})}});
    }
    return Ok;
}

// Works in stages: arguments, digital ID, time-stamp client, placement, appearance, then signing.
// IN and OUT are handed to the engine only in the last stage, so an earlier failure leaves OUT
// unwritten. options keeps plain pointers to data, tsa and an object of model, so these locals
// must live until SignFile has returned.
int signFile(const Args& a)
{
    // The three positionals are the verb itself, IN and OUT. The command table also lets two
    // through, because "fields" needs only a file.
    if (a.positional.size() != 3 || !a.has("id") || !a.password())
        return fail("usage: tessivo-probe sign file IN OUT --id SERIAL|FILE.pfx --password P [options]");
    const QString in = a.positional[1], out = a.positional[2];
    // Tested up front so that a missing input ends with the "cannot be opened" exit code and not
    // with the general failure reported after SignFile.
    if (!QFileInfo(in).isFile())
        return cannotOpen(in, QStringLiteral("no such file"));
    // Has to come before LoadSystemStore below, which should read from this folder.
    if (const auto store = a.value("store"))
        TCertStore::SetMyStoreFolder(*store);

    // The digital ID.
    int hash = 1;
    if (a.has("hash")) {
        bool ok = false;
        hash = a.value("hash")->toInt(&ok);
        if (!ok)
            return fail("--hash needs a number from 0 to 3");
    }
    const QString id = *a.value("id");
    TCertificate cert;
    TCertSignData data;
    try {
        QString pfx = id;
        // An existing file of that name wins over a serial number. For a serial, the store only
        // supplies the path of the PFX file, so both forms of --id are loaded by the same call
        // with the same password.
        if (!QFileInfo(id).isFile()) {
            TCertStore store;
            store.LoadSystemStore("My");
            TCertificate* inStore = store.GetCertificate(store.IndexOfSerial(id));
            if (!inStore)
                return fail("no digital ID with serial number " + id + " in the store");
            pfx = inStore->PFXFileName;
        }
        if (!cert.LoadFromPFXFile(pfx, *a.password()))
            return fail(pfx + ": the file holds no private key");
        data.SetCertificate(cert.Context);
        // BeginSigning reports failure through its result and ErrorText, while errors thrown as
        // ECertError end in the handler below; both lead to exit code 1. cert and data are
        // declared outside the try block because signing uses data later.
        if (!data.BeginSigning(hash))
            return fail(data.ErrorText);
    } catch (const ECertError& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    // Stays null without --tsa, and options then carries a null client. --tsa-hash and --ca-file
    // are looked at only when --tsa is given.
    std::unique_ptr<TTimeStampClient> tsa;
    if (const auto url = a.value("tsa")) {
        UseCaFileOption(a);
        int tsaHash = tshSHA256;
        if (a.has("tsa-hash")) {
            bool ok = false;
            tsaHash = a.value("tsa-hash")->toInt(&ok);
            if (!ok)
                return fail("--tsa-hash needs 0, 1 or 2");
        }
        try {
            tsa = std::make_unique<TTimeStampClient>(*url, tsaHash, QString(), QString());
        } catch (const ECertError& e) {
            return fail("GetTimeStamp: " + QString::fromUtf8(e.what()));
        }
    }

    TSignDocumentOptions options;
    options.SignData = &data;
    options.TimeStampClient = tsa.get();
    options.SignersName = a.value("signer-name").value_or(QString());
    options.SignersLocation = a.value("location").value_or(QString());
    options.SignersReason = a.value("reason").value_or(QString());
    options.SignersContactInfo = a.value("contact").value_or(QString());
    options.SignatureFieldName = a.value("field").value_or(QString());
    TSignPosition& p = options.Position;
    // Counts the placement options given: --at with --grid makes 2 and is refused. Zero is
    // accepted and leaves SignPositionType at its default.
    const int placements = int(a.has("field")) + int(a.has("at")) + int(a.has("grid")) + int(a.has("keyword"));
    if (placements > 1)
        return fail("give one of --field, --at, --grid and --keyword");
    if (!pairOption(a, "offset", p.SignatureX, p.SignatureY) || !pairOption(a, "size", p.SignatureWidth,
                                                                           p.SignatureHeight))
        return fail("--offset and --size need two numbers: A,B");
    // --at and --offset both fill SignatureX and SignatureY, so one would overwrite the other if
    // they were combined.
    if (a.has("at")) {
        if (a.has("offset"))
            return fail("--at and --offset do not go together");
        if (!pairOption(a, "at", p.SignatureX, p.SignatureY))
            return fail("--at needs two numbers: X,Y");
        p.SignPositionType = 0;
    } else if (a.has("grid") || a.has("keyword")) {
        p.SignPositionType = 1;
        p.RelativeToKeywordPosition = a.has("keyword");
        bool ok = true;
        // With --keyword there can be no --grid, so the cell is then 4, the middle of 0 to 8.
        const int cell = a.value("grid").value_or(QStringLiteral("4")).toInt(&ok);
        if (!ok || cell < 0 || cell > 8)
            return fail("--grid needs a number from 0 to 8");
        p.RelativeMainPosition = uint8_t(cell);
        p.RelativeKeyword = a.value("keyword").value_or(QString());
        p.SignPosPagesList = a.value("pages").value_or(QStringLiteral("1-")).toLatin1();
    }
    if (a.has("page")) {
        bool ok = false;
        p.SignPosPageIndex = a.value("page")->toInt(&ok);
        if (!ok)
            return fail("--page needs a page number");
    }

    // The kinds are registered before LoadStampModel runs, so that the model's objects can be of
    // these kinds.
    RegisterTextStampKind(TStampTextBuild::Program);
    InstallBarcodeRenderer();
    RegisterStampObjectKinds();
    RegisterStampMultimediaKind();
    TStampObjectList model;
    if (const auto file = a.value("appearance")) {
        int code = Ok;
        if (!LoadStampModel(*file, model, code, nullptr))
            return code;
        // Stops at the first match: in a model of text, image, PDF page, the image at index 1 is
        // taken and the rest plays no part. The pointer refers to an object of model.
        for (int i = 0; i < model.Count() && !options.Appearance; ++i) {
            TStampObject* o = model.GetItem(i);
            if (o->Kind == skImage || o->Kind == skPDFPage)
                options.Appearance = o;
        }
        if (!options.Appearance)
            return fail(*file + ": the model holds no image or PDF-page object");
    }

    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSignDocument doc(params);
    if (const auto password = a.value("doc-password"))
        doc.Password = *password;
    if (a.has("reserve"))
        doc.ReservedOverride = a.value("reserve")->toInt();
    // Absolute paths are compared, so "a.pdf" and "/tmp/a.pdf" are the same file when run in /tmp.
    // An empty target asks SignFile to sign in place.
    const QString target = QFileInfo(out).absoluteFilePath() == QFileInfo(in).absoluteFilePath() ? QString() : out;
    if (!doc.SignFile(in, target, options, a.has("backup")))
        return fail(doc.LastError.isEmpty() ? QStringLiteral("the file was not signed") : doc.LastError);
    const TSignResult& r = doc.Result;
    // PageIndex counts from 0, so index 2 prints as 3, and -1 for an unknown page prints as 0.
    printJson({{"field", r.FieldName},
               {"page", r.PageIndex + 1},
               {"rect", rectJson(r.Rect)},
               {"byterange", QJsonArray{qint64(r.ByteRange[0]), qint64(r.ByteRange[1]), qint64(r.ByteRange[2]),
                                        qint64(r.ByteRange[3])}},
               {"reserved", r.Reserved},
               {"used", r.Used}});
    return Ok;
}

int runSign(const Args& a)
{
    const QString verb = a.positional[0];
    // "fields" with an extra argument falls through to the usage line, whereas "file" is passed on
    // with any count because signFile checks it and prints its own usage.
    if (verb == QLatin1String("fields") && a.positional.size() == 2)
        return fields(a);
    if (verb == QLatin1String("file"))
        return signFile(a);
    return fail("usage: tessivo-probe sign fields FILE [--name N] | sign file IN OUT --id ID --password P ...");
}

} // namespace

// The limits 2 and 3 include the verb. The last list names options that carry a value; --backup is
// a bare switch, read only with has(), and so is not in it.
TESSIVO_PROBE_COMMAND({"sign",
                       "sign fields FILE [--name FULLNAME] [--password P] | sign file IN OUT --id SERIAL|FILE.pfx "
                       "--password P [--hash 0..3] [--field NAME | --at X,Y | --grid 0..8 | --keyword TEXT --pages "
                       "RULE] [--page N] [--offset DX,DY] [--size W,H] [--appearance MODEL] [--tsa URL [--tsa-hash "
                       "0|1|2] [--ca-file F]] [--signer-name S] [--location S] [--reason S] [--contact S] "
                       "[--doc-password P] [--backup] [--reserve BYTES] [--store DIR]",
                       runSign, 2, 3,
                       {"store", "name", "id", "hash", "field", "at", "grid", "keyword", "pages", "page", "offset",
                        "size", "appearance", "tsa", "tsa-hash", "ca-file", "signer-name", "location", "reason",
                        "contact", "doc-password", "reserve"}});
