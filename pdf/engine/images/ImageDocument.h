#pragma once
// Picture files as page sources: TImageDocument is a document whose pages
// are the frames of one picture (the frames of a GIF, the pages of a TIFF
// or a comic-book archive, the pictures of a Mobipocket book, the frames
// of any format Qt's readers decode), and the functions that make the
// right picture for a file name or a shell stream, or the right document
// for a file name.

#include "imaging/pictures/Graphic.h"
#include "pdf/engine/objects/PdfDocument.h"

#include <QString>
#include <functional>
#include <memory>

struct IStream;

namespace tessivo::pdf::engine {

class TImageDocument : public TCustomDocument {
public:
    TImageDocument() = default;
    ~TImageDocument() override;
    TImageDocument(const TImageDocument&) = delete;
    TImageDocument& operator=(const TImageDocument&) = delete;

    int32_t GetPageCount() override { return FrameCount; }
    // Stores the names and loads the file into a picture of the class its
    // extension selects. An empty name makes an empty document of one page
    // without a picture (pages built from elements). False when no picture
    // could be made; exceptions are not passed on.
    bool Open(const QString& fileName, const QByteArray* password) override;
    // Adopts the picture and counts its frames (null: no picture, 0 frames).
    bool SetGraphic(std::unique_ptr<imaging::TGraphic> graphic);
    // Selects the frame GetFrameGraphic makes current; false, keeping the
    // selection, outside 0 .. FrameCount - 1.
    bool SetFrameIndex(int32_t index);
    // The picture with the selected frame made current; null without a
    // picture or when the frame cannot be selected.
    imaging::TGraphic* GetFrameGraphic();
    // The picture's class, null without a picture.
    const imaging::TGraphicClass* GraphicClass() const;

    std::unique_ptr<imaging::TGraphic> Graphic;
    int32_t FrameCount = 0;
    int32_t FrameIndex = 0;
};

// A new document for the file by its lower-cased extension: ".pdf" a PDF
// document opened with params, an image or e-book extension (or an empty
// name) an image document, anything else none. Null also when the document
// does not open.
std::unique_ptr<TCustomDocument> CreateDocumentForFile(const QString& fileName, const TDocOpenParams& params);

// A loaded picture of the class registered for the file's extension (Qt's
// readers when none is); false, graphic null, when the file does not exist
// or does not load.
bool CreateGraphicFromFile(const QString& fileName, std::unique_ptr<imaging::TGraphic>& graphic);
// The same for a shell stream, the class chosen by the name the stream
// reports. Books and pictures whose pages are files of their own are
// refused: they read from their source long after loading.
bool CreateGraphicFromIStream(IStream* stream, std::unique_ptr<imaging::TGraphic>& graphic);

// Pictures whose pages are picture files of their own (comic-book
// archives): the class's extractor writes page index to a file that the
// picture keeps until it is freed, and gives its name. A page is written
// to PDF by opening that file as a document of its own.
using TPageFileExtractor = std::function<bool(imaging::TGraphic& picture, int index, QString& fileName)>;
void RegisterPageFileExtractor(const imaging::TGraphicClass* graphicClass, TPageFileExtractor extractor);
// The extractor registered for the class, or an empty function.
TPageFileExtractor GetPageFileExtractor(const imaging::TGraphicClass* graphicClass);

} // namespace tessivo::pdf::engine
