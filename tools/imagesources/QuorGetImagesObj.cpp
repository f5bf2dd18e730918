/*
 * Serves the frames and pages of a picture file through one image document shared by its methods.
 * Opening checks only that the file exists; the first call that needs the document loads it, a use
 * count keeps it, and the last release frees it. A decode moves the document to the wanted frame
 * and stores its size, entry name and index, which the description text then reads, so a
 * description fits the frame decoded last. Saving goes through the base class, except for
 * comic-book pages wanted as stored, which are extracted and copied unchanged.
 */
#include "tools/imagesources/QuorGetImagesObj.h"

#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"
#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/engine/images/ImageDocument.h"

#include <QFile>
#include <QFileInfo>

namespace tessivo::imaging {

namespace {

// The page's own file name: the last part of the entry, nested archives
// ("outer.zip|page.jpg") and folders left out.
QString entryLeaf(const QString& entry)
{
    // The rightmost separator of the three wins: "outer.zip|art/p1.jpg" has them at 9 and 13, so
    // "p1.jpg" is left. Without any, cut stays -1 and the whole entry is returned.
    qsizetype cut = -1;
    for (QChar separator : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('|')})
        cut = std::max(cut, entry.lastIndexOf(separator));
    return entry.mid(cut + 1);
}

bool tooManyPixels(std::int64_t width, std::int64_t height, const TImageSourceLimits& limits)
{
    // The parameters widen the callers' int sizes, so the product is taken in 64 bits: 50000 x
    // 50000 is 2,500,000,000, more than a 32-bit int holds.
    return width * height > limits.MaxFramePixels;
}

// Copies a file through the safe-output helper. The target's name comes
// from an archive, so a link planted there is replaced, not written through.
bool copyThroughSafeOutput(const QString& source, const QString& target, TSafeOutputBatch* batch)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    TSafeOutputOptions options;
    options.replaceLink = true;
    options.batch = batch;
    TSafeOutputFile out(target, options);
    if (!out.Open())
        return false;
    for (;;) {
        const QByteArray block = in.read(1 << 16);
        if (block.isEmpty())
            break;
        if (!out.Write(block))
            return false;
    }
    // An empty block ends the loop both at the end of the file and on a read error, so the error
    // is tested before the output is committed.
    return !in.error() && out.Commit();
}

} // namespace

TQuorGetImagesObj::TQuorGetImagesObj(const QString& fileName, const QString& ansiName, bool brief)
    : TImagesDecoder(fileName, ansiName, brief)
{
    TQuorGetImagesObj::Open();
}

// Defined here because the header only forward-declares TImageDocument, and unique_ptr needs the
// complete type to delete it.
TQuorGetImagesObj::~TQuorGetImagesObj() = default;

void TQuorGetImagesObj::Open()
{
    Ready = !FileName.isEmpty() && QFileInfo(FileName).isFile();
    NotReadyText = Ready ? QString() : QStringLiteral("The file does not exist");
}

void TQuorGetImagesObj::Acquire()
{
    if (document_) {
        ++RefCount;
        return;
    }
    if (FileName.isEmpty())
        return;
    // Held locally until it has opened: after a failed load document_ is still null and RefCount
    // unchanged, which is how ensureDocument sees the failure.
    auto document = std::make_unique<pdf::engine::TImageDocument>();
    if (!document->Open(FileName, nullptr))
        return;
    document_ = std::move(document);
    RefCount = 1;
    const TGraphicClass* cls = document_->GraphicClass();
    describesIndex_ = cls == &TTiffImage::Class ||
                      (cls == &TWICImage::Class && QFileInfo(FileName).suffix().compare(QLatin1String("gif"),
                                                                                           Qt::CaseInsensitive) == 0);
}

void TQuorGetImagesObj::Release()
{
    if (document_ && RefCount > 1) {
        --RefCount;
        return;
    }
    // The last use: the document goes, and with it the file it holds open
    // and any page files it extracted.
    document_.reset();
    RefCount = 0;
}

bool TQuorGetImagesObj::ensureDocument()
{
    // A load made here counts as a use like any other: RefCount becomes 1, and a later Acquire
    // makes it 2.
    if (!document_)
        Acquire();
    return document_ != nullptr;
}

int TQuorGetImagesObj::GetCount() { return ensureDocument() ? document_->GetPageCount() : 0; }

QString TQuorGetImagesObj::GetDescription()
{
    QString text = QStringLiteral("(%1x%2) ").arg(Width).arg(Height) + entryLeaf(EntryName);
    if (describesIndex_)
        text += QStringLiteral(" Index: ") + QString::number(CurrentIndex);
    return text;
}

int TQuorGetImagesObj::Select(int index, bool) { return index >= 0 && index < GetCount() ? 1 : -1; }

int TQuorGetImagesObj::DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description)
{
    description.clear();
    // With selected set the range test is skipped, and SetFrameIndex is then what turns down a bad
    // index.
    const int selection = selected ? 1 : Select(index, false);
    if (selection != 1 || !ensureDocument())
        return -1;
    if (!document_->SetFrameIndex(index))
        return -1;
    CurrentIndex = index;
    try {
        TGraphic* picture = document_->GetFrameGraphic();
        if (!picture)
            return -1;
        const int width = picture->GetWidth(), height = picture->GetHeight();
        if (width <= 0 || height <= 0)
            return -1;
        // The size a picture states comes from the file: nothing that large
        // is decoded.
        if (tooManyPixels(width, height, Limits)) {
            DrawMessageBitmap(bitmap, QStringLiteral("Image too large"));
            return 0;
        }
        const QImage frame = picture->CurrentImage();
        // Tested again on the decoded frame, whose size need not be the one the picture stated.
        if (frame.isNull() || tooManyPixels(frame.width(), frame.height(), Limits)) {
            DrawMessageBitmap(bitmap, QStringLiteral("Image extraction error"));
            return 0;
        }
        bitmap = frame;
        Width = frame.width();
        Height = frame.height();
        // The static cast has no check of its own; comparing the document's class first is what
        // makes it valid.
        if (document_->GraphicClass() == &TCBRCBZImage::Class)
            EntryName = static_cast<TCBRCBZImage*>(picture)->GetPageEntryName();
        else
            EntryName.clear();
    } catch (const std::exception& e) {
        DrawMessageBitmap(bitmap, QString::fromUtf8(e.what()));
        return 0;
    }
    // Built last, since it reads the Width, Height, EntryName and CurrentIndex set above.
    description = GetDescription();
    return 1;
}

bool TQuorGetImagesObj::SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi,
                                  bool selected, const TImageNameCallback& rename)
{
    try {
        if (asStored && ensureDocument() && document_->GraphicClass() == &TCBRCBZImage::Class)
            return saveStoredPage(fileName, index, rename);
    } catch (const std::exception&) {
        return false;
    }
    return TImagesDecoder::SaveImage(fileName, index, format, asStored, quality, dpi, selected, rename);
}

bool TQuorGetImagesObj::saveStoredPage(QString& fileName, int index, const TImageNameCallback& rename)
{
    if (index < 0 || index >= GetCount())
        return false;
    // Relies on SaveImage having found the comic-book class; the GetCount call above has made sure
    // that a document is loaded.
    auto* book = static_cast<TCBRCBZImage*>(document_->Graphic.get());
    // The name comes from the archive: reduced to a plain leaf, so that an
    // entry such as "../x.jpg" lands beside the other outputs.
    const QString leaf = SafeLeafName(entryLeaf(book->Entries().value(index)));
    if (leaf.isEmpty())
        return false;
    QString extracted;
    if (!book->ExtractPage(index, extracted, false))
        return false;
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : leaf.mid(dot);
    // For fileName "out/book" and leaf "p01.jpg", TargetName gets "out/book-p01" and ".jpg". Its
    // result replaces fileName, so the caller learns the name used.
    fileName = TargetName(fileName + QLatin1Char('-') + leaf.left(leaf.size() - extension.size()), extension, rename);
    // Kept in a variable so that the extracted file is dealt with below even when the copy fails.
    const bool copied = copyThroughSafeOutput(extracted, fileName, Batch);
    // The loaded page keeps its file; one extracted only for this copy goes.
    if (book->GetEmpty() || book->ImageIndex() != index)
        book->DeleteExtractedFile(extracted);
    return copied;
}

} // namespace tessivo::imaging
