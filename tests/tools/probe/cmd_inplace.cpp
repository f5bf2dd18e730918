// Changes of PDF files where they stand, and the two readers of a file's
// Info entries and XMP.
//
// tessivo-probe strip-meta FILE [OUT] [--info] [--xmp] [--all-xmp] [--linearization] [--password P]
// Removes in place, on a copy of FILE that replaces it (or becomes OUT):
// with --info the Info dictionary, with --xmp the catalog's metadata stream,
// with --all-xmp every XML metadata stream (RemoveInfoAndXMPInPlace with the
// three flags; classic sections are handed on), then with --linearization
// the linearization dictionary. Prints the routine's result, "true" or
// "false". Exit 2 when FILE cannot be opened as a PDF file, 3 (nothing
// changed) for a signed file, 1 when nothing was committed.
//
// tessivo-probe rotate FILE ANGLE [OUT] [--pages LIST] [--resize] [--keep-times] [--password P]
// TPDFInfo.RotatePages with the 1-based pages of LIST ("5,2", "1-3", empty:
// every page) passed 0-based, the resize flag and ANGLE in degrees (a
// decimal point, never a comma); the result replaces FILE or becomes OUT.
// Exit 1, nothing written, when it answers false; 2 when FILE cannot be
// opened.
//
// tessivo-probe info-entries FILE
// Prints ReadInfoEntriesOfFile's lines, one a line, as their bytes.
//
// tessivo-probe read-xmp FILE
// Prints the packet ReadXMPMetadataOfFile gives as UTF-8; exit 1 when there
// is none.

#include "Probe.h"

#include "core/files/FileUtils.h"
#include "pdf/content/docinfo/FileMetadataReaders.h"
#include "pdf/content/docinfo/PDFInfo.h"
#include "pdf/engine/xref/PdfXrefWriter.h"
#include "pdf/reader/inplace/InPlaceCopy.h"
#include "pdf/reader/inplace/InPlaceUpdate.h"
#include "pdf/reader/parser/PdfXref.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QFile>
#include <set>

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::probe;

namespace {

enum { Signed = 3 };

// Why FILE cannot be read; empty when it can. A FIFO is never waited for.
QString unreadable(const QString& file)
{
    int error = 0;
    return OpenRegularFile(file, QIODevice::ReadOnly, error) ? QString() : FileOpenErrorText(error);
}

int runStripMeta(const Args& args)
{
    const QString file = args.positional[0];
    const QString out = args.positional.value(1);
    if (const QString why = unreadable(file); !why.isEmpty())
        return cannotOpen(file, why);
    security::InstallStandardSecurityHandler();
    TInPlaceCopy copy;
    if (!copy.Open(file, out))
        return fail(file + QStringLiteral(": no copy can be made: ") + copy.ErrorString());
    TPDFStruct doc;
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    const TPDFOpenStatus status = OpenPDFStruct(doc, copy.Device(), &password);
    if (status == TPDFOpenStatus::NotPDF || status == TPDFOpenStatus::NoXref)
        return cannotOpen(file, QString::fromLatin1(PDFOpenStatusText(status)));
    if (DocumentHasSignatures(doc)) {
        writeOut(QByteArray("false\n"));
        return fail(file + QStringLiteral(": the file carries a digital signature; it is left as it is"), Signed);
    }
    QString why;
    bool ok = RemoveInfoAndXMPInPlace(doc, args.has("info"), args.has("xmp"), args.has("all-xmp"), &why);
    if (ok && !engine::AppendCompleteXrefSection(doc)) {
        ok = false;
        why = QStringLiteral("the cross-reference section cannot be written");
    }
    if (ok && args.has("linearization") && !RemoveLinearizationDict(copy.Device(), doc.HeaderOffset)) {
        ok = false;
        why = QStringLiteral("the linearization dictionary cannot be written");
    }
    writeOut(QByteArray(ok ? "true\n" : "false\n"));
    if (!ok) {
        copy.Discard();
        return fail(file + QStringLiteral(": nothing changed: ") + why);
    }
    if (!copy.Commit(false))
        return fail(file + QStringLiteral(": the result cannot take its place: ") + copy.ErrorString());
    return Ok;
}

// "5,2", "1-3", "2, 4-5": 1-based pages, given back 0-based.
int runRotate(const Args& args)
{
    const QString file = args.positional[0];
    bool ok = false;
    const double angle = args.positional[1].toDouble(&ok); // QString::toDouble reads the C locale's form
    if (!ok)
        return fail(QStringLiteral("ANGLE must be a number of degrees, such as 90 or -2.5"));
    std::vector<int32_t> pages;
    if (!parsePageList(args.value("pages").value_or(QString()), pages))
        return fail(QStringLiteral("--pages must be like 5,2 or 1-3"));
    if (const QString why = unreadable(file); !why.isEmpty())
        return cannotOpen(file, why);
    TPDFInfo info;
    info.KeepFileTime = args.has("keep-times");
    info.promptForPassword = false;
    info.Password = args.password().value_or(QString());
    if (!info.RotatePages(file, pages, args.has("resize"), float(angle), args.positional.value(2))) {
        const QString reason = !info.LastErrorText.isEmpty() ? info.LastErrorText
                               : info.LastError          ? QString::fromLocal8Bit(strerror(info.LastError))
                                                         : QStringLiteral("the document or its page tree cannot be read whole");
        return fail(file + QStringLiteral(": not rotated: ") + reason);
    }
    return Ok;
}

int runInfoEntries(const Args& args)
{
    const QString file = args.positional[0];
    if (const QString why = unreadable(file); !why.isEmpty())
        return cannotOpen(file, why);
    QStringList lines;
    ReadInfoEntriesOfFile(file, lines);
    QByteArray text;
    for (const QString& line : lines)
        text += line.toLatin1() + '\n';
    writeOut(text);
    return Ok;
}

int runReadXmp(const Args& args)
{
    const QString file = args.positional[0];
    if (const QString why = unreadable(file); !why.isEmpty())
        return cannotOpen(file, why);
    QString xmp;
    if (!ReadXMPMetadataOfFile(file, xmp))
        return fail(file + QStringLiteral(": no XMP packet"));
    writeOut(xmp.toUtf8());
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"strip-meta",
                       "strip-meta FILE [OUT] [--info] [--xmp] [--all-xmp] [--linearization] [--password P]",
                       runStripMeta, 1, 2});
TESSIVO_PROBE_COMMAND({"rotate",
                       "rotate FILE ANGLE [OUT] [--pages LIST] [--resize] [--keep-times] [--password P]",
                       runRotate, 2, 3, {"pages"}});
TESSIVO_PROBE_COMMAND({"info-entries", "info-entries FILE", runInfoEntries, 1, 1});
TESSIVO_PROBE_COMMAND({"read-xmp", "read-xmp FILE", runReadXmp, 1, 1});
