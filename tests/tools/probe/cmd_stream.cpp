// tessivo-probe stream FILE N: object N's decoded stream data on standard
// output. Exit 4 (nothing written) for a filter outside the decoders; exit 3
// with a warning for damaged data (the decoded prefix is written).

#include "ProbePdf.h"

#include "pdf/reader/parser/PdfStreamData.h"

using namespace tessivo::pdf;

namespace {

int runStream(const tessivo::probe::Args& args)
{
    int number = 0;
    TPDFFile file;
    if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
        return code;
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
