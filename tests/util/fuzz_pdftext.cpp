// Fuzz entry for the readers of outside text: PDF dates and text strings, ISO
// 8601 dates, HTML character references, code pages and length-prefixed
// strings and property lists.

#include "core/text/Encodings.h"
#include "pdf/reader/text/PdfDates.h"

#include <QBuffer>
#include <QObject>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    tessivo::PDFTextStringToWide(bytes);
    tessivo::SimplifyPDFTextString(bytes);
    tessivo::PDFDateToPackedDate(bytes);
    tessivo::PDFDateToISO8601(bytes);
    tessivo::ISO8601ToFileTime(QString::fromLatin1(bytes));
    tessivo::DecodeHTMLEntities(QString::fromUtf8(bytes));
    tessivo::EscapeJSString(QString::fromUtf8(bytes));
    for (int cp : {1252, 1250, 437, 932, 936, 949, 950})
        tessivo::WideToCodePageStr(tessivo::CodePageToWideStr(bytes, cp), cp);
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    tessivo::ReadStreamString(buf);
    buf.seek(0);
    QObject o;
    tessivo::ReadPersistentProperties(o, buf);
    return 0;
}
