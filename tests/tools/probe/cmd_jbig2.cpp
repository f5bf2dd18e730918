// tessivo-probe jbig2 FILE [N] OUT.pbm [--globals G] [--password P]: the
// JBIG2Decode image object N of a PDF file (its /JBIG2Globals from its
// /DecodeParms), or a raw embedded stream FILE (globals from the file G),
// decoded to its page and written as a binary PBM (P4, 1 = black). Prints
// "WIDTH HEIGHT". Exit 3 when the decoding ended early (OUT written, the
// reason on standard error), 4 when the decoder gives no page (nothing
// written), 2 when FILE, G, the object or its globals cannot be read, 1 when
// object N is not a JBIG2Decode image.

#include "ProbePdf.h"

#include "imaging/jbig2/JBIG2Decode.h"
#include "imaging/jbig2/JBIG2StreamData.h"

#include "core/files/SafeOutput.h"

#include <QFile>

using namespace tessivo::imaging;
using namespace tessivo::pdf;

namespace {

bool readWhole(const QString& path, QByteArray& out, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return false;
    }
    out = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString();
        return false;
    }
    return true;
}

int runJbig2(const tessivo::probe::Args& args)
{
    const bool fromPdf = args.positional.size() == 3;
    TBigByteArray data, globals;
    if (fromPdf) {
        int number = 0;
        TPDFFile file;
        if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
            return code;
        TFilterStatus fs = TFilterStatus::Ok;
        switch (ReadJBIG2StreamData(file.Document(), number, data, globals, nullptr, &fs)) {
        case TImageStreamStatus::Ok:
            break;
        case TImageStreamStatus::NotThisFilter:
            return tessivo::probe::fail(QStringLiteral("object %1 is not a JBIG2Decode image").arg(number));
        case TImageStreamStatus::Unreadable:
            return tessivo::probe::fail(
                QStringLiteral("object %1 or its /JBIG2Globals is not a readable stream").arg(number),
                tessivo::probe::CannotOpen);
        case TImageStreamStatus::Filters:
            return tessivo::probe::fail(QStringLiteral("object %1: a filter before JBIG2Decode failed").arg(number));
        }
    } else {
        QString error;
        if (!readWhole(args.positional[0], data, error))
            return tessivo::probe::cannotOpen(args.positional[0], error);
        if (const auto g = args.value("globals"); g && !readWhole(*g, globals, error))
            return tessivo::probe::cannotOpen(*g, error);
    }
    TJBIG2DecodeReport report;
    if (!JBIG2DecodeData(data, globals, &report))
        return tessivo::probe::fail(QStringLiteral("no page: %1").arg(report.Reason), 4);

    const QByteArray pbm =
        "P4\n" + QByteArray::number(report.Width) + " " + QByteArray::number(report.Height) + "\n" + data;
    const QString outName = args.positional.last();
    int error = 0;
    if (!tessivo::WriteFileSafely(outName, pbm, {}, &error))
        return tessivo::probe::fail(QStringLiteral("cannot write %1: %2").arg(outName, tessivo::SystemErrorText(error)));
    tessivo::probe::writeOut(QStringLiteral("%1 %2\n").arg(report.Width).arg(report.Height));
    if (report.Partial)
        return tessivo::probe::fail(QStringLiteral("partial: %1").arg(report.Reason), 3);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"jbig2", "jbig2 FILE [N] OUT.pbm [--globals G] [--password P]", runJbig2, 2, 3, {"globals"}});
