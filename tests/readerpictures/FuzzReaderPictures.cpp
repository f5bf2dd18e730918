// Fuzz target of the reader's picture documents: the bytes opened as each
// kind (a TIFF from a file and from a stream, a picture of Qt's readers, a
// JPEG 2000 file, a comic book) and page 1 rendered at 128 pixels wide in
// both passes, then drawn as a snapshot; and the EXIF thumbnail search over
// the same bytes. Everything runs on this thread: the opens and renderings
// are the worker's tasks run in place.

#include "imaging/pictures/WICImage.h"
#include "reader/hosts/HostPreview.h"
#include "reader/pictures/ExifThumbnail.h"
#include "reader/pictures/PictureDocuments.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Pictures inside the program's budget can still take seconds each.
constexpr int FuzzAllocationMb = 64;

void renderFirstPage(TTIFDocumentHandler& handler)
{
    TTIFDocPage* page = handler.Page(0);
    if (!page || page->Width <= 0 || page->Height <= 0)
        return;
    const int height = int(std::min<qint64>(2048, std::max<qint64>(1, qint64(page->Height) * 128 / page->Width)));
    auto task = std::make_shared<TTIFTask>(tkRender, &handler);
    task->Page = page;
    task->Rect = QRect(0, 0, 128, height);
    task->PreviewPass = true;
    if (task->Run(handler) && task->PreviewPass) {
        task->PreviewPass = false;
        task->Image = QImage();
        task->Run(handler);
    }
    QImage snapshot(32, 32, QImage::Format_RGB32);
    QPainter canvas(&snapshot);
    canvas.setClipRect(QRect(0, 0, 32, 32));
    page->DrawScaled(canvas, QRectF(0, 0, page->Width / 3.0, page->Height / 3.0), 1.0);
}

template <class Handler>
void openAs(const QString& file, const platform::com::ComPtr<IStream>& stream)
{
    Handler handler(nullptr);
    TWorkTaskPtr open = handler.NewOpenTask(nullptr);
    open->FileName = file;
    open->Stream = stream;
    open->Run(handler);
    if (handler.Loaded)
        renderFirstPage(handler);
    handler.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir* folder = [] {
        static int argc = 1;
        static char name[] = "fuzz_reader_pictures";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv);
        imaging::ApplyPictureBudget();
        QImageReader::setAllocationLimit(FuzzAllocationMb);
        return new QTemporaryDir;
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)ExifThumbnail(bytes);
    const QDir d(folder->path());
    for (const char* name : {"in.tif", "in.png", "in.jp2", "in.cbz"}) {
        const QString file = d.filePath(QString::fromLatin1(name));
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
            return 0;
        out.close();
    }
    openAs<TTIFDocumentHandler>(d.filePath("in.tif"), {});
    {
        auto* file = new QFile(d.filePath("in.tif"));
        file->open(QIODevice::ReadOnly);
        const auto stream = platform::com::ComPtr<IStream>::adopt(new TFileStreamAdapter(file, true));
        openAs<TTIFDocumentHandler>(d.filePath("in.tif"), stream);
    }
    openAs<TWICDocumentHandler>(d.filePath("in.png"), {});
    openAs<TGraphicDocumentHandler>(d.filePath("in.jp2"), {});
    openAs<TComicBookDocumentHandler>(d.filePath("in.cbz"), {});
    return 0;
}
