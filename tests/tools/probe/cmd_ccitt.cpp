// tessivo-probe ccitt FILE N OUT.pbm: object N's fax-coded data (earlier
// filters applied) decoded with its /DecodeParms into a binary PBM of
// Columns x the rows decoded; a pixel is black where the decoded sample is 0
// (/Decode and /ImageMask not applied). Prints "ROWS DAMAGED". Exit 3 with
// damaged rows (OUT written), 4 when object N is not fax-coded.

#include "ProbePdf.h"

#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"

#include <QSaveFile>

using namespace tessivo::pdf;

namespace {

int runCcitt(const tessivo::probe::Args& args)
{
    int number = 0;
    TPDFFile file;
    if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
        return code;
    TBigByteArray data;
    TCCITTParams p;
    TFilterStatus fs = TFilterStatus::Ok;
    switch (ReadCCITTStreamData(file.Document(), number, data, p, nullptr, &fs)) {
    case TCCITTStreamStatus::Ok:
        break;
    case TCCITTStreamStatus::NotCCITT:
        return tessivo::probe::fail(QStringLiteral("object %1 is not fax-coded").arg(number), 4);
    case TCCITTStreamStatus::Unreadable:
        return tessivo::probe::fail(QStringLiteral("object %1 is not a readable stream").arg(number));
    case TCCITTStreamStatus::Filters:
        return tessivo::probe::fail(
            QStringLiteral("object %1: a filter before CCITTFaxDecode %2")
                .arg(number)
                .arg(fs == TFilterStatus::Damaged ? QStringLiteral("met damaged data")
                                                  : QStringLiteral("is not supported or passes the size limit")));
    }
    TCCITTDecodeReport report;
    if (!CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns, p.EncodedByteAlign,
                            &report))
        return tessivo::probe::fail(QStringLiteral("object %1: /Columns %2 is refused").arg(number).arg(p.Columns));

    // PBM: 1 is black, so every sample is inverted (sample 0 is black in
    // DeviceGray, whatever BlackIs1 made of the coded colours). Padding bits
    // are 0 in PBM.
    const int rowBytes = (p.Columns + 7) / 8;
    const uint8_t lastMask = uint8_t(0xFFu << ((8 - p.Columns % 8) % 8));
    QByteArray pbm = "P4\n" + QByteArray::number(p.Columns) + " " + QByteArray::number(report.Rows) + "\n";
    const qsizetype head = pbm.size();
    pbm.append(data);
    auto* bits = reinterpret_cast<uint8_t*>(pbm.data()) + head;
    for (int64_t r = 0; r < report.Rows; ++r) {
        uint8_t* row = bits + r * rowBytes;
        for (int i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(~row[i]);
        row[rowBytes - 1] &= lastMask;
    }
    QSaveFile out(args.positional[2]);
    if (!out.open(QIODevice::WriteOnly) || out.write(pbm) != pbm.size() || !out.commit())
        return tessivo::probe::fail(QStringLiteral("cannot write %1").arg(args.positional[2]));
    tessivo::probe::writeOut(QStringLiteral("%1 %2\n").arg(report.Rows).arg(report.DamagedRows));
    return report.DamagedRows > 0 ? 3 : tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"ccitt", "ccitt FILE N OUT.pbm [--password P]", runCcitt, 3, 3});
