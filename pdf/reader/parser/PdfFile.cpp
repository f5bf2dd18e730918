#include "pdf/reader/parser/PdfFile.h"

namespace tessivo::pdf {

TPDFOpenStatus TPDFFile::Open(const QString& path, const QByteArray* password, const TPDFLimits& limits)
{
    auto file = std::make_unique<QFile>(path);
    deviceFailed_ = !file->open(QIODevice::ReadOnly);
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
    device_ = std::move(buffer);
    return OpenPDFStruct(document_, device_.get(), password, limits);
}

} // namespace tessivo::pdf
