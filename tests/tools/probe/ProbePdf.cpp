/*
 * Opens the PDF a subcommand was given, either as a plain TPDFFile or as an engine document, and
 * turns a failed open into the CannotOpen exit code with a reason. Helpers that take Args index
 * its positional list unchecked, so the command's minArgs has to cover the entries they read.
 */
#include "ProbePdf.h"

#include "core/files/FileUtils.h"
#include "pdf/engine/objects/PdfDocument.h"
#include "pdf/engine/objects/PdfObject.h"
#include "pdf/reader/parser/PdfXref.h"

namespace tessivo::probe {

QString openFailureReason(const pdf::TPDFFile& file, pdf::TPDFOpenStatus status)
{
    // A device error wins over the parser's status, which is used only when the device did not
    // fail.
    return file.DeviceFailed() ? FileOpenErrorText(file.DeviceError())
                               : QString::fromLatin1(pdf::PDFOpenStatusText(status));
}

int openPdf(const Args& args, pdf::TPDFFile& file)
{
    const QString path = args.positional[0];
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    const pdf::TPDFOpenStatus st = file.Open(path, &password);
    if (st != pdf::TPDFOpenStatus::Ok)
        return cannotOpen(path, openFailureReason(file, st));
    return Ok;
}

int openPdfObject(const Args& args, pdf::TPDFFile& file, int& number)
{
    bool ok = false;
    number = args.positional[1].toInt(&ok);
    // Checked before the file is opened, so a bad number exits with Failure, not CannotOpen.
    if (!ok || number < 0)
        return fail(QStringLiteral("not an object number: %1").arg(args.positional[1]));
    return openPdf(args, file);
}

int openDocument(pdf::engine::TPDFDocument& doc, const QString& path, const std::optional<QString>& password,
                 uint8_t scope)
{
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    params.Scope = scope;
    // A null pointer keeps "no password given" distinct from an empty password; openPdf treats the
    // two alike.
    if (!doc.OpenFile(path, params, password ? &*password : nullptr))
        return cannotOpen(path, QStringLiteral("not opened as a PDF document: ") + doc.OpenError);
    return Ok;
}

bool parseRect(const QString& text, pdf::engine::TPDFRectRec& rect)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok)
            return false;
    }
    // Reached only when all four parts parsed, so rect is unchanged on failure.
    rect = pdf::engine::TPDFRectRec{v[0], v[1], v[2], v[3]};
    return true;
}

} // namespace tessivo::probe
