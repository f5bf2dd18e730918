#pragma once
// An open PDF file for reading: owns the device and the document record and
// runs the opening sequence (header, startxref, cross-reference chain,
// security handler with the given or the empty password).

#include "pdf/reader/parser/PdfXref.h"

#include <QBuffer>
#include <QFile>
#include <QString>
#include <memory>

namespace tessivo::pdf {

class TPDFFile {
public:
    TPDFOpenStatus Open(const QString& path, const QByteArray* password = nullptr,
                        const TPDFLimits& limits = DefaultPDFLimits());
    TPDFOpenStatus OpenBytes(const QByteArray& bytes, const QByteArray* password = nullptr,
                             const TPDFLimits& limits = DefaultPDFLimits());
    // True when the file itself could not be opened (as opposed to read);
    // DeviceError() says why (an errno, as OpenRegularFile gives it).
    bool DeviceFailed() const { return deviceFailed_; }
    int DeviceError() const { return deviceError_; }
    TPDFStruct& Document() { return document_; }

private:
    std::unique_ptr<QIODevice> device_;
    TPDFStruct document_;
    bool deviceFailed_ = false;
    int deviceError_ = 0;
};

} // namespace tessivo::pdf
