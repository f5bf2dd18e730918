#pragma once
// Image sources: TImagesDecoder is the one face of everything the
// extract-images and image-reduction tools take images from. One source per
// input file holds numbered candidates (frames and pages of a picture file;
// objects or pages of a PDF file), says which are images, decodes one into a
// QImage, describes it in one line and saves it as BMP, JPEG, PNG or GIF, or
// as the file a comic book stores. CreateImagesDecoder picks the source by
// the file's extension; GetFilePageCount counts the pages or frames of any
// input file.
//
// Results of Select and DecodeToBitmap: 1 done (an image ready to decode, or
// decoded), 0 an image that cannot be handled (a frame beyond the limits, a
// decoding failure; DecodeToBitmap then leaves a picture of the reason in
// the bitmap), -1 not an image or not a valid index.
//
// A source is not safe for concurrent use: its owner serialises every call.

#include "core/graphics/BitmapBudget.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessivo {
class TSafeOutputBatch;
}

namespace tessivo::imaging {

// The save formats, by the format argument of SaveImage.
enum TImageSaveFormat : uint8_t { isfBMP = 0, isfJPEG = 1, isfPNG = 2, isfGIF = 3 };
inline constexpr const char* ImageSaveExtensions[] = {".bmp", ".jpg", ".png", ".gif"};
// The extension of a save format with its dot; empty for an unknown one.
QString ImageSaveExtension(int format);

// Called by SaveImage only when baseName + extension (the extension with its
// dot) names a file that exists; newBaseName is used instead and the
// extension appended to it.
using TImageNameCallback =
    std::function<void(const QString& baseName, const QString& extension, QString& newBaseName)>;

// What a source may decode: a frame of more pixels is an image that cannot
// be handled (0), and is never allocated.
struct TImageSourceLimits {
    std::int64_t MaxFramePixels = MaxBitmapPixels;
};

class TImagesDecoder {
public:
    virtual ~TImagesDecoder();
    TImagesDecoder(const TImagesDecoder&) = delete;
    TImagesDecoder& operator=(const TImagesDecoder&) = delete;

    QString FileName;
    // The second name a caller gives (the file's name in the narrow code
    // page, or nothing); kept, never read by the sources.
    QString AnsiName;
    // Whether the source can be opened and understood; callers test it first.
    bool Ready = false;
    // Outstanding Acquire calls on the open file.
    int32_t RefCount = 0;
    // The candidate last selected or decoded.
    int32_t CurrentIndex = 0;
    // False: descriptions carry more detail (a PDF image's filters and object).
    bool Brief = true;
    // Set by CreateImagesDecoder from its pages argument.
    bool WholePages = false;
    // Why the source is not Ready, for people; empty when it is.
    QString NotReadyText;
    TImageSourceLimits Limits;
    // When set, saved files are committed to this batch, which puts the
    // outputs of a run that saves many images in place together (its owner
    // lands it); a name waiting in it counts as taken.
    TSafeOutputBatch* Batch = nullptr;

    // The number of candidates; indexes run 0 .. count - 1.
    virtual int GetCount();
    // Gives back one use of the file; the last one closes it and frees what
    // was decoded, so an idle owner holds no file open. The next operation
    // that needs the file opens it again.
    virtual void Release() = 0;
    // Opens the file on first use, else counts one more use.
    virtual void Acquire() = 0;
    // One line about the candidate last decoded.
    virtual QString GetDescription() = 0;
    // True once the source can be read with password (or needs none);
    // unsupported is set when no password can help.
    virtual bool CanExtract(const QString& password, bool& unsupported);
    virtual int Select(int index, bool asStored) = 0;
    // Decodes candidate index into bitmap; with selected the Select call is
    // skipped (the caller has just made it). description gets GetDescription.
    virtual int DecodeToBitmap(QImage& bitmap, int index, bool selected, QString& description) = 0;
    // Decodes candidate index and writes it as fileName (given without
    // extension, returned as written) in format, through a temporary file
    // that replaces an existing file only when written whole. quality is the
    // JPEG quality (0 .. 100); dpi the resolution of sources that render
    // (ignored by the others). asStored asks for the image as the file keeps
    // it, where a source can give it (a comic book's page file). Without a
    // rename callback an existing file is replaced. False when nothing was
    // written; exceptions are not passed on.
    virtual bool SaveImage(QString& fileName, int index, int format, bool asStored, int quality, int dpi,
                           bool selected, const TImageNameCallback& rename);

protected:
    TImagesDecoder(const QString& fileName, const QString& ansiName, bool brief);
    // Prepares the source and sets Ready. Each concrete class calls its own
    // from its constructor (a base constructor cannot reach it).
    virtual void Open();
    // The target name of base + extension after the rename callback.
    QString TargetName(const QString& baseName, const QString& extension, const TImageNameCallback& rename) const;
};

// The source for a file by its lower-cased extension: ".pdf" a PDF source
// (images, or whole pages with wholePages), an extension a picture class
// is registered for (or that Qt's image readers decode) the picture-file
// source, anything else none. The source may still not be Ready.
std::unique_ptr<TImagesDecoder> CreateImagesDecoder(const QString& fileName, const QString& ansiName, bool brief,
                                                    bool wholePages);

// The pages of a PDF file (from its document information, without a
// password prompt when silent) or the frames and pages of a picture file, as
// its image document counts them. False, count untouched, when the file
// cannot be read, a PDF uses a security handler that is not supported, or
// its pages cannot be read without the password it needs.
bool GetFilePageCount(const QString& fileName, int32_t& count, bool silent);

// bitmap becomes a 300 x 100 16-bit picture filled white with message in
// black, centred across, its top at half the height. Without a GUI
// application (no fonts) only the fill is drawn.
void DrawMessageBitmap(QImage& bitmap, const QString& message);

// Encodes image in format into fileName through the safe-output helper.
// JPEG takes quality and refuses an image one pixel high or less; GIF is
// reduced to 256 colours where it has more. With a batch the file is
// committed to it. False when nothing was written.
bool SaveBitmapAs(const QImage& image, int format, int quality, const QString& fileName,
                  TSafeOutputBatch* batch = nullptr);

} // namespace tessivo::imaging
