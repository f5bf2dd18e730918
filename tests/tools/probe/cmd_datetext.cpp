// tessivo-probe-all datetext TEXT... : each text typed in the process's
// locale (LC_TIME) read as a date, one JSON line per text: {"text", "pdf"},
// "pdf" null when the text is refused.

#include "Probe.h"

#include "pdf/reader/text/PdfDates.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::probe;

namespace {

int runDateText(const Args& args)
{
    if (const auto fmt = args.value("fmt"); fmt && fmt->compare(QLatin1String("PDF"), Qt::CaseInsensitive) != 0)
        return fail("datetext --fmt " + *fmt + ": not available in this build");
    const tessivo::TDateFormatSettings settings = tessivo::DateFormatSettingsFromLocale();
    for (const QString& text : args.positional) {
        const QByteArray pdf = tessivo::DateTextToPDFDateFmt(text, settings);
        QJsonObject o;
        o[QStringLiteral("text")] = text;
        o[QStringLiteral("pdf")] = pdf.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(pdf));
        writeOut(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"datetext", "datetext [--fmt PDF] TEXT...", runDateText, 1, -1, {"fmt"}});
