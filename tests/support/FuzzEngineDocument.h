#pragma once
// Shared by the fuzz targets whose input is a whole file opened as an engine
// document. Header only: a fuzz target links its libraries and nothing of
// the test support.

#include "pdf/engine/objects/PdfDocument.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessivo::test::fuzz {

// Opens the input as the program opens a file: empty password, no prompt
// (nothing waits for a person), tables and decoded streams (whole and
// streamed) capped. False
// when it does not open.
inline bool openEngineDocument(tessivo::pdf::engine::TPDFDocument& doc, const uint8_t* data, size_t size)
{
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    doc.State->Doc.Limits.MaxXrefSize = 1 << 20;
    doc.State->Doc.Limits.MaxDecodedLength = 16 << 20;
    doc.State->Doc.Limits.MaxStreamedLength = 64 << 20;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    buffer->open(QIODevice::ReadOnly);
    tessivo::pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    const QString empty;
    return doc.OpenDevice(std::move(buffer), QStringLiteral("fuzz.pdf"), params, &empty);
}

// Takes every byte and keeps none.
class NullDevice : public QIODevice {
protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 len) override { return len; }
};

} // namespace tessivo::test::fuzz
