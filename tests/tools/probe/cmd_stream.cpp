// tessivo-probe stream FILE N: object N's decoded stream data on standard
// output. Exit 4 (nothing written) for a filter outside the decoders; exit 3
// with a warning for damaged data (the decoded prefix is written).

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfStreamData.h"

using namespace tessivo::pdf;

namespace {

int runStream(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    bool ok = false;
    const int number = args.positional[1].toInt(&ok);
    if (!ok || number < 0)
        return tessivo::probe::fail(QStringLiteral("not an object number: %1").arg(args.positional[1]));
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    TPDFFile file;
    const TPDFOpenStatus st = file.Open(path, &password);
    if (st != TPDFOpenStatus::Ok)
        return tessivo::probe::cannotOpen(path, file.DeviceFailed() ? QStringLiteral("cannot read the file")
                                                                    : QString::fromLatin1(PDFOpenStatusText(st)));
    TBigByteArray data;
    TFilterStatus status = TFilterStatus::Ok;
    ReadStreamData(file.Document(), number, data, &status);
    switch (status) {
    case TFilterStatus::Ok:
        tessivo::probe::writeOut(data);
        return tessivo::probe::Ok;
    case TFilterStatus::Damaged:
        tessivo::probe::writeOut(data);
        return tessivo::probe::fail(QStringLiteral("warning: object %1: stream data is damaged; decoded prefix written")
                                        .arg(number),
                                    3);
    case TFilterStatus::Unsupported:
        return tessivo::probe::fail(QStringLiteral("object %1: a filter of this stream is not supported").arg(number), 4);
    case TFilterStatus::TooLarge:
        return tessivo::probe::fail(QStringLiteral("object %1: decoded data passes the size limit").arg(number));
    case TFilterStatus::Unreadable:
        break;
    }
    return tessivo::probe::fail(QStringLiteral("object %1 is not a readable stream").arg(number));
}

} // namespace

TESSIVO_PROBE_COMMAND({"stream", "stream FILE N [--password P]", runStream, 2, 2});
