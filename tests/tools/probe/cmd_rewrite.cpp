// tessivo-probe rewrite IN OUT [--password P] [--decrypt] [--replace |
// --backup]: a full rewrite of IN into OUT that keeps every object: each
// object at a file offset copied under its own number and generation
// (unchanged, or with --decrypt decrypted through IN's handler, which must
// then accept the password for embedded files too, /Encrypt then dropped
// from the file and the trailer), compressed entries kept with
// their object streams, cross-reference streams freed, and one complete
// cross-reference section in IN's style. OUT must be a new name unless
// --replace (replace it) or --backup (keep the old one as its ".bak" name).
// An object that cannot be read becomes a free entry, with a line on
// standard error. Exit 2 when IN cannot be opened, 1 when OUT was not
// written (with the logged line).

#include "ProbePdf.h"

#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

bool writeRewrite(TPDFDocument& document, QFile& out, bool decrypt)
{
    TPDFStruct& doc = document.Doc();
    const int32_t version = doc.Version > 0 ? doc.Version : 14;
    if (!WritePDFHeaderAt(&out, version, 0) || !out.seek(out.size()))
        return false;
    security::TPasswordPDFSecurity* source = decrypt ? document.Security() : nullptr;
    const int32_t encryptNumber = decrypt ? doc.Trailer.Encrypt.Number : 0;

    TPDFXrefObj xref(0);
    xref.AddEntry(0, 65535, xtFree, 0);
    const int32_t size = std::max<int32_t>(doc.Trailer.Size, int32_t(doc.Xref.size()));
    for (int32_t n = 1; n < size; ++n) {
        const TXrefObj entry = size_t(n) < doc.Xref.size() ? doc.Xref[size_t(n)] : TXrefObj{};
        // A cross-reference stream of the chain is freed by its entry, not
        // its number: a later update may have given the number to another
        // object.
        const auto& chain = doc.XrefBook->XrefStreamOffsets;
        const bool chainStream =
            entry.Second < 0 && std::find(chain.begin(), chain.end(), entry.First) != chain.end();
        if (entry.First == 0 || n == encryptNumber || chainStream) {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        if (entry.Second >= 0) {
            // Stays inside its object stream, which is copied in its turn.
            xref.AddEntry(n, entry.Second, xtCompressed, entry.First);
            continue;
        }
        auto object = TPDFObject::CreateFromNumber(document.State, n);
        if (!object || object->Kind == vtNone) {
            std::fprintf(stderr, "object %d cannot be read; written as free\n", n);
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        if (object->StreamOffset > 0 && object->GetNameValue("/Type") == "XRef") {
            xref.AddEntry(n, 0, xtFree, 0);
            continue;
        }
        const int64_t at = object->WriteTo(&out, source, nullptr, 0, false);
        if (at < 0) {
            std::fprintf(stderr, "object %d cannot be written\n", n);
            return false;
        }
        xref.AddEntry(n, object->Generation, xtInUse, at);
    }
    QByteArray trailer = SourceTrailerText(doc);
    if (decrypt) {
        auto dict = TPDFObject::CreateFromText(trailer.trimmed().startsWith("trailer") ? trailer.trimmed().mid(7)
                                                                                       : trailer);
        if (dict->Kind == vtDictionary) {
            dict->SetValue("/Encrypt", std::nullopt);
            trailer = dict->Text;
        }
    }
    const int64_t xrefAt = out.pos();
    if (!xref.WriteRewriteXref(&out, doc, trailer))
        return false;
    const QByteArray tail = "startxref\r\n" + QByteArray::number(qlonglong(xrefAt)) + "\r\n%%EOF\r\n";
    return out.write(tail) == tail.size() && out.flush();
}

int runRewrite(const tessivo::probe::Args& args)
{
    const QString in = args.positional[0], target = args.positional[1];
    if (args.has("replace") && args.has("backup"))
        return tessivo::probe::fail(QStringLiteral("--replace and --backup exclude each other"));
    const int mode = args.has("replace") ? 0 : args.has("backup") ? 1 : 2;
    TPDFDocument document;
    // Decrypting takes every handler's key, embedded files' included.
    const uint8_t scope = args.has("decrypt") ? asStrings | asStreams | asEmbeddedFiles : 0;
    if (const int code = tessivo::probe::openDocument(document, in, args.password(), scope); code != tessivo::probe::Ok)
        return code;
    if (args.has("decrypt") && !document.Security())
        return tessivo::probe::fail(in + QStringLiteral(": not encrypted"));
    QString temp;
    try {
        temp = GetUniqueTempFileName(QFileInfo(target).absoluteFilePath(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
    }
    if (temp.isEmpty())
        return tessivo::probe::fail(target + QStringLiteral(": no file can be made in its folder"));
    {
        QFile out(temp);
        if (!out.open(QIODevice::ReadWrite) || !writeRewrite(document, out, args.has("decrypt"))) {
            QFile::remove(temp);
            return tessivo::probe::fail(target + QStringLiteral(": the rewrite cannot be written"));
        }
    }
    QString log;
    if (ReplaceOutputFile(temp, target, mode, &log, 1, 0) != rrDone) {
        QFile::remove(temp);
        return tessivo::probe::fail(log.trimmed());
    }
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"rewrite", "rewrite IN OUT [--password P] [--decrypt] [--replace | --backup]", runRewrite,
                       2, 2});
