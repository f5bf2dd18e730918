// tessivo-probe touch-catalog FILE [TARGET] [--password P] [--backup]
// [--keep-times] [--version V]: an incremental update of FILE whose one
// object is the catalog with /PageLayout /OneColumn, written under its own
// number (strings through the document's handler), with a cross-reference
// section in FILE's style, committed to TARGET (default FILE): with --backup
// FILE is kept as its ".bak" name, with --keep-times the result gets FILE's
// times, and with --version V (as 17 or 1.7) the catalog in the update
// names V as its /Version when neither the header nor the catalog states as
// much (the header, a byte of FILE, never changes). File errors are asked about with the file-error prompt
// (one line on standard error where nobody answers). Exit 2 when FILE
// cannot be opened, 1 when nothing was committed.

#include "ProbePdf.h"

#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QFile>
#include <algorithm>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// Writes the update into update; false when it cannot be made.
bool writeUpdate(TPDFDocument& document, QFile& update, int version)
{
    TPDFStruct& doc = document.Doc();
    const int64_t base = doc.Stream->size();
    int32_t last = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size())) - 1;
    TPDFXrefObj xref(doc.HeaderOffset);
    auto catalog = TPDFObject::Create(document.State, doc.Trailer.Root);
    if (!catalog || catalog->Kind != vtDictionary || !catalog->SetValue("/PageLayout", "/OneColumn"))
        return false;
    RaiseCatalogVersion(*catalog, doc.Version, version);
    security::TPasswordPDFSecurity* handler = document.Security();
    const int64_t at = catalog->WriteTo(&update, handler, handler, 0, handler != nullptr);
    if (at < 0)
        return false;
    xref.AddEntry(catalog->Number, catalog->Generation, xtInUse, at + base);

    QByteArray trailer = SourceTrailerText(doc);
    doc.Trailer.Size = last + 1;
    if (doc.ClassicXref) {
        auto dict = TPDFObject::CreateFromText(trailer);
        if (dict->Kind != vtDictionary)
            return false;
        dict->SetValue("/Size", " " + QByteArray::number(last + 1));
        trailer = dict->Text;
    }
    const int64_t xrefAt = update.pos();
    if (!xref.WriteUpdateXref(&update, doc, base, trailer))
        return false;
    const QByteArray tail =
        "startxref\r\n" + QByteArray::number(qlonglong(base + xrefAt - doc.HeaderOffset)) + "\r\n%%EOF\r\n";
    return update.write(tail) == tail.size() && update.flush();
}

int runTouchCatalog(const tessivo::probe::Args& args)
{
    const QString file = args.positional[0];
    const QString target = args.positional.value(1);
    int required = 0;
    if (auto v = args.value("version"); v && !tessivo::probe::parseVersion(*v, required))
        return tessivo::probe::fail(QStringLiteral("--version must be like 17 or 1.7"));
    TPDFDocument document;
    if (const int code = tessivo::probe::openDocument(document, file, args.password()); code != tessivo::probe::Ok)
        return code;

    QString updateName;
    try {
        updateName = GetUniqueTempFileName(GetTempFolder(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
    }
    if (updateName.isEmpty())
        return tessivo::probe::fail(QStringLiteral("no temporary file for the update"));
    auto update = std::make_unique<QFile>(updateName);
    if (!update->open(QIODevice::ReadWrite) || !writeUpdate(document, *update, required)) {
        update.reset();
        QFile::remove(updateName);
        return tessivo::probe::fail(file + QStringLiteral(": the update cannot be written"));
    }
    bool asked = false;
    const TFileErrorEvent onError = [&asked](uint8_t kind, const QString& message, bool renameAllowed,
                                             uint8_t& action, QString& fileName) {
        asked = true;
        action = AskFileErrorAction(kind, message, fileName, renameAllowed, nullptr,
                                    QStringLiteral("PDF files (*.pdf)|*.pdf"), 1, 1);
    };
    const bool ok =
        CommitUpdatedFile(file, document, std::move(update), target, args.has("backup"), args.has("keep-times"), onError);
    QFile::remove(updateName);
    if (!ok)
        return asked ? tessivo::probe::Failure
                     : tessivo::probe::fail(file + QStringLiteral(": the update was not committed"));
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"touch-catalog",
                       "touch-catalog FILE [TARGET] [--password P] [--backup] [--keep-times] [--version V]",
                       runTouchCatalog, 1, 2, {"version"}});
