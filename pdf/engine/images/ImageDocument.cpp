/*
 * Turns file names and shell streams into pictures and documents. The lower-case extension selects
 * a picture class from the registry, the class creates an empty picture, and the picture loads
 * itself from the file or stream. TImageDocument owns the result and separates choosing a frame
 * from showing it: SetFrameIndex stores a number, and GetFrameGraphic applies it to the picture. A
 * table guarded by a mutex, shared by the whole process, maps picture classes to the functions
 * that write a page out as a file.
 */
#include "pdf/engine/images/ImageDocument.h"

#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/jpeg2000/Jpeg2000.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "platform/shell/IStreamDevice.h"
#include "pdf/engine/mobi/PalmDocImages.h"
#include "platform/shell/ShellData.h"
#include "core/text/StrUtils.h"

#include <QFileInfo>
#include <map>
#include <mutex>

namespace tessivo::pdf::engine {

using imaging::TGraphic;
using imaging::TGraphicClass;

namespace {

struct TExtractors {
    std::mutex lock;
    std::map<const TGraphicClass*, TPageFileExtractor> byClass;
};

// The comic-book entry is made inside the static's initialiser, which C++ runs once even when
// several threads arrive together, so it is in the table before a caller can take the lock.
TExtractors& extractors()
{
    static TExtractors* e = [] {
        auto* made = new TExtractors; // kept until exit, as the registry is
        // A comic book's page is a picture file inside the archive: written
        // as that file, a JPEG page passes through instead of being decoded.
        // Each extraction clears the one before, so a long book takes the
        // room of one page in the temporary folder.
        made->byClass[&imaging::TCBRCBZImage::Class] = [](TGraphic& picture, int index, QString& fileName) {
            // The cast relies on the caller passing a picture of the very class under which the
            // extractor was looked up.
            return static_cast<imaging::TCBRCBZImage&>(picture).ExtractPage(index, fileName, true);
        };
        return made;
    }();
    return *e;
}

// The extension after the last '.', lower case ("" without one).
QString lowerExtension(const QString& fileName)
{
    const QString leaf = QFileInfo(fileName).fileName();
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : leaf.mid(dot + 1).toLower();
}

// The Palm classes have to be registered before the lookup, or a book's extension would fall
// through to Qt's readers. The result is never null.
const TGraphicClass* classForExtension(const QString& extension)
{
    RegisterPalmDocImages();
    const TGraphicClass* cls = imaging::GetRegisteredGraphicClass(extension);
    return cls ? cls : &imaging::TWICImage::Class;
}

// Pictures that keep the frame selected with SetImageIndex, with as many
// frames as they have pages. A PDF picture and a JPEG 2000 picture are one
// frame each.
bool countsOwnFrames(const TGraphicClass* cls)
{
    return cls != &imaging::TPDFImage::Class && cls != &imaging::TJpeg2KBitmap::Class;
}

} // namespace

TImageDocument::~TImageDocument() = default;

bool TImageDocument::Open(const QString& fileName, const QByteArray* password)
{
    TCustomDocument::Open(fileName, password);
    // The one case with a page but no picture: FrameCount is 1, yet GetFrameGraphic returns null.
    if (fileName.isEmpty()) {
        Graphic.reset();
        FrameCount = 1;
        FrameIndex = 0;
        return true;
    }
    try {
        // Drops the old picture before the new one loads, so a failed load leaves no picture and 0
        // frames instead of the previous file's.
        SetGraphic(nullptr);
        std::unique_ptr<TGraphic> picture;
        if (!CreateGraphicFromFile(fileName, picture))
            return false;
        return SetGraphic(std::move(picture));
    } catch (const std::exception&) {
        SetGraphic(nullptr);
        return false;
    }
}

bool TImageDocument::SetGraphic(std::unique_ptr<TGraphic> graphic)
{
    // The picture is adopted before its pages are counted. If counting throws, the document
    // already owns it, and Open's handler clears it again.
    Graphic = std::move(graphic);
    FrameIndex = 0;
    FrameCount = 0;
    if (!Graphic)
        return true;
    if (countsOwnFrames(&Graphic->GraphicClass())) {
        FrameCount = Graphic->PageCount();
        FrameIndex = Graphic->ImageIndex();
    } else {
        FrameCount = 1;
    }
    return true;
}

bool TImageDocument::SetFrameIndex(int32_t index)
{
    if (index < 0 || index >= FrameCount)
        return false;
    // The picture itself is not touched here; a pointer obtained earlier shows the new frame only
    // after the next GetFrameGraphic.
    FrameIndex = index;
    return true;
}

TGraphic* TImageDocument::GetFrameGraphic()
{
    if (!Graphic)
        return nullptr;
    try {
        const TGraphicClass* cls = &Graphic->GraphicClass();
        // Classes are compared by the address of their Class object, which is what makes the casts
        // valid. Qt's pictures take the frame through their own SetFrameIndex, JPEG 2000 is
        // decoded at this point, and a PDF picture matches no branch and is returned as it is.
        if (cls == &imaging::TWICImage::Class)
            static_cast<imaging::TWICImage*>(Graphic.get())->SetFrameIndex(FrameIndex);
        else if (cls == &imaging::TJpeg2KBitmap::Class)
            static_cast<imaging::TJpeg2KBitmap*>(Graphic.get())->EnsureDecoded();
        else if (countsOwnFrames(cls) && FrameCount > 0)
            Graphic->SetImageIndex(FrameIndex);
    } catch (const std::exception&) {
        return nullptr;
    }
    return Graphic.get();
}

const TGraphicClass* TImageDocument::GraphicClass() const { return Graphic ? &Graphic->GraphicClass() : nullptr; }

std::unique_ptr<TCustomDocument> CreateDocumentForFile(const QString& fileName, const TDocOpenParams& params)
{
    const QString extension = lowerExtension(fileName);
    if (extension == QLatin1String("pdf")) {
        auto document = std::make_unique<TPDFDocument>();
        if (!document->OpenFile(fileName, params, nullptr))
            return nullptr;
        return document;
    }
    // The extension list holds dotted entries, so the dot is put back before the search. An empty
    // name has no extension and is let through on its own.
    const bool image = fileName.isEmpty() ||
                       (!extension.isEmpty() && ExtInList(QLatin1Char('.') + extension, GetImageFileExtensions()));
    if (!image)
        return nullptr;
    auto document = std::make_unique<TImageDocument>();
    if (!document->Open(fileName, nullptr))
        return nullptr;
    return document;
}

bool CreateGraphicFromFile(const QString& fileName, std::unique_ptr<TGraphic>& graphic)
{
    graphic.reset();
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return false;
    try {
        std::unique_ptr<TGraphic> picture = classForExtension(lowerExtension(fileName))->Create();
        if (!picture || !picture->LoadFromFile(fileName))
            return false;
        // Handed over only after loading succeeded; on the other paths graphic stays null from the
        // reset above.
        graphic = std::move(picture);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CreateGraphicFromIStream(IStream* stream, std::unique_ptr<TGraphic>& graphic)
{
    graphic.reset();
    if (!stream)
        return false;
    try {
        const TGraphicClass* cls = classForExtension(lowerExtension(GetIStreamName(stream)));
        // The class is settled from the name alone, so a refused stream is turned away before a
        // device is made or data read from it.
        if (cls == &TPalmDocImages::Class || GetPageFileExtractor(cls))
            return false;
        std::unique_ptr<TGraphic> picture = cls->Create();
        auto device = std::make_shared<platform::shell::TIStreamDevice>(stream);
        if (!picture || !device->isOpen() || !picture->LoadFromStream(device))
            return false;
        graphic = std::move(picture);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void RegisterPageFileExtractor(const TGraphicClass* graphicClass, TPageFileExtractor extractor)
{
    if (!graphicClass)
        return;
    TExtractors& e = extractors();
    std::lock_guard<std::mutex> guard(e.lock);
    // Registering a class again replaces its extractor.
    e.byClass[graphicClass] = std::move(extractor);
}

TPageFileExtractor GetPageFileExtractor(const TGraphicClass* graphicClass)
{
    TExtractors& e = extractors();
    std::lock_guard<std::mutex> guard(e.lock);
    const auto it = e.byClass.find(graphicClass);
    // Returned by value, so the caller runs the extractor after the lock is released, and a slow
    // extraction does not block other lookups.
    return it == e.byClass.end() ? TPageFileExtractor() : it->second;
}

} // namespace tessivo::pdf::engine
