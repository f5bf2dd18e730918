#pragma once
// Save As of the reader's PDF documents: the engine writes a whole new copy
// (with the changes made to the open document, such as the view's rotation
// written into the pages, and the source's encryption) into the safe-output
// helper's temporary file, which replaces the target only when complete.

#include "imaging/pdfium/PdfiumBinding.h"

#include <QString>

class QIODevice;

namespace tessivo::reader {

// An FPDF_FILEWRITE record followed by the stream it writes to.
struct TStreamFileWrite : FPDF_FILEWRITE {
    QIODevice* Stream = nullptr;
};

// The WriteBlock callback of a TStreamFileWrite: writes the block to the
// stream and answers whether all of it was written.
int WriteBlockToStream(FPDF_FILEWRITE* write, const void* data, unsigned long size);

// Writes a copy of document to target. sourceFile is the file the document
// was opened from (empty for a stream): the copy never replaces it. False
// with the reason in error when the copy could not be made; the target is
// then as it was. Takes the engine lock.
bool SaveDocumentCopy(FPDF_DOCUMENT document, const QString& sourceFile, const QString& target, QString& error);

} // namespace tessivo::reader
