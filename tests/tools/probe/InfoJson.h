#pragma once
// What the document-information commands share: custom fields from --def,
// the JSON of one reading, and the KEY=VALUE pairs of a write.

#include "Probe.h"

#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/reader/text/PdfDates.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

namespace tessivo::probe {

// Each --def appended to the process's field list as a custom field.
inline void addInfoDefinitions(const Args& args)
{
    TPDFMetadataFieldsList& list = MetadataFields();
    for (const QString& def : args.values("def"))
        list.LoadDefinitions(def.toUtf8());
    CustomMetadataFieldsCount() = list.CustomFieldCount();
    list.PrepareXMPMappings();
}

// ISO 8601 in UTC with milliseconds; null for none.
inline QJsonValue infoFileTimeText(tessivo::FILETIME ft)
{
    // 100-ns ticks from 1601 to 1970.
    constexpr int64_t kEpochTicks = 116444736000000000LL;
    if (ft == 0)
        return QJsonValue(QJsonValue::Null);
    const int64_t ms = (int64_t(ft) - kEpochTicks) / 10000;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// DOS date and time (UTC fields, date in the high word); null for none.
inline QJsonValue infoDosDateText(int32_t dos)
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

// {"result", "lastError", "version", "encryptLevel", "pageCount", "fileSize",
//  "fileDate", "creationDate", "modDate", "fields": [{"n", "caption",
//  "present", "value", "hex"}, ...]}, the first n fields of the list.
inline QJsonObject infoJson(const TInfoDic& info, const TPDFMetadataFieldsList& fields, int n, bool result,
                            int lastError)
{
    QJsonObject out;
    out["result"] = result;
    out["lastError"] = lastError;
    out["version"] = info.PDFVersion;
    out["encryptLevel"] = info.EncryptLevel;
    out["pageCount"] = info.PageCount;
    out["fileSize"] = double(info.FileSize);
    out["fileDate"] = infoDosDateText(info.FileDate);
    out["creationDate"] = infoFileTimeText(info.CreationDate);
    out["modDate"] = infoFileTimeText(info.ModDate);
    QJsonArray list;
    for (int k = 1; k <= std::min(n, fields.Count()); ++k) {
        const QByteArray& bytes = info.Data[size_t(k - 1)].bytes;
        QJsonObject f;
        f["n"] = k;
        f["caption"] = QString::fromUtf8(fields.GetField(k - 1)->Caption);
        f["present"] = info.Present[size_t(k - 1)] != 0;
        f["value"] = PdfTextBytes(bytes).toString();
        f["hex"] = QString::fromLatin1(bytes.toHex());
        list.append(f);
    }
    out["fields"] = list;
    return out;
}

// KEY=VALUE pairs into info, marked to be written: KEY a standard key
// (Title ... ModDate) or a custom field's caption, VALUE UTF-8 (dates as
// PDF dates), "KEY=" removing the entry. False with why on a bad pair.
inline bool infoFromPairs(const QStringList& pairs, const TPDFMetadataFieldsList& fields, TInfoDic& info,
                          QString& why)
{
    for (const QString& pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            why = QStringLiteral("expected KEY=VALUE, got ") + pair;
            return false;
        }
        const QByteArray key = pair.left(eq).toUtf8();
        const QString value = pair.mid(eq + 1);
        int entry = 0;
        for (int k = 1; k <= 8 && entry == 0; ++k)
            if (key == StandardInfoKeys[size_t(k - 1)])
                entry = k;
        for (int k = 10; k <= fields.Count() && entry == 0; ++k)
            if (fields.GetField(k - 1)->Caption == key)
                entry = k;
        if (entry == 0) {
            why = QStringLiteral("unknown key ") + QString::fromUtf8(key);
            return false;
        }
        info.Data[size_t(entry - 1)] =
            PdfTextBytes((entry == 7 || entry == 8) ? value.toLatin1() : WideToPDFTextString(value, true));
        info.Present[size_t(entry - 1)] = 1;
    }
    return true;
}

} // namespace tessivo::probe
