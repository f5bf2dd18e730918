#pragma once
// What the metadata editing tests share: a one-page PDF with an Info
// dictionary, and pdfinfo's fields of a file.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>

namespace tessivo::test {

// A one-page PDF whose Info dictionary holds info.
inline QByteArray pdfWithInfo(const QByteArray& info)
{
    QByteArray pdf = BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                               "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>", "<<" + info + ">>"});
    // The trailer follows the table, so naming the Info moves no offset.
    pdf.replace("/Root 1 0 R>>", "/Root 1 0 R/Info 4 0 R>>");
    return pdf;
}

// pdfinfo -isodates: field name to value, trimmed as pdfinfo prints it.
inline std::map<QString, QString> pdfinfoOf(const QString& file, const QStringList& env = {})
{
    const ProcessResult r = runProcess("pdfinfo", {"-isodates", file}, 120000, {}, env);
    std::map<QString, QString> out;
    for (const QString& line : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            out[line.left(colon)] = line.mid(colon + 1).trimmed();
    }
    return out;
}

// The events of a window driver's report (of one window, when named).
inline QList<QJsonObject> reportEvents(const QString& report, const QString& event, const QString& window = {})
{
    QList<QJsonObject> out;
    for (const QByteArray& line : readFileBytes(report).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event").toString() == event && (window.isEmpty() || o.value("window").toString() == window))
            out << o;
    }
    return out;
}

} // namespace tessivo::test
