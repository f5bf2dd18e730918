// tessivo-probe oleprops FILE
// GetExtendedFileInformation on FILE, as JSON: {"result", "hasSummary", then
// each field of the record in lower camel case}. FILETIME fields are ISO 8601
// UTC texts (null for none); "editTime" is its count of 100-ns units. Exit 2
// when the file does not exist.

#include "Probe.h"

#include "shell/props/FileProperties.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

QJsonValue fileTimeJson(uint64_t ft)
{
    if (ft == 0)
        return QJsonValue();
    // 100-ns units since 1601-01-01 UTC.
    constexpr qint64 epochDelta = 11644473600LL; // seconds from 1601 to 1970
    const qint64 ms = qint64(ft / 10000) - epochDelta * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

int runOleProps(const Args& a)
{
    TExtendedFileInformationRec r;
    bool hasSummary = false;
    const bool result = GetExtendedFileInformation(a.positional[0], r, hasSummary);
    if (!result)
        return cannotOpen(a.positional[0], QStringLiteral("no such file"));
    const QJsonObject o{
        {"result", result},
        {"hasSummary", hasSummary},
        {"title", r.Title},
        {"subject", r.Subject},
        {"category", r.Category},
        {"keywords", r.Keywords},
        {"comments", r.Comments},
        {"source", r.Source},
        {"author", r.Author},
        {"revisionNumber", r.RevisionNumber},
        {"size", r.Size},
        {"created", r.Created},
        {"modified", r.Modified},
        {"accessed", r.Accessed},
        {"byteCount", r.ByteCount},
        {"lineCount", r.LineCount},
        {"paragraphCount", r.ParagraphCount},
        {"noteCount", r.NoteCount},
        {"manager", r.Manager},
        {"company", r.Company},
        {"userProperties", r.UserProperties},
        {"template", r.Template},
        {"lastAuthor", r.LastAuthor},
        {"editTime", qint64(r.EditTime)},
        {"lastPrinted", fileTimeJson(r.LastPrinted)},
        {"creationTime", fileTimeJson(r.CreationTime)},
        {"lastSaveTime", fileTimeJson(r.LastSaveTime)},
        {"pageCount", r.PageCount},
        {"wordCount", r.WordCount},
        {"characterCount", r.CharacterCount},
        {"applicationName", r.ApplicationName},
        {"security", r.Security},
    };
    printJson(o);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"oleprops", "oleprops FILE", runOleProps, 1, 1});
