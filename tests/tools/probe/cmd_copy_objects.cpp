// tessivo-probe copy-objects IN OUT [--password P] [--target T
// --target-password Q]: writes OUT as a "%PDF-" header of IN's version, a
// binary comment line and every object of IN in use, in number order, each
// read by number and written by the engine's object writer under its own
// number with IN's handler as source (so decrypted; IN and T open only when
// the password opens embedded files too). With --target, T's
// handler encrypts for the target and T's /Encrypt dictionary is written last,
// strings untouched, under the number after IN's largest. Cross-reference
// streams, object streams and IN's /Encrypt are not written.
// Standard output: "NUMBER GENERATION OFFSET" per object, then one line
// "trailer " and the entries the file needs (/Root, /Info, /ID and, with a
// target, /Encrypt), on one line (/ID's strings in hexadecimal). There is no
// cross-reference section.
// Several copies of one IN in one run (IN OUT1 OUT2 ...): --target and
// --target-password are then given once per OUT, in order, "-" for a
// decrypted copy; each listing follows a line "copy OUT". One run saves the
// corpus tests a start of the program and a read of IN per copy.
// Exit 2 when IN or T cannot be opened, 1 naming an object that cannot be
// read or written (no later copy is made).

#include "ProbePdf.h"

#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <algorithm>

using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

QByteArray refText(const TPDFObjectRef& r)
{
    return QByteArray::number(r.Number) + ' ' + QByteArray::number(r.Generation) + " R";
}

// The trailer's /ID array on one line, as the listing keeps one record a
// line: strings as hexadecimal strings (a literal string may hold line
// breaks), anything else with its line breaks made blanks.
QByteArray idOnOneLine(const QByteArray& id)
{
    int32_t pos = 1;
    if (GetNextValueType(id, pos) != vtArray) {
        QByteArray flat = id;
        return flat.replace('\r', ' ').replace('\n', ' ');
    }
    std::vector<QByteArray> items;
    ReadArrayItems(id, pos, items);
    QByteArray out = "[";
    for (const QByteArray& item : items) {
        int32_t at = 1;
        const uint8_t type = GetNextValueType(item, at);
        if (type == vtLiteralString || type == vtHexString) {
            QByteArray bytes;
            ReadStringValue(type, item, at, bytes);
            out += "<" + bytes.toHex() + ">";
        } else {
            QByteArray flat = item;
            out += (out.size() > 1 ? " " : "") + flat.replace('\r', ' ').replace('\n', ' ');
        }
    }
    return out + "]";
}

// Every object is decrypted from IN and encrypted for T: each handler,
// embedded files' included, needs its key.
int openAllHandlers(TPDFDocument& doc, const QString& path, const std::optional<QString>& password)
{
    return tessivo::probe::openDocument(doc, path, password, asStrings | asStreams | asEmbeddedFiles);
}

// One copy of IN into outPath; its listing is appended to listingOut.
int copyObjects(TPDFDocument& in, const QString& outPath, const std::optional<QString>& targetPath,
                const std::optional<QString>& targetPassword, QByteArray& listingOut)
{
    TPDFDocument target;
    if (targetPath) {
        if (const int code = openAllHandlers(target, *targetPath, targetPassword); code != tessivo::probe::Ok)
            return code;
        if (!target.Security())
            return tessivo::probe::fail(*targetPath + ": not encrypted");
    }
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return tessivo::probe::fail(outPath + ": cannot be written");

    TPDFStruct& doc = in.Doc();
    const int32_t version = doc.Version > 0 ? doc.Version : 14;
    out.write("%PDF-" + QByteArray::number(version / 10) + '.' + QByteArray::number(version % 10) + "\n%\xE2\xE3\xCF\xD3\n");

    security::TPasswordPDFSecurity* source = in.Security();
    security::TPasswordPDFSecurity* encryptFor = targetPath ? target.Security() : nullptr;
    QByteArray listing;
    int32_t largest = 0;
    for (size_t n = 1; n < doc.Xref.size(); ++n) {
        if (doc.Xref[n].First == 0)
            continue;
        const int32_t number = int32_t(n);
        if (number == doc.Trailer.Encrypt.Number)
            continue;
        auto object = TPDFObject::CreateFromNumber(in.State, number);
        // The chain's cross-reference streams may stand beyond a hybrid
        // file's /Size, where no object is read.
        const auto& chain = doc.XrefBook->XrefStreams;
        if (object->Kind == vtNone &&
            std::any_of(chain.begin(), chain.end(), [number](const TPDFObjectRef& r) { return r.Number == number; }))
            continue;
        if (object->Kind == vtNone)
            return tessivo::probe::fail(QStringLiteral("object %1 cannot be read").arg(number));
        const QByteArray type = object->GetNameValue("/Type");
        if (object->StreamOffset > 0 && (type == "ObjStm" || type == "XRef"))
            continue;
        const int64_t at = object->WriteTo(&out, source, encryptFor, 0, encryptFor != nullptr);
        if (at < 0)
            return tessivo::probe::fail(QStringLiteral("object %1 cannot be written").arg(number));
        largest = std::max(largest, number);
        listing += QByteArray::number(number) + ' ' + QByteArray::number(object->Generation) + ' ' +
                   QByteArray::number(at) + '\n';
    }
    largest = std::max<int32_t>(largest, int32_t(doc.Xref.size()) - 1);

    QByteArray trailer = "trailer ";
    if (doc.Trailer.Root.Number > 0)
        trailer += "/Root " + refText(doc.Trailer.Root);
    if (doc.Trailer.Info.Number > 0)
        trailer += " /Info " + refText(doc.Trailer.Info);
    if (targetPath) {
        auto encrypt = TPDFObject::Create(target.State, target.Doc().Trailer.Encrypt);
        if (encrypt->Kind != vtDictionary)
            return tessivo::probe::fail(*targetPath + ": its /Encrypt dictionary cannot be read");
        auto detached = TPDFObject::CreateFromText(encrypt->Text);
        detached->KeepStrings = true;
        const int32_t number = largest + 1;
        const int64_t at = detached->WriteTo(&out, nullptr, nullptr, number, false);
        if (at < 0)
            return tessivo::probe::fail(QStringLiteral("the /Encrypt dictionary cannot be written"));
        listing += QByteArray::number(number) + " 0 " + QByteArray::number(at) + '\n';
        if (!target.Doc().Trailer.ID.isEmpty())
            trailer += " /ID " + idOnOneLine(target.Doc().Trailer.ID);
        trailer += " /Encrypt " + QByteArray::number(number) + " 0 R";
    } else if (!doc.Trailer.ID.isEmpty()) {
        trailer += " /ID " + idOnOneLine(doc.Trailer.ID);
    }
    if (!out.flush())
        return tessivo::probe::fail(outPath + ": cannot be written");
    out.close();
    listingOut += listing + trailer + '\n';
    return tessivo::probe::Ok;
}

int runCopyObjects(const tessivo::probe::Args& args)
{
    const QString inPath = args.positional[0];
    const QStringList outs = args.positional.mid(1);
    const QStringList targets = args.values("target");
    const QStringList targetPasswords = args.values("target-password");
    if (outs.size() > 1 && (targets.size() != outs.size() || targetPasswords.size() != outs.size()))
        return tessivo::probe::fail(QStringLiteral("several copies need one --target and one --target-password each"));
    TPDFDocument in;
    if (const int code = openAllHandlers(in, inPath, args.password()); code != tessivo::probe::Ok)
        return code;
    QByteArray listing;
    for (int i = 0; i < outs.size(); ++i) {
        std::optional<QString> targetPath, targetPassword;
        if (outs.size() == 1) {
            targetPath = args.value("target");
            targetPassword = args.value("target-password");
        } else {
            if (targets[i] != "-")
                targetPath = targets[i];
            if (targetPasswords[i] != "-")
                targetPassword = targetPasswords[i];
            listing += "copy " + outs[i].toUtf8() + '\n';
        }
        const int result = copyObjects(in, outs[i], targetPath, targetPassword, listing);
        if (result != tessivo::probe::Ok) {
            tessivo::probe::writeOut(listing);
            return result;
        }
    }
    tessivo::probe::writeOut(listing);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"copy-objects",
                       "copy-objects IN OUT [OUT...] [--password P] [--target T --target-password Q]...",
                       runCopyObjects, 2, -1, {"target", "target-password"}});
