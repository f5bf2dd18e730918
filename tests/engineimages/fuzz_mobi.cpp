// Fuzz entry of the Mobipocket reader: the input is a whole book. It is
// opened over a buffer, and every page's record and the cover are fetched
// (pictures are not decoded: that is the image readers' own target). A book
// that opens must give pages that are records of the file, in order, each
// starting like a picture file.

#include "pdf/engine/mobi/MobiDoc.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buffer->open(QIODevice::ReadOnly);
    TMobiDoc book;
    if (!book.OpenStream(buffer))
        return 0;
    const int records = book.Reader->NumberOfRecords();
    int previous = 0;
    for (int i = 0; i < book.ImageCount(); ++i) {
        const int record = book.ImageRecords[size_t(i)];
        if (record <= previous || record >= records)
            __builtin_trap();
        previous = record;
        QByteArray bytes;
        if (!book.GetImageData(i, bytes) || bytes.size() != book.Reader->RecordSize(record) ||
            !TMobiDoc::IsImageRecord(bytes.left(18)))
            __builtin_trap();
    }
    QByteArray cover;
    book.GetImageData(-1, cover);
    QByteArray beyond;
    if (book.GetImageData(book.ImageCount(), beyond))
        __builtin_trap();
    return 0;
}
