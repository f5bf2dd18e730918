/*
 * Collects the annotations of one page or of the whole document and answers questions about each
 * from its dictionary. GetDocumentAnnotations goes through the /Annots arrays, resolves the
 * references, applies the subtype filter and passes each remaining dictionary to
 * CreateAnnotationObject, which picks the class. The resulting objects own their dictionary, and
 * their getters read it anew on every call.
 */
#include "pdf/engine/outline/PdfAnnotations.h"

#include "core/text/Encodings.h"
#include "pdf/reader/text/PdfDates.h"

#include <QSet>
#include <unordered_map>

namespace tessivo::pdf::engine {

namespace {

QString textEntry(const TPDFObject& o, const QByteArray& key)
{
    QByteArray s;
    if (!o.TryGetString(key, s, true))
        return {};
    return PDFTextStringToWide(s);
}

} // namespace

// Expects the name without its slash and compares it with regard to case, unlike the filter of
// GetDocumentAnnotations.
bool IsMarkupAnnotationSubtype(const QByteArray& subtype)
{
    static const QSet<QByteArray> markup = {"Text",      "FreeText", "Line",     "Square",    "Circle",   "Polygon",
                                            "PolyLine",  "Highlight", "Underline", "Squiggly", "StrikeOut", "Stamp",
                                            "Caret",     "Ink",       "FileAttachment", "Sound"};
    return markup.contains(subtype);
}

QString TPDFCustomAnnotation::GetSubtype() const
{
    QByteArray name;
    if (!Annotation || !Annotation->GetResolvedName("/Subtype", name))
        return {};
    return QString::fromUtf8(name);
}

QString TPDFCustomAnnotation::GetContents() const { return Annotation ? textEntry(*Annotation, "/Contents") : QString(); }

QString TPDFCustomAnnotation::GetName() const { return Annotation ? textEntry(*Annotation, "/NM") : QString(); }

QString TPDFCustomAnnotation::GetAuthor() const { return Annotation ? textEntry(*Annotation, "/T") : QString(); }

// Converts only a text that passes both tests, the "D:" prefix and a nonzero packed date;
// "yesterday" comes back unchanged. An empty ISO result also falls back to the text as written, so
// a present /M is not lost.
QString TPDFCustomAnnotation::GetModDate() const
{
    if (!Annotation)
        return {};
    const QString text = textEntry(*Annotation, "/M");
    // A text that only begins like a date stays as written.
    const QByteArray bytes = text.toLatin1();
    if (!text.startsWith(QLatin1String("D:")) || PDFDateToPackedDate(bytes) == 0)
        return text;
    const QString iso = PDFDateToISO8601(bytes);
    return iso.isEmpty() ? text : iso;
}

TPDFRectRec TPDFCustomAnnotation::GetRect() const
{
    TPDFRectRec rect;
    // On failure a fresh record is returned instead of rect, so the zeros do not depend on what
    // the call left in it.
    if (!Annotation || !GetInheritedRect("/Rect", *Annotation, rect))
        return TPDFRectRec{};
    return rect;
}

TPDFCustomAnnotation* TPDFAnnotations::GetItem(int32_t index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    // The list keeps ownership; the pointer is good only as long as the list lives.
    return items_[size_t(index)].get();
}

// The subtype has to be read before annotation is moved into the new object. A null annotation
// gives a plain TPDFCustomAnnotation, whose getters test for that and return empty values.
std::unique_ptr<TPDFCustomAnnotation> CreateAnnotationObject(TPDFDocument* document,
                                                             std::unique_ptr<TPDFObject> annotation)
{
    QByteArray subtype;
    if (annotation && annotation->GetResolvedName("/Subtype", subtype) && IsMarkupAnnotationSubtype(subtype))
        return std::make_unique<TPDFMarkupAnnotation>(document, std::move(annotation));
    return std::make_unique<TPDFCustomAnnotation>(document, std::move(annotation));
}

std::unique_ptr<TPDFAnnotations> GetDocumentAnnotations(TPDFDocument& document, int32_t pageIndex,
                                                        const QString& filter)
{
    auto list = std::make_unique<TPDFAnnotations>();
    QSet<QString> subtypes;
    // " Link, ,HIGHLIGHT" becomes the set link and highlight. A filter of nothing but commas and
    // blanks leaves the set empty and so keeps all subtypes.
    for (const QString& s : filter.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = s.trimmed().toLower();
        if (!t.isEmpty())
            subtypes.insert(t);
    }
    const int32_t count = document.PagesTree.Count;
    int32_t first = pageIndex, last = pageIndex;
    // For a document without pages, -1 gives the span 0 to -1, and the loop below does not run.
    if (pageIndex == -1) {
        first = 0;
        last = count - 1;
    } else if (pageIndex < 0 || pageIndex >= count) {
        return list;
    }
    // An annotation that several pages (or one /Annots twice) list is read
    // once; its copies share the text.
    std::unordered_map<int32_t, std::unique_ptr<TPDFObject>> read;
    for (int32_t p = first; p <= last; ++p) {
        const auto page = document.PagesTree.GetPage(p);
        const auto annots = page->GetKeyObject("/Annots");
        if (!annots || annots->Kind != vtArray)
            continue;
        const int32_t n = annots->ItemCount();
        for (int32_t i = 0; i < n; ++i) {
            const QByteArray& text = annots->Items->Items[size_t(i)];
            std::unique_ptr<TPDFObject> item;
            if (pdf::GetValueType(text) == vtReference) {
                const TPDFObjectRef ref = TPDFObject::CreateFromText(text)->ReadReferenceAt(1);
                auto& cached = read[ref.Number];
                if (!cached)
                    cached = TPDFObject::Create(document.State, ref);
                // The list takes ownership of each item, so it gets a copy, while the object in
                // read stays behind for the next reference to the same number.
                item = std::make_unique<TPDFObject>();
                item->CopyFrom(*cached);
            } else {
                item = annots->GetItem(i);
            }
            // Comes before the filter, so an element that is no dictionary is dropped even when
            // all subtypes are kept.
            if (!item || item->Kind != vtDictionary)
                continue;
            if (!subtypes.isEmpty()) {
                QByteArray subtype;
                item->GetResolvedName("/Subtype", subtype);
                // The set holds lower-case names, so the subtype is lowered too before the lookup.
                if (!subtypes.contains(QString::fromUtf8(subtype).toLower()))
                    continue;
            }
            list->Add(CreateAnnotationObject(&document, std::move(item)));
        }
    }
    return list;
}

} // namespace tessivo::pdf::engine
