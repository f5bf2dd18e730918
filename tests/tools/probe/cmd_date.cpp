// tessivo-probe date "D:..." : the instant of a PDF date in ISO 8601 UTC on
// line 1 and its packed value in decimal on line 2. A date without a zone is
// local time at that date. Exit 1 with nothing on standard output when the
// text is no valid PDF date.

#include "Probe.h"

#include "pdf/reader/text/PdfDates.h"

using namespace tessivo::probe;

namespace {

int runDate(const Args& args)
{
    const QByteArray text = args.positional[0].toLatin1();
    const tessivo::PackedDate packed = tessivo::PDFDateToPackedDate(text);
    if (packed == 0)
        return fail("not a valid PDF date: " + args.positional[0]);
    int y, mo, d, h, mi, s, ms;
    tessivo::DecodePackedDate(packed, y, mo, d, h, mi, s, ms);
    const QString iso = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", y, mo, d, h, mi, s);
    writeOut(iso + "\n" + QString::number(packed) + "\n");
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"date", "date \"D:YYYYMMDDHHmmSSOHH'mm'\"", runDate, 1, 1});
