// tessivo-probe pdffunction FILE OBJ IN... [--password P]: the function that
// object OBJ of FILE holds, evaluated at the inputs IN: its outputs as one
// JSON array on one line. Exit 1 when the object gives no function or the
// inputs do not fit it, 2 when FILE cannot be opened.

#include "ProbePdf.h"

#include "pdf/content/colorspace/PdfFunctions.h"
#include "pdf/reader/parser/PdfObjectReader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

using namespace tessivo::pdf;

namespace {

int runPdfFunction(const tessivo::probe::Args& args)
{
    std::vector<float> in;
    for (qsizetype i = 2; i < args.positional.size(); ++i) {
        bool ok = false;
        in.push_back(args.positional[i].toFloat(&ok)); // QString reads numbers in the C locale
        if (!ok)
            return tessivo::probe::fail(QStringLiteral("not a number: %1").arg(args.positional[i]));
    }
    int number = 0;
    TPDFFile file;
    if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
        return code;
    QByteArray text;
    if (!GetObjectText(file.Document(), number, text))
        return tessivo::probe::fail(QStringLiteral("no function: object %1 cannot be read").arg(number));
    const QByteArray reference = QByteArray::number(number) + " 0 R";
    int32_t position = 1;
    const std::unique_ptr<TPDFFunction> f = CreatePDFFunction(reference, file.Document(), position);
    if (!f)
        return tessivo::probe::fail(
            QStringLiteral("no function: object %1 is no function that can be read").arg(number));
    if (int32_t(in.size()) != f->M)
        return tessivo::probe::fail(QStringLiteral("the function takes %1 inputs, %2 given").arg(f->M).arg(in.size()));
    std::vector<float> out(size_t(f->N), 0.0f);
    f->Transform(in.data(), out.data());
    QJsonArray array;
    for (const float y : out)
        array.append(double(y));
    tessivo::probe::writeOut(QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n');
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"pdffunction", "pdffunction FILE OBJ IN... [--password P]", runPdfFunction, 2, -1});
