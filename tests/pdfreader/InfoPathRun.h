#pragma once
// Helpers shared by the reader's and the security handler's tests: zlib data
// for Flate streams, and one run of the document-information path as the
// metadata reader makes it.

#include "pdf/reader/parser/PdfLexer.h"
#include "pdf/reader/parser/PdfPageTree.h"
#include "pdf/reader/parser/PdfXref.h"

#include <QByteArray>
#include <QIODevice>
#include <zlib.h>

namespace tessivo::test {

inline QByteArray zlibCompress(const QByteArray& in)
{
    uLongf len = compressBound(uLong(in.size()));
    QByteArray out(int(len), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.constData()),
             uLong(in.size()));
    out.resize(int(len));
    return out;
}

// What the document-information path hands back. Set root before the run to
// give the catalog's text, as a caller that already has it does.
struct InfoPathRun {
    QByteArray info, root, trailer, pages;
    int64_t infoOnlyPrev = -1;
    bool classic = true;
};

// Reads the header and startxref of device into doc, then runs the path;
// false when any of the three fails.
inline bool RunInfoPath(tessivo::pdf::TPDFStruct& doc, QIODevice& device, InfoPathRun& run,
                        const tessivo::pdf::TPDFPasswordCallback& ask = {})
{
    using namespace tessivo::pdf;
    doc.Stream = &device;
    return ReadPDFHeader(doc) && FindStartXref(doc) &&
           ReadXrefForInfo(doc, run.info, run.root, ask, run.infoOnlyPrev, run.classic, run.trailer, run.pages);
}

} // namespace tessivo::test
