#include "imaging/pictures/WICImage.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/graphics/PngChunks.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <cstring>
#include <mutex>

namespace tessivo::imaging {

namespace {

// A stream load takes the stream's bytes; beyond the budget's byte size no
// image it holds could be decoded anyway.
constexpr qint64 MaxStreamBytes = MaxBitmapPixels * 4;

[[noreturn]] void invalidImage() { throw EInvalidGraphic(QStringLiteral("Invalid image")); }

bool sizeWithin(const QSize& size, std::int64_t pixelBudget)
{
    return BitmapSizeAllowed(size.width(), size.height()) && std::int64_t(size.width()) * size.height() <= pixelBudget;
}

} // namespace

bool IsWICMultiFrameFormat(const QString& extension)
{
    const QByteArray ext = extension.toLower().toLatin1();
    for (const char* f : WICMultiFrameFormats)
        if (ext == f)
            return true;
    return false;
}

void ApplyPictureBudget()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt's readers refuse on their own any image whose decoded bytes pass
        // the limit, so formats whose size we cannot read first are bounded
        // by the same budget.
        QImageReader::setAllocationLimit(int((MaxBitmapPixels * 4) >> 20));
    });
}

const TGraphicClass TWICImage::Class{"TWICImage", &TWICImage::New};

std::unique_ptr<TGraphic> TWICImage::New() { return std::make_unique<TWICImage>(); }

TWICImage::TWICImage() { ApplyPictureBudget(); }

TWICImage::~TWICImage() { clear(); }

bool TWICImage::sizeAllowed(const QSize& size) const { return sizeWithin(size, m_pixelBudget); }

void TWICImage::clear()
{
    m_reader.reset();
    m_device.reset();
    m_fileName.clear();
    m_bytes.clear();
    m_frame = QImage();
    m_bitmap = QImage();
    m_width = m_height = 0;
    m_frameIndex = m_frameCount = 0;
    m_readerNext = -1;
    m_withoutKey.clear();
    m_colourKey = TPngColourKey();
}

// A fresh reader at the start of the data: frames are read in order.
bool TWICImage::startReader()
{
    m_reader.reset();
    m_readerNext = -1;
    if (!m_device || !m_device->seek(0))
        return false;
    QByteArray format;
    if (!m_fileName.isEmpty())
        format = QFileInfo(m_fileName).suffix().toLower().toLatin1();
    // With a format the reader tries that one first and then the content.
    m_reader = std::make_unique<QImageReader>(m_device.get(), format);
    m_readerNext = 0;
    return true;
}

bool TWICImage::LoadFromFile(const QString& fileName)
{
    clear();
    auto file = std::make_unique<QFile>(fileName);
    if (fileName.isEmpty() || !file->open(QIODevice::ReadOnly))
        return false;
    m_fileName = fileName;
    return openDevice(std::move(file));
}

bool TWICImage::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    clear();
    if (!stream || !stream->isReadable() || stream->isSequential())
        return false;
    const qint64 left = stream->size() - stream->pos();
    if (left <= 0 || left > MaxStreamBytes)
        return false;
    return LoadFromBytes(stream->read(left));
}

bool TWICImage::LoadFromBytes(const QByteArray& bytes)
{
    clear();
    if (bytes.isEmpty())
        return false;
    m_bytes = bytes;
    auto buffer = std::make_unique<QBuffer>(&m_bytes);
    buffer->open(QIODevice::ReadOnly);
    return openDevice(std::move(buffer));
}

bool TWICImage::openDevice(std::unique_ptr<QIODevice> device)
{
    m_device = std::move(device);
    if (!PngChunkLengthsFit(*m_device)) {
        clear();
        return false;
    }
    // Read without its transparent colour, which is put back on the pixels.
    if (SplitWideColourKey(*m_device, MaxStreamBytes, m_withoutKey, m_colourKey)) {
        auto buffer = std::make_unique<QBuffer>(&m_withoutKey);
        buffer->open(QIODevice::ReadOnly);
        m_device = std::move(buffer);
    }
    if (!startReader() || !m_reader->canRead()) {
        clear();
        return false;
    }
    // Single-image formats may not count their one image.
    m_frameCount = std::max(m_reader->imageCount(), 1);
    try {
        loadFrame(0);
    } catch (const EInvalidGraphic&) {
        m_frameCount = 0; // a decoder without a readable frame
    }
    return true;
}

// Frame 0 is only measured; a later frame is decoded, as the frames before it
// must be read to reach it.
void TWICImage::loadFrame(int index)
{
    m_frame = QImage();
    m_bitmap = QImage();
    m_frameIndex = index;
    if (index == 0) {
        if (!startReader())
            invalidImage();
        const QSize size = m_reader->size();
        if (size.isValid()) {
            if (!sizeAllowed(size))
                invalidImage();
            m_width = size.width();
            m_height = size.height();
            return;
        }
    }
    CurrentImage();
}

QImage TWICImage::CurrentImage()
{
    if (!m_reader)
        return {};
    if (!m_frame.isNull())
        return m_frame;
    // A reader that has not passed the frame yet reads on to it: frames that
    // are composed from the ones before (GIF) would otherwise be read from
    // the start for each frame, once per frame of the file.
    if (m_readerNext < 0 || m_readerNext > m_frameIndex) {
        if (!startReader())
            invalidImage();
    }
    // Whatever fails below leaves the reader at an unknown frame.
    const int next = m_readerNext;
    m_readerNext = -1;
    // Readers that can jump (ICO, TIFF) are sent to the frame, as their
    // read does not move on by itself; the others read on to it.
    if (m_frameIndex > 0 && !m_reader->jumpToImage(m_frameIndex)) {
        for (int i = next; i < m_frameIndex; ++i) {
            if (m_reader->size().isValid() && !sizeAllowed(m_reader->size()))
                invalidImage();
            QImage skipped;
            if (!m_reader->read(&skipped))
                invalidImage();
        }
    }
    if (m_reader->size().isValid() && !sizeAllowed(m_reader->size()))
        invalidImage();
    QImage frame;
    if (!m_reader->read(&frame) || frame.isNull() || !sizeAllowed(frame.size()))
        invalidImage();
    m_readerNext = m_frameIndex + 1;
    m_frame = ApplyWideColourKey(frame, m_colourKey);
    m_width = frame.width();
    m_height = frame.height();
    return m_frame;
}

void TWICImage::SetFrameIndex(int index)
{
    if (index == m_frameIndex && m_reader)
        return;
    if (!m_reader || index < 0)
        invalidImage();
    loadFrame(index);
}

void TWICImage::SetImageIndex(int index)
{
    if (index < 0 || index >= GetFrameCount())
        throw EInvalidGraphic(QStringLiteral("Invalid image index"));
    SetFrameIndex(index);
}

QImage TWICImage::Bitmap()
{
    if (!m_reader)
        return {};
    if (m_bitmap.isNull()) {
        // The drawn form is held whole, whatever the file's depth: a frame
        // past the shown-picture budget is refused before it is decoded.
        if (!ShownPictureSizeAllowed(m_width, m_height))
            throw EInvalidGraphic(PictureTooLargeToShow(QSize(m_width, m_height)));
        const QImage frame = CurrentImage();
        m_bitmap = frame.convertToFormat(QImage::Format_BGR888);
        if (m_bitmap.isNull())
            invalidImage();
    }
    return m_bitmap;
}

void TWICImage::Draw(QPainter& canvas, const QRect& rect)
{
    if (!m_reader || m_frameCount == 0)
        return;
    // A frame too large to be held whole is drawn from a reduced decoding
    // where the reader makes one.
    if (!ShownPictureSizeAllowed(m_width, m_height) && rect.isValid())
        canvas.drawImage(rect, ShownPictureImage(*this, rect.size()));
    else
        canvas.drawImage(rect, Bitmap());
}

void TWICImage::Assign(const TGraphic* source)
{
    if (!source) {
        clear();
        return;
    }
    const auto* other = dynamic_cast<const TWICImage*>(source);
    if (!other)
        throw EInvalidGraphic(QStringLiteral("Cannot assign a %1 to a TWICImage")
                                  .arg(QString::fromLatin1(source->ClassName())));
    if (other == this)
        return;
    const QString fileName = other->m_fileName;
    const QByteArray bytes = other->m_bytes;
    const int index = other->m_frameIndex;
    const bool loaded = other->m_reader != nullptr;
    clear();
    if (!loaded)
        return;
    // A reader of our own, so that the two pictures never move each other's
    // position in a shared device.
    if (!fileName.isEmpty() ? LoadFromFile(fileName) : LoadFromBytes(bytes)) {
        if (index != 0 && index < m_frameCount)
            SetFrameIndex(index);
    }
}

QImage::Format TWICImage::GetFramePixelFormat()
{
    if (!m_reader || m_frameCount == 0)
        return QImage::Format_Invalid;
    if (!m_frame.isNull())
        return m_frame.format();
    const QImage::Format f = m_colourKey.Present ? QImage::Format_Invalid : m_reader->imageFormat();
    return f != QImage::Format_Invalid ? f : CurrentImage().format();
}

bool TWICImage::SavePixelsToStream(QIODevice& stream, QImage::Format format)
{
    try {
        if (!m_reader || m_frameCount == 0 || format == QImage::Format_Invalid)
            return false;
        const QImage frame = CurrentImage();
        const QImage pixels = frame.format() == format ? frame : frame.convertToFormat(format);
        if (pixels.isNull())
            return false;
        const int bits = pixels.depth();
        const qint64 stride = (qint64(pixels.width()) * bits + 31) / 32 * 4;
        QByteArray buffer(stride * pixels.height(), '\0');
        // The pixels of each row only: the rest of a row stays zero.
        const qint64 rowBytes = (qint64(pixels.width()) * bits + 7) / 8;
        for (int y = 0; y < pixels.height(); ++y)
            std::memcpy(buffer.data() + stride * y, pixels.constScanLine(y), size_t(rowBytes));
        return stream.write(buffer) == buffer.size();
    } catch (...) {
        return false;
    }
}

bool TWICImage::DecodesReduced() const
{
    if (!m_reader || m_frameCount != 1)
        return false;
    const QByteArray format = m_reader->format();
    return format == "jpeg" || format == "jpg";
}

QImage TWICImage::ReducedImage(const QSize& size)
{
    if (!m_reader || m_frameCount == 0 || size.isEmpty() || !BitmapSizeAllowed(size.width(), size.height()))
        invalidImage();
    QImage reduced;
    if (DecodesReduced()) {
        // A reader of its own, at the start: the frame's own reader keeps its
        // place and its size.
        std::unique_ptr<QIODevice> device;
        if (!m_fileName.isEmpty()) {
            auto file = std::make_unique<QFile>(m_fileName);
            if (file->open(QIODevice::ReadOnly))
                device = std::move(file);
        } else {
            auto buffer = std::make_unique<QBuffer>(&m_bytes);
            if (buffer->open(QIODevice::ReadOnly))
                device = std::move(buffer);
        }
        if (!device)
            invalidImage();
        QImageReader reader(device.get(), m_reader->format());
        reader.setScaledSize(size);
        if (!reader.read(&reduced) || reduced.isNull())
            invalidImage();
    } else {
        const QImage frame = CurrentImage();
        reduced = frame.size() == size ? frame : frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    reduced = reduced.convertToFormat(QImage::Format_ARGB32);
    if (reduced.isNull())
        invalidImage();
    return reduced;
}

QString PictureTooLargeToShow(const QSize& size)
{
    return QStringLiteral("The picture is too large to show (%1 x %2 pixels)").arg(size.width()).arg(size.height());
}

bool PictureCanBeShown(TGraphic& picture)
{
    const int width = picture.GetWidth(), height = picture.GetHeight();
    if (ShownPictureSizeAllowed(width, height))
        return true;
    const auto* wic = dynamic_cast<const TWICImage*>(&picture);
    return wic && wic->DecodesReduced() && BitmapSizeAllowed(width, height);
}

QImage ShownPictureImage(TGraphic& picture, const QSize& size)
{
    const QSize own(picture.GetWidth(), picture.GetHeight());
    if (!PictureCanBeShown(picture))
        throw EInvalidGraphic(PictureTooLargeToShow(own));
    if (auto* wic = dynamic_cast<TWICImage*>(&picture))
        return wic->ReducedImage(size);
    const QImage frame = picture.CurrentImage();
    if (frame.isNull())
        return {};
    const QImage scaled =
        frame.size() == size ? frame : frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.convertToFormat(QImage::Format_ARGB32);
}

bool WICSaveHBitmapToStream(QIODevice& stream, const QImage& image, const QByteArray& containerFormat)
{
    if (image.isNull() || !QImageWriter::supportedImageFormats().contains(containerFormat))
        return false;
    // Formats without alpha take the picture as shown on white.
    const QImage written = ImageFormatDropsAlpha(containerFormat) ? FlattenOnWhite(image) : image;
    if (written.isNull())
        return false;
    QImageWriter writer(&stream, containerFormat);
    return writer.write(written);
}

bool WICSaveBitmapSourceToFile(const QString& fileName, const QImage& source,
                               const QByteArray& containerFormat)
{
    if (fileName.isEmpty() || source.isNull() ||
        !QImageWriter::supportedImageFormats().contains(containerFormat))
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!WICSaveHBitmapToStream(file, source, containerFormat)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool WICLoadHBitmapFromStream(QIODevice& stream, QImage& bitmap, std::int64_t pixelBudget)
{
    ApplyPictureBudget();
    try {
        if (!PngChunkLengthsFit(stream))
            return false;
        QImageReader reader(&stream);
        if (reader.size().isValid() && !sizeWithin(reader.size(), pixelBudget))
            return false;
        QImage frame;
        if (!reader.read(&frame) || frame.isNull() || !sizeWithin(frame.size(), pixelBudget))
            return false;
        QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull())
            return false;
        bitmap = std::move(argb);
        return true;
    } catch (...) {
        return false;
    }
}

QImage WICResizeHBitmap(const QImage& bitmap, int width, int height, bool frame)
{
    if (bitmap.isNull() || !BitmapSizeAllowed(width, height))
        return {};
    QImage scaled = bitmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    if (scaled.isNull() || scaled.width() != width || scaled.height() != height)
        return {};
    if (frame) {
        const QRgb ring = qRgba(0, 0, 0, 128);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            if (y == 0 || y == height - 1) {
                for (int x = 0; x < width; ++x)
                    row[x] = ring;
            } else {
                row[0] = ring;
                row[width - 1] = ring;
            }
        }
    }
    return scaled;
}

QByteArray GetWICDecoderExtensions()
{
    QByteArray all;
    QList<QByteArray> seen;
    for (const QByteArray& f : QImageReader::supportedImageFormats()) {
        const QByteArray ext = f.toLower();
        if (ext.isEmpty() || seen.contains(ext))
            continue;
        seen << ext;
        all += '.' + ext;
    }
    return all;
}

} // namespace tessivo::imaging
