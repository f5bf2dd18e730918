/*
 * Opens a PDF from a path or from bytes and keeps its device and document record together, while
 * OpenPDFStruct does the parsing.
 */
#include "pdf/reader/parser/PdfFile.h"

#include "core/files/FileUtils.h"

namespace tessivo::pdf {

TPDFOpenStatus TPDFFile::Open(const QString& path, const QByteArray* password, const TPDFLimits& limits)
{
    // Only a regular file: a FIFO would keep the open waiting for a writer.
    auto file = OpenRegularFile(path, QIODevice::ReadOnly, deviceError_);
    deviceFailed_ = !file;
    // NotPDF is also the answer for a file that could not be opened, so deviceFailed_ is what
    // tells the two cases apart. The record is reset so that it does not keep an earlier document.
    if (deviceFailed_) {
        document_ = TPDFStruct{};
        return TPDFOpenStatus::NotPDF;
    }
    device_ = std::move(file);
    return OpenPDFStruct(document_, device_.get(), password, limits);
}

TPDFOpenStatus TPDFFile::OpenBytes(const QByteArray& bytes, const QByteArray* password, const TPDFLimits& limits)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    deviceFailed_ = false;
    deviceError_ = 0;
    device_ = std::move(buffer);
    return OpenPDFStruct(document_, device_.get(), password, limits);
}

} // namespace tessivo::pdf
