// tessivo-probe-all datetext [--fmt PDF|display] TEXT... : each text typed
// in the process's locale (LC_TIME) read as a date, one JSON line per text:
// {"text", "pdf"}, "pdf" null when the text is refused. --fmt display reads
// the texts as DisplayDateToPDFDate does (the program's displayed form, the
// local zone's name after the time, is taken too).

#include "Probe.h"

#include "pdf/reader/text/PdfDates.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::probe;

namespace {

int runDateText(const Args& args)
{
    const QString fmt = args.value("fmt").value_or(QStringLiteral("PDF"));
    const bool display = fmt.compare(QLatin1String("display"), Qt::CaseInsensitive) == 0;
    if (!display && fmt.compare(QLatin1String("PDF"), Qt::CaseInsensitive) != 0)
        return fail("datetext --fmt " + fmt + ": PDF or display");
    const tessivo::TDateFormatSettings settings = tessivo::DateFormatSettingsFromLocale();
    for (const QString& text : args.positional) {
        const QByteArray pdf =
            display ? tessivo::DisplayDateToPDFDate(text) : tessivo::DateTextToPDFDateFmt(text, settings);
        QJsonObject o;
        o[QStringLiteral("text")] = text;
        o[QStringLiteral("pdf")] = pdf.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(pdf));
        writeOut(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"datetext", "datetext [--fmt PDF|display] TEXT...", runDateText, 1, -1, {"fmt"}});
