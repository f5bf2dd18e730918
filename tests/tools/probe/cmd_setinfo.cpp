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

#include "Probe.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"

using namespace tessivo;
using namespace tessivo::probe;

namespace {

void addDefinitions(const Args& args)
{
    TPDFMetadataFieldsList& list = MetadataFields();
    for (const QString& def : args.values("def"))
        list.LoadDefinitions(def.toUtf8());
    CustomMetadataFieldsCount() = list.CustomFieldCount();
    list.PrepareXMPMappings();
}

int runSetInfo(const Args& args)
{
    addDefinitions(args);
    const QString file = args.positional[0];
    const TPDFMetadataFieldsList& fields = MetadataFields();
    TInfoDic info;
    for (int i = 1; i < args.positional.size(); ++i) {
        const QString& pair = args.positional[i];
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("expected KEY=VALUE, got ") + pair);
        const QByteArray key = pair.left(eq).toUtf8();
        const QString value = pair.mid(eq + 1);
        int entry = 0;
        for (int k = 1; k <= 8 && entry == 0; ++k)
            if (key == StandardInfoKeys[size_t(k - 1)])
                entry = k;
        for (int k = 10; k <= fields.Count() && entry == 0; ++k)
            if (fields.GetField(k - 1)->Caption == key)
                entry = k;
        if (entry == 0)
            return fail(QStringLiteral("unknown key ") + QString::fromUtf8(key));
        info.Data[size_t(entry - 1)] =
            PdfTextBytes((entry == 7 || entry == 8) ? value.toLatin1() : WideToPDFTextString(value, true));
        info.Present[size_t(entry - 1)] = 1;
    }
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
