// Metadata written into and removed from PDF files.
//
// tessivo-probe setinfo FILE KEY=VALUE... [--def DEF]... [--append] [--sep S] [--password P] [--no-prompt]
//                       [--keep-times]
// TPDFInfo.SetInfoEx with the process's field list (the standard fields and
// the custom ones each --def adds), every field, the prompt allowed unless
// --no-prompt. KEY is a standard key (Title, Subject, Author, Keywords,
// Creator, Producer, CreationDate, ModDate) or the caption of a custom field;
// VALUE is UTF-8 (dates as PDF dates); "KEY=" removes the entry. Exit 1 with
// the reason when it answers false.
//
// tessivo-probe removemeta FILE [--info] [--doc-xmp] [--all-xmp] [--password P]
// TPDFInfo.RemoveMetadata: --info the Info dictionary, --doc-xmp the
// catalog's metadata stream, --all-xmp the other metadata streams. Exit 1
// with the reason when it answers false.

#include "InfoJson.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"

using namespace tessivo;
using namespace tessivo::probe;

namespace {

int runSetInfo(const Args& args)
{
    addInfoDefinitions(args);
    const QString file = args.positional[0];
    const TPDFMetadataFieldsList& fields = MetadataFields();
    TInfoDic info;
    QString why;
    if (!infoFromPairs(args.positional.mid(1), fields, info, why))
        return fail(why);
    TPDFInfo writer;
    writer.KeepFileTime = args.has("keep-times");
    writer.Password = args.password().value_or(QString());
    const QString separator = args.value("sep").value_or(QStringLiteral("; "));
    if (!writer.SetInfoEx(file, info, fields, -1, !args.has("no-prompt"), args.has("append"), separator))
        return fail(file + QStringLiteral(": not written: ") +
                    (writer.LastErrorText.isEmpty() ? QStringLiteral("unknown reason") : writer.LastErrorText));
    return Ok;
}

int runRemoveMeta(const Args& args)
{
    const QString file = args.positional[0];
    TPDFInfo writer;
    writer.promptForPassword = false;
    writer.Password = args.password().value_or(QString());
    if (!writer.RemoveMetadata(file, args.has("info"), args.has("all-xmp"), args.has("doc-xmp")))
        return fail(file + QStringLiteral(": nothing removed: ") +
                    (writer.LastErrorText.isEmpty() ? QStringLiteral("unknown reason") : writer.LastErrorText));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"setinfo",
                       "setinfo FILE KEY=VALUE... [--def DEF]... [--append] [--sep S] [--password P] [--no-prompt] "
                       "[--keep-times]",
                       runSetInfo, 2, -1, {"def", "sep"}});
TESSIVO_PROBE_COMMAND({"removemeta", "removemeta FILE [--info] [--doc-xmp] [--all-xmp] [--password P]",
                       runRemoveMeta, 1, 1});
