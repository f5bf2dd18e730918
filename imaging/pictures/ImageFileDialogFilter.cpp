/*
 * Builds the type filter of a file dialog from lists of extensions run together with their dots.
 * buildFilter collects PDF, the built-in types and what the image readers add, and carries a
 * growing list of known extensions along so that decoders do not offer one again. The result is
 * cached per leaveOut in a neutral form, and the two public builders turn that same form into
 * text, one with bars and semicolons, the other in Qt's notation.
 */
#include "imaging/pictures/ImageFileDialogFilter.h"

#include "core/text/StrUtils.h"

#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <map>
#include <mutex>

namespace tessivo::imaging {

namespace {

const QString PdfExtension = QStringLiteral(".pdf");
const QString PdfDescription = QStringLiteral("Adobe PDF files");

// A suffix of the MIME database that can stand in an extension list and a
// mask: one part, no characters that the lists or the masks give a meaning.
bool usableSuffix(const QString& suffix)
{
    if (suffix.isEmpty())
        return false;
    for (QChar c : suffix)
        if (c == u'.' || c == u';' || c == u'|' || c == u'*' || c == u'?' || c == u' ' || c == u'(' ||
            c == u')' || c == u'/')
            return false;
    return true;
}

struct FilterEntry {
    QString Description;
    QString Extensions;
};

// Holds bare extension lists instead of finished masks, so both notations can be derived from one
// cached value.
struct Filter {
    QString AllExtensions;
    std::vector<FilterEntry> Entries;
};

// The order of the steps matters: known must hold PDF, the built-in types and leaveOut before the
// decoders are asked, as they skip what it contains. When PDF is left out, its extension still
// reaches known through leaveOut, so a decoder cannot bring it back.
Filter buildFilter(const QString& leaveOut)
{
    Filter filter;
    const bool offerPdf = !ExtInList(PdfExtension, leaveOut);
    QString known = offerPdf ? PdfExtension : QString();
    if (offerPdf) {
        filter.AllExtensions += PdfExtension;
        filter.Entries.push_back({PdfDescription, PdfExtension});
    }
    // The built-in types are listed even when leaveOut names them: only the
    // decoders' entries honour it.
    for (const TFileFormatInfo& format : BuiltInFileDialogFormats()) {
        known += format.Extensions;
        filter.AllExtensions += format.Extensions;
        filter.Entries.push_back({format.Description, format.Extensions});
    }
    known += leaveOut;
    TFileFormatInfoArray found;
    GetWICDecoderFormats(known, found);
    GetGdiPlusDecoderFormats(known, found);
    for (const TFileFormatInfo& format : found) {
        filter.AllExtensions += format.Extensions;
        filter.Entries.push_back({format.Description, format.Extensions});
    }
    return filter;
}

// The build runs under the lock, so threads asking at the same time wait for one result. The
// reference stays valid after the lock is released, because std::map does not move its elements on
// insertion and nothing here erases or changes them. The key is the exact string: the same
// extensions in another order are built and kept separately.
const Filter& cachedFilter(const QString& leaveOut)
{
    static std::mutex mutex;
    static std::map<QString, Filter> built;
    std::lock_guard<std::mutex> guard(mutex);
    auto it = built.find(leaveOut);
    if (it == built.end())
        it = built.emplace(leaveOut, buildFilter(leaveOut)).first;
    return it->second;
}

// ".jpg.jpeg" first becomes ";*.jpg;*.jpeg"; dropping the leading semicolon and turning the others
// into spaces gives "*.jpg *.jpeg".
QString qtMasks(const QString& extensions)
{
    QString masks = ExtensionsToMasks(extensions);
    masks.remove(0, 1);
    return masks.replace(u';', u' ');
}

} // namespace

// The order of the rows is the order in the dialog. Extensions that share a row share one entry,
// and each one listed here is also kept from the decoders' entries.
const TFileFormatInfoArray& BuiltInFileDialogFormats()
{
    static const TFileFormatInfoArray formats{
        {QStringLiteral(".bmp"), QStringLiteral("Windows Bitmap")},
        {QStringLiteral(".gif"), QStringLiteral("CompuServe Graphics Interchange")},
        {QStringLiteral(".jpg.jpeg"), QStringLiteral("JPEG")},
        {QStringLiteral(".png"), QStringLiteral("Portable Network Graphics")},
        {QStringLiteral(".tif.tiff"), QStringLiteral("Tagged Image File Format")},
        {QStringLiteral(".cbr"), QStringLiteral("RAR Archived Comic Book File")},
        {QStringLiteral(".cbz"), QStringLiteral("ZIP Archived Comic Book File")},
        {QStringLiteral(".cb7"), QStringLiteral("7z Archived Comic Book File")},
        {QStringLiteral(".cba"), QStringLiteral("ACE Archived Comic Book File")},
        {QStringLiteral(".cbt"), QStringLiteral("TAR Archived Comic Book File")},
        {QStringLiteral(".jp2.j2k.jpc.jpf.jpx"), QStringLiteral("JPEG 2000 Image")},
    };
    return formats;
}

// Puts the separator before each mask, the first included, so callers drop one character from the
// front. An empty list stays empty.
QString ExtensionsToMasks(const QString& extensions)
{
    QString masks = extensions;
    return masks.replace(QStringLiteral("."), QStringLiteral(";*."));
}

// New extensions gather in a list of their own and join known once the type is done, so each
// suffix is tested against both. With known at ".png" and a type whose suffixes are png and apng,
// the entry gets ".apng" alone, and a later type can no longer claim it.
bool GetWICDecoderFormats(QString& known, TFileFormatInfoArray& formats)
{
    const QMimeDatabase mimeDatabase;
    bool added = false;
    for (const QByteArray& name : QImageReader::supportedMimeTypes()) {
        // A name the MIME database does not know gives an invalid type, which has neither suffixes
        // nor a comment to show.
        const QMimeType type = mimeDatabase.mimeTypeForName(QString::fromLatin1(name));
        if (!type.isValid())
            continue;
        QString extensions;
        for (const QString& suffix : type.suffixes()) {
            const QString ext = u'.' + suffix.toLower();
            // Tested with its dot, so that ".mp" is not taken for known
            // because ".bmp" is.
            if (!usableSuffix(suffix) || ExtInList(ext, known) || ExtInList(ext, extensions))
                continue;
            extensions += ext;
        }
        if (extensions.isEmpty())
            continue;
        known += extensions;
        formats.push_back({extensions, type.comment()});
        added = true;
    }
    return added;
}

bool GetGdiPlusDecoderFormats(QString&, TFileFormatInfoArray&) { return false; }

// Each entry adds two fields, the visible text and the masks that apply: ".tif.tiff" gives
// "|Tagged Image File Format (*.tif;*.tiff)|*.tif;*.tiff".
QString BuildImageFileDialogFilter(const QString& leaveOut)
{
    const Filter& filter = cachedFilter(leaveOut);
    QString text = QStringLiteral("All|") + ExtensionsToMasks(filter.AllExtensions).mid(1);
    for (const FilterEntry& entry : filter.Entries) {
        const QString masks = ExtensionsToMasks(entry.Extensions).mid(1);
        text += u'|' + entry.Description + QStringLiteral(" (") + masks + QStringLiteral(")|") + masks;
    }
    return text;
}

// Here the masks stand once, inside the parentheses, where Qt's dialogs read them, and ";;"
// separates the entries.
QString BuildImageFileDialogNameFilter(const QString& leaveOut)
{
    const Filter& filter = cachedFilter(leaveOut);
    QString text = QStringLiteral("All (") + qtMasks(filter.AllExtensions) + u')';
    for (const FilterEntry& entry : filter.Entries)
        text += QStringLiteral(";;") + entry.Description + QStringLiteral(" (") + qtMasks(entry.Extensions) + u')';
    return text;
}

} // namespace tessivo::imaging
