#pragma once
// Opening the PDF file a probe subcommand is given, with the conventions of
// Probe.h: the --password option, exit 2 and one line on standard error when
// the file cannot be opened.

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"

#include <cstdint>
#include <optional>

namespace tessivo::pdf::engine {
class TPDFDocument;
struct TPDFRectRec;
}

namespace tessivo::probe {

// The reason shown when file.Open() returned status.
QString openFailureReason(const pdf::TPDFFile& file, pdf::TPDFOpenStatus status);

// Opens args.positional[0] with the --password option: Ok, or CannotOpen
// after the line on standard error.
int openPdf(const Args& args, pdf::TPDFFile& file);

// openPdf, after reading an object number from args.positional[1] (a failure
// when it is none).
int openPdfObject(const Args& args, pdf::TPDFFile& file, int& number);

// Opens path as an engine document, without a prompt, with password (absent:
// none given) for the handlers of scope (0: strings and streams): Ok, or
// CannotOpen after the line on standard error.
int openDocument(pdf::engine::TPDFDocument& doc, const QString& path, const std::optional<QString>& password,
                 uint8_t scope = 0);

// "L,B,R,T" (numbers as C writes them; "nan" and "inf" read as such) into
// rect; false when it is not four numbers.
bool parseRect(const QString& text, pdf::engine::TPDFRectRec& rect);

} // namespace tessivo::probe
