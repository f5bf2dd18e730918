// tessivo-probe blank OUT VERSION [W H]: a new one-page PDF file. Objects: 1
// catalog, 2 page tree, 3 Info <</Producer(tessivo-probe)>>, 4 the page with
// /MediaBox [0 0 W H] (default 595.276 841.89), 6 its content (an ellipse
// and a rounded rectangle, stroked); 5 is unused. VERSION as 14 or 1.4: a
// cross-reference table below 15, else a stream. The file is written beside
// OUT and put in place as a new file. Exit 1 with the logged line when OUT
// exists or cannot be made.

#include "Probe.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/files/TempFiles.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/xref/PdfXrefWriter.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

// Writes the whole file front to back on an open, empty device. Each object's offset goes into
// xref as it is written, so the cross-reference section has to come after the objects and the
// startxref line after that. False means some step failed and the caller must discard what was
// written.
bool writeBlank(QFile& out, int version, double width, double height)
{
    // The seek puts the position at the end of the header, wherever the header writer left it, so
    // that object 1 follows it.
    if (!WritePDFHeaderAt(&out, version, 0) || !out.seek(out.size()))
        return false;
    TPDFXrefObj xref(0);
    // Builds an object from its PDF text, appends it and records where it began. A negative result
    // from either the write or the entry counts as failure.
    auto write = [&](int32_t number, const QByteArray& text) {
        auto o = TPDFObject::CreateFromText(text);
        const int64_t at = o->WriteTo(&out, nullptr, nullptr, number, false);
        return at >= 0 && xref.AddEntry(number, 0, xtInUse, at) >= 0;
    };
    if (!write(1, "<</Type/Catalog/Pages 2 0 R>>") || !write(2, "<</Type/Pages/Kids[4 0 R]/Count 1>>") ||
        !write(3, "<</Producer(tessivo-probe)>>") ||
        !write(4, "<</Type/Page/Parent 2 0 R/MediaBox [0 0 " + FormatPDFReal(width) + ' ' + FormatPDFReal(height) +
                      "]/Resources<<>>/Contents 6 0 R>>"))
        return false;
    const QByteArray content =
        EllipsePath(100, 100, 300, 200) + "S " + RoundedRectPath(50, 50, 350, 250, 40, 30) + "S";
    const int64_t at = out.pos();
    // /Length counts only the content bytes. The line feed before endstream lies outside it, as
    // PDF expects. The offset was taken just before, since an entry must point at "6 0 obj" and
    // not past it.
    const QByteArray stream = "6 0 obj\r\n<</Length " + QByteArray::number(content.size()) + ">>stream\n" + content +
                              "\nendstream\nendobj\r\n";
    if (out.write(stream) != stream.size())
        return false;
    xref.AddEntry(6, 0, xtInUse, at);
    const int64_t xrefAt = out.pos();
    // Versions 10 to 14 get the classic table, as cross-reference streams came with PDF 1.5. The 3
    // and 1 match the Info and catalog objects written above.
    if (!xref.WriteNewXref(TTrailer{}, version < 15, 3, 0, 1, &out))
        return false;
    // startxref must name the first byte of the cross-reference section, hence xrefAt was read
    // before that section was written.
    const QByteArray tail = "startxref\r\n" + QByteArray::number(qlonglong(xrefAt)) + "\r\n%%EOF\r\n";
    return out.write(tail) == tail.size() && out.flush();
}

int runBlank(const tessivo::probe::Args& args)
{
    const QString target = args.positional[0];
    int version = 0;
    if (!tessivo::probe::parseVersion(args.positional[1], version))
        return tessivo::probe::fail(QStringLiteral("VERSION must be like 14 or 1.4"));
    // A4 in points: 210 mm / 25.4 * 72 = 595.276 and 297 mm / 25.4 * 72 = 841.89.
    double width = 595.276, height = 841.89;
    // Registration lets through two to four arguments, so three means a W without its H.
    if (args.positional.size() == 3)
        return tessivo::probe::fail(QStringLiteral("give both W and H"));
    if (args.positional.size() == 4) {
        bool okW = false, okH = false;
        width = args.positional[2].toDouble(&okW);
        height = args.positional[3].toDouble(&okH);
        if (!okW || !okH)
            return tessivo::probe::fail(QStringLiteral("W and H must be numbers"));
    }
    QString temp;
    try {
        temp = GetUniqueTempFileName(QFileInfo(target).absoluteFilePath(), QStringLiteral(".tmp"));
    } catch (const ETempFileNameError&) {
    }
    QString log;
    // An empty name is how the swallowed exception above shows up here. No file has been made yet,
    // so there is nothing to remove.
    if (temp.isEmpty()) {
        QString name = target;
        AskFileErrorAction(fekCreate, SystemErrorText(EACCES), name, false, &log, QString(), 1, 1);
        return tessivo::probe::fail(log.trimmed());
    }
    {
        // The inner block closes the file before ReplaceOutputFile moves it; Windows does not
        // normally rename a file that is still open.
        QFile out(temp);
        if (!out.open(QIODevice::ReadWrite) || !writeBlank(out, version, width, height)) {
            QFile::remove(temp);
            return tessivo::probe::fail(temp + QStringLiteral(": cannot be written"));
        }
    }
    if (ReplaceOutputFile(temp, target, 2, &log, 1, 0) != rrDone) {
        QFile::remove(temp);
        return tessivo::probe::fail(log.trimmed());
    }
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"blank", "blank OUT VERSION [W H]", runBlank, 2, 4});
