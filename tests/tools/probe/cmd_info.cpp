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

#include "Probe.h"

#include "core/files/FileUtils.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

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

// 100-ns ticks from 1601 to 1970.
constexpr int64_t kEpochTicks = 116444736000000000LL;

QJsonValue fileTimeText(FILETIME ft)
{
    if (ft == 0)
        return QJsonValue(QJsonValue::Null);
    const int64_t ms = (int64_t(ft) - kEpochTicks) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// DOS date and time (UTC fields, date in the high word).
QJsonValue dosDateText(int32_t dos)
{
    if (dos == -1 || dos == 0)
        return QJsonValue(QJsonValue::Null);
    const uint32_t v = uint32_t(dos);
    const QDate date(int(v >> 25) + 1980, int(v >> 21 & 15), int(v >> 16 & 31));
    const QTime time(int(v >> 11 & 31), int(v >> 5 & 63), int(v & 31) * 2);
    if (!date.isValid() || !time.isValid())
        return QJsonValue(QJsonValue::Null);
    return QDateTime(date, time, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QJsonValue textOf(const QByteArray& bytes) { return PdfTextBytes(bytes).toString(); }

int runInfo(const Args& args)
{
    addDefinitions(args);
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

    QJsonObject out;
    out["result"] = result;
    out["lastError"] = reader.LastError;
    out["version"] = info.PDFVersion;
    out["encryptLevel"] = info.EncryptLevel;
    out["pageCount"] = info.PageCount;
    out["fileSize"] = double(info.FileSize);
    out["fileDate"] = dosDateText(info.FileDate);
    out["creationDate"] = fileTimeText(info.CreationDate);
    out["modDate"] = fileTimeText(info.ModDate);
    QJsonArray list;
    const int n = InfoFieldCount(-1);
    for (int k = 1; k <= std::min(n, fields.Count()); ++k) {
        const QByteArray& bytes = info.Data[size_t(k - 1)].bytes;
        QJsonObject f;
        f["n"] = k;
        f["caption"] = QString::fromUtf8(fields.GetField(k - 1)->Caption);
        f["present"] = info.Present[size_t(k - 1)] != 0;
        f["value"] = textOf(bytes);
        f["hex"] = QString::fromLatin1(bytes.toHex());
        list.append(f);
    }
    out["fields"] = list;
    printJson(out);
    return Ok;
}

int runBatchInfo(const Args& args)
{
    addDefinitions(args);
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
