#pragma once
// The annotations of one page or of every page, read from the pages' /Annots
// arrays, as TPDFCustomAnnotation (TPDFMarkupAnnotation for the markup
// subtypes).

#include "pdf/engine/objects/PdfDocument.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::pdf::engine {

class TPDFCustomAnnotation {
public:
    TPDFCustomAnnotation(TPDFDocument* document, std::unique_ptr<TPDFObject> annotation)
        : Document(document), Annotation(std::move(annotation))
    {
    }
    virtual ~TPDFCustomAnnotation() = default;

    // /Subtype without the slash.
    QString GetSubtype() const;
    // /Contents, /NM and /T as PDF text strings.
    QString GetContents() const;
    QString GetName() const;
    QString GetAuthor() const;
    // /M as ISO 8601 text when it is a PDF date ("D:..."), else as written.
    QString GetModDate() const;
    // /Rect (GetInheritedRect); zeros when there is none.
    TPDFRectRec GetRect() const;

    TPDFDocument* Document = nullptr; // not owned
    std::unique_ptr<TPDFObject> Annotation;
};

// An annotation of a markup subtype: "Text", "FreeText", "Line", "Square",
// "Circle", "Polygon", "PolyLine", "Highlight", "Underline", "Squiggly",
// "StrikeOut", "Stamp", "Caret", "Ink", "FileAttachment", "Sound".
class TPDFMarkupAnnotation : public TPDFCustomAnnotation {
public:
    using TPDFCustomAnnotation::TPDFCustomAnnotation;
};

bool IsMarkupAnnotationSubtype(const QByteArray& subtype);

class TPDFAnnotations {
public:
    int32_t Count() const { return int32_t(items_.size()); }
    // Null outside 0..Count-1.
    TPDFCustomAnnotation* GetItem(int32_t index) const;
    void Add(std::unique_ptr<TPDFCustomAnnotation> annotation) { items_.push_back(std::move(annotation)); }

private:
    std::vector<std::unique_ptr<TPDFCustomAnnotation>> items_;
};

// A TPDFMarkupAnnotation for the markup subtypes, else a TPDFCustomAnnotation.
std::unique_ptr<TPDFCustomAnnotation> CreateAnnotationObject(TPDFDocument* document,
                                                             std::unique_ptr<TPDFObject> annotation);

// The annotations of page pageIndex, or of every page in order for -1, whose
// /Subtype is in filter (subtypes separated by commas, compared without
// regard to case; an empty filter keeps all). Elements of /Annots that are
// no dictionary are skipped; any other page index gives an empty list.
std::unique_ptr<TPDFAnnotations> GetDocumentAnnotations(TPDFDocument& document, int32_t pageIndex,
                                                        const QString& filter);

} // namespace tessivo::pdf::engine
