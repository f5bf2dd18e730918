// tessivo-probe xref FILE: the entries of objects in use, in object-number
// order, as "N/G: uncompressed; offset = O" or "N/G: compressed; stream = S,
// index = I". Free and deleted objects are left out.

#include "ProbePdf.h"

using namespace tessivo::pdf;

namespace {

int runXref(const tessivo::probe::Args& args)
{
    TPDFFile file;
    if (const int code = tessivo::probe::openPdf(args, file); code != tessivo::probe::Ok)
        return code;
    tessivo::probe::writeOut(FormatXrefListing(file.Document()));
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"xref", "xref FILE [--password P]", runXref, 1, 1});
