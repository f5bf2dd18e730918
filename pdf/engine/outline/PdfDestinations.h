#pragma once
// Destinations: the page and view a destination value names, and named
// destinations, bound by the catalog's /Names /Dests tree or by its /Dests
// dictionary. What a document's look-ups read is kept in the document's
// OutlineSlot: names met in the tree or the dictionary, the name-tree nodes
// already read and the page index of each page object.

#include "pdf/engine/objects/PdfDocument.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>

namespace tessivo::pdf::engine {

// A coordinate that a destination does not give (or gives as null).
inline constexpr float kPDFDestUnset = -101010.0f;

// View types: the position of the view's name in the list "XYZ", "Fit",
// "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV" (0: none).
enum TPDFFitType : uint8_t {
    ftNone = 0,
    ftXYZ = 1,
    ftFit = 2,
    ftFitH = 3,
    ftFitV = 4,
    ftFitR = 5,
    ftFitB = 6,
    ftFitBH = 7,
    ftFitBV = 8,
};
// The view's name without the slash; "" for ftNone and unknown values.
QByteArray PDFFitTypeName(uint8_t fitType);

struct TPDFDestination {
    int32_t PageIndex = -1;
    uint8_t FitType = ftNone;
    float Left = kPDFDestUnset;
    float Top = kPDFDestUnset;
    float Zoom = kPDFDestUnset;
    float Bottom = kPDFDestUnset;
    float Right = kPDFDestUnset;
};

// The page and view of a destination value: an array whose first element is
// a page the page tree lists (by reference, whatever its /Type says, or as
// an integer page index) and whose second names the view; the coordinates
// are read when the array has the length the view needs. Anything else
// names no page. Named destinations are not looked up here.
TPDFDestination ReadPDFDestination(TPDFDocument& document, TPDFObject* destination);

// A list of names in UTF-16 code unit order, each with an object and a
// number (lists that map names to output objects use the number). A list
// made with ownsObjects keeps and frees the objects given to it; any other
// list keeps numbers only.
class TPDFNamesTreelist {
public:
    explicit TPDFNamesTreelist(bool ownsObjects) : OwnsObjects(ownsObjects) {}

    // False when the name is listed already: the first entry stays.
    bool Add(const QString& name, std::unique_ptr<TPDFObject> object, int32_t number = 0);
    bool Contains(const QString& name) const { return entries_.count(name) != 0; }
    // A new copy of the object listed under name (a reference stays a
    // reference); null when the name is absent or has no object.
    std::unique_ptr<TPDFObject> Find(const QString& name) const;
    // The number listed with name; -1 when absent.
    int32_t NumberOf(const QString& name) const;
    int32_t Count() const { return int32_t(entries_.size()); }
    QStringList Names() const;
    void Clear() { entries_.clear(); }

    const bool OwnsObjects;

private:
    struct Entry {
        std::unique_ptr<TPDFObject> Object;
        int32_t Number = 0;
    };
    std::map<QString, Entry> entries_;
};

// A new copy of the destination bound to name, a value listed by reference
// read: the catalog's /Names /Dests tree is asked first and its /Dests
// dictionary second, or the other way round for a name object (nameObject),
// which the standard binds in the dictionary. Null when neither holds it.
std::unique_ptr<TPDFObject> FindNamedDestination(TPDFDocument& document, const QString& name,
                                                 bool nameObject = false);

} // namespace tessivo::pdf::engine
