/*
 * Shows a Mobipocket book as a picture with pages. Loading opens a TMobiDoc, selecting a page
 * marks it as not yet decoded, and the first request for a size, a drawing or the image decodes it
 * through loadImage. m_needsLoad carries this state between the methods.
 */
#include "pdf/engine/mobi/PalmDocImages.h"

#include "imaging/pictures/WICImage.h"

#include <mutex>

namespace tessivo::pdf::engine {

void RegisterPalmDocImages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        imaging::RegisterGraphicFormatOnFirstUse(QString::fromLatin1(PalmDocImagesExtension),
                                                 QString::fromLatin1(PalmDocImagesDescription), &TPalmDocImages::Class,
                                                 true);
    });
}

const imaging::TGraphicClass TPalmDocImages::Class{"TPalmDocImages", &TPalmDocImages::New};

std::unique_ptr<imaging::TGraphic> TPalmDocImages::New() { return std::make_unique<TPalmDocImages>(); }

TPalmDocImages::~TPalmDocImages() { clear(); }

// Returns to the state of a new object except for m_lastError, which the load methods reset
// themselves and refuse fills after this call.
void TPalmDocImages::clear()
{
    m_book.reset();
    m_source.reset();
    m_fileName.clear();
    m_image = QImage();
    m_imageIndex = 0;
    m_needsLoad = true;
}

bool TPalmDocImages::refuse()
{
    clear();
    m_lastError = QStringLiteral("Invalid file format");
    return false;
}

bool TPalmDocImages::LoadFromFile(const QString& fileName)
{
    clear();
    m_lastError.clear();
    // The book stays local until it has opened, so m_book never holds one that was refused.
    auto book = std::make_unique<TMobiDoc>();
    if (!book->OpenFile(fileName))
        return refuse();
    m_book = std::move(book);
    m_fileName = fileName;
    return true;
}

bool TPalmDocImages::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    clear();
    m_lastError.clear();
    auto book = std::make_unique<TMobiDoc>();
    if (!book->OpenStream(stream))
        return refuse();
    m_book = std::move(book);
    m_source = stream;
    return true;
}

// Selecting the current page again keeps its decoded image. With five pages, 0 to 4 are valid; 5
// throws and leaves the old index selected, to be decoded again when needed. Without pages the
// index is ignored.
void TPalmDocImages::SetImageIndex(int index)
{
    if (index == m_imageIndex)
        return;
    m_needsLoad = true;
    m_image = QImage();
    const int count = PageCount();
    if (count > 0) {
        if (index < 0 || index >= count)
            throw imaging::EInvalidGraphic(QStringLiteral("Invalid image index"));
        m_imageIndex = index;
    }
}

bool TPalmDocImages::GetImageData(QByteArray& bytes) const
{
    // m_imageIndex is never negative, so this does not reach the book's cover record.
    return m_book && m_book->GetImageData(m_imageIndex, bytes);
}

void TPalmDocImages::loadImage()
{
    if (!m_needsLoad)
        return;
    // Cleared before the attempt, so a record that fails is not read and decoded again at every
    // size or paint request.
    m_needsLoad = false;
    m_image = QImage();
    QByteArray bytes;
    if (!GetImageData(bytes))
        return;
    try {
        imaging::TWICImage picture;
        if (picture.LoadFromBytes(bytes))
            m_image = picture.CurrentImage();
    } catch (const std::exception&) {
        m_image = QImage(); // a record that does not decode is a page without a picture
    }
}

int TPalmDocImages::GetWidth()
{
    loadImage();
    return m_image.width();
}

int TPalmDocImages::GetHeight()
{
    loadImage();
    return m_image.height();
}

void TPalmDocImages::Draw(QPainter& canvas, const QRect& rect)
{
    loadImage();
    if (!m_image.isNull())
        canvas.drawImage(rect, m_image);
}

QImage TPalmDocImages::CurrentImage()
{
    loadImage();
    return m_image;
}

void TPalmDocImages::Assign(const imaging::TGraphic* source)
{
    if (!source) {
        clear();
        return;
    }
    const auto* other = dynamic_cast<const TPalmDocImages*>(source);
    if (!other)
        throw imaging::EInvalidGraphic(QStringLiteral("Cannot assign a %1 to a TPalmDocImages")
                                           .arg(QString::fromLatin1(source->ClassName())));
    // Clearing first would lose the very book that is to be copied.
    if (other == this)
        return;
    // Only the origin and the page are taken over: the book is opened anew and its picture decoded
    // on first need.
    const QString fileName = other->m_fileName;
    const std::shared_ptr<QIODevice> stream = other->m_source;
    // A fresh load already stands at picture 0, so the index is applied only above 0 and within
    // the reopened book's count.
    const int index = other->m_imageIndex;
    const bool loaded = other->m_book != nullptr;
    clear();
    if (!loaded)
        return;
    // Each book reads its records by seeking first, so a shared device
    // serves both pictures.
    if (!fileName.isEmpty() ? LoadFromFile(fileName) : LoadFromStream(stream))
        if (index > 0 && index < PageCount())
            SetImageIndex(index);
}

} // namespace tessivo::pdf::engine
