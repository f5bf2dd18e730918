/*
 * Keeps a table from file extension to picture class, fills it on first need and answers look-ups
 * and changes from then on. The functions that need the table go through registry(), whose first
 * call runs buildRegistry; that adds the classes of this library and then the entries that were
 * queued in Waiting. Two mutexes split the state: one guards the finished table, the other the
 * queue and the flag that says whether the build has drained it. Extensions are normalised before
 * they serve as keys, and results are handed out as copies, so no caller holds a reference into
 * the map.
 */
#include "imaging/pictures/Graphic.h"

#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/jpeg2000/Jpeg2000.h"
#include "imaging/tiff/TiffImage.h"

#include <QFileInfo>
#include <QImageReader>
#include <atomic>
#include <map>
#include <mutex>

namespace tessivo::imaging {

EInvalidGraphic::EInvalidGraphic(const QString& message) : std::runtime_error(message.toStdString()) {}

TGraphic::~TGraphic() = default;

namespace {

std::atomic<int> tableBuilds{0};
std::atomic<int> decoderLookups{0};

struct Registry {
    std::mutex lock;
    std::map<QString, TGraphicFormat> entries; // by lower-case extension
};

// Uses emplace, which leaves an existing entry alone, so the first class to claim an extension
// keeps it. Once the table is shared, the caller must hold its lock.
void addEntry(Registry& r, const QString& ext, const QString& description, const TGraphicClass* cls,
              bool multi)
{
    r.entries.emplace(ext, TGraphicFormat{ext, description, cls, multi});
}

// Entries registered before the table existed, and whether it exists: both
// under their own lock, which the build takes once, after the classes of
// this library are in.
struct Waiting {
    std::mutex lock;
    bool built = false;
    std::vector<TGraphicFormat> entries;
};

// Allocated on first call and never freed, so an entry can be queued from the initialiser of
// another static, whatever order those run in.
Waiting& waiting()
{
    static Waiting* w = new Waiting;
    return *w;
}

// The classes of this library with their extension constants. A picture
// class of its own library adds one row here.
Registry* buildRegistry()
{
    // The table's own lock is not taken here, because no other thread can reach r before
    // registry() has stored it. The order of the blocks decides who wins an extension that two of
    // them list.
    ++tableBuilds;
    auto* r = new Registry;
    for (const char* ext : PDFImageExtensions)
        addEntry(*r, QString::fromLatin1(ext), QStringLiteral("Portable Document Format"),
                 &TPDFImage::Class, true);
    for (const char* ext : TiffImageExtensions)
        addEntry(*r, QString::fromLatin1(ext), QString::fromLatin1(TiffImageDescription), &TTiffImage::Class, true);
    for (const char* ext : Jpeg2000Extensions)
        addEntry(*r, QString::fromLatin1(ext), QString::fromLatin1(Jpeg2000Description), &TJpeg2KBitmap::Class, false);
    for (const TComicBookFormat& f : ComicBookFormats)
        addEntry(*r, QString::fromLatin1(f.Extension), QString::fromLatin1(f.Description), &TCBRCBZImage::Class,
                 true);
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const TWICOwnFormat& f : WICImageOwnFormats) {
        // Only what a decoder here really reads.
        if (readable.contains(QByteArray(f.Extension)))
            addEntry(*r, QString::fromLatin1(f.Extension), QString::fromLatin1(f.Description),
                     &TWICImage::Class, IsWICMultiFrameFormat(QString::fromLatin1(f.Extension)));
    }
    // Queued entries come last, so they cannot displace a class added above. Draining the queue
    // and setting built under one lock means that a concurrent registration either gets in before
    // the drain or sees the flag and goes to the table; none is left behind in the queue.
    Waiting& w = waiting();
    std::lock_guard<std::mutex> guard(w.lock);
    for (const TGraphicFormat& f : w.entries)
        addEntry(*r, f.Extension, f.Description, f.Class, f.MultiPage);
    w.entries.clear();
    w.built = true;
    return r;
}

Registry& registry()
{
    // Built once; a function-local static is initialised exactly once even
    // when many threads ask first at the same time. Kept until exit, as
    // classes may be looked up while other statics are destroyed.
    static Registry* r = buildRegistry();
    return *r;
}

// Strips one leading dot at most: ".PNG" becomes "png", while "..png" becomes ".png", which
// validExtension then refuses for its dot.
QString normalised(const QString& extension)
{
    QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
    return ext.toLower();
}

// Accepts 1 to 32 characters, each a letter or digit in the Unicode sense, an underscore or a
// hyphen.
bool validExtension(const QString& ext)
{
    if (ext.isEmpty() || ext.size() > 32)
        return false;
    for (QChar c : ext)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return false;
    return true;
}

} // namespace

// An empty extension is answered before registry() is called, so it does not trigger the build. On
// false, format is left as it was.
bool GetRegisteredGraphicFormat(const QString& extension, TGraphicFormat& format)
{
    const QString ext = normalised(extension);
    if (ext.isEmpty())
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.entries.find(ext);
    if (it == r.entries.end())
        return false;
    format = it->second;
    return true;
}

const TGraphicClass* GetRegisteredGraphicClass(const QString& extension)
{
    TGraphicFormat f;
    return GetRegisteredGraphicFormat(extension, f) ? f.Class : nullptr;
}

bool RegisterWICFileFormat(const QString& extension)
{
    // This look-up takes the table's lock itself, so it has to come before the guard below:
    // std::mutex is not recursive. It also precedes the test for the dot, so a name without one
    // still succeeds if its extension is already in the table.
    if (GetRegisteredGraphicClass(extension))
        return true;
    // Decoders list their extensions with dots: a name without one matches none.
    if (!extension.startsWith(QLatin1Char('.')))
        return false;
    const QString ext = extension.mid(1).toLower();
    if (!validExtension(ext))
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.entries.count(ext))
        return true; // another thread registered it meanwhile
    // Counted once per question to the readers. A refusal is not remembered, so asking again for
    // the same unknown extension asks them again.
    ++decoderLookups;
    if (!QImageReader::supportedImageFormats().contains(ext.toLatin1()))
        return false;
    // For ".webp" the key is "webp" and the description "WEBP Image".
    addEntry(r, ext, ext.toUpper() + QStringLiteral(" Image"), &TWICImage::Class,
             IsWICMultiFrameFormat(ext));
    return true;
}

bool RegisterGraphicFormat(const QString& extension, const QString& description,
                           const TGraphicClass* graphicClass, bool multiPage)
{
    const QString ext = normalised(extension);
    if (!graphicClass || !validExtension(ext))
        return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.entries.count(ext))
        return false;
    addEntry(r, ext, description, graphicClass, multiPage);
    return true;
}

// The class is compared by address, so the caller must pass the same TGraphicClass object it
// registered. An entry still queued is found too, since registry() builds the table and takes the
// queue in first.
bool UnregisterGraphicFormat(const QString& extension, const TGraphicClass* graphicClass)
{
    const QString ext = normalised(extension);
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.entries.find(ext);
    if (it == r.entries.end() || it->second.Class != graphicClass)
        return false;
    r.entries.erase(it);
    return true;
}

bool RegisterGraphicFormatOnFirstUse(const QString& extension, const QString& description,
                                     const TGraphicClass* graphicClass, bool multiPage)
{
    const QString ext = normalised(extension);
    if (!graphicClass || !validExtension(ext))
        return false;
    {
        // The inner scope releases the queue's lock before RegisterGraphicFormat takes the
        // table's, so the two are not held together here.
        Waiting& w = waiting();
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.built) {
            w.entries.push_back(TGraphicFormat{ext, description, graphicClass, multiPage});
            return true;
        }
    }
    // The result is dropped on purpose: a taken extension still gives true, the same answer a
    // queued entry gets before the build.
    RegisterGraphicFormat(ext, description, graphicClass, multiPage);
    return true;
}

std::vector<TGraphicFormat> RegisteredGraphicFormats()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::vector<TGraphicFormat> all;
    for (const auto& [ext, f] : r.entries)
        all.push_back(f);
    return all;
}

// Goes by the name alone, after its last dot, and does not open the file: "a.b.tif" looks up
// "tif". The new picture is still empty; loading it is up to the caller.
std::unique_ptr<TGraphic> CreateGraphicForFile(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    const TGraphicClass* cls = GetRegisteredGraphicClass(suffix);
    return cls ? cls->Create() : nullptr;
}

int RegisteredFormatsBuilds() { return tableBuilds.load(); }
int WICDecoderLookups() { return decoderLookups.load(); }

} // namespace tessivo::imaging
