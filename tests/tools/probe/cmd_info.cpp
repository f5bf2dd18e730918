// tessivo-probe info FILE [--password P] [--no-prompt] [--def DEF]... [--locale-dates] [--display-dates]
// Reads the document information of FILE as the tools do (TPDFInfo.GetInfoEx
// with the process's field list, each --def appended as a custom field, all
// fields). --password is the first password the resolver tries. Prints one
// JSON object:
//   {"result", "lastError", "version", "encryptLevel", "pageCount", "fileSize",
//    "fileDate", "creationDate", "modDate",
//    "fields": [{"n", "caption", "present", "value", "hex"}, ...]}
// with one field per entry of the list ("n" 1-based). Dates are ISO 8601 in
// UTC with milliseconds, null when there is none; "value" is the stored PDF
// text string as text, "hex" its bytes. Exit 0 whenever reading ran, whatever
// its result; 2 when the file cannot be opened.
//
// tessivo-probe batchinfo FILE... [--def DEF]...
// Makes the batch list of the files (FileListToBatchFiles, nothing read yet)
// and prints {"text": BatchFilesToText, "files": [{"name", "pages", "version",
// "encryptLevel", "readOK", "title", "custom": [custom fields -7, 0, 99, 100]}]}
// through the information objects' getters.

#include "InfoJson.h"

#include "core/files/FileUtils.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

QJsonValue textOf(const QByteArray& bytes) { return PdfTextBytes(bytes).toString(); }

int runInfo(const Args& args)
{
    addInfoDefinitions(args);
    const QString file = args.positional[0];
    TPDFInfo reader;
    reader.promptForPassword = !args.has("no-prompt");
    reader.Password = args.password().value_or(QString());
    TInfoDic info;
    const TPDFMetadataFieldsList& fields = MetadataFields();
    const bool result =
        reader.GetInfoEx(file, info, fields, -1, args.has("locale-dates"), args.has("display-dates"));
    if (!result && reader.LastError != 0)
        return cannotOpen(file, FileOpenErrorText(reader.LastError));

    const QJsonObject out = infoJson(info, fields, InfoFieldCount(-1), result, reader.LastError);
    printJson(out);
    return Ok;
}

int runBatchInfo(const Args& args)
{
    addInfoDefinitions(args);
    TBatchFileArray batch;
    FileListToBatchFiles(args.positional, false, batch);
    QJsonObject out;
    out["text"] = BatchFilesToText(batch);
    QJsonArray files;
    for (const TBatchFile& f : batch) {
        TPDFInfoObj& o = *f.InfoObj;
        QJsonObject j;
        j["name"] = QString::fromUtf8(o.NameUTF8);
        j["pages"] = o.GetPageCount();
        j["version"] = o.GetPDFVersion();
        j["encryptLevel"] = o.GetEncryptLevel();
        j["readOK"] = o.ReadOK;
        j["title"] = textOf(o.GetStandardField(1));
        QJsonArray custom;
        for (int n : {-7, 0, 99, 100})
            custom.append(textOf(o.GetCustomField(n)));
        j["custom"] = custom;
        files.append(j);
    }
    out["files"] = files;
    FreeBatchFiles(batch);
    printJson(out);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"info",
                       "info FILE [--password P] [--no-prompt] [--def DEF]... [--locale-dates] [--display-dates]",
                       runInfo, 1, 1, {"def"}});
TESSIVO_PROBE_COMMAND({"batchinfo", "batchinfo FILE... [--def DEF]...", runBatchInfo, 1, -1, {"def"}});
