#pragma once
// TPalmDocImages: a Mobipocket book as a picture whose pages are the book's
// pictures. The selected picture is decoded through Qt's image readers
// within the pixel budget on first need (its size, drawing or the image);
// a record that does not decode leaves the page without a picture (size 0).
//
// RegisterPalmDocImages enters the class in the picture registry for
// ".mobi"; the image-document functions, the program and the probe call it,
// and only its first call registers. It does not build the registry: a run
// that looks no picture up loads no image plugin.

#include "imaging/pictures/Graphic.h"
#include "pdf/engine/mobi/MobiDoc.h"

#include <QImage>
#include <memory>

namespace tessivo::pdf::engine {

inline constexpr const char* PalmDocImagesExtension = "mobi";
inline constexpr const char* PalmDocImagesDescription = "Mobipocket eBook file";

void RegisterPalmDocImages();

class TPalmDocImages : public imaging::TGraphic {
public:
    static const imaging::TGraphicClass Class;
    static std::unique_ptr<imaging::TGraphic> New();

    TPalmDocImages() = default;
    ~TPalmDocImages() override;

    const imaging::TGraphicClass& GraphicClass() const override { return Class; }
    // False with LastError() "Invalid file format" when the file is no
    // book this reader opens; the file stays open while the picture lives.
    bool LoadFromFile(const QString& fileName) override;
    // The device must stay readable as long as the picture lives: the
    // pictures are read from it on demand.
    bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) override;

    // True until the selected picture has been looked at.
    bool GetEmpty() override { return m_needsLoad; }
    int GetWidth() override;
    int GetHeight() override;
    void Draw(QPainter& canvas, const QRect& rect) override;
    QImage CurrentImage() override;
    // Another book picture: the same file or device, at its picture.
    void Assign(const imaging::TGraphic* source) override;

    int PageCount() override { return m_book ? m_book->ImageCount() : 0; }
    int ImageIndex() const override { return m_imageIndex; }
    // "Invalid image index" outside the pictures of a book that has some.
    void SetImageIndex(int index) override;

    // The selected record's bytes: the picture file it holds. False when
    // there is none.
    bool GetImageData(QByteArray& bytes) const;

    const TMobiDoc* Book() const { return m_book.get(); }
    QString FileName() const { return m_fileName; }
    QString LastError() const { return m_lastError; }

private:
    void clear();
    bool refuse();
    void loadImage();

    std::unique_ptr<TMobiDoc> m_book;
    std::shared_ptr<QIODevice> m_source; // set for stream loads
    QString m_fileName;
    QString m_lastError;
    int m_imageIndex = 0;
    bool m_needsLoad = true;
    QImage m_image;
};

} // namespace tessivo::pdf::engine
