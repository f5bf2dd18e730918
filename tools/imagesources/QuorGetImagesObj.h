#pragma once
// TQuorGetImagesObj: the image source of a picture file. Its candidates are
// the frames and pages the image document hands out: the frames of a GIF
// (composed as they are shown), the pages of a TIFF or a comic book, the
// pictures of a Mobipocket book, the one picture of any other file Qt's
// readers decode. A comic book's page can also be saved as the file the
// archive stores.

#include "tools/imagesources/ImagesDecoder.h"

#include <memory>

namespace tessivo::pdf::engine {
class TImageDocument;
}

namespace tessivo::imaging {

class TQuorGetImagesObj : public TImagesDecoder {
public:
    TQuorGetImagesObj(const QString& fileName, const QString& ansiName, bool brief);
    ~TQuorGetImagesObj() override;

    // Loads the document on first use (RefCount 1), else counts one more use.
    void Acquire() override;
    // The last use frees the document, closing the file; what operations
    // need later loads it again.
    void Release() override;
    // The document's frame count; 0 when it cannot be loaded.
    int GetCount() override;
    // "(" width "x" height ") ", the file-name part of a comic-book page's
    // entry, and for a GIF or TIFF file " Index: " and the frame.
    QString GetDescription() override;
    // 1 for an index within the count, else -1.
    int Select(int index, bool asStored) override;
    int DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description) override;
    // With asStored, a comic book's page is copied out of the archive as
    // fileName + "-" + the entry's own file name; anything else is decoded
    // and written in format.
    bool SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi, bool selected,
                   const TImageNameCallback& rename) override;

    // Size of the frame last decoded.
    int32_t Width = 0;
    int32_t Height = 0;
    // For a comic-book page, its entry in the archive; else empty.
    QString EntryName;

    // The loaded document, null while none is (tests look).
    pdf::engine::TImageDocument* Document() const { return document_.get(); }

protected:
    // Ready when the file exists; nothing is loaded yet.
    void Open() override;

private:
    // Acquires the document when there is none; false when it cannot load.
    bool ensureDocument();
    bool saveStoredPage(QString& fileName, int index, const TImageNameCallback& rename);

    std::unique_ptr<pdf::engine::TImageDocument> document_;
    // Frames of GIF and TIFF files are told apart by their index.
    bool describesIndex_ = false;
};

} // namespace tessivo::imaging
