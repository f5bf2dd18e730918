#pragma once
// TGraphic, the base of every picture class, and the picture registry: one
// process-wide table from a lower-case file extension to the class that
// loads such files, its description and whether a file may hold several
// pages or frames.
//
// A picture loads headers and page lists only and decodes or renders the
// selected page on first need. Loading never raises for an unreadable file
// (the picture stays empty); selecting a page outside 0 .. count - 1 raises
// EInvalidGraphic("Invalid image index").

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tessivo::imaging {

class EInvalidGraphic : public std::runtime_error {
public:
    explicit EInvalidGraphic(const QString& message);
};

class TGraphic;

// What the registry keeps of a picture class.
struct TGraphicClass {
    const char* ClassName;
    std::unique_ptr<TGraphic> (*Create)();
};

class TGraphic {
public:
    virtual ~TGraphic();
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual const TGraphicClass& GraphicClass() const = 0;
    const char* ClassName() const { return GraphicClass().ClassName; }

    // False when nothing could be loaded; the picture is then empty.
    virtual bool LoadFromFile(const QString& fileName) = 0;
    // The device must be open for reading and seekable.
    virtual bool LoadFromStream(const std::shared_ptr<QIODevice>& stream) = 0;

    virtual bool GetEmpty() = 0;
    // Size of the selected page or frame (PDF: in whole points).
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void Draw(QPainter& canvas, const QRect& rect) = 0;
    // The selected page or frame; a null image when there is none.
    virtual QImage CurrentImage() = 0;
    // Raises EInvalidGraphic when source is of a class this one cannot take.
    virtual void Assign(const TGraphic* source) = 0;

    virtual int PageCount() = 0;
    virtual int ImageIndex() const = 0;
    virtual void SetImageIndex(int index) = 0;

protected:
    TGraphic() = default;
};

// Registry ------------------------------------------------------------------
// The table is built on its first use (any look-up or RegisterGraphicFormat),
// once, whichever threads ask first.

struct TGraphicFormat {
    QString Extension;   // lower case, no dot
    QString Description;
    const TGraphicClass* Class = nullptr;
    bool MultiPage = false;
};

// The class registered for an extension (leading dot optional, any case);
// nullptr for an empty or unknown extension.
const TGraphicClass* GetRegisteredGraphicClass(const QString& extension);
// The registry entry for an extension, as GetRegisteredGraphicClass finds it.
bool GetRegisteredGraphicFormat(const QString& extension, TGraphicFormat& format);
// Extension with its leading dot (".webp"): true when a class is registered
// for it, or when Qt's image readers decode it, TWICImage then registered.
bool RegisterWICFileFormat(const QString& extension);
// Adds an entry at run time; false when the extension is taken or malformed.
bool RegisterGraphicFormat(const QString& extension, const QString& description,
                           const TGraphicClass* graphicClass, bool multiPage);
// Removes the entry of extension when graphicClass holds it (a class that
// lives only as long as a window); false otherwise.
bool UnregisterGraphicFormat(const QString& extension, const TGraphicClass* graphicClass);
// Adds an entry of a class from a higher library without building the table:
// building asks Qt's image plugins what they decode, which loads every one of
// them, and a run that looks no picture up must not pay for that. Until the
// table is built the entry waits and joins it then, after this library's own
// classes (an extension they hold stays theirs, as RegisterGraphicFormat
// would refuse it); once the table exists it is RegisterGraphicFormat.
// False only for a malformed extension or no class.
bool RegisterGraphicFormatOnFirstUse(const QString& extension, const QString& description,
                                     const TGraphicClass* graphicClass, bool multiPage);
// Every entry, in extension order.
std::vector<TGraphicFormat> RegisteredGraphicFormats();
// A new picture of the class registered for fileName's extension, or null.
std::unique_ptr<TGraphic> CreateGraphicForFile(const QString& fileName);

// How often the table was built and how often RegisterWICFileFormat asked
// the image readers for their formats (both for tests).
int RegisteredFormatsBuilds();
int WICDecoderLookups();

} // namespace tessivo::imaging
