// tessivo-probe xref FILE: the entries of objects in use, in object-number
// order, as "N/G: uncompressed; offset = O" or "N/G: compressed; stream = S,
// index = I". Free and deleted objects are left out.

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfObjectReader.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

using namespace tessivo::pdf;

namespace {

int runXref(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    TPDFFile file;
    const TPDFOpenStatus st = file.Open(path, &password);
    if (st != TPDFOpenStatus::Ok)
        return tessivo::probe::cannotOpen(path, file.DeviceFailed() ? QStringLiteral("cannot read the file")
                                                                    : QString::fromLatin1(PDFOpenStatusText(st)));
    TPDFStruct& doc = file.Document();
    struct Row {
        int32_t number, generation;
        TXrefObj entry;
    };
    std::vector<Row> rows;
    const TXrefBook& book = *doc.XrefBook;
    for (size_t n = 0; n < doc.Xref.size(); ++n) {
        const TXrefObj e = doc.Xref[n];
        if (e.First == 0)
            continue;
        const int32_t listed = n < book.Generation.size() ? book.Generation[n] : 0;
        rows.push_back(Row{int32_t(n), listed, e});
    }
    for (const TXrefGenerationEntry& g : book.OtherGenerations)
        rows.push_back(Row{g.Number, g.Generation, g.Entry});
    // The generation shown for a plain object is the one its head states.
    for (Row& r : rows) {
        if (r.entry.Second >= 0) {
            r.generation = 0;
            continue;
        }
        int32_t n = 0, g = 0;
        if (ReadObjectHeadAt(doc.Stream, r.entry.First, n, g) && n == r.number)
            r.generation = g;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.number, a.generation) < std::tie(b.number, b.generation);
    });
    QByteArray out;
    char line[160];
    for (const Row& r : rows) {
        if (r.entry.Second < 0)
            std::snprintf(line, sizeof line, "%d/%d: uncompressed; offset = %d\n", r.number, r.generation,
                          r.entry.First);
        else
            std::snprintf(line, sizeof line, "%d/%d: compressed; stream = %d, index = %d\n", r.number,
                          r.generation, r.entry.First, r.entry.Second);
        out.append(line);
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"xref", "xref FILE [--password P]", runXref, 1, 1});
