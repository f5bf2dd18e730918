#include "reader/pdf/PdfSaveAs.h"

#include "core/files/SafeOutput.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIODevice>
#include <mutex>
#include <sys/stat.h>

namespace tessivo::reader {

int WriteBlockToStream(FPDF_FILEWRITE* write, const void* data, unsigned long size)
{
    auto* record = static_cast<TStreamFileWrite*>(write);
    if (!record->Stream)
        return 0;
    if (size == 0)
        return 1;
    return record->Stream->write(static_cast<const char*>(data), qint64(size)) == qint64(size) ? 1 : 0;
}

namespace {

// Whether two names denote one file (links followed).
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString tr(const char* text) { return QCoreApplication::translate("TPDFDocumentHandler", text); }

} // namespace

bool SaveDocumentCopy(FPDF_DOCUMENT document, const QString& sourceFile, const QString& target, QString& error)
{
    error.clear();
    if (!document) {
        error = tr("No document is open");
        return false;
    }
    // The open document reads its file while the copy is written.
    if (!sourceFile.isEmpty() && sameFile(sourceFile, target)) {
        error = tr("A copy cannot replace the document it is made from");
        return false;
    }
    TSafeOutputOptions options;
    options.buffered = true;
    TSafeOutputFile out(target, options);
    if (!out.Open()) {
        error = out.ErrorString();
        return false;
    }
    TStreamFileWrite write;
    write.version = 1;
    write.WriteBlock = &WriteBlockToStream;
    write.Stream = out.Device();
    bool saved = false;
    {
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        // A signed source keeps every signed byte: the changes are appended
        // to a copy of it instead of a new file being written.
        const bool signedSource = imaging::Pdfium.FPDF_GetSignatureCount(document) > 0;
        saved = imaging::Pdfium.FPDF_SaveAsCopy(document, &write,
                                                signedSource ? FPDF_INCREMENTAL : FPDF_NO_INCREMENTAL) != 0;
    }
    if (!saved) {
        // A write that failed has its reason in the output; else the engine
        // could not write the document.
        error = out.Error() != 0 ? out.ErrorString() : tr("The document could not be written");
        out.Discard();
        return false;
    }
    if (!out.Commit()) {
        error = out.ErrorString();
        return false;
    }
    return true;
}

} // namespace tessivo::reader
