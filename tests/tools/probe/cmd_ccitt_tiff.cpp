// tessivo-probe ccitt-tiff FILE N OUT.tif [--password P]: object N's
// fax-coded data (earlier filters applied) written undecoded as a one-strip
// TIFF with the image's /Width and /Height and its /DecodeParms. Prints the
// TIFF's "COMPRESSION T4OPTIONS". Exit 4 when object N is not fax-coded or
// the data has no TIFF form (nothing written).

#include "ProbePdf.h"

#include "imaging/tiff/TiffImage.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfObjectReader.h"

using namespace tessivo::pdf;

namespace {

int64_t dictInteger(TPDFStruct& document, QByteArray& dict, const char* key)
{
    int32_t pos = 0;
    if (FindTopLevelKeyResolved(document, dict, key, pos) != vtInteger)
        return 0;
    return ReadPDFInteger(dict, pos);
}

int runCcittTiff(const tessivo::probe::Args& args)
{
    int number = 0;
    TPDFFile file;
    if (const int code = tessivo::probe::openPdfObject(args, file, number); code != tessivo::probe::Ok)
        return code;
    TBigByteArray data;
    TCCITTParams p;
    QByteArray dict;
    switch (ReadCCITTStreamData(file.Document(), number, data, p, &dict)) {
    case TCCITTStreamStatus::Ok:
        break;
    case TCCITTStreamStatus::NotCCITT:
        return tessivo::probe::fail(QStringLiteral("object %1 is not fax-coded").arg(number), 4);
    case TCCITTStreamStatus::Unreadable:
    case TCCITTStreamStatus::Filters:
        return tessivo::probe::fail(QStringLiteral("object %1: its fax-coded data cannot be read").arg(number));
    }
    const int64_t width = dictInteger(file.Document(), dict, "/Width");
    const int64_t height = dictInteger(file.Document(), dict, "/Height");
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const tessivo::imaging::TCCITTTiffForm form = tessivo::imaging::CCITTTiffForm(bytes, data.size(), p);
    if (!form.Exists)
        return tessivo::probe::fail(QStringLiteral("object %1: this fax coding has no TIFF form").arg(number), 4);
    if (!tessivo::imaging::SaveCCITTStripAsTiff(args.positional[2], bytes, data.size(), width, height, p))
        return tessivo::probe::fail(QStringLiteral("cannot write %1 (/Width %2, /Height %3)")
                                        .arg(args.positional[2])
                                        .arg(width)
                                        .arg(height));
    tessivo::probe::writeOut(QStringLiteral("%1 %2\n").arg(form.Compression).arg(form.T4Options));
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"ccitt-tiff", "ccitt-tiff FILE N OUT.tif [--password P]", runCcittTiff, 3, 3});
