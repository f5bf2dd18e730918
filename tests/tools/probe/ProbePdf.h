#pragma once
// Opening the PDF file a probe subcommand is given, with the conventions of
// Probe.h: the --password option, exit 2 and one line on standard error when
// the file cannot be opened.

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"

namespace tessivo::probe {

// The reason shown when file.Open() returned status.
QString openFailureReason(const pdf::TPDFFile& file, pdf::TPDFOpenStatus status);

// Opens args.positional[0] with the --password option: Ok, or CannotOpen
// after the line on standard error.
int openPdf(const Args& args, pdf::TPDFFile& file);

// openPdf, after reading an object number from args.positional[1] (a failure
// when it is none).
int openPdfObject(const Args& args, pdf::TPDFFile& file, int& number);

} // namespace tessivo::probe
