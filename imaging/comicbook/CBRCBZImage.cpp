/*
 * Presents a comic archive as a picture of many pages, decoding one page at a time. LoadFromFile
 * only lists and sorts the page names, and SetImageIndex only picks one and sets m_needsLoad. The
 * size, drawing and image methods go through EnsureLoaded, which extracts the chosen page to a
 * temporary file and loads it with a picture class. That picture may keep its file open, so it
 * must be released before the temporary files are cleared.
 */
#include "imaging/comicbook/CBRCBZImage.h"

#include "core/files/FileUtils.h"
#include "core/graphics/GraphicsUtils.h"
#include "imaging/pictures/ImageFileExtensions.h"
#include "imaging/pictures/WICImage.h"

#include <QCollator>
#include <QFileInfo>
#include <QImageWriter>
#include <algorithm>

namespace tessivo::imaging {

const TGraphicClass TCBRCBZImage::Class{"TCBRCBZImage", &TCBRCBZImage::New};

std::unique_ptr<TGraphic> TCBRCBZImage::New() { return std::make_unique<TCBRCBZImage>(); }

TCBRCBZImage::TCBRCBZImage() = default;

TCBRCBZImage::~TCBRCBZImage()
{
    // The page picture may hold its file open; it goes before the folder.
    m_picture.reset();
    m_archive.reset();
}

bool TCBRCBZImage::LoadFromFile(const QString& fileName)
{
    m_needsLoad = true;
    m_pageIndex = 0;
    m_picture.reset();
    m_pictureOK = false;
    m_lastError.clear();
    if (!m_archive) {
        m_archive = std::make_unique<TQuorZipUnZip>(false, MaxNestingDepth);
        // Applies to the outer file only: a plain ".zip" is refused here, yet one nested in a
        // comic book is followed.
        m_archive->SetSupportedExtensions(QString::fromLatin1(ComicBookArchiveExtensions));
    }
    if (m_archive->GetArchiveKind(fileName) == akNone)
        throw EInvalidGraphic(QStringLiteral("Invalid file format"));
    m_fileName = fileName;
    m_entries.clear();
    m_archive->ListArchive(fileName, m_entries, QString(), -1, GetImageFileExtensions(), 0);
    m_lastError = m_archive->LastError();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A page index is a position in this sorted order, not in the archive. Names that compare
    // equal keep their archive order.
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // An archive without pages still counts as loaded if no error came up; false needs both an
    // empty list and a message.
    return m_entries.size() > 0 || m_lastError.isEmpty();
}

bool TCBRCBZImage::LoadFromStream(const std::shared_ptr<QIODevice>&) { return false; }

void TCBRCBZImage::SetImageIndex(int index)
{
    if (index < 0 || index >= PageCount())
        throw EInvalidGraphic(QStringLiteral("Invalid image index"));
    if (index == m_pageIndex)
        return;
    // The old picture stays until EnsureLoaded replaces it, so stepping over several pages
    // extracts nothing in between.
    m_needsLoad = true;
    m_pageIndex = index;
}

bool TCBRCBZImage::ExtractPage(int index, QString& extractedName, bool clearFirst)
{
    if (!m_archive || index < 0 || index >= PageCount())
        return false;
    // This deletes pages extracted earlier, so a caller passing true must have let go of them.
    if (clearFirst)
        m_archive->ClearTemporaryFiles();
    const bool ok = m_archive->ExtractEntry(m_fileName, m_entries[index], m_extractedFile);
    if (!ok) {
        m_extractedFile.clear();
        m_lastError = m_archive->LastError();
    }
    extractedName = m_extractedFile;
    return ok;
}

void TCBRCBZImage::DeleteExtractedFile(const QString& name)
{
    if (m_archive)
        m_archive->DeleteTemporaryFile(name);
}

QString TCBRCBZImage::GetPageEntryName() const
{
    return m_pageIndex >= 0 && m_pageIndex < m_entries.size() ? m_entries[m_pageIndex] : QString();
}

void TCBRCBZImage::EnsureLoaded()
{
    if (!m_needsLoad || PageCount() == 0)
        return;
    // The old page's picture lets go of its file before the files go.
    m_picture.reset();
    m_pictureOK = false;
    QString name;
    // On a failed extraction m_needsLoad stays set, so the next call tries again.
    if (!ExtractPage(m_pageIndex, name, true))
        return;
    const QString ext = QFileInfo(name).suffix();
    // An extension without a registered class is given to WIC first, so that CreateGraphicForFile
    // can find one.
    if (!GetRegisteredGraphicClass(ext))
        RegisterWICFileFormat(QLatin1Char('.') + ext);
    std::unique_ptr<TGraphic> picture = CreateGraphicForFile(name);
    // An EInvalidGraphic is swallowed so that the WIC attempt below still gets its turn.
    try {
        if (picture && picture->LoadFromFile(name) && picture->PageCount() > 0) {
            m_picture = std::move(picture);
            m_pictureOK = true;
        }
    } catch (const EInvalidGraphic&) {
    }
    if (!m_pictureOK) {
        // The content may be of another format than its extension says.
        auto wic = std::make_unique<TWICImage>();
        if (wic->LoadFromFile(name) && !wic->GetEmpty() && RegisterWICFileFormat(QLatin1Char('.') + ext)) {
            m_picture = std::move(wic);
            m_pictureOK = true;
        }
    }
    // Cleared even when the page could not be decoded, so that each repaint does not extract and
    // decode it again.
    m_needsLoad = false;
}

int TCBRCBZImage::GetWidth()
{
    EnsureLoaded();
    return m_picture ? m_picture->GetWidth() : 0;
}

int TCBRCBZImage::GetHeight()
{
    EnsureLoaded();
    return m_picture ? m_picture->GetHeight() : 0;
}

void TCBRCBZImage::Draw(QPainter& canvas, const QRect& rect)
{
    EnsureLoaded();
    if (m_picture)
        m_picture->Draw(canvas, rect);
}

QImage TCBRCBZImage::CurrentImage()
{
    EnsureLoaded();
    return m_picture ? m_picture->CurrentImage() : QImage();
}

bool TCBRCBZImage::SaveToStream(QIODevice& stream)
{
    const QImage image = CurrentImage();
    if (image.isNull())
        return false;
    // BMP keeps no alpha: transparent parts are written as shown, on white.
    const QImage flat = FlattenOnWhite(image);
    QImageWriter writer(&stream, "bmp");
    return !flat.isNull() && writer.write(flat);
}

void TCBRCBZImage::Assign(const TGraphic* source)
{
    if (!source) {
        m_picture.reset();
        m_pictureOK = false;
        m_needsLoad = true;
        return;
    }
    const auto* other = dynamic_cast<const TCBRCBZImage*>(source);
    if (!other)
        throw EInvalidGraphic(
            QStringLiteral("Cannot assign a %1 to a TCBRCBZImage").arg(QString::fromLatin1(source->ClassName())));
    if (other == this)
        return;
    // The archive is opened anew instead of sharing the other's picture, so each object has its
    // own helper and temporary files. LoadFromFile starts at page 0, hence the jump only for a
    // later page.
    const int page = other->m_pageIndex;
    if (LoadFromFile(other->m_fileName) && page > 0 && page < PageCount())
        SetImageIndex(page);
}

} // namespace tessivo::imaging
